/*
 * Decodes an Annex B stream with ffmpeg, through a scratch file and the shell, and lays out our
 * own decoded pictures in ffmpeg's rawvideo yuv420p byte order so a test can compare the two
 * strings directly.
 */
#include "tests/kit/h264/ffmpeg_decode.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace H264Kit {

std::string runCommand(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

std::string ffmpegDecode(const std::string &annexb, std::string *errors)
{
    char path[] = "/tmp/h264_peer_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    // The stream goes to a mkstemp file whole; a short write removes the file and gives empty
    // frames, leaving *errors untouched.
    bool ok = write(fd, annexb.data(), annexb.size()) == (ssize_t)annexb.size();
    close(fd);
    if (!ok) {
        unlink(path);
        return "";
    }
    std::string base = std::string("ffmpeg -hide_banner -nostdin -loglevel error -f h264 -i ") + path;
    *errors = runCommand(base + " -f null - 2>&1");
    std::string frames = runCommand(base + " -vsync passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
    unlink(path);
    return frames;
}

std::string visibleBytes(const h264_picture &picture, int width, int height)
{
    std::string out;
    for (int c = 0; c < 3; c++) {
        // Chroma planes use integer half size, so a width of 7 gives 3 chroma samples per row.
        int w = c ? width / 2 : width, h = c ? height / 2 : height;
        for (int y = 0; y < h; y++)
            out.append((const char *)picture.planes[c] + (size_t)y * picture.strides[c], (size_t)w);
    }
    return out;
}

std::string visibleBytes(const h264_picture *picture)
{
    return visibleBytes(*picture, picture->width, picture->height);
}

} // namespace H264Kit
