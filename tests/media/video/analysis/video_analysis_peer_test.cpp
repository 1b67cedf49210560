// videosurface_psnr next to ffmpeg's psnr filter on the same two sequences:
// a conformance sequence and its H.263 round trip through ffmpeg. The
// per-picture PSNR of every plane must agree within 0.01 dB.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/video/analysis/snr.h"
#include "media/video/videosurface/videosurface.h"
#include "tests/kit/peer/missing.h"

namespace {

// Size of the sequence; one 4:2:0 frame is 320*192*3/2 = 92160 bytes.
constexpr int kW = 320, kH = 192;

// Reads raw I420 frames one whole frame at a time. A short last frame fails the read and is
// dropped, and a missing file gives an empty vector. The caller owns every surface and must
// destroy it.
std::vector<videosurface *> load(const std::string &path)
{
    std::vector<videosurface *> out;
    std::ifstream f(path, std::ios::binary);
    std::vector<char> frame(kW * kH * 3 / 2);
    while (f.read(frame.data(), static_cast<std::streamsize>(frame.size()))) {
        videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kW, kH, false);
        const char *p = frame.data();
        // Rows are copied one at a time because the surface's strides can be wider than the
        // picture.
        for (int y = 0; y < kH; y++)
            memcpy(s->y + y * s->stride_y, p + y * kW, kW);
        for (int y = 0; y < kH / 2; y++) {
            // U starts after the 61440 luma bytes, and V after a further 15360 U bytes, at 76800.
            memcpy(s->u + y * s->stride_uv, p + kW * kH + y * (kW / 2), kW / 2);
            memcpy(s->v + y * s->stride_uv, p + kW * kH * 5 / 4 + y * (kW / 2), kW / 2);
        }
        out.push_back(s);
    }
    return out;
}

// "n:1 mse_avg:... psnr_y:35.12 psnr_u:... psnr_v:..." per line.
std::vector<std::map<std::string, double>> read_stats(const std::string &path)
{
    std::vector<std::map<std::string, double>> out;
    std::ifstream f(path);
    // Builds one map per stats line, keyed by the text before each colon; words without a colon
    // are skipped.
    for (std::string line; std::getline(f, line);) {
        std::map<std::string, double> row;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            const size_t colon = w.find(':');
            if (colon != std::string::npos)
                row[w.substr(0, colon)] = std::strtod(w.c_str() + colon + 1, nullptr);
        }
        out.push_back(row);
    }
    return out;
}

TEST(VideoAnalysisPeerTest, PsnrAgreesWithFfmpeg)
{
    if (!PeerKit::commandExists("ffmpeg")) {
        PEER_MISSING("ffmpeg", "ffmpeg");
    }
    // mkdtemp replaces the Xs in place, so pattern then holds the new directory's name.
    char pattern[] = "/tmp/halyard_psnr_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern, source = "/work/shared/conformance/yuv/two_people_320x192_12fps.yuv";
    const std::string coded = dir + "/coded.yuv", stats = dir + "/stats.txt";
    const std::string raw = "-f rawvideo -pix_fmt yuv420p -s 320x192 ";
    // Encodes the source as H.263+ at quantiser 12 and pipes the stream straight into a second
    // ffmpeg, which decodes it back to raw I420.
    ASSERT_TRUE(PeerKit::commandSucceeds("ffmpeg -nostdin -loglevel error -y " + raw + "-i " + source +
                                         " -c:v h263p -q:v 12 -f h263 - | ffmpeg -nostdin -loglevel error -y -f h263 "
                                         "-i - -f rawvideo -pix_fmt yuv420p " + coded));
    // The psnr filter compares the coded frames with the source and writes one stats line per
    // frame.
    ASSERT_TRUE(PeerKit::commandSucceeds("ffmpeg -nostdin -loglevel error -y " + raw + "-i " + coded + " " + raw +
                                         "-i " + source + " -lavfi psnr=stats_file=" + stats + " -f null -"));
    // Coded first and source second, in the same order as the two inputs given to ffmpeg.
    std::vector<videosurface *> a = load(coded), b = load(source);
    const auto rows = read_stats(stats);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    // One stats row per frame, so row i belongs to picture pair i.
    ASSERT_EQ(a.size(), rows.size());
    for (size_t i = 0; i < a.size(); i++) {
        SCOPED_TRACE(i);
        float y = 0, u = 0, v = 0;
        videosurface_psnr(a[i], b[i], &y, &u, &v, false);
        EXPECT_NEAR(rows[i].at("psnr_y"), y, 0.01);
        EXPECT_NEAR(rows[i].at("psnr_u"), u, 0.01);
        EXPECT_NEAR(rows[i].at("psnr_v"), v, 0.01);
        // Identical planes score 1000, so any value under 100 shows the pictures really differ.
        EXPECT_LT(y, 100.0f) << "a lossy round trip";
    }
    for (videosurface *s : a)
        videosurface_destroy(s);
    for (videosurface *s : b)
        videosurface_destroy(s);
    PeerKit::commandSucceeds("rm -rf '" + dir + "'");
}

} // namespace
