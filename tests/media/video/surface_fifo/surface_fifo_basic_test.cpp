// The bounded surface queue: what a full queue does with and without
// drop_oldest, order, references, and the size limits.
#include <gtest/gtest.h>

#include <vector>

#include "media/media_common/media_environment/media_environment.h"
#include "media/video/surface_fifo/surface_fifo_basic.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Each case fills a queue of capacity 2 with four surfaces. Add returns the count after adding, so
// the results are 1, 2, 2, 2. When refusing, the third and fourth surfaces are reported dropped
// and 0 and 1 stay. With drop_oldest, the older ones leave and 2 and 3 stay.
TEST(SurfaceFifoBasicTest, FullQueueRefusesOrDropsTheOldest)
{
    struct Case {
        bool drop_oldest;
        std::vector<int> dropped; // per add
        std::vector<int> kept;    // surface numbers left, oldest first
    } cases[] = {
        {false, {0, 0, 1, 1}, {0, 1}},
        {true, {0, 0, 1, 1}, {2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drop_oldest ? "drop oldest" : "refuse");
        surface_fifo_basic *f = surface_fifo_basic_create(media_environment_get_default_block_allocator(), 2,
                                                          c.drop_oldest);
        std::vector<videosurface *> s;
        for (int i = 0; i < 4; i++) {
            s.push_back(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, false));
            // The timestamp carries the surface number, so the order in which get returns surfaces
            // can be checked against kept.
            s.back()->metadata.rtp_timestamp = static_cast<uint64_t>(i);
            int dropped = -1;
            EXPECT_EQ(surface_fifo_basic_add(f, s.back(), &dropped), std::min(i + 1, 2));
            EXPECT_EQ(dropped, c.dropped[i]);
        }
        int dropped = -1;
        // A null surface adds nothing, so this reads back the count and a zero drop.
        EXPECT_EQ(surface_fifo_basic_add(f, nullptr, &dropped), 2); // only the count
        EXPECT_EQ(dropped, 0);
        // Dropped surfaces were released: only our own reference is left.
        for (int i = 0; i < 4; i++) {
            const bool kept = i == c.kept[0] || i == c.kept[1];
            // The queue holds a reference of its own, so a kept surface counts 2 (ours plus the
            // queue's), while a refused or dropped one is back to 1.
            EXPECT_EQ(s[i]->strong_reference_count, kept ? 2 : 1) << i;
        }
        for (int k : c.kept) {
            videosurface *got = surface_fifo_basic_get(f);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->metadata.rtp_timestamp, static_cast<uint64_t>(k));
            // Get hands the queue's reference to the caller, so destroying it here brings the
            // count back to 1.
            videosurface_destroy(got);
        }
        EXPECT_EQ(surface_fifo_basic_get(f), nullptr);
        EXPECT_EQ(surface_fifo_basic_count(f), 0);
        surface_fifo_basic_add(f, s[0], &dropped);
        surface_fifo_basic_destroy(f); // releases what it holds
        EXPECT_EQ(s[0]->strong_reference_count, 1);
        for (videosurface *x : s)
            videosurface_destroy(x);
    }
}

TEST(SurfaceFifoBasicDeathTest, SizeLimits)
{
    media_block_allocator *a = media_environment_get_default_block_allocator();
    EXPECT_DEATH(surface_fifo_basic_create(a, 9, false), "max_surf>0 && max_surf<=SURFACE_FIFO_BASIC_MAX_SIZE");
    EXPECT_DEATH(surface_fifo_basic_create(a, 0, false), "max_surf>0");
    EXPECT_DEATH(surface_fifo_basic_create(nullptr, 2, false), "block_allocator!=0");
    surface_fifo_basic_destroy(surface_fifo_basic_create(a, 8, false));
}

} // namespace
