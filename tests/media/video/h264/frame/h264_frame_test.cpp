#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/frame/h264_frame_plan.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

// The frame driver's decisions on the manual media clock: input pacing,
// the frame-type sequence (I-frame reasons, discardable alternation),
// rate-control skips with and without an all-skip picture, batch length
// and QP limits.

namespace {

// A small textured picture that shifts with its index.
struct Source {
    int width, height;
    std::vector<uint8_t> data;
    h264_picture picture{};

    Source(int w, int h) : width(w), height(h), data((size_t)w * h * 3 / 2) { set(0); }
    void set(int index)
    {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                data[(size_t)y * width + x] = (uint8_t)(((x + index) * 7) ^ (y * 5));
        for (size_t i = (size_t)width * height; i < data.size(); i++)
            data[i] = (uint8_t)(128 + (i % 17));
        picture.width = width;
        picture.height = height;
        picture.planes[0] = data.data();
        picture.planes[1] = data.data() + width * height;
        picture.planes[2] = picture.planes[1] + width * height / 4;
        picture.strides[0] = width;
        picture.strides[1] = picture.strides[2] = width / 2;
    }
};

struct Driver {
    ManualClock clock;
    NalCollector nals;
    h264_encoder *enc;
    Source source{64, 48};
    uint64_t ts = 900000;
    uint32_t ssrc = 1;
    int index = 0;

    explicit Driver(const char *codec = "h264", int fixed_qp = 30, bool discardable = false)
    {
        enc = make_encoder(codec, &clock.owner);
        enc->params.use_discardable_frames = discardable;
        h264_encoder_set_nal_sink(enc, &nals.sink);
        h264_encoder_ratecontrol_params rc{fixed_qp, 300000};
        h264_encoder_ratecontrol(enc, &rc);
    }
    ~Driver() { h264_encoder_destroy(enc); }

    // One input `step` ticks after the previous one; the frame type letter
    // (I, P, p for discardable, d dropped, s skipped, k all-skip picture).
    char encode(uint64_t step = 3000)
    {
        ts += step;
        clock.ticks_90khz = ts;
        source.set(++index);
        h264_encoder_input in{};
        in.picture = &source.picture;
        in.timestamp = ts;
        in.ssrc = ssrc;
        switch (h264_encoder_encode(enc, &in)) {
        case H264_ENCODE_CODED: {
            const h264_encoder_frame_info *f = h264_encoder_last_frame(enc);
            return f->intra ? 'I' : f->discardable ? 'p' : 'P';
        }
        case H264_ENCODE_DROPPED:
            return 'd';
        case H264_ENCODE_SKIPPED:
            return 's';
        case H264_ENCODE_SKIP_PICTURE:
            return 'k';
        default:
            return '?';
        }
    }
    uint32_t reasons() const { return h264_encoder_last_frame(enc)->intra_reasons; }
};

TEST(H264FrameDriver, InputPacingDropsCloseInputs)
{
    struct Case {
        const char *codec;
        uint64_t step;
        char second;
    } cases[] = {{"h264", 999, 'd'}, {"h264", 1000, 'P'}, {"h264uc", 2999, 'd'}, {"h264uc", 3000, 'P'}};
    for (const auto &c : cases) {
        Driver d(c.codec);
        EXPECT_EQ('I', d.encode());
        EXPECT_EQ(c.second, d.encode(c.step)) << c.codec << " " << c.step;
    }
}

TEST(H264FrameDriver, IntraReasons)
{
    Driver d;
    EXPECT_EQ('I', d.encode());
    EXPECT_EQ(H264_INTRA_NO_REFERENCE, d.reasons());
    EXPECT_EQ('P', d.encode());

    d.ssrc = 2;  // a new stream
    EXPECT_EQ('I', d.encode());
    EXPECT_EQ(H264_INTRA_SSRC_CHANGE, d.reasons());
    EXPECT_EQ('P', d.encode());

    // a request; repeated within the same clock value as that I-frame it
    // gives no second one
    h264_encoder_control_params control{};
    control.iframe = 1;
    h264_encoder_control(d.enc, &control);
    EXPECT_EQ('I', d.encode());
    EXPECT_EQ(H264_INTRA_REQUESTED, d.reasons());
    d.enc->intra_request = 1;
    d.enc->last_intra_time = d.ts + 3000;  // the clock at the next input
    EXPECT_EQ('P', d.encode());
    d.enc->intra_request = 0;

    d.enc->params.use_cabac = 1;
    EXPECT_EQ('I', d.encode());
    EXPECT_EQ(H264_INTRA_CABAC_CHANGE, d.reasons());
    EXPECT_EQ(1, d.enc->cabac);

    Source bigger(80, 48);
    d.source = bigger;
    EXPECT_EQ('I', d.encode());
    EXPECT_EQ(H264_INTRA_BAD_REFERENCE_SIZE, d.reasons());
    EXPECT_EQ('P', d.encode());
}

TEST(H264FrameDriver, DiscardableFramesAlternate)
{
    Driver d("h264", 30, true);
    std::string types;
    for (int i = 0; i < 6; i++)
        types += d.encode();
    EXPECT_EQ("IPpPpP", types);
    // frame_num advances only with reference pictures, POC with every one
    EXPECT_EQ(4, d.enc->frame_num_count);  // I and three P
    EXPECT_EQ(12, d.enc->poc);
}

TEST(H264FrameDriver, RateControlSkips)
{
    Driver d("h264", 0, true);
    EXPECT_EQ('I', d.encode());
    EXPECT_EQ('P', d.encode());
    size_t nals = d.nals.nals.size();
    // the bit buffer is spent: nothing while the last output is recent,
    // an all-skip picture once more than 22000 ticks passed
    d.enc->rc.bit_buffer = -1e9f;
    EXPECT_EQ('s', d.encode(3000));
    EXPECT_EQ(nals, d.nals.nals.size());
    EXPECT_EQ('k', d.encode(20000));
    ASSERT_EQ(nals + 1, d.nals.nals.size());
    EXPECT_EQ(0x01, d.nals.nals.back().header);  // a non-reference P slice
}

TEST(H264FrameDriver, NoSkipPictureAfterNonReferencePicture)
{
    // With picture order counts derived from frame_num, two non-reference
    // pictures in a row would share one count; the skip picture waits.
    Driver d("h264", 0, true);
    ASSERT_EQ(2, d.enc->poc_type);
    EXPECT_EQ('I', d.encode());
    EXPECT_EQ('P', d.encode());
    EXPECT_EQ('p', d.encode());
    size_t nals = d.nals.nals.size();
    d.enc->rc.bit_buffer = -1e9f;
    EXPECT_EQ('s', d.encode(30000));
    EXPECT_EQ(nals, d.nals.nals.size());
}

TEST(H264FrameDriver, RefusesBadInput)
{
    Driver d;
    Source small(30, 48);
    d.source = small;
    EXPECT_EQ('?', d.encode());
    EXPECT_EQ(nullptr, h264_encoder_reconstruction(d.enc));
}

TEST(H264FrameDriver, GradualRefreshSweepsTheColumns)
{
    // 64 samples wide: four macroblock columns, four per step with one
    // column of overlap, so two pictures; the first repeats the parameter sets
    Driver d;
    EXPECT_EQ('I', d.encode());
    EXPECT_EQ('P', d.encode());
    h264_encoder_control_params control{};
    control.gdr = 1;
    h264_encoder_control(d.enc, &control);
    ASSERT_EQ(4, d.enc->gdr_step);
    size_t before = d.nals.nals.size();
    EXPECT_EQ('P', d.encode());
    ASSERT_GE(d.nals.nals.size(), before + 3);
    EXPECT_EQ(0x67, d.nals.nals[before].header);
    EXPECT_EQ(0x68, d.nals.nals[before + 1].header);
    EXPECT_EQ(3, d.enc->gdr_position);
    before = d.nals.nals.size();
    EXPECT_EQ('P', d.encode());
    EXPECT_EQ(0x01, d.nals.nals[before].header & 0x1f);  // no parameter sets
    EXPECT_EQ(0, d.enc->gdr_step);
    EXPECT_EQ(0, d.enc->gdr_position);
}

TEST(H264FramePlan, BatchLengthAndQpLimits)
{
    EXPECT_EQ(24, h264_frame_batch_length(24, 48));
    EXPECT_EQ(22, h264_frame_batch_length(24, 44));
    EXPECT_EQ(20, h264_frame_batch_length(24, 80 / 4 * 3));
    EXPECT_EQ(24, h264_frame_batch_length(24, 11));
    EXPECT_EQ(8, h264_frame_batch_length(8, 24));

    struct Case {
        int mbs, intra, content, skipping, min_qp, max_qp;
    } cases[] = {
        {396, 0, 0, 1, 8, 32},  {396, 1, 0, 1, 16, 38},   {1200, 0, 0, 1, 12, 34}, {3600, 0, 0, 1, 16, 36},
        {8160, 0, 0, 1, 20, 38}, {8160, 1, 0, 1, 28, 44}, {396, 0, 1, 1, 8, 44},   {396, 0, 0, 0, 8, 50},
    };
    for (const auto &c : cases) {
        int low, high;
        h264_frame_qp_limits(c.mbs, c.intra, c.content, c.skipping, 0, &low, &high);
        EXPECT_EQ(c.min_qp, low) << c.mbs << " " << c.intra << " " << c.content;
        EXPECT_EQ(c.max_qp, high) << c.mbs << " " << c.intra << " " << c.content;
    }
}

} // namespace
