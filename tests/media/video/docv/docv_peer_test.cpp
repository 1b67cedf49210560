// The document codec's JPEGs decoded by djpeg (libjpeg-turbo's tool): the
// grey picture it writes must match the luma we encoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/video/docv/docv_codec.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h263/h26x_rig.h"

using namespace h26x_rig;

namespace {

// Replaces the vector's contents with the latest JPEG, so only the last picture is kept.
void keep(void *arg, const uint8_t *jpeg, size_t n)
{
    static_cast<std::vector<uint8_t> *>(arg)->assign(jpeg, jpeg + n);
}

TEST(DocvPeerTest, DjpegDecodesOurPictures)
{
    // Without djpeg the test reports the missing tool and its package instead of running.
    if (!PeerKit::commandExists("djpeg")) {
        PEER_MISSING("djpeg", "libjpeg-turbo-progs");
    }
    Yuv yuv;
    ASSERT_TRUE(yuv.load("/work/shared/conformance/yuv/two_people_320x192_12fps.yuv", 320, 192, 3));
    char dir_pattern[] = "/tmp/halyard_docv_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_pattern));
    const std::string dir = dir_pattern;
    const int qualities[] = {50, 75, 95};
    double previous = 0;
    for (int q : qualities) {
        SCOPED_TRACE(q);
        void *enc = docv_encoder_create(nullptr);
        std::vector<uint8_t> jpeg;
        docv_encoder_set_output(enc, keep, &jpeg);
        // The quality under test with a 1,000,000 bit/s rate; a new encoder is made for each
        // quality.
        const video_encoder_ratecontrol rc{static_cast<uint32_t>(q), 1000000};
        docv_encoder_set_params(enc, &rc);
        videosurface *s = surface_of(yuv, 1, 0);
        const video_encoder_encode_args a{s, nullptr};
        docv_encode(enc, &a);
        docv_encoder_destroy(enc);
        ASSERT_FALSE(jpeg.empty());
        const std::string path = dir + "/picture.jpg", grey = dir + "/picture.pgm";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(jpeg.data()),
                                                    static_cast<std::streamsize>(jpeg.size()));
        // djpeg writes the decoded luma as a binary grey PNM, which is compared with the source
        // luma.
        ASSERT_TRUE(PeerKit::commandSucceeds("djpeg -grayscale -pnm -outfile " + grey + " " + path));
        std::ifstream f(grey, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, maxval = 0;
        f >> magic >> w >> h >> maxval;
        // Skips the one whitespace byte after maxval, so the read starts at the first pixel.
        f.get();
        ASSERT_EQ("P5", magic);
        ASSERT_EQ(320, w);
        ASSERT_EQ(192, h);
        std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
        f.read(reinterpret_cast<char *>(luma.data()), static_cast<std::streamsize>(luma.size()));
        std::vector<uint8_t> ours;
        for (int y = 0; y < h; y++)
            ours.insert(ours.end(), s->y + y * s->stride_y, s->y + y * s->stride_y + w);
        videosurface_destroy(s);
        const double p = psnr(ours.data(), luma.data(), luma.size());
        std::printf("quality %d: %zu bytes, luma PSNR %.2f dB\n", q, jpeg.size(), p);
        EXPECT_GT(p, 30.0);
        // PSNR must rise strictly from 50 to 75 to 95; previous starts at 0, so the first quality
        // only has to be above 30.
        EXPECT_GT(p, previous) << "a higher quality comes closer";
        previous = p;
    }
    PeerKit::commandSucceeds("rm -rf '" + dir + "'");
}

} // namespace
