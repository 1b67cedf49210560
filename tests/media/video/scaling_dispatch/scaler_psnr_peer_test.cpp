// Our scalers next to libswscale (through the ffmpeg command line) on the
// shared conformance sequence: the luma PSNR between the two results for a
// halving, a fixed-point downscale and upscale and a step-down, each well
// above what a wrong filter phase or weight would give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/media_common/work_queue/work_queue.h"
#include "media/video/scaling/fast_scalers.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/videosurface/videosurface.h"
#include "tests/kit/peer/missing.h"

namespace {

std::string conformance_dir()
{
    // The environment variable takes precedence over the default location.
    const char *dir = std::getenv("HALYARD_CONFORMANCE_DIR");
    return dir != nullptr ? dir : "/work/shared/conformance";
}

std::vector<uint8_t> read_all(const std::string &path)
{
    // An unreadable file gives an empty vector, which the size assertion in the test then catches.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double luma_psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, int frames)
{
    // Frames are YUV420, w*h*3/2 bytes each. Only the first w*h bytes of each frame, the luma,
    // enter the error.
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    double se = 0;
    for (int f = 0; f < frames; f++)
        for (int i = 0; i < w * h; i++) {
            const double d = static_cast<double>(a[f * frame + i]) - b[f * frame + i];
            se += d * d;
        }
    const double mse = se / (static_cast<double>(w) * h * frames);
    // Zero error is capped at 99 dB instead of taking log10 of infinity. An MSE of 1 gives 10 *
    // log10(65025) = 48.1 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ScalerPsnrPeerTest, CloseToSwscaleOnTheConformanceSequence)
{
    // Without ffmpeg there is no reference to compare against, so the test reports the tool as
    // missing.
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    const std::string source = conformance_dir() + "/yuv/two_people_320x192_12fps.yuv";
    const std::vector<uint8_t> input = read_all(source);
    const int sw = 320, sh = 192;
    const size_t in_frame = static_cast<size_t>(sw) * sh * 3 / 2;
    ASSERT_GE(input.size(), in_frame) << source;
    // Only whole frames count; any trailing partial frame is ignored.
    const int frames = static_cast<int>(input.size() / in_frame);
    char pattern[] = "/tmp/halyard_scalepsnr_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created directory's name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // Forced on so that the SSSE3 scalers named in the cases are the ones dispatched.
    scale_set_ssse3_override(1);

    struct Case {
        int w, h;
        const char *flags; // libswscale's filter of the same class
        double min_psnr;
    } cases[] = {
        {160, 96, "area", 45},      // the half filter is an exact box
        {240, 144, "bicubic", 33},  // fixed-point Catmull-Rom (swscale widens its taps)
        {480, 288, "bicubic", 38},  // the same, upwards
        {120, 72, "bicubic", 30},   // a halving, then fixed-point
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::string ref_path = dir + "/ref.yuv";
        const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 320x192 -i '" + source +
                                "' -vf scale=" + std::to_string(c.w) + ":" + std::to_string(c.h) +
                                ":flags=" + c.flags + " -f rawvideo -pix_fmt yuv420p '" + ref_path + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::vector<uint8_t> ref = read_all(ref_path);
        const size_t out_frame = static_cast<size_t>(c.w) * c.h * 3 / 2;
        // ffmpeg has to produce one output frame for every input frame, or the byte-wise
        // comparison would misalign.
        ASSERT_EQ(ref.size(), out_frame * frames);

        std::vector<uint8_t> ours(out_frame * frames);
        for (int f = 0; f < frames; f++) {
            videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, sw, sh, false);
            const uint8_t *p = input.data() + f * in_frame;
            for (int r = 0; r < sh; r++)
                std::copy(p + r * sw, p + (r + 1) * sw, s->y + r * s->stride_y);
            videosurface *d = videosurface_scale(s, c.w, c.h);
            ASSERT_NE(d, nullptr);
            // The dispatcher may return a surface whose rows are still being filled, so it is read
            // only once all rows are complete.
            videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
            for (int r = 0; r < c.h; r++)
                std::copy(d->y + r * d->stride_y, d->y + r * d->stride_y + c.w, ours.data() + f * out_frame + r * c.w);
            videosurface_destroy(d);
            videosurface_destroy(s);
        }
        const double psnr = luma_psnr(ours, ref, c.w, c.h, frames);
        std::printf("scaler psnr %dx%d vs swscale %s: %.2f dB\n", c.w, c.h, c.flags, psnr);
        EXPECT_GT(psnr, c.min_psnr);
    }
    // Resets the override, drains any queued jobs and removes the temporary directory.
    scale_set_ssse3_override(-1);
    work_queue_run();
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
