#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "media/video/h264/frame/h264_encode.h"
#include "tests/kit/h264/conformance_file.h"
#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

// Whole pictures through h264_encoder_encode: ffmpeg decodes our stream to
// exactly the reconstruction the encoder keeps (deblocked reference
// pictures), frame by frame, with fixed QP and adaptive rate control, CAVLC
// and CABAC, one slice or slices cut by a byte limit, a size that is no
// multiple of 16, a gradual refresh, a shared sequence and a generated
// moving pattern.

namespace {

struct EncodeCase {
    const char *name;
    const char *file;  // null: the generated pattern
    int width, height, frames;
    bool cabac;
    int qp;            // 0: adaptive
    int bitrate;
    int slice_bytes;   // 0: one slice per picture
    int gdr_at = 0;    // a gradual refresh requested before this picture
    bool discardable = false;  // alternate reference and discardable pictures
    bool skipping = false;     // the rate control may skip inputs
    uint64_t step = 3000;      // ticks between inputs
};

class H264EncodePeerTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(H264EncodePeerTest, DecodesToOurReconstruction)
{
    if (!PeerKit::commandExists("ffmpeg")) {
        PEER_MISSING("ffmpeg", "ffmpeg");
    }
    const EncodeCase c = GetParam();
    YuvSequence yuv;
    std::string path = c.file ? H264Kit::conformancePath(std::string("yuv/") + c.file) : "";
    if (path.empty()) {
        if (c.file)
            printf("conformance sequence %s not found; encoding a generated sequence\n", c.file);
        yuv.synthesize(c.width, c.height, c.frames);
    } else {
        ASSERT_TRUE(yuv.load(path, c.width, c.height)) << path;
    }

    NalCollector nals;
    h264_encoder_create_params p;
    memset(&p, 0, sizeof(p));
    p.codec_name = "h264";
    p.name = "peer";
    p.use_cabac = c.cabac;
    p.use_discardable_frames = c.discardable;
    p.frame_skipping = c.skipping;
    p.packetization_mode = 1;
    h264_encoder *enc = h264_encoder_create(&p);
    ASSERT_NE(nullptr, enc);
    h264_encoder_set_nal_sink(enc, &nals.sink);
    h264_encoder_ratecontrol_params rc{c.qp, c.bitrate};
    h264_encoder_ratecontrol(enc, &rc);
    char tune[64];
    if (c.slice_bytes) {
        snprintf(tune, sizeof(tune), "max_slice_size_bytes=%d", c.slice_bytes);
        h264_encoder_control_params control{};
        control.tune = tune;
        h264_encoder_control(enc, &control);
    }

    // A discardable picture is not filtered here (nothing predicts from it)
    // while the decoder filters it: those pictures are checked for their
    // place in the output only.
    std::string expected;
    std::vector<bool> compare;
    int frames = std::min(c.frames, yuv.frames());
    int slices = 0, intra = 0, discardable = 0, skip_pictures = 0;
    for (int i = 0; i < frames; i++) {
        h264_picture source = yuv.frame(i);
        if (c.gdr_at && i == c.gdr_at) {
            h264_encoder_control_params control{};
            control.gdr = 1;
            h264_encoder_control(enc, &control);
        }
        h264_encoder_input input{};
        input.picture = &source;
        input.timestamp = 900000 + c.step * i;
        int outcome = h264_encoder_encode(enc, &input);
        const h264_picture *recon = h264_encoder_reconstruction(enc);
        ASSERT_NE(nullptr, recon);
        if (outcome == H264_ENCODE_SKIPPED)
            continue;
        if (outcome == H264_ENCODE_SKIP_PICTURE) {
            // decodes to a copy of the reference, the last coded picture
            skip_pictures++;
            expected += H264Kit::visibleBytes(recon);
            compare.push_back(true);
            continue;
        }
        ASSERT_EQ(H264_ENCODE_CODED, outcome) << "picture " << i;
        const h264_encoder_frame_info *info = h264_encoder_last_frame(enc);
        slices += info->slices;
        intra += info->intra;
        discardable += info->discardable;
        EXPECT_EQ(c.width, recon->width);
        expected += H264Kit::visibleBytes(recon);
        compare.push_back(!info->discardable);
    }
    h264_encoder_destroy(enc);
    EXPECT_EQ(1, intra);
    int coded = (int)compare.size() - skip_pictures;
    if (c.slice_bytes) {
        EXPECT_GE(slices, 2 * coded);
    } else {
        EXPECT_EQ(coded, slices);
    }
    if (c.discardable) {
        EXPECT_GE(discardable, 2);
    }
    if (c.skipping) {
        EXPECT_GE(skip_pictures, 1);
    }

    std::string errors;
    std::string decoded = H264Kit::ffmpegDecode(annexb_stream(nals), &errors);
    EXPECT_EQ("", errors);
    ASSERT_EQ(expected.size(), decoded.size());
    const size_t picture = (size_t)c.width * c.height * 3 / 2;
    for (size_t i = 0; i < compare.size(); i++) {
        if (compare[i]) {
            EXPECT_TRUE(expected.compare(i * picture, picture, decoded, i * picture, picture) == 0)
                << "picture " << i << " of the output differs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264EncodePeerTest,
    testing::Values(EncodeCase{"cavlc_qp", "two_people_160x96_6fps.yuv", 160, 96, 4, false, 27, 0, 0},
                    EncodeCase{"cabac_qp", "two_people_160x96_6fps.yuv", 160, 96, 4, true, 27, 0, 0},
                    EncodeCase{"cavlc_slices", "two_people_320x192_12fps.yuv", 320, 192, 3, false, 24, 0, 400},
                    EncodeCase{"cabac_slices_rate", "two_people_320x192_12fps.yuv", 320, 192, 3, true, 0, 300000,
                               500},
                    EncodeCase{"cabac_not_16", "static_152x100.yuv", 152, 100, 3, true, 26, 0, 0},
                    EncodeCase{"cavlc_pattern_rate", nullptr, 176, 144, 5, false, 0, 150000, 0},
                    EncodeCase{"cabac_pattern", nullptr, 176, 144, 5, true, 30, 0, 0},
                    EncodeCase{"cavlc_refresh", nullptr, 176, 144, 6, false, 28, 0, 0, 1},
                    EncodeCase{"cabac_refresh_slices", nullptr, 176, 144, 6, true, 0, 200000, 600, 2},
                    EncodeCase{"cavlc_discardable", nullptr, 176, 144, 6, false, 28, 0, 0, 0, true},
                    EncodeCase{"cabac_skips", "two_people_320x192_12fps.yuv", 320, 192, 7, true, 0, 20000, 0, 0, false, true,
                               12000}),
    [](const testing::TestParamInfo<EncodeCase> &info) { return std::string(info.param.name); });

} // namespace
