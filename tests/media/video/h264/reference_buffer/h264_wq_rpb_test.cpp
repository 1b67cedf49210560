/*
 * Exercises the h264_wq_rpb reference picture buffer on its own, then the decoder's side of the
 * feedback exchange. Surfaces hands out addresses in its storage array and counts references to
 * each one in a map. The static ref and release in ops reach the live instance through the global
 * current, and Clock returns a time that the tests advance by hand. Fixture and Decoder both set
 * current before the buffer can call back. Their destructors require every surface to end at count
 * 1, the hold taken by make, so each reference the buffer took must have been released. Decoder
 * feeds peer messages and decoded pictures through an env whose output callback parses the emitted
 * 24-byte messages into sent, one entry per call.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "media/video/h264/reference_buffer/h264_wq_rpb.h"

// The buffer's own rules (adding, eviction, pruning, stale release) and
// the decoder's side of the exchange, with counted synthetic surfaces on a
// manual clock.

namespace {

// Synthetic surfaces: the 64 storage ints give distinct addresses, and references tracks the count
// per address.
struct Surfaces {
    std::map<void *, int> references;
    int storage[64] = {};
    void *make(int i)
    {
        // Count 1 is the test's own hold; anything above it belongs to the buffer.
        references[&storage[i]] = 1;
        return &storage[i];
    }
    static void *ref(void *s);
    static void release(void *s);
};

// The callbacks in ops take no user pointer, so they reach the surfaces through this global, which
// allows only one Fixture or Decoder to be alive at a time.
Surfaces *current = nullptr;
void *Surfaces::ref(void *s)
{
    current->references[s]++;
    return s;
}
void Surfaces::release(void *s)
{
    current->references[s]--;
}
const h264_rpb_surface_ops ops = {Surfaces::ref, Surfaces::release};

// Starts at 10000000, which CreationValues reads back as created_time.
struct Clock {
    uint64_t us = 10000000;
    static uint64_t now(void *user) { return ((Clock *)user)->us; }
};

struct Fixture {
    Surfaces surfaces;
    Clock clock;
    h264_rpb_clock c{Clock::now, &clock};
    h264_wq_rpb *rpb;
    Fixture()
    {
        current = &surfaces;
        rpb = h264_wq_rpb_create(&c, &ops);
    }
    ~Fixture()
    {
        h264_wq_rpb_destroy(rpb);
        // A count other than 1 means a reference was leaked or released too many times.
        for (const auto &r : surfaces.references)
            EXPECT_EQ(r.second, 1) << "the buffer released what it took";
        current = nullptr;
    }
    // The fourth argument is derived from ts, so each added surface carries a distinct value;
    // flags default to clean.
    bool add(int i, uint32_t ts, uint32_t flags = H264_RPB_CLEAN)
    {
        return h264_wq_rpb_add_surface(rpb, surfaces.make(i), ts, 0x100 + ts, flags);
    }
};

TEST(H264WqRpb, CreationValues)
{
    Fixture f;
    EXPECT_EQ(f.rpb->marker, H264_WQ_RPB_MARKER);
    EXPECT_EQ(f.rpb->capacity, 7);
    EXPECT_EQ(f.rpb->rtt, 27000u);
    EXPECT_EQ(f.rpb->refresh_interval, 5400000u);
    EXPECT_FLOAT_EQ(f.rpb->ack_ratio, 1.0f);
    EXPECT_EQ(f.rpb->created_time, 10000000u);
    EXPECT_EQ(f.rpb->last_good_time, 10000000u);
    EXPECT_EQ(f.rpb->last_reset_time, 900000u);
    // A null buffer reports a ratio of 1.0, and destroying null is accepted.
    EXPECT_FLOAT_EQ(h264_wq_rpb_ack_ratio(nullptr), 1.0f);
    h264_wq_rpb_destroy(nullptr);
}

TEST(H264WqRpb, AddingRefusesUncleanAndDuplicateSurfaces)
{
    Fixture f;
    // Flags of 0 lack H264_RPB_CLEAN, so the surface is refused and keeps only its make reference.
    EXPECT_FALSE(f.add(0, 1000, 0)) << "not in sync";
    EXPECT_TRUE(f.add(1, 1000));
    // A second surface with a timestamp already held is refused.
    EXPECT_FALSE(f.add(2, 1000)) << "the same timestamp";
    EXPECT_EQ(f.rpb->count, 1);
    EXPECT_EQ(f.rpb->newest_ts, 1000u);
    EXPECT_EQ(h264_wq_rpb_find(f.rpb, 1000), 0);
    EXPECT_EQ(h264_wq_rpb_find(f.rpb, 2000), -1);
    // The count of 2 is the test's hold plus the buffer's reference.
    EXPECT_EQ(f.surfaces.references[&f.surfaces.storage[1]], 2);
}

TEST(H264WqRpb, AFullBufferEvictsTheOldestUnprotectedUnacknowledgedSurface)
{
    Fixture f;
    // Fills all seven slots with timestamps 1000 to 1600.
    for (int i = 0; i < 7; i++)
        ASSERT_TRUE(f.add(i, 1000 + 100 * (uint32_t)i));
    f.rpb->surf[0].flags |= H264_RPB_ACKNOWLEDGED;  // 1000 stays
    f.rpb->protected_ts = 1100;                     // 1100 stays
    // Adding to a full buffer must evict: 1000 is acknowledged and 1100 is protected, so 1200 is
    // the oldest candidate that can go.
    ASSERT_TRUE(f.add(7, 2000));
    EXPECT_EQ(h264_wq_rpb_find(f.rpb, 1200), -1) << "the oldest candidate went";
    EXPECT_GE(h264_wq_rpb_find(f.rpb, 1000), 0);
    EXPECT_GE(h264_wq_rpb_find(f.rpb, 1100), 0);
    EXPECT_EQ(f.rpb->count, 7);
}

TEST(H264WqRpb, WithNoCandidateTheEighthSlotFillsAndThenAddingFails)
{
    Fixture f;
    for (int i = 0; i < 7; i++) {
        ASSERT_TRUE(f.add(i, 1000 + 100 * (uint32_t)i));
        // With every surface acknowledged, no surface can be evicted.
        f.rpb->surf[i].flags |= H264_RPB_ACKNOWLEDGED;
    }
    // The add still succeeds by taking an eighth slot, so count goes past capacity.
    EXPECT_TRUE(f.add(7, 2000));
    EXPECT_EQ(f.rpb->count, 8);
    // free_slots reports capacity minus count here, 7 − 8 = −1.
    EXPECT_EQ(h264_wq_rpb_free_slots(f.rpb, 2000, 27000), -1);
    f.rpb->surf[7].flags |= H264_RPB_ACKNOWLEDGED;
    EXPECT_FALSE(f.add(8, 2100)) << "no empty slot";
    EXPECT_EQ(f.rpb->count, 8);
}

// Four surfaces: 1000 and 3000 acknowledged, 2000 and 4000 not.
TEST(H264WqRpb, PruneRules)
{
    struct Case {
        uint32_t ts;
        bool drop_acknowledged;
        std::vector<uint32_t> left;
    } cases[] = {
        // held: 1000 (acknowledged), 2000, 3000 (acknowledged), 4000
        {3000, true, {3000, 4000}},
        {3000, false, {1000, 3000, 4000}},
        {4000, false, {1000, 3000}},
        {4000, true, {4000}},
        {500, false, {1000, 2000, 3000, 4000}},
    };
    // With drop_acknowledged true, every surface older than ts goes and ts stays (4000 leaves only
    // 4000). With false, only unacknowledged surfaces up to and including ts go (4000 leaves 1000
    // and 3000). A ts of 500 touches nothing.
    for (const auto &c : cases) {
        Fixture f;
        for (int i = 0; i < 4; i++)
            f.add(i, 1000 * (uint32_t)(i + 1));
        f.rpb->surf[0].flags |= H264_RPB_ACKNOWLEDGED;
        f.rpb->surf[2].flags |= H264_RPB_ACKNOWLEDGED;
        h264_wq_rpb_prune(f.rpb, c.ts, c.drop_acknowledged);
        std::vector<uint32_t> left;
        // Walks every slot in order, skipping empty ones, so the expected lists follow slot order.
        for (const auto &e : f.rpb->surf)
            if (e.surface)
                left.push_back(e.timestamp);
        EXPECT_EQ(left, c.left) << c.ts << " " << c.drop_acknowledged;
        EXPECT_EQ(f.rpb->count, (int32_t)c.left.size());
    }
}

TEST(H264WqRpb, PruneOlderThanTheLastAcknowledgementForgetsIt)
{
    Fixture f;
    f.rpb->last_acked_ts = 5000;
    f.rpb->last_acked_hash = 77;
    f.rpb->reack_count = 3;
    // A prune at a time after last_acked_ts keeps the remembered acknowledgement.
    h264_wq_rpb_prune(f.rpb, 6000, false);
    EXPECT_EQ(f.rpb->last_acked_hash, 77);
    // A prune before it clears the timestamp, the hash and reack_count together.
    h264_wq_rpb_prune(f.rpb, 4000, false);
    EXPECT_EQ(f.rpb->last_acked_hash, 0);
    EXPECT_EQ(f.rpb->last_acked_ts, 0);
    EXPECT_EQ(f.rpb->reack_count, 0u);
}

TEST(H264WqRpb, FreeSlotsReleasesStaleSurfacesOnlyWhenNearlyFull)
{
    Fixture f;
    // Five of seven slots used, so two are free.
    for (int i = 0; i < 5; i++)
        f.add(i, 1000 + 100 * (uint32_t)i);
    // two free: nothing released however old
    EXPECT_EQ(h264_wq_rpb_free_slots(f.rpb, 1000000, 27000), 2);
    // Six held, one free: only now may stale surfaces be released.
    f.add(5, 1500);
    // Acknowledged, so 1000 is never released; the oldest candidate is 1100.
    f.rpb->surf[0].flags |= H264_RPB_ACKNOWLEDGED;
    // stale means more than 2 x max(rtt, 9009) ticks old
    EXPECT_EQ(h264_wq_rpb_free_slots(f.rpb, 1100 + 18018, 1000), 1) << "1100 is 18018 old: not more";
    // One tick more makes 1100 stale; it is released, leaving two free.
    EXPECT_EQ(h264_wq_rpb_free_slots(f.rpb, 1100 + 18019, 1000), 2) << "1100 went";
    EXPECT_EQ(h264_wq_rpb_free_slots(f.rpb, 1000000, 1000), 2) << "two free again: nothing more released";
    EXPECT_EQ(h264_wq_rpb_free_slots(f.rpb, 1000000, 1000), 2);
    // Back to one free; the oldest unacknowledged surface is now 1200.
    f.add(6, 1600);
    // rtt 40000 exceeds 9009, so the limit is 80000; 1200 is exactly 80000 old and stays.
    EXPECT_EQ(h264_wq_rpb_free_slots(f.rpb, 1200 + 2 * 40000, 40000), 1) << "the round trip widens the limit";
    // One tick past the limit releases 1200.
    EXPECT_EQ(h264_wq_rpb_free_slots(f.rpb, 1200 + 2 * 40000 + 1, 40000), 2);
    EXPECT_GE(h264_wq_rpb_find(f.rpb, 1000), 0) << "acknowledged surfaces are kept";
}

TEST(H264WqRpb, ReleaseCountsRepairPictures)
{
    Fixture f;
    f.add(0, 1000, H264_RPB_CLEAN | H264_RPB_REPAIR);
    f.add(1, 2000);
    // Release works by slot index, and repairs_released counts only surfaces added with
    // H264_RPB_REPAIR.
    h264_wq_rpb_release(f.rpb, 0);
    h264_wq_rpb_release(f.rpb, 1);
    // An index of −1 and an empty slot change nothing.
    h264_wq_rpb_release(f.rpb, -1);
    h264_wq_rpb_release(f.rpb, 5);
    EXPECT_EQ(f.rpb->repairs_released, 1);
    EXPECT_EQ(f.rpb->count, 0);
}

TEST(H264WqRpb, MessageBytes)
{
    uint8_t bytes[24];
    // Flags, timestamp, value1, value2.
    h264_rpb_message m = {0x64, 0x01020304, 0x0A0B0C0D, 0xDEADBEEF};
    h264_rpb_message_write(bytes, &m);
    // An 8-byte header, then each of the four fields little-endian: 0x01020304 is written 04 03 02
    // 01.
    const uint8_t expected[24] = {0x12, 3,    0,    0x10, 0,    0,    0,    0,    0x64, 0,    0,    0,
                                  4,    3,    2,    1,    0x0D, 0x0C, 0x0B, 0x0A, 0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(0, memcmp(bytes, expected, 24));
    h264_rpb_message back;
    ASSERT_TRUE(h264_rpb_message_read(bytes, 24, &back));
    EXPECT_EQ(back.flags, 0x64u);
    EXPECT_EQ(back.value2, 0xDEADBEEFu);
    // Reading needs all 24 bytes.
    EXPECT_FALSE(h264_rpb_message_read(bytes, 23, &back));
    // Changing header byte 3 from 0x10 makes the reader refuse the message.
    bytes[3] = 12;
    EXPECT_FALSE(h264_rpb_message_read(bytes, 24, &back));
}

TEST(H264WqRpb, HistoryHashUsesTheLow24BitsOfTheTimestamp)
{
    // Only the timestamp's low 24 bits, 0x123456, appear in the result.
    EXPECT_EQ(h264_rpb_history_hash(0, 0x7F123456, ""), 0x12345601u);
    // The timestamp's top byte is ignored: 0x01ABCDEF hashes the same as 0xABCDEF.
    EXPECT_EQ(h264_rpb_history_hash(0x12345678, 0x01ABCDEF, ""), h264_rpb_history_hash(0x12345678, 0xABCDEF, ""));
}

// ---------------------------------------------------------------- decoder

struct Decoder {
    Surfaces surfaces;
    Clock clock;
    // Created and destroyed by the decoder functions through &rpb; stays null until both sides
    // have the feature.
    h264_wq_rpb *rpb = nullptr;
    // Set by a repair message together with a reference the destructor releases.
    void *repair = nullptr;
    uint32_t repair_id = 0;
    // One inner vector per output call, holding the messages in the order they were sent.
    std::vector<std::vector<h264_rpb_message>> sent;
    h264_rpb_decoder_env env{};

    Decoder()
    {
        current = &surfaces;
        env.output = on_output;
        env.output_user = this;
        // 0x7EF7 and 0x7EF3 differ only in bit 0x4, and NothingWithoutTheFeatureOnBothEnds shows
        // the buffer needs that bit from both sides.
        env.advertised_caps = 0x7EF7;
        env.peer_caps = 0x7EF7;
        env.clock = {Clock::now, &clock};
        env.ops = &ops;
        env.ssrc = 9;
    }
    ~Decoder()
    {
        // The repair reference must be dropped before the counts are checked below.
        if (repair)
            Surfaces::release(repair);
        h264_wq_rpb_destroy(rpb);
        for (const auto &r : surfaces.references)
            EXPECT_EQ(r.second, 1);
        current = nullptr;
    }
    static void on_output(void *user, const uint8_t *bytes, size_t length, uint32_t ssrc)
    {
        EXPECT_EQ(ssrc, 9u);
        std::vector<h264_rpb_message> call;
        // Output is a whole number of 24-byte messages, each of which must parse.
        for (size_t at = 0; at < length; at += 24) {
            h264_rpb_message m;
            EXPECT_TRUE(h264_rpb_message_read(bytes + at, 24, &m));
            call.push_back(m);
        }
        ((Decoder *)user)->sent.push_back(call);
    }
    bool message(uint32_t flags, uint32_t ts, uint32_t v1 = 0, uint32_t v2 = 0)
    {
        uint8_t bytes[24];
        h264_rpb_message m = {flags, ts, v1, v2};
        h264_rpb_message_write(bytes, &m);
        // Written with the same encoder as the peer's message, then fed to the decoder as incoming
        // bytes.
        return h264_decoder_wq_rpb_message(&rpb, &env, &repair, &repair_id, bytes, 24);
    }
    bool picture(int i, uint32_t ts, uint32_t hash, bool synced = true, bool clean = true)
    {
        // Hash and clean flag for the decoded picture; synced tells the decoder whether it ended
        // in sync.
        h264_rpb_picture p = {surfaces.make(i), ts, hash, clean};
        return h264_decoder_wq_rpb(&rpb, &env, &p, synced);
    }
};

// The exchange of a lost picture seen from the decoder (T1 .. T5).
TEST(H264WqRpbDecoder, AcknowledgeLossRepair)
{
    Decoder d;
    // T1 requested and decoded in sync
    EXPECT_TRUE(d.message(0x44, 1000, 0, 0x111));
    // A picture in sync that answers the request for 1000 is acknowledged with flags 0x1, its
    // timestamp and its hash in value1.
    EXPECT_TRUE(d.picture(1, 1000, 0x111));
    ASSERT_EQ(d.sent.size(), 1u);
    EXPECT_EQ(d.sent[0][0].flags, 0x1u);
    EXPECT_EQ(d.sent[0][0].timestamp, 1000u);
    EXPECT_EQ(d.sent[0][0].value1, 0x111u);
    EXPECT_EQ(d.sent[0][0].value2, 0u);
    // T2 without a request: nothing sent
    d.clock.us += 33000;
    EXPECT_FALSE(d.picture(2, 2000, 0x222));
    EXPECT_EQ(d.sent.size(), 1u);
    // T3 lost after its request; T4 ends out of sync
    EXPECT_TRUE(d.message(0x64, 3000, 1000, 0x333));
    d.clock.us += 66000;
    // T4 ends out of sync and is not clean.
    EXPECT_FALSE(d.picture(4, 4000, 0x444, false, false));
    ASSERT_EQ(d.sent.size(), 2u);
    ASSERT_EQ(d.sent[1].size(), 2u) << "repeated acknowledgement first, one call";
    EXPECT_EQ(d.sent[1][0].flags, 0x1u);
    EXPECT_EQ(d.sent[1][0].timestamp, 1000u);
    EXPECT_EQ(d.sent[1][0].value1, 0x111u);
    // The clock moved 66000 µs between T2 and T4, giving 66 ms.
    EXPECT_EQ(d.sent[1][0].value2, 66u) << "ms since the last in-sync picture (T2)";
    EXPECT_EQ(d.sent[1][1].flags, 0x2u);
    EXPECT_EQ(d.sent[1][1].timestamp, 3000u);
    // The loss report names the requested 3000 but carries T4's hash, 0x444.
    EXPECT_EQ(d.sent[1][1].value1, 0x444u);
    // T5 repaired from T1
    EXPECT_TRUE(d.message(0x8, 1000, 5000));
    EXPECT_EQ(d.repair, &d.surfaces.storage[1]);
    EXPECT_EQ(d.repair_id, 5000u);
    EXPECT_TRUE(d.message(0x64, 5000, 1000, 0x555));
    EXPECT_TRUE(d.picture(5, 5000, 0x555));
    ASSERT_EQ(d.sent.size(), 3u);
    EXPECT_EQ(d.sent[2][0].flags, 0x1u);
    EXPECT_EQ(d.sent[2][0].timestamp, 5000u);
    EXPECT_EQ(d.rpb->last_acked_ts, 5000);
    // The repair source stays protected from eviction.
    EXPECT_EQ(d.rpb->protected_ts, 1000u);
}

TEST(H264WqRpbDecoder, RepeatedAcknowledgementsStopAfterTen)
{
    Decoder d;
    d.message(0x44, 1000, 0, 0);
    d.picture(0, 1000, 0x10);
    // Twelve more requests, each followed by a picture out of sync.
    for (int i = 1; i <= 12; i++) {
        d.message(0x44, 1000 + 100 * (uint32_t)i, 0, 0);
        d.picture(i, 1000 + 100 * (uint32_t)i, 0x10 + (uint32_t)i, false);
    }
    ASSERT_EQ(d.sent.size(), 13u);
    for (int i = 1; i <= 12; i++)
        EXPECT_EQ(d.sent[i].size(), i <= 10 ? 2u : 1u) << i;
}

TEST(H264WqRpbDecoder, RepairOfAnUnheldReferenceFails)
{
    Decoder d;
    // Without a buffer the repair is refused silently.
    EXPECT_FALSE(d.message(0x8, 1000, 2000)) << "no buffer yet";
    EXPECT_TRUE(d.sent.empty());
    d.message(0x44, 500, 0, 0);
    d.picture(0, 500, 1);
    // The buffer holds only 500, so the repair fails and a 0x10 message naming 1000 follows the
    // acknowledgement of 500.
    EXPECT_FALSE(d.message(0x8, 1000, 2000));
    ASSERT_EQ(d.sent.size(), 2u);
    EXPECT_EQ(d.sent[1][0].flags, 0x10u);
    EXPECT_EQ(d.sent[1][0].timestamp, 1000u);
    EXPECT_EQ(d.repair, nullptr);
    EXPECT_TRUE(d.message(0x1000, 1000)) << "other flags are accepted";
}

TEST(H264WqRpbDecoder, ChecksOfThePendingRequest)
{
    Decoder d;
    h264_rpb_picture p = {d.surfaces.make(0), 1000, 0x77, true};
    // No buffer means no check, so the result is 0.
    EXPECT_EQ(h264_decoder_wq_rpb_check(nullptr, &p, true), 0);
    d.message(0x44, 1000, 0, 0x77);
    EXPECT_EQ(h264_decoder_wq_rpb_check(d.rpb, &p, true), 0);
    p.timestamp = 1001;
    // A timestamp other than the pending request's gives 28.
    EXPECT_EQ(h264_decoder_wq_rpb_check(d.rpb, &p, true), 28);
    p.timestamp = 1000;
    p.hash = 0x78;
    // A hash mismatch gives 27, but reset_request is set only when the last argument is true.
    EXPECT_EQ(h264_decoder_wq_rpb_check(d.rpb, &p, false), 27);
    EXPECT_EQ(d.rpb->reset_request, 0);
    EXPECT_EQ(h264_decoder_wq_rpb_check(d.rpb, &p, true), 27);
    EXPECT_EQ(d.rpb->reset_request, 1);
    // the next feedback asks for a reset
    d.picture(1, 1000, 0x78, false);
    ASSERT_EQ(d.sent.size(), 1u);
    // The reset request travels in the next feedback (flags 0x82) and is then cleared.
    EXPECT_EQ(d.sent[0][0].flags, 0x82u);
    EXPECT_EQ(d.rpb->reset_request, 0);
}

TEST(H264WqRpbDecoder, NothingWithoutTheFeatureOnBothEnds)
{
    Decoder d;
    d.env.peer_caps = 0x7EF3;
    // The message is accepted, but no buffer is made while the peer lacks the bit.
    EXPECT_TRUE(d.message(0x44, 1000, 0, 0));
    EXPECT_EQ(d.rpb, nullptr);
    d.env.peer_caps = 0x7EF7;
    d.picture(0, 900, 1);
    EXPECT_NE(d.rpb, nullptr) << "created at the end of a picture";
    d.env.advertised_caps = 0;
    // Dropping the feature on either side destroys the buffer at the next picture.
    d.picture(1, 1000, 1);
    EXPECT_EQ(d.rpb, nullptr) << "destroyed once a side drops it";
    EXPECT_TRUE(d.sent.empty());
}

// A picture the full buffer cannot keep is not acknowledged: a repair
// naming it would fail a round trip later.
TEST(H264WqRpbDecoder, APictureTheBufferCannotKeepIsNotAcknowledged)
{
    Decoder d;
    for (int i = 0; i < 8; i++) {
        d.message(0x44, 1000 + 100 * (uint32_t)i, 0, 0);
        ASSERT_TRUE(d.picture(i, 1000 + 100 * (uint32_t)i, 1));
        // Acknowledging every picture leaves nothing to evict, so the eighth picture takes the
        // extra slot.
        d.rpb->surf[i].flags |= H264_RPB_ACKNOWLEDGED;
    }
    d.message(0x44, 2000, 0, 0);
    // The ninth add fails, so the picture is not kept and 0x2 names it instead of an
    // acknowledgement.
    EXPECT_FALSE(d.picture(8, 2000, 1));
    EXPECT_EQ(d.sent.back().back().flags, 0x2u);
    EXPECT_EQ(d.sent.back().back().timestamp, 2000u);
}

} // namespace
