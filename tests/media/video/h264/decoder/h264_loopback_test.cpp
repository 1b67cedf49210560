// Our encoder's streams decode to exactly the encoder's reconstruction:
// every codec name, CAVLC and CABAC, one slice and many slices per
// picture, intra and predicted pictures, a size that needs cropping.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/media/video/h264/analysis/h264_encode_rig.h"
#include "tests/media/video/h264/decoder/h264_decoder_test_support.h"

namespace {

// Packs the encoder's reconstruction at the encoder's own width and height, plane after plane with
// chroma halved. This is the same layout as collected_output::frame, so the two compare byte for
// byte.
std::vector<uint8_t> visible_recon(const EncodeRig &rig)
{
    std::vector<uint8_t> out;
    for (int p = 0; p < 3; p++) {
        int w = p ? rig.enc->width / 2 : rig.enc->width, h = p ? rig.enc->height / 2 : rig.enc->height;
        for (int y = 0; y < h; y++) {
            const uint8_t *row = rig.recon.view.planes[p] + y * rig.recon.view.strides[p];
            out.insert(out.end(), row, row + w);
        }
    }
    return out;
}

struct loopback_case {
    const char *codec;
    bool cabac;
    int width, height;
    int32_t bit_budget;  // small budgets give many slices per picture
};

TEST(H264LoopbackTest, EncoderStreamsDecodeToTheReconstruction)
{
    // 72x56 is 4.5 by 3.5 macroblocks, so its coded picture is larger than the visible one and the
    // decoder must crop it to match.
    const loopback_case cases[] = {
        {"h264", false, 96, 64, 1 << 30},   {"h264", true, 96, 64, 1 << 30},   {"h264", false, 96, 64, 2500},
        {"h264", true, 96, 64, 2500},       {"h264hp", false, 80, 64, 1 << 30}, {"h264hp", true, 80, 64, 1500},
        {"h264uc", false, 64, 64, 1 << 30}, {"h264uc", true, 64, 64, 1 << 30}, {"h264_tip", false, 64, 64, 1 << 30},
        {"h264_tip", true, 64, 64, 1 << 30}, {"h264", false, 72, 56, 1 << 30}, {"h264", true, 72, 56, 1 << 30},
    };
    for (const loopback_case &c : cases) {
        SCOPED_TRACE(std::string(c.codec) + (c.cabac ? " cabac " : " cavlc ") + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " budget " + std::to_string(c.bit_budget));
        EncodeRig rig(c.width, c.height, c.cabac, c.codec);
        rig.bit_budget = c.bit_budget;
        YuvSequence source;
        source.synthesize(c.width, c.height, 5);
        std::vector<std::vector<uint8_t>> expected;
        for (int f = 0; f < source.frames(); f++) {
            h264_picture picture = source.frame(f);
            // Frames 0 and 3 are encoded as intra; the third argument changes from 30 to 24 after
            // frame 2.
            EXPECT_TRUE(rig.encode(&picture, f == 0 || f == 3, f < 3 ? 30.0f : 24.0f));
            expected.push_back(visible_recon(rig));
        }
        std::string stream = annexb_stream(rig.nals);
        output_collector out;
        h264_decoder *dec = make_decoder(&out);
        h264_decoder_decode_bytes(dec, (const uint8_t *)stream.data(), stream.size());
        // Flushing drains the pictures the decoder still holds before the count is checked.
        h264_decoder_flush(dec);
        h264_decoder_destroy(dec);
        auto pictures = out.pictures();
        // ASSERT returns from the whole test, so a count mismatch also skips the cases after this
        // one.
        ASSERT_EQ(pictures.size(), expected.size());
        EXPECT_EQ(out.first_error(), 0u) << h264_decoder_error_name(out.first_error());
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(pictures[i]->record.crop_width, c.width);
            EXPECT_EQ(pictures[i]->record.crop_height, c.height);
            EXPECT_TRUE(pictures[i]->frame == expected[i]) << "picture " << i;
            EXPECT_EQ(pictures[i]->record.clean, 1) << "picture " << i;
        }
        // With a small budget the five frames must produce more than ten slices, which shows that
        // the many-slices path was actually exercised.
        if (c.bit_budget < 10000) {
            EXPECT_GT(rig.slices, 2 * source.frames());
        }
    }
}

} // namespace
