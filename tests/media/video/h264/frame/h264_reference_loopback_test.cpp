#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/frame/h264_frame_state.h"
#include "media/video/h264/reference_buffer/h264_wq_rpb.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

// Our encoder and our decoder on one manual media clock, the decoder's
// feedback carried back to the encoder before its next picture: after a
// picture's slices are lost the decoder answers with a non-acknowledgement
// (and repeats its last acknowledgement), the encoder codes a repair
// picture from the acknowledged reference, and the decoder is back in
// sync with exactly the encoder's reconstruction, without an I-frame.

namespace {

std::vector<uint8_t> escaped(const NalCollector::Nal &n)
{
    std::vector<uint8_t> out = {n.header};
    int zeros = 0;
    for (uint8_t b : n.rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A textured picture moving one sample per index.
struct MovingSource {
    int width, height;
    std::vector<uint8_t> data;
    h264_picture picture{};

    MovingSource(int w, int h) : width(w), height(h), data((size_t)w * h * 3 / 2) {}
    const h264_picture *at(int index)
    {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                data[(size_t)y * width + x] = (uint8_t)(((x + index) * 7) ^ (y * 5));
        for (size_t i = (size_t)width * height; i < data.size(); i++)
            data[i] = (uint8_t)(128 + ((i + (size_t)index) % 17));
        picture.width = width;
        picture.height = height;
        picture.planes[0] = data.data();
        picture.planes[1] = data.data() + width * height;
        picture.planes[2] = picture.planes[1] + width * height / 4;
        picture.strides[0] = width;
        picture.strides[1] = picture.strides[2] = width / 2;
        return &picture;
    }
};

std::vector<uint8_t> visible(const h264_picture *p, int width, int height)
{
    std::vector<uint8_t> v;
    for (int c = 0; c < 3; c++) {
        int w = c ? width / 2 : width, h = c ? height / 2 : height;
        for (int y = 0; y < h; y++) {
            const uint8_t *row = p->planes[c] + (ptrdiff_t)y * p->strides[c];
            v.insert(v.end(), row, row + w);
        }
    }
    return v;
}

struct Loopback {
    static constexpr int kWidth = 64, kHeight = 64;
    ManualClock clock;
    NalCollector nals;
    h264_encoder *enc;
    h264_decoder *dec;
    MovingSource source{kWidth, kHeight};
    uint16_t sequence = 1;
    int index = 0;
    uint32_t ssrc = 7;

    // what the decoder sent back, per call
    std::vector<std::vector<h264_rpb_message>> feedback;
    std::vector<uint8_t> unsent;  // waiting for the encoder's next picture
    // the decoder's pictures
    std::vector<std::vector<uint8_t>> shown;
    std::vector<int> clean;

    explicit Loopback(uint32_t remote_features = 0x7)
    {
        enc = make_encoder("h264", &clock.owner);
        enc->params.use_discardable_frames = 0;
        h264_encoder_set_nal_sink(enc, &nals.sink);
        h264_encoder_ratecontrol_params rc{30, 300000};
        h264_encoder_ratecontrol(enc, &rc);
        // the far end's hello: its features, and ours as it saw them
        std::vector<uint8_t> hello = media_control_message(1, 16);
        hello[16] = (uint8_t)remote_features;
        hello[17] = (uint8_t)(remote_features >> 8);
        hello[20] = 0xF7;
        hello[21] = 0x7E;
        h264_encoder_media_control(enc, hello.data(), hello.size());

        h264_decoder_create_params p = {};
        p.output = on_output;
        p.output_user = this;
        p.flags = 1;
        p.codec_name = "h264";
        p.name = "loopback";
        p.send = on_send;
        p.send_user = this;
        p.clock = ManualClock::now_90khz;
        p.clock_user = &clock;
        dec = h264_decoder_create(&p);
    }
    ~Loopback()
    {
        h264_decoder_destroy(dec);
        h264_encoder_destroy(enc);
    }

    static void on_send(void *user, const uint8_t *bytes, size_t length, uint32_t)
    {
        Loopback *l = (Loopback *)user;
        std::vector<h264_rpb_message> call;
        for (size_t at = 0; at + H264_RPB_MESSAGE_BYTES <= length; at += H264_RPB_MESSAGE_BYTES) {
            h264_rpb_message m;
            if (h264_rpb_message_read(bytes + at, H264_RPB_MESSAGE_BYTES, &m))
                call.push_back(m);
        }
        l->feedback.push_back(call);
        l->unsent.insert(l->unsent.end(), bytes, bytes + length);
    }
    static void on_output(void *user, const h264_decoder_output *out)
    {
        Loopback *l = (Loopback *)user;
        if (!out->picture)
            return;
        l->shown.push_back(visible(&out->picture->view, kWidth, kHeight));
        l->clean.push_back(out->clean);
        h264_decoded_picture_release(out->picture);
    }

    // One picture 3000 ticks after the last. lose_slices: its SEI arrives,
    // its slices do not. Returns the encoder's reconstruction.
    std::vector<uint8_t> step(bool lose_slices = false)
    {
        if (!unsent.empty()) {
            h264_encoder_media_control(enc, unsent.data(), unsent.size());
            unsent.clear();
        }
        clock.ticks_90khz += 3000;
        nals.nals.clear();
        h264_encoder_input in{};
        in.picture = source.at(++index);
        in.timestamp = clock.ticks_90khz;
        in.ssrc = ssrc;
        EXPECT_EQ(h264_encoder_encode(enc, &in), H264_ENCODE_CODED);
        for (const auto &n : nals.nals) {
            int type = n.header & 0x1F;
            bool slice = type == 1 || type == 5;
            if (lose_slices && slice) {
                sequence++;
                continue;
            }
            std::vector<uint8_t> payload = escaped(n);
            h264_rtp_input rtp = {};
            rtp.payload = payload.data();
            rtp.size = payload.size();
            rtp.sequence = sequence++;
            rtp.ssrc = 0x5eed;
            rtp.timestamp = clock.ticks_90khz;
            rtp.arrival = clock.ticks_90khz;
            h264_decoder_decode_payload_packet(dec, &rtp);
        }
        return visible(h264_encoder_reconstruction(enc), kWidth, kHeight);
    }
    const h264_encoder_frame_info &last() const { return *h264_encoder_last_frame(enc); }
};

TEST(H264ReferenceLoopback, LostPictureIsRepairedFromTheAcknowledgedReference)
{
    Loopback l;
    std::vector<std::vector<uint8_t>> recon;
    // T0: the I-frame, offered and acknowledged
    recon.push_back(l.step());
    EXPECT_TRUE(l.last().intra);
    EXPECT_TRUE(l.last().offered);
    ASSERT_EQ(l.feedback.size(), 1u);
    ASSERT_EQ(l.feedback[0].size(), 1u);
    const uint32_t t0 = 903000;
    EXPECT_EQ(l.feedback[0][0].flags, H264_RPB_MSG_ACK);
    EXPECT_EQ(l.feedback[0][0].timestamp, t0);
    EXPECT_EQ(l.feedback[0][0].value1, h264_rpb_history_hash(0, t0, ""));
    // requests follow more than 6000 ticks apart; each is acknowledged
    int offered = 0;
    for (int i = 1; i <= 3; i++) {
        recon.push_back(l.step());
        EXPECT_FALSE(l.last().intra);
        offered += l.last().offered;
    }
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(l.last().offered) << "the third picture after a request is offered again";
    ASSERT_EQ(l.feedback.size(), 2u);
    EXPECT_EQ(l.feedback[1][0].flags, H264_RPB_MSG_ACK);
    const uint32_t acked = l.feedback[1][0].timestamp;
    EXPECT_EQ(acked, 903000u + 9000u);

    // the next offered picture loses its slices
    recon.push_back(l.step());
    recon.push_back(l.step());
    recon.push_back(l.step(true));
    EXPECT_TRUE(l.last().offered);
    const uint32_t lost = 903000 + 6 * 3000;
    size_t before = l.feedback.size();
    recon.push_back(l.step());  // the picture after the loss ends: feedback
    EXPECT_FALSE(l.last().repair);
    ASSERT_EQ(l.feedback.size(), before + 1);
    const auto &answer = l.feedback.back();
    ASSERT_EQ(answer.size(), 2u) << "one 48-byte call";
    EXPECT_EQ(answer[0].flags, H264_RPB_MSG_ACK);
    EXPECT_EQ(answer[0].timestamp, acked);
    EXPECT_EQ(answer[1].flags, H264_RPB_MSG_NACK);
    EXPECT_EQ(answer[1].timestamp, lost);

    // the encoder answers with a repair picture predicted from the
    // acknowledged one; the decoder is in sync with it again
    recon.push_back(l.step());
    EXPECT_TRUE(l.last().repair);
    EXPECT_FALSE(l.last().intra);
    // (only 6000 ticks after the lost request: not offered itself)
    EXPECT_FALSE(l.last().offered);
    // the next picture is offered and acknowledged in sync
    before = l.feedback.size();
    recon.push_back(l.step());
    EXPECT_TRUE(l.last().offered);
    EXPECT_FALSE(l.last().repair);
    ASSERT_EQ(l.feedback.size(), before + 1);
    ASSERT_EQ(l.feedback.back().size(), 1u);
    EXPECT_EQ(l.feedback.back()[0].flags, H264_RPB_MSG_ACK);
    EXPECT_EQ(l.feedback.back()[0].timestamp, 903000u + 9 * 3000u);
    for (int i = 0; i < 3; i++) {
        recon.push_back(l.step());
        EXPECT_FALSE(l.last().intra);
        EXPECT_FALSE(l.last().repair);
    }

    // every picture the decoder showed in sync equals our reconstruction
    ASSERT_EQ(l.shown.size(), recon.size() - 1) << "the lost picture shows nothing";
    for (size_t i = 0; i < 6; i++)
        EXPECT_TRUE(l.shown[i] == recon[i]) << i;
    EXPECT_EQ(l.clean[6], 0) << "the picture after the loss predicts from what was lost";
    for (size_t i = 7; i < l.shown.size(); i++) {
        EXPECT_TRUE(l.shown[i] == recon[i + 1]) << i;
        EXPECT_EQ(l.clean[i], 1) << i;
    }
}

// A new stream starts with an I-frame and a new buffer: nothing of the
// old stream is held or named as acknowledged.
TEST(H264ReferenceLoopback, StreamChangeRebuildsTheBuffer)
{
    Loopback l;
    for (int i = 0; i < 4; i++)
        l.step();
    const h264_frame_state *s = l.enc->frame_state;
    ASSERT_NE(s->rpb, nullptr);
    EXPECT_GE(h264_wq_rpb_find_acknowledged(s->rpb), 0);
    l.ssrc = 8;
    l.step();
    EXPECT_TRUE(l.last().intra);
    EXPECT_EQ(l.last().intra_reasons, H264_INTRA_SSRC_CHANGE);
    EXPECT_TRUE(l.last().offered);
    ASSERT_NE(s->rpb, nullptr);
    EXPECT_EQ(s->rpb->count, 1) << "only the new I-frame";
    const uint32_t intra_ts = (uint32_t)l.clock.ticks_90khz;
    l.step();  // takes the decoder's answer first
    EXPECT_FALSE(l.last().intra);
    int acked = h264_wq_rpb_find_acknowledged(s->rpb);
    ASSERT_GE(acked, 0);
    EXPECT_EQ(s->rpb->surf[acked].timestamp, intra_ts);
    EXPECT_EQ(s->rpb->count, 1);
}

// A picture the slice budget could not complete is refused and never stays
// in the buffer as a candidate reference.
TEST(H264ReferenceLoopback, ARefusedPictureLeavesTheBuffer)
{
    ManualClock clock;
    h264_encoder *enc = make_encoder("h264", &clock.owner);
    std::vector<uint8_t> hello = media_control_message(1, 16);
    hello[16] = 0x7;
    h264_encoder_media_control(enc, hello.data(), hello.size());
    h264_encoder_ratecontrol_params rc{4, 0};
    h264_encoder_ratecontrol(enc, &rc);
    h264_encoder_control_params control{};
    control.tune = "max_slice_size_bytes=64";
    h264_encoder_control(enc, &control);
    MovingSource source(64, 64);
    h264_encoder_input in{};
    in.picture = source.at(1);
    in.timestamp = clock.ticks_90khz = 903000;
    EXPECT_EQ(h264_encoder_encode(enc, &in), H264_ENCODE_REFUSED);
    const h264_frame_state *s = enc->frame_state;
    ASSERT_NE(s->rpb, nullptr);
    EXPECT_EQ(h264_wq_rpb_find(s->rpb, 903000), -1);
    EXPECT_EQ(s->rpb->count, 0);
    h264_encoder_destroy(enc);
}

// Without the feature on the far end nothing is requested or answered.
TEST(H264ReferenceLoopback, NoExchangeWithoutTheFeatureOnBothEnds)
{
    Loopback l(0x3);
    for (int i = 0; i < 8; i++) {
        l.step();
        EXPECT_FALSE(l.last().offered);
    }
    EXPECT_TRUE(l.feedback.empty());
}

} // namespace
