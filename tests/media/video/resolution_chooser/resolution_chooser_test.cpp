// The resolution chooser: period classes, the default without choices,
// candidate expansion and limits, scoring outcomes and when it re-evaluates.
#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_environment.h"
#include "media/video/connection/backchannel.h"
#include "media/video/resolution_chooser/resolution_chooser.h"

namespace {

// A choice with no width or height, only macroblock limits, at 1:1 aspect and mpi 1; the chooser
// expands such a rule into candidate sizes.
video_compose_choice rule(int maxfs, int maxmbps)
{
    video_compose_choice c{};
    c.mpi = 1;
    c.par_num = 1;
    c.par_den = 1;
    c.maxfs = maxfs;
    c.maxmbps = maxmbps;
    return c;
}

// A choice naming one size, with standard set and its own frame period fp, 3000 unless given;
// maxmbps stays 0.
video_compose_choice sized(int w, int h, int maxfs, int fp = 3000)
{
    video_compose_choice c = rule(maxfs, 0);
    c.width = static_cast<uint16_t>(w);
    c.height = static_cast<uint16_t>(h);
    c.standard = 1;
    c.fp = fp;
    return c;
}

// Fixture holding one chooser for the whole test, created in SetUp with the default block
// allocator and destroyed in TearDown, so chooser state carries across calls within a test.
class Chooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_r = video_compose_chooser_create(media_environment_get_default_block_allocator(), "test");
    }
    void TearDown() override { video_compose_chooser_destroy(m_r); }
    // Every call through this helper passes false, false, 1, 1 for the remaining arguments, so
    // tests vary only size, period, throttle, single and fixed.
    const video_compose_chooser_result *choose(int w, int h, int32_t period = 3000, int throttle = 0,
                                               bool single = true, bool fixed = false)
    {
        return video_compose_chooser_choose(m_r, w, h, period, throttle, single, false, false, 1, 1, fixed);
    }
    video_compose_chooser *m_r = nullptr;
};

// Nearest and upward classes can differ: 1650 gives 1500 and 1800, and 3010 gives 3003 and 3600,
// while 3001 gives 3000 for both. Periods past either end clamp, 1000 to 1500 and 50000 to 45000.
TEST(ChooserPeriods, NearestAndUpwardClasses)
{
    struct Case {
        int32_t period, nearest, upward;
    } cases[] = {{3001, 3000, 3000}, {3002, 3003, 3003}, {1650, 1500, 1800}, {3004, 3003, 3003},
                 {3010, 3003, 3600}, {1000, 1500, 1500}, {50000, 45000, 45000}, {45000, 45000, 45000}};
    for (const Case &c : cases) {
        EXPECT_EQ(video_compose_classify_period(c.period), c.nearest) << c.period;
        EXPECT_EQ(video_compose_classify_period_up(c.period), c.upward) << c.period;
    }
}

// With no choice added the result is 352x288 at 12:11 whatever the source size, and a 3000 period
// is reported as 3003 while 6006 passes through.
TEST_F(Chooser, WithoutChoicesCifAtTwelveElevenths)
{
    const video_compose_chooser_result *res = choose(1280, 720, 3000);
    EXPECT_EQ(res->width, 352);
    EXPECT_EQ(res->height, 288);
    EXPECT_EQ(res->par_num, 12);
    EXPECT_EQ(res->par_den, 11);
    EXPECT_EQ(res->fp_base, 3003);
    EXPECT_EQ(res->maxmbps, 12000);
    res = choose(1280, 720, 6006);
    EXPECT_EQ(res->fp_base, 6006);
}

TEST_F(Chooser, RuleExpandsToStandardSizesWithinMaxfs)
{
    video_compose_choice r = rule(3600, 108000); // 720p at 30 fps
    video_compose_chooser_add_choice(m_r, &r);
    choose(1280, 720);
    // Every standard and portrait size up to 3600 macroblocks.
    EXPECT_EQ(video_compose_chooser_candidate_count(m_r), 35);
    video_compose_chooser_reset(m_r);
    r.match_source = 1;
    r.match_display = 1;
    video_compose_chooser_add_choice(m_r, &r);
    choose(1280, 720);
    // Setting match_source and match_display on the same rule adds six candidates to the 35,
    // counted as 1 and 5 in the expectation.
    EXPECT_EQ(video_compose_chooser_candidate_count(m_r), 35 + 1 + 5);
}

TEST_F(Chooser, PicksTheSizeThePictureNeeds)
{
    struct Case {
        int needed_w, needed_h;
        int32_t period;
        int w, h;
        int32_t fp_base;
    } cases[] = {
        {1280, 720, 3000, 1280, 720, 3000},
        {640, 360, 3000, 640, 360, 3000},
        {640, 480, 3000, 640, 480, 3000},
        // 720p at 60 fps is beyond the rule's macroblock rate: the frame
        // rate outweighs the size, so the largest size that keeps 60 fps.
        {1280, 720, 1500, 864, 480, 1500},
    };
    for (const Case &c : cases) {
        // A fresh chooser each time: a chooser sticks to its current size
        // while that is large enough.
        video_compose_chooser *fresh = video_compose_chooser_create(media_environment_get_default_block_allocator(), "t");
        video_compose_choice r = rule(3600, 108000);
        video_compose_chooser_add_choice(fresh, &r);
        const video_compose_chooser_result *res =
            video_compose_chooser_choose(fresh, c.needed_w, c.needed_h, c.period, 0, true, false, false, 1, 1, false);
        EXPECT_EQ(res->width, c.w) << c.needed_w << "x" << c.needed_h;
        EXPECT_EQ(res->height, c.h) << c.needed_w << "x" << c.needed_h;
        EXPECT_EQ(res->fp_base, c.fp_base) << c.needed_w << "x" << c.needed_h;
        EXPECT_EQ(res->fp_multiple, 1);
        video_compose_chooser_destroy(fresh);
    }
}

TEST_F(Chooser, StaysAtItsSizeWhileThatIsLargeEnough)
{
    video_compose_choice r = rule(3600, 108000);
    video_compose_chooser_add_choice(m_r, &r);
    EXPECT_EQ(choose(1280, 720)->width, 1280);
    EXPECT_EQ(choose(640, 360)->width, 1280);
    EXPECT_EQ(choose(1920, 1080)->width, 1280); // the largest the rule allows
}

TEST_F(Chooser, CandidateBeyondItsMaxfsNeverWins)
{
    video_compose_choice big = sized(1280, 720, 1200); // 3600 macroblocks > 1200
    video_compose_choice small = sized(640, 360, 1200);
    video_compose_chooser_add_choice(m_r, &big);
    video_compose_chooser_add_choice(m_r, &small);
    const video_compose_chooser_result *res = choose(1280, 720);
    EXPECT_EQ(res->width, 640);
    EXPECT_EQ(res->height, 360);
}

// Backchannel feedback with size_valid caps the chosen size at the wanted size, and limited()
// reports it. A limit from set_display_limit applies only when smaller, and a zero width there
// leaves the feedback limit in force.
TEST_F(Chooser, DisplayLimitCapsTheSize)
{
    video_compose_choice r = rule(8160, 244800);
    video_compose_chooser_add_choice(m_r, &r);
    EXPECT_EQ(choose(1920, 1080)->width, 1920);
    video_backchannel bc{};
    bc.size_valid = 1;
    bc.wanted_width = 640;
    bc.wanted_height = 360;
    video_compose_chooser_set_feedback(m_r, &bc);
    int lw = 0, lh = 0;
    EXPECT_TRUE(video_compose_chooser_limited(m_r, &lw, &lh));
    EXPECT_EQ(lw, 640);
    const video_compose_chooser_result *res = choose(1920, 1080);
    EXPECT_EQ(res->width, 640);
    EXPECT_EQ(res->height, 360);
    // The message limit wins when smaller.
    video_compose_chooser_set_display_limit(m_r, 320, 240);
    video_compose_chooser_limited(m_r, &lw, &lh);
    EXPECT_EQ(lw, 320);
    video_compose_chooser_set_display_limit(m_r, 0, 240);
    video_compose_chooser_limited(m_r, &lw, &lh);
    EXPECT_EQ(lw, 640);
}

// The period base stays the choice's 3000 while the multiple follows the input: 6006 gives 2,
// 12012 gives 4 and 45000 gives 8 rather than 15. With fixed set the multiple stays 1. Each case
// resets the chooser and adds its choice again.
TEST_F(Chooser, FramePeriodMultipleFollowsASlowInput)
{
    struct Case {
        int32_t period;
        bool fixed;
        int multiple;
    } cases[] = {{3000, false, 1}, {6006, false, 2}, {12012, false, 4}, {45000, false, 8}, {6006, true, 1}};
    for (const Case &c : cases) {
        video_compose_chooser_reset(m_r);
        video_compose_choice s = sized(640, 360, 3600, 3000);
        video_compose_chooser_add_choice(m_r, &s);
        const video_compose_chooser_result *res = choose(640, 360, c.period, 0, true, c.fixed);
        EXPECT_EQ(res->fp_base, 3000) << c.period;
        EXPECT_EQ(res->fp_multiple, c.multiple) << c.period << " fixed " << c.fixed;
    }
}

// Unchanged inputs are evaluated on the first call and then again once the call counter reaches
// 256; a different size or a new bitrate hint forces an evaluation on the very next call.
TEST_F(Chooser, SameInputsReevaluateOnlyEvery256Calls)
{
    video_compose_choice r = rule(3600, 108000);
    video_compose_chooser_add_choice(m_r, &r);
    choose(640, 360);
    EXPECT_EQ(video_compose_chooser_evaluations(m_r), 1);
    for (int i = 1; i < 256; i++)
        choose(640, 360);
    EXPECT_EQ(video_compose_chooser_evaluations(m_r), 1);
    choose(640, 360); // the counter is 256 before this call
    EXPECT_EQ(video_compose_chooser_evaluations(m_r), 2);
    choose(640, 362); // changed input
    EXPECT_EQ(video_compose_chooser_evaluations(m_r), 3);
    video_compose_chooser_set_bitrate_hint(m_r, 500000);
    choose(640, 362);
    EXPECT_EQ(video_compose_chooser_evaluations(m_r), 4);
}

// A new throttle level is not evaluated at once: the 31 calls with level 3 that follow the first
// call leave the count at 1.
TEST_F(Chooser, ThrottleChangeWaitsForAMultipleOf32Calls)
{
    video_compose_choice r = rule(3600, 108000);
    video_compose_chooser_add_choice(m_r, &r);
    choose(640, 360, 3000, 0);
    for (int i = 1; i < 32; i++)
        choose(640, 360, 3000, 3);
    EXPECT_EQ(video_compose_chooser_evaluations(m_r), 1);
    choose(640, 360, 3000, 3); // counter 32: the new level is taken
    EXPECT_EQ(video_compose_chooser_evaluations(m_r), 2);
}

} // namespace
