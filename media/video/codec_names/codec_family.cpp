/*
 * Maps a codec name string to its codec family by exact, case-sensitive comparison with a fixed
 * table, where several names can share one family.
 */
#include "media/video/codec_names/codec_family.h"

#include <cstring>

namespace {

const struct {
    const char *name;
    video_codec_family family;
} kNames[] = {
    {"h264", VIDEO_CODEC_H264}, {"h264hp", VIDEO_CODEC_H264}, {"h264uc", VIDEO_CODEC_H264},
    {"h264_tip", VIDEO_CODEC_H264}, {"h263", VIDEO_CODEC_H263}, {"h261", VIDEO_CODEC_H261},
    {"webm", VIDEO_CODEC_VPX}, {"vp8", VIDEO_CODEC_VPX}, {"vp9", VIDEO_CODEC_VPX},
    {"h265", VIDEO_CODEC_H265}, {"docv", VIDEO_CODEC_DOCV}, {"svc", VIDEO_CODEC_SVC},
    {"rtv", VIDEO_CODEC_RTV}, {"z-wb", VIDEO_CODEC_WB},
};

} // namespace

int video_codec_family_of(const char *name)
{
    if (name == nullptr)
        return -1;
    // The table is searched in order; each name appears once, so the first match is the only one.
    for (const auto &n : kNames)
        if (strcmp(n.name, name) == 0)
            return n.family;
    return -1;
}
