// The compose run: gating, zero-delay switching, the input-period rule,
// repeats while captions are pending, output timestamps and the backchannel
// record each producer reads.
#include <gtest/gtest.h>

#include <cstring>

#include "media/media_common/media_environment/wq_media_util.h"
#include "media/video/compose/compose_internal.h"
#include "media/video/text_decider/font_service.h"
#include "tests/kit/video_compose/compose_rig.h"

namespace {

// Sends a w x h surface stamped t through producer index, then destroys the test's handle right
// after sending.
void feed(ComposeRig &rig, int index, int w, int h, uint64_t t)
{
    videosurface *s = rig.media().surface(w, h, t);
    rig.producer(index).send(s);
    videosurface_destroy(s);
}

// The wait is 12000 in both states: when no consumer is connected, and when one is connected but
// the compose is suspended. In both the run returns 0.
TEST(ComposeRun, WithoutConsumerWaitsTwelveThousandTicks)
{
    ComposeRig rig;
    int32_t next = 0;
    EXPECT_EQ(video_compose_run(rig.comp(), 0, true, &next, 0), 0);
    EXPECT_EQ(next, 12000);
    rig.connect_consumer();
    video_compose_set_suspended(rig.comp(), true);
    next = 0;
    EXPECT_EQ(rig.run(&next), 0);
    EXPECT_EQ(next, 12000);
}

// With a client encoder and a single pane, the first run that has a surface switches zero_delay
// on. That run leaves next untouched, and the -7 sentinel proves nothing was written.
TEST(ComposeRun, ClientEncoderSinglePaneSwitchesToZeroDelayFirst)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(320, 240);
    rig.pane(0, 1, 1, 0, 0, 1, 1);
    video_compose_usage_hints hints{};
    hints.client_encoder = 1;
    hints.switch_up_delay = 9000;
    video_compose_set_usage_hints(rig.comp(), &hints);
    feed(rig, 0, 320, 240, 5000);
    int32_t next = -7;
    EXPECT_EQ(rig.run(&next), 0);
    EXPECT_EQ(next, -7); // no period on this return
    EXPECT_EQ(rig.comp()->zero_delay, 1);
    // From now on a surface goes out as soon as it is there.
    EXPECT_EQ(rig.run(&next), 1);
    feed(rig, 0, 320, 240, 8000);
    EXPECT_EQ(video_compose_run(rig.comp(), 0, false, &next, 0), 1);
    EXPECT_EQ(rig.consumer().got().size(), 2u);
}

TEST(ComposeRun, InputPeriodRule)
{
    // Counts of fast significant panes, slow significant panes and slow other panes. max_fps 0
    // leaves the compose default, and period is the next value expected after the last run.
    struct Case {
        int fast_significant, slow_significant, slow_other;
        int max_fps;
        int32_t period;
    } cases[] = {
        {1, 0, 1, 0, 3000},  // fast does not outnumber slow
        {2, 0, 1, 0, 3000},  // 1500 survives, then the 30 fps ceiling
        {2, 0, 1, 60, 1500}, // ... unless 60 fps are allowed
    };
    for (const Case &c : cases) {
        ComposeRig rig;
        rig.connect_consumer();
        rig.fix_output(640, 360);
        if (c.max_fps != 0)
            video_compose_set_max_fps(rig.comp(), c.max_fps);
        // All panes sit side by side in an n x 1 grid. Only the fast and slow significant ones are
        // marked significant.
        int n = c.fast_significant + c.slow_significant + c.slow_other;
        for (int i = 0; i < n; i++) {
            rig.pane(i, n, 1, i, 0, 1, 1);
            video_compose_set_pane_type(rig.comp(), i, i < c.fast_significant + c.slow_significant, false);
        }
        int32_t next = 0;
        uint64_t t = 100000;
        // Fast panes get a surface every step, 1500 ticks apart, and the others every second step,
        // 3000 apart. Each run advances 1500, and 60 steps let the period settle.
        for (int step = 0; step < 60; step++) {
            for (int i = 0; i < n; i++) {
                bool fast = i < c.fast_significant;
                if (fast || step % 2 == 0)
                    feed(rig, i, 160, 90, t);
            }
            t += 1500;
            rig.run(&next, 1500);
        }
        // Checks the period written into next by the last run.
        EXPECT_EQ(next, c.period) << c.fast_significant << " fast, max fps " << c.max_fps;
    }
}

TEST(ComposeRun, PendingCaptionRepeatsThePreviousOutputThreeTimes)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(320, 240);
    rig.pane(0, 1, 1, 0, 0, 1, 1);
    uint64_t t = 1000;
    feed(rig, 0, 320, 240, t);
    for (int i = 0; i < 5 && rig.consumer().got().empty(); i++)
        rig.run();
    ASSERT_EQ(rig.consumer().got().size(), 1u);
    // A caption the (empty) font service never renders.
    const uint32_t name[] = {'A', 'd', 'a'};
    video_compose_insert_text(rig.comp(), 0, name, 3, 1, 0, 0, 0, 255, 0);
    // Feeds a new picture every 3000 ticks until six outputs exist, for at most 30 rounds.
    for (int i = 0; i < 30 && rig.consumer().got().size() < 6; i++) {
        t += 3000;
        feed(rig, 0, 320, 240, t);
        rig.run();
    }
    const auto &got = rig.consumer().got();
    ASSERT_GE(got.size(), 6u);
    // Outputs 2..4 repeat output 1's pixels; output 5 is new again.
    EXPECT_EQ(got[1]->y, got[0]->y);
    EXPECT_EQ(got[2]->y, got[0]->y);
    EXPECT_EQ(got[3]->y, got[0]->y);
    EXPECT_NE(got[4]->y, got[0]->y);
    // A repeated output still carries a later timestamp than the one it repeats.
    EXPECT_GT(got[1]->metadata.rtp_timestamp, got[0]->metadata.rtp_timestamp);
}

TEST(ComposeRun, OutputTimestampAdvancesAtMost180000)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(320, 240);
    rig.pane(0, 1, 1, 0, 0, 1, 1);
    uint64_t t = 1000;
    std::vector<uint64_t> stamps;
    // Each gap is split over the six runs of its group as gap/6 per run. The 900000 group advances
    // 150000 per run while input stamps keep stepping 3000.
    const uint64_t gaps[] = {3000, 3000, 900000, 3000, 3000, 3000};
    for (uint64_t gap : gaps) {
        for (int i = 0; i < 6; i++) {
            feed(rig, 0, 320, 240, t);
            t += 3000;
            rig.run(nullptr, gap / 6);
        }
    }
    const auto &got = rig.consumer().got();
    ASSERT_GE(got.size(), 10u);
    // Every step between consecutive outputs must be positive and at most 180000, including the
    // step across the 900000 stall.
    for (size_t i = 1; i < got.size(); i++) {
        uint64_t d = got[i]->metadata.rtp_timestamp - got[i - 1]->metadata.rtp_timestamp;
        EXPECT_GT(d, 0u);
        EXPECT_LE(d, 180000u);
    }
}

TEST(ComposeRun, ProducersReadTheSizeTheirPaneNeeds)
{
    ComposeRig rig;
    rig.connect_consumer();
    // In a 1280x720 output with a 2x2 grid, each pane is 640x360, which is the size each producer
    // should be asked for.
    rig.fix_output(1280, 720);
    FakeProducer &a = rig.pane(0, 2, 2, 0, 0, 1, 1);
    FakeProducer &b = rig.pane(1, 2, 2, 1, 0, 1, 1);
    // The bitrate hint reaches the producer's backchannel unchanged as bitrate_limit.
    video_compose_set_bitrate_hint(rig.comp(), 800000);
    feed(rig, 0, 640, 360, 1000);
    feed(rig, 1, 640, 360, 1000);
    for (int i = 0; i < 4; i++)
        rig.run();
    video_backchannel wa = a.wishes(), wb = b.wishes();
    EXPECT_EQ(wa.size_valid, 1);
    EXPECT_EQ(wa.wanted_width, 640);
    EXPECT_EQ(wa.wanted_height, 360);
    EXPECT_EQ(wb.wanted_width, 640);
    EXPECT_EQ(wa.bitrate_valid, 1);
    EXPECT_EQ(wa.bitrate_limit, 800000u);
}

TEST(ComposeRun, DuplicateUidsAreDumpedOnce)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(640, 360);
    rig.pane(0, 2, 1, 0, 0, 1, 1);
    rig.pane(1, 2, 1, 1, 0, 1, 1);
    // Both panes share uid 77, which the compose must report once and then keep composing.
    video_compose_set_pane_uid(rig.comp(), 0, true, 77);
    video_compose_set_pane_uid(rig.comp(), 1, true, 77);
    uint64_t t = 1000;
    for (int i = 0; i < 80; i++) {
        feed(rig, 0, 320, 360, t);
        feed(rig, 1, 320, 360, t);
        t += 3000;
        rig.run();
    }
    // At least 32 of the 80 runs rebuilt the layout, yet the duplicate was reported only once.
    EXPECT_GE(rig.comp()->layouts_built, 32);
    EXPECT_EQ(rig.comp()->duplicate_uid_reported, 1);
    EXPECT_GE(rig.consumer().got().size(), 32u); // the compose keeps going
}

} // namespace

namespace {

// Writes v least significant byte first: 0x01020304 becomes bytes 04 03 02 01.
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A crop request (extension type 2) with a good check.
void crop_request(video_backchannel *bc, uint32_t uid, int sw, int sh, int tw, int th, float l, float r, float t,
                  float b)
{
    // Fills the extension this way: byte 8 holds type 2 and byte 9 the length 48, and bytes 10 and
    // 11 hold the check, low byte first. From byte 12 come nine little-endian words: uid, source
    // width and height, target width and height, then left, right, top and bottom in 1/256 units.
    // For example, 320 becomes 81920, and 12 + 9*4 = 48 keeps every word inside the hashed span.
    bc->extension_present = 1;
    alignas(4) uint8_t e[VIDEO_BACKCHANNEL_EXTENSION_SIZE] = {};
    e[8] = 2;
    e[9] = 48;
    const uint32_t words[] = {uid,
                              static_cast<uint32_t>(sw),
                              static_cast<uint32_t>(sh),
                              static_cast<uint32_t>(tw),
                              static_cast<uint32_t>(th),
                              static_cast<uint32_t>(static_cast<int32_t>(l * 256)),
                              static_cast<uint32_t>(static_cast<int32_t>(r * 256)),
                              static_cast<uint32_t>(static_cast<int32_t>(t * 256)),
                              static_cast<uint32_t>(static_cast<int32_t>(b * 256))};
    for (int i = 0; i < 9; i++)
        put_le32(e + 12 + 4 * i, words[i]);
    // The hash covers bytes 0..47 while the check bytes are still zero. Its high and low 16-bit
    // halves are then folded together with xor.
    uint32_t h = wq_data_hash(e, 48);
    uint16_t check = static_cast<uint16_t>((h ^ (h >> 16)) & 0xFFFF);
    e[10] = static_cast<uint8_t>(check);
    e[11] = static_cast<uint8_t>(check >> 8);
    std::memcpy(bc->extension, e, sizeof e);
}

TEST(ComposeRun, CropRequestShowsTheContentPaneOnACanvas)
{
    struct Case {
        float left, right, top, bottom;
        int scaled_w, scaled_h, offset_x, offset_y;
    } cases[] = {
        {0, 1280, 0, 720, 1280, 720, 4, 4},       // the whole target: no zoom
        {320, 960, 180, 540, 640, 360, 644, 364}, // a small crop is not blown up; it sits 8 short of the far edge
    };
    for (const Case &c : cases) {
        ComposeRig rig;
        rig.connect_consumer();
        rig.fix_output(1280, 720);
        video_compose_set_hint_flags(rig.comp(), 1);
        rig.pane(0, 1, 1, 0, 0, 1, 1);
        video_compose_set_pane_type(rig.comp(), 0, true, true);
        video_compose_set_pane_uid(rig.comp(), 0, true, 31);
        // The consumer answers with a 1280x720 wish, hint_mode 1 and a crop request whose uid 31
        // matches the pane's uid.
        video_backchannel &answer = rig.consumer().answer();
        answer.size_valid = 1;
        answer.wanted_width = 1280;
        answer.wanted_height = 720;
        answer.hint_mode = 1;
        crop_request(&answer, 31, 1920, 1080, 1280, 720, c.left, c.right, c.top, c.bottom);
        uint64_t t = 1000;
        for (int i = 0; i < 6; i++) {
            feed(rig, 0, 1920, 1080, t);
            t += 3000;
            rig.run();
        }
        ASSERT_FALSE(rig.consumer().got().empty());
        videosurface *out = rig.consumer().last();
        EXPECT_EQ(out->width, 1288);
        EXPECT_EQ(out->height, 728);
        // Both the 0x1000 and the 0x2000 bits must be set on the output.
        EXPECT_EQ(out->metadata.flags & 0x3000u, 0x3000u);
        EXPECT_EQ(out->metadata.compose_shorts[0], c.scaled_w) << c.left;
        EXPECT_EQ(out->metadata.compose_shorts[1], c.scaled_h) << c.left;
        EXPECT_EQ(out->metadata.compose_shorts[2], c.offset_x) << c.left;
        EXPECT_EQ(out->metadata.compose_shorts[3], c.offset_y) << c.left;
        // The fifth short carries the horizontal offset negated: -4 or -644.
        EXPECT_EQ(out->metadata.compose_shorts[4], -c.offset_x);
        // The producer is asked for the scaled width, so a small crop is not fetched larger than
        // it is shown.
        EXPECT_EQ(rig.producer(0).wishes().wanted_width, c.scaled_w);
    }
}

} // namespace
