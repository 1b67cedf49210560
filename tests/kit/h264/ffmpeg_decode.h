#pragma once

// ffmpeg as the third-party H.264 decoder of the peer tests: a command's
// output, the raw 4:2:0 frames of an Annex B stream with ffmpeg's error
// lines, and the visible bytes of one of our pictures in the same layout,
// so that a test compares the two strings.

#include <string>

#include "media/video/h264/common/h264_picture.h"

namespace H264Kit {

// What the shell command writes to its stdout (redirect stderr in the
// command to see it); empty when it cannot be started.
std::string runCommand(const std::string &command);

// Decodes the stream with ffmpeg: the frames as yuv420p in decoding order
// (no frame dropped or repeated), and in *errors what ffmpeg reports at
// level "error" (empty for a clean stream). Empty frames when the stream
// cannot be written to a scratch file.
std::string ffmpegDecode(const std::string &annexb, std::string *errors);

// The width x height top-left samples of the picture (chroma at half size),
// plane after plane, row after row: ffmpeg's rawvideo layout of a picture
// cropped to that size.
std::string visibleBytes(const h264_picture &picture, int width, int height);

// The same at the picture's own size.
std::string visibleBytes(const h264_picture *picture);

} // namespace H264Kit
