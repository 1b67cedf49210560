#include <gtest/gtest.h>

#include <vector>

#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_frame_state.h"
#include "media/video/h264/frame/h264_reference_protocol.h"
#include "media/video/h264/reference_buffer/h264_wq_rpb.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

// The encoder's side of the reference exchange, step by step on the manual
// clock with small reconstructions: requests, acknowledgements and the
// round trip, repairs and their limits, bad events and resets.

namespace {

// Drives one encoder through the reference exchange without a real frame driver. The constructor
// sends the peer's hello, picture() runs the per-picture steps and collects the messages they
// queue, and feedback() plays the peer's replies.
struct Side {
    ManualClock clock;
    h264_encoder *enc;
    h264_frame_state *s;
    std::vector<h264_recon_picture *> pictures;

    explicit Side(uint32_t remote = 0x7)
    {
        enc = make_encoder("h264", &clock.owner);
        std::vector<uint8_t> hello = media_control_message(1, 16);
        // The remote value goes into bytes 16 and 17 of the hello, low byte first, so only its low
        // 16 bits are sent. With 0x3 instead of the default 0x7, no reference buffer is made (see
        // the last test).
        hello[16] = (uint8_t)remote;
        hello[17] = (uint8_t)(remote >> 8);
        h264_encoder_media_control(enc, hello.data(), hello.size());
        s = h264_frame_state_get(enc);
        // Drains and clears what the hello queued, so that picture() returns only the messages of
        // its own picture.
        take_media_control(enc);
        wq_media_control_container_clear(enc->mc_out);
    }
    ~Side()
    {
        for (auto *p : pictures)
            h264_recon_picture_release(p);
        h264_encoder_destroy(enc);
    }
    // One picture at ts: the steps the frame driver takes. Returns the
    // messages it queued.
    std::vector<h264_rpb_message> picture(uint32_t ts, bool intra = false, uint32_t hash = 0)
    {
        // The clock and the RTP timestamp move together, so the elapsed-time rules and the
        // round-trip samples read the same 90 kHz timeline.
        clock.ticks_90khz = ts;
        enc->rtp_timestamp = ts;
        h264_recon_picture *r = h264_recon_picture_create(16, 16);
        r->width = r->height = 16;
        r->timestamp = ts;
        r->flags = H264_RPB_CLEAN;
        // ack() sends ts ^ 0x5A5A as value1, so with the default hash an acknowledgement matches
        // the held picture; requests carry the same value in value2.
        r->hash = hash ? hash : ts ^ 0x5A5A;
        pictures.push_back(r);
        // The three calls run in the frame driver's order. An intra picture passes null to
        // after_slices instead of its reconstruction.
        h264_encoder_wq_rpb_before_encode(enc, s, r, intra, enc->intra_request != 0, true);
        h264_encoder_wq_rpb_add_reconstruction(enc, s, r);
        h264_encoder_wq_rpb_after_slices(enc, s, intra ? nullptr : r);
        std::vector<h264_rpb_message> out;
        for (const auto &bytes : take_media_control(enc)) {
            h264_rpb_message m;
            // Messages that fail to parse are dropped, so a malformed message shows up as a
            // missing entry.
            if (h264_rpb_message_read(bytes.data(), bytes.size(), &m))
                out.push_back(m);
        }
        wq_media_control_container_clear(enc->mc_out);
        return out;
    }
    void feedback(uint32_t flags, uint32_t ts, uint32_t v1 = 0, uint32_t v2 = 0)
    {
        uint8_t bytes[24];
        h264_rpb_message m = {flags, ts, v1, v2};
        h264_rpb_message_write(bytes, &m);
        h264_encoder_media_control(enc, bytes, 24);
    }
    // Matches only pictures made with the default hash.
    void ack(uint32_t ts) { feedback(H264_RPB_MSG_ACK, ts, ts ^ 0x5A5A); }
};

TEST(H264ReferenceProtocol, RequestsCarryTheAcknowledgedReference)
{
    Side e;
    // The first request is made on the intra picture and has no acknowledged reference yet, so
    // value1 is 0.
    auto m = e.picture(900000, true);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].flags, 0x44u);
    EXPECT_EQ(m[0].timestamp, 900000u);
    EXPECT_EQ(m[0].value1, 0u);
    EXPECT_EQ(m[0].value2, 900000u ^ 0x5A5A);
    e.ack(900000);
    EXPECT_TRUE(e.picture(903000).empty()) << "6000 ticks at most since the request";
    EXPECT_TRUE(e.picture(906000).empty());
    // At 9000 ticks after the request, past the 6000 limit, a new request is made. Its flags
    // differ from the first by 0x20, and value1 names the acknowledged picture.
    m = e.picture(909000);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].flags, 0x64u);
    EXPECT_EQ(m[0].value1, 900000u);
}

TEST(H264ReferenceProtocol, RoundTripSamples)
{
    Side e;
    e.picture(900000, true);
    // The acknowledgement arrives 9000 ticks after the picture, giving a 9000 sample.
    e.enc->rtp_timestamp = 900000 + 9000;
    e.ack(900000);
    EXPECT_EQ(e.s->rpb->rtt, 9000u) << "the first sample replaces 27000";
    e.ack(900000);
    EXPECT_EQ(e.s->rpb->rtt_samples, 1u) << "a second acknowledgement of the same picture is no sample";
    // Worked values: 13000 gives (13000 + 27000 + 2) >> 2 = 10000; 1000 gives 7750; 5000 is below
    // 7750 and replaces it; 400000 is capped at 270000 (3 s of 90 kHz) and gives (155000 + 270000
    // + 16) >> 5 = 13281.
    struct Step {
        uint32_t delay, rtt;
    } steps[] = {
        {13000, (13000 + 3 * 9000 + 2) >> 2},     // samples 2 and 3 move a quarter
        {1000, (1000 + 3 * 10000 + 2) >> 2},      // 7750
        {5000, 5000},                             // later a smaller one replaces
        {400000, (31 * 5000 + 270000 + 16) >> 5}, // and a larger one moves 1/32, capped at 3 s
    };
    uint32_t ts = 909000;
    for (const auto &st : steps) {
        e.picture(ts);
        // Only an acknowledgement of a held picture is counted as a sample.
        ASSERT_GE(h264_wq_rpb_find(e.s->rpb, ts), 0);
        e.enc->rtp_timestamp = ts + st.delay;
        e.ack(ts);
        EXPECT_EQ(e.s->rpb->rtt, st.rtt) << st.delay;
        // The next picture starts 9000 ticks after the acknowledgement, so timestamps keep rising.
        ts = e.enc->rtp_timestamp + 9000;
    }
}

TEST(H264ReferenceProtocol, NackReleasesAndTheNextPictureIsARepair)
{
    Side e;
    e.picture(900000, true);
    e.ack(900000);
    e.picture(909000);
    // A NACK of the unacknowledged picture 909000 releases it and asks for a repair.
    e.feedback(H264_RPB_MSG_NACK, 909000, 0, 30);
    EXPECT_EQ(h264_wq_rpb_find(e.s->rpb, 909000), -1);
    EXPECT_EQ(e.s->rpb->repair_needed, 1);
    // The repair is coded from the acknowledged picture 900000. The first message names that
    // reference and gives the repair picture 918000 in value1.
    auto m = e.picture(918000);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].flags, 0x8u);
    EXPECT_EQ(m[0].timestamp, 900000u);
    EXPECT_EQ(m[0].value1, 918000u);
    EXPECT_EQ(m[1].flags, 0x64u) << "a repair picture more than 6000 ticks after the last request is offered";
    ASSERT_NE(e.s->repair_ref, nullptr);
    EXPECT_EQ(e.s->repair_ref->timestamp, 900000u);
    EXPECT_EQ(e.s->rpb->repair_needed, 0);
    EXPECT_EQ(e.s->rpb->repairs_sent, 1);
    // its acknowledgement counts as an acknowledged repair
    e.ack(918000);
    EXPECT_EQ(e.s->rpb->repairs_acked, 1);
    EXPECT_EQ(h264_wq_rpb_find(e.s->rpb, 900000), -1) << "older surfaces go with a newer acknowledgement";
}

TEST(H264ReferenceProtocol, RepairsNeed7500TicksAndNoRepairWithoutAnAcknowledgedPicture)
{
    Side e;
    e.picture(900000, true);
    // The intra picture is NACKed before any acknowledgement, so no reference can serve a repair.
    e.feedback(H264_RPB_MSG_NACK, 900000, 0, 0);
    e.picture(903000);
    EXPECT_EQ(e.s->repair_ref, nullptr) << "3000 ticks after the I-frame";
    EXPECT_EQ(e.enc->intra_request_limited, 0);
    // At 9000 ticks after the I-frame, past 7500, a repair would be due. With nothing
    // acknowledged, the encoder asks for a limited I-frame instead.
    e.picture(909000);
    EXPECT_EQ(e.s->repair_ref, nullptr);
    EXPECT_EQ(e.enc->intra_request_limited, 1) << "nothing acknowledged: a limited I-frame";
}

TEST(H264ReferenceProtocol, OneReferenceServesNineRepairs)
{
    Side e;
    e.picture(900000, true);
    e.ack(900000);
    uint32_t ts = 900000;
    int repairs = 0;
    // Ten pictures 9000 ticks apart, each forced to need a repair. Nine are coded from 900000, and
    // the tenth falls back to a limited I-frame.
    for (int i = 0; i < 10; i++) {
        ts += 9000;
        e.s->rpb->repair_needed = 1;
        e.picture(ts);
        if (e.s->repair_ref)
            repairs++;
        // keep the acknowledged picture the only reference: the repairs
        // are never acknowledged
        e.feedback(H264_RPB_MSG_NACK, ts, 0, 0);
    }
    EXPECT_EQ(repairs, 9);
    EXPECT_EQ(e.enc->intra_request_limited, 1);
}

TEST(H264ReferenceProtocol, AckRatioSetsTheRefreshInterval)
{
    struct Case {
        int acked;
        float ratio;
        uint32_t interval;
    } cases[] = {{5, 1.0f, 5400000}, {4, 0.96f, 90000}, {3, 0.92f, 45000}, {2, 0.88f, 22500}, {0, 0.8f, 8000}};
    for (const auto &c : cases) {
        Side e;
        e.picture(900000, true);
        // Set by hand between pictures; the second picture evaluates them and clears the released
        // count.
        e.s->rpb->repairs_released = 5;
        e.s->rpb->repairs_acked = c.acked;
        e.picture(909000);
        EXPECT_NEAR(e.s->rpb->ack_ratio, c.ratio, 1e-5) << c.acked;
        EXPECT_EQ(e.s->rpb->refresh_interval, c.interval) << c.acked;
        EXPECT_EQ(e.s->rpb->repairs_released, 0);
    }
}

TEST(H264ReferenceProtocol, BadEventsAreIgnoredForASecondAfterAReset)
{
    Side e;
    e.picture(900000, true);  // the first picture resets the new buffer (size 0x0)
    e.feedback(H264_RPB_MSG_ACK, 123, 0, 0);  // not held: a bad event
    EXPECT_EQ(e.s->rpb->bad_events, 0u) << "within 90000 ticks of the reset";
    // This is 90001 ticks after the reset at 900000, just outside the one-second window.
    e.clock.ticks_90khz = 990001;
    for (int i = 0; i < 20; i++)
        e.feedback(H264_RPB_MSG_ACK, 123, 0, 0);
    EXPECT_EQ(e.s->rpb->bad_events, 20u);
    EXPECT_EQ(e.enc->intra_request_limited, 0);
    e.feedback(H264_RPB_MSG_ACK, 123, 0, 0);
    EXPECT_EQ(e.s->rpb->bad_events, 0u) << "the 21st resets the buffer";
    EXPECT_EQ(e.s->rpb->count, 0);
    EXPECT_EQ(e.enc->intra_request_limited, 1);
}

TEST(H264ReferenceProtocol, RepairFailedDropsTheReference)
{
    Side e;
    e.picture(900000, true);
    e.ack(900000);
    // Far enough from the reset at 900000 that the failure counts as a bad event.
    e.clock.ticks_90khz = 1000000;
    e.feedback(H264_RPB_MSG_REPAIR_FAILED, 900000);
    EXPECT_EQ(h264_wq_rpb_find(e.s->rpb, 900000), -1);
    EXPECT_EQ(e.s->rpb->bad_events, 1u);
    EXPECT_EQ(e.s->rpb->repair_needed, 1);
}

TEST(H264ReferenceProtocol, OutOfSyncAgeRaisesStressAndForcesAReset)
{
    Side e;
    e.picture(900000, true);
    // value2 is the out-of-sync age: 2000 gives a stress of 5, 6000 asks for a limited I-frame,
    // and a huge age saturates stress and forces a buffer reset.
    e.feedback(H264_RPB_MSG_NACK, 900000, 0, 2000);
    EXPECT_EQ(e.enc->rpb_stress, 5);
    EXPECT_EQ(e.enc->intra_request_limited, 0);
    e.feedback(H264_RPB_MSG_NACK, 900000, 0, 6000);
    EXPECT_EQ(e.enc->intra_request_limited, 1);
    EXPECT_EQ(e.s->rpb->force_reset, 0);
    e.feedback(H264_RPB_MSG_NACK, 900000, 0, 0xFFFFFFFFu);
    EXPECT_EQ(e.enc->rpb_stress, H264_MAX_RPB_STRESS) << "a hostile age is clamped";
    EXPECT_EQ(e.s->rpb->force_reset, 1);
    // The forced reset is taken at the next picture as an intra request.
    e.picture(909000);
    EXPECT_EQ(e.enc->intra_request, 1);
    EXPECT_EQ(e.s->rpb->force_reset, 0);
    e.feedback(H264_RPB_MSG_RESET_REQUEST | H264_RPB_MSG_NACK, 909000, 0, 0);
    EXPECT_EQ(e.s->rpb->force_reset, 1);
}

TEST(H264ReferenceProtocol, AllSlotsHeldMeansNoRequest)
{
    Side e;
    e.picture(900000, true);
    e.ack(900000);
    // Seven acknowledged surfaces plus picture 900000 leave free_slots no slot at this time with a
    // 27000 round trip, the starting value.
    for (int i = 0; i < 7; i++) {
        h264_recon_picture *r = h264_recon_picture_create(16, 16);
        ASSERT_TRUE(h264_wq_rpb_add_surface(e.s->rpb, r, 800000 + (uint32_t)i, 1, H264_RPB_CLEAN | H264_RPB_ACKNOWLEDGED));
        h264_recon_picture_release(r);
    }
    EXPECT_EQ(h264_wq_rpb_free_slots(e.s->rpb, 909000, 27000), -1);
    // With no free slot, even an intra picture sends no request, and no repair stays pending.
    EXPECT_TRUE(e.picture(909000, true).empty());
    EXPECT_EQ(e.s->rpb_repair_pending, 0);
}

TEST(H264ReferenceProtocol, WithoutTheFeatureOrWithReliableRetransmission)
{
    {
        // With remote value 0x3, no buffer is made and a repair request is answered with a limited
        // I-frame.
        Side e(0x3);
        EXPECT_TRUE(e.picture(900000, true).empty());
        EXPECT_EQ(e.s->rpb, nullptr);
        e.feedback(H264_RPB_MSG_REPAIR_REQUEST, 900000);
        EXPECT_EQ(e.enc->intra_request_limited, 1) << "a repair request asks for an I-frame instead";
    }
    {
        Side e;
        e.picture(900000, true);
        ASSERT_NE(e.s->rpb, nullptr);
        // Turning on reliable retransmission between pictures drops the buffer at the next picture
        // and requests an I-frame.
        e.enc->reliable_rtx = 1;
        e.enc->intra_request = 0;
        e.picture(903000);
        EXPECT_EQ(e.s->rpb, nullptr);
        EXPECT_EQ(e.enc->intra_request, 1);
    }
}

} // namespace
