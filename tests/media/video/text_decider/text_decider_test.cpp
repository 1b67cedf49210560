// The text decider's group sizing, state machine, removal, cache sharing
// and the two built-in font services, with a scripted font service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/video/text_decider/font_service.h"
#include "media/video/text_decider/text_decider.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// A font whose every glyph is 3/4 of the size wide; jobs become ready after
// a number of queries and requests may be refused a number of times.
struct ScriptedFonts {
    int ready_after = 0;   // data_ready answers false this many times per job
    int refusals = 0;      // requests refused before the first is accepted
    // Created minus released jobs, so zero after removal means every job the decider made was
    // released.
    int jobs_live = 0;
    // Counts accepted extent requests, to show whether a decision pass asked the font service
    // again.
    int extent_requests = 0;
};

// Per-job state: kinds is a bit mask of the kinds requested so far, and queries counts data_ready
// calls since the last accepted request.
struct scripted_job {
    int count, scaled_size, size;
    int queries;
    int kinds;
};

ScriptedFonts *fonts_of(void *user) { return static_cast<ScriptedFonts *>(user); }

wq_font_job *s_create(void *user)
{
    fonts_of(user)->jobs_live++;
    // calloc zeroes the job, so kinds starts empty and s_ready answers false until a request is
    // accepted.
    return reinterpret_cast<wq_font_job *>(std::calloc(1, sizeof(scripted_job)));
}
bool s_request(void *user, int kind, int count, int scaled_size, int size, wq_font_job *job)
{
    ScriptedFonts *f = fonts_of(user);
    // A refused request leaves the job untouched, so the decider must ask again on a later pass.
    if (f->refusals > 0) {
        f->refusals--;
        return false;
    }
    scripted_job *j = reinterpret_cast<scripted_job *>(job);
    j->count = count;
    j->scaled_size = scaled_size;
    j->size = size;
    // Each accepted request adds its kind and restarts the query count, so a fresh request starts
    // its wait again.
    j->kinds |= 1 << kind;
    j->queries = 0;
    if (kind == WQ_FONT_JOB_DATA_EXTENT)
        f->extent_requests++;
    return true;
}
bool s_extent(void *user, uint8_t, uint8_t, const uint32_t *, int count, int scaled_size, int size, wq_font_job *job)
{
    return s_request(user, WQ_FONT_JOB_DATA_EXTENT, count, scaled_size, size, job);
}
bool s_bitmap_req(void *user, uint8_t, uint8_t, const uint32_t *, int count, int scaled_size, int size,
                  wq_font_job *job)
{
    return s_request(user, WQ_FONT_JOB_DATA_BITMAP, count, scaled_size, size, job);
}
bool s_ready(void *user, wq_font_job *job, int kind)
{
    scripted_job *j = reinterpret_cast<scripted_job *>(job);
    if (!(j->kinds & (1 << kind)))
        return false;
    // With ready_after 2 the queries numbered 0 and 1 answer false and query 2 answers true, so a
    // job needs three checks.
    return j->queries++ >= fonts_of(user)->ready_after;
}
void s_release(void *user, wq_font_job *job)
{
    fonts_of(user)->jobs_live--;
    std::free(job);
}
int s_width(void *, wq_font_job *job)
{
    scripted_job *j = reinterpret_cast<scripted_job *>(job);
    // For example, 10 code points at scaled size 40 give 10*40*3/4 = 300.
    return j->count * j->scaled_size * 3 / 4;
}
videosurface *s_bitmap(void *, wq_font_job *job, int *ascent, int *line_gap)
{
    scripted_job *j = reinterpret_cast<scripted_job *>(job);
    // Both sides are rounded up to even. For "hello" at 30 the width is 5*30*3/4 = 112 and stays
    // 112, and a size of 21 becomes 22. Then ascent = 22*3/4 = 16 and the line gap is 6.
    int w = (j->count * j->scaled_size * 3 / 4 + 1) & ~1, h = (j->size + 1) & ~1;
    videosurface *m = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, true);
    videosurface_fill(m, 0xffeb8080u);
    videosurface_fill_alpha(m, 255);
    *ascent = h * 3 / 4;
    *line_gap = h - *ascent;
    return m;
}
// Aggregate initialization fills members in declaration order, so this list must follow the field
// order of wq_font_service_fns.
const wq_font_service_fns scripted_fns = {s_create, s_extent, s_bitmap_req, s_ready, s_release, s_width, s_bitmap};

std::vector<uint32_t> text(const char *s)
{
    std::vector<uint32_t> v;
    // Each byte becomes one code point. The uint8_t cast keeps bytes above 127 from turning
    // negative.
    for (; *s; s++)
        v.push_back(static_cast<uint8_t>(*s));
    return v;
}

class TextDecider : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The decider gets its own allocator so TearDown can check that destroying it returns
        // every block.
        m_allocator = media_block_allocator_create(media_environment_get_global()->provider, "text test", 4);
        m_d = video_compose_text_decider_create(m_allocator);
        m_service = wq_font_service{&scripted_fns, &m_fonts};
        video_compose_text_decider_set_fonts(m_d, &m_service);
    }
    void TearDown() override
    {
        video_compose_text_decider_destroy(m_d);
        EXPECT_EQ(media_block_allocator_num_allocated(m_allocator), 0);
        media_block_allocator_destroy(m_allocator);
    }
    text_element *add(const char *s, uint32_t group, uint8_t background = TEXT_BACKGROUND_NONE)
    {
        std::vector<uint32_t> cp = text(s);
        return decider_add_text(m_d, cp.data(), static_cast<int>(cp.size()), 0, TEXT_NO_SECOND_FONT, 1, 0, group,
                                background);
    }
    // One call is one decision pass, and the tests count passes to watch the group's state
    // advance.
    void decide(int runs)
    {
        for (int i = 0; i < runs; i++)
            text_decider_decide(m_d, 1, 1);
    }

    media_block_allocator *m_allocator = nullptr;
    video_compose_text_decider *m_d = nullptr;
    ScriptedFonts m_fonts;
    wq_font_service m_service{};
};

TEST_F(TextDecider, GroupTakesTheSizeThatFitsTheNarrowestPane)
{
    text_element *a = add("0123456789", 5);
    text_element *b = add("abcdefghij", 5);
    decider_set_pane(a, 400, 480, 0, 0, 40);
    decider_set_pane(b, 200, 480, 0, 0, 40);
    decide(3);
    EXPECT_EQ(text_element_group_state(a), TEXT_GROUP_DONE);
    // At the requested 40, b's ten glyphs are 300 wide, so its 200-wide pane allows 200*40/300 =
    // 26. a's pane would allow 53, but the group takes the smaller size for both.
    EXPECT_EQ(text_element_font_size(a), 26); // 200 x 40 / 300
    EXPECT_EQ(text_element_font_size(b), 26);
    int x = 0, y = 0;
    videosurface *bm = video_compose_text_decider_get_bitmap(b, &x, &y);
    ASSERT_NE(bm, nullptr);
    EXPECT_LE(bm->width, 200);
    // The bitmap is centred across the pane and sits on its bottom edge.
    EXPECT_EQ(x, (200 - bm->width) / 2);
    EXPECT_EQ(y, 480 - bm->height);
    videosurface_destroy(bm);
    decider_remove_text(m_d, &a);
    decider_remove_text(m_d, &b);
    EXPECT_EQ(m_fonts.jobs_live, 0);
}

TEST_F(TextDecider, WaitsForSlowJobsAndRetriesRefusedRequests)
{
    m_fonts.ready_after = 2;
    m_fonts.refusals = 1;
    text_element *a = add("hello", 0);
    decider_set_pane(a, 640, 360, 8, 8, 30);
    decide(1);
    // One pass with one refused request leaves the group still waiting on its extent job.
    EXPECT_EQ(text_element_group_state(a), TEXT_GROUP_PRECHARGING_EXTENT);
    // No bitmap exists while the group is precharging, and the null position pointers are
    // accepted.
    EXPECT_EQ(video_compose_text_decider_get_bitmap(a, nullptr, nullptr), nullptr);
    int runs = 1;
    while (text_element_group_state(a) != TEXT_GROUP_DONE && runs < 20) {
        decide(1);
        runs++;
    }
    EXPECT_EQ(text_element_group_state(a), TEXT_GROUP_DONE);
    // More than three passes shows the decider waited for the slow job and repeated the refused
    // request instead of finishing early.
    EXPECT_GT(runs, 3);
    // "hello" at 30 is only 112 wide in a 640 pane, so the requested size is kept.
    EXPECT_EQ(text_element_font_size(a), 30);
    decider_remove_text(m_d, &a);
}

TEST_F(TextDecider, UnchangedPaneKeepsTheGroupFinished)
{
    text_element *a = add("caption", 0);
    decider_set_pane(a, 320, 240, 4, 4, 20);
    decide(2);
    ASSERT_EQ(text_element_group_state(a), TEXT_GROUP_DONE);
    int requests = m_fonts.extent_requests;
    decider_set_pane(a, 320, 240, 4, 4, 20);
    // Setting the same pane again does not restart a finished group.
    EXPECT_EQ(text_element_group_state(a), TEXT_GROUP_DONE);
    decide(1);
    // No new extent request on the next pass confirms the finished result was reused.
    EXPECT_EQ(m_fonts.extent_requests, requests);
    decider_set_pane(a, 300, 240, 4, 4, 20);
    // A width change sends the group back to idle at once, before any decision pass.
    EXPECT_EQ(text_element_group_state(a), TEXT_GROUP_IDLE);
    decider_remove_text(m_d, &a);
}

TEST_F(TextDecider, RemovingFreesGroupsAtOnce)
{
    int base = media_block_allocator_num_allocated(m_allocator);
    text_element *a = add("a", 7);
    text_element *b = add("b", 7);
    text_element *c = add("c", 0);
    EXPECT_EQ(media_block_allocator_num_allocated(m_allocator), base + 5); // 3 elements, 2 groups
    decider_remove_text(m_d, &a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(media_block_allocator_num_allocated(m_allocator), base + 4);
    decider_remove_text(m_d, &b); // the last of group 7 takes the group along
    EXPECT_EQ(media_block_allocator_num_allocated(m_allocator), base + 2);
    decider_remove_text(m_d, &c); // an ungrouped text's group goes at once
    EXPECT_EQ(media_block_allocator_num_allocated(m_allocator), base);
}

TEST_F(TextDecider, SameCaptionOnTwoPanesSharesOneCacheEntry)
{
    const uint8_t backgrounds[] = {TEXT_BACKGROUND_NONE, TEXT_BACKGROUND_CARTOUCHE, TEXT_BACKGROUND_STRIP,
                                   TEXT_BACKGROUND_LIGHT_STRIP};
    for (uint8_t bg : backgrounds) {
        text_element *a = add("Shared name", 0, bg);
        text_element *b = add("Shared name", 0, bg);
        decider_set_pane(a, 640, 360, 10, 6, 24);
        decider_set_pane(b, 640, 360, 10, 6, 24);
        decide(2);
        videosurface *ba = video_compose_text_decider_get_bitmap(a, nullptr, nullptr);
        videosurface *bb = video_compose_text_decider_get_bitmap(b, nullptr, nullptr);
        ASSERT_NE(ba, nullptr);
        // Both captions get the same bitmap pointer, so one cache entry serves both. Each get
        // hands out its own reference, which is why both are destroyed below.
        EXPECT_EQ(ba, bb) << int(bg);
        if (bg >= TEXT_BACKGROUND_STRIP) {
            // Strip backgrounds span the pane less the horizontal margin on each side: 640 - 2*10
            // = 620.
            EXPECT_EQ(ba->width, 640 - 2 * 10) << int(bg);
        }
        EXPECT_TRUE(videosurface_has_alpha(ba));
        videosurface_destroy(ba);
        videosurface_destroy(bb);
        decider_remove_text(m_d, &a);
        decider_remove_text(m_d, &b);
    }
}

TEST_F(TextDecider, LongTextsAreCutTo64CodePoints)
{
    std::vector<uint32_t> cp(100, 'x');
    text_element *a = decider_add_text(m_d, cp.data(), 100, 0, TEXT_NO_SECOND_FONT, 0, 0, 0, 0);
    // A 4000-wide pane leaves size 10 unreduced, so the bitmap width depends only on how many code
    // points are drawn.
    decider_set_pane(a, 4000, 100, 0, 0, 10);
    decide(2);
    videosurface *bm = video_compose_text_decider_get_bitmap(a, nullptr, nullptr);
    ASSERT_NE(bm, nullptr);
    // 64*10*3/4 = 480, so only the first 64 of the 100 code points are drawn.
    EXPECT_EQ(bm->width, 64 * 10 * 3 / 4);
    videosurface_destroy(bm);
    decider_remove_text(m_d, &a);
}

TEST_F(TextDecider, EmptyFontServiceNeverDraws)
{
    video_compose_text_decider_set_fonts(m_d, wq_font_service_empty());
    text_element *a = add("nothing", 0);
    decider_set_pane(a, 320, 240, 0, 0, 20);
    decide(10);
    // With the empty service, ten passes never leave the deciding state and nothing is drawn.
    EXPECT_EQ(text_element_group_state(a), TEXT_GROUP_DECIDING);
    EXPECT_EQ(video_compose_text_decider_get_bitmap(a, nullptr, nullptr), nullptr);
    decider_remove_text(m_d, &a);
}

TEST_F(TextDecider, PixelFontServiceDrawsGlyphs)
{
    video_compose_text_decider_set_fonts(m_d, wq_font_service_pixel_font());
    text_element *a = add("Ada", 0);
    decider_set_pane(a, 320, 240, 0, 0, 16);
    // Unlike the scripted service, the pixel font produces a bitmap after a single pass.
    decide(1);
    videosurface *bm = video_compose_text_decider_get_bitmap(a, nullptr, nullptr);
    ASSERT_NE(bm, nullptr);
    int covered = 0;
    for (int y = 0; y < bm->height; y++)
        for (int x = 0; x < bm->width; x++)
            covered += bm->alpha[y * bm->stride_alpha + x] > 128 && bm->y[y * bm->stride_y + x] > 200;
    EXPECT_GT(covered, 20);
    // The bounds show that some glyph pixels exist but the bitmap is not one filled block.
    EXPECT_LT(covered, bm->width * bm->height);
    videosurface_destroy(bm);
    decider_remove_text(m_d, &a);
}

} // namespace
