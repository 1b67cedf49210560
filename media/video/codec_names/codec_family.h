#pragma once

// Video codec names as the media descriptions carry them, grouped into the
// families a codec table registers for ("h264hp" and "h264uc" are both H.264).

enum video_codec_family {
    VIDEO_CODEC_H264,
    VIDEO_CODEC_H263,
    VIDEO_CODEC_H261,
    VIDEO_CODEC_VPX,
    VIDEO_CODEC_H265,
    VIDEO_CODEC_DOCV,
    VIDEO_CODEC_SVC,
    VIDEO_CODEC_RTV,
    VIDEO_CODEC_WB,
    VIDEO_CODEC_FAMILIES
};

// The family of a codec name compared exactly, or -1 for a null or unknown name.
int video_codec_family_of(const char *name);
