// Hint maps: sizes, entries, references and the comparison printout.
#include <gtest/gtest.h>

#include "media/video/mhint/mhint.h"

namespace {

// The expected sizes follow 16-pixel macroblocks: 1920/16 = 120 columns, 1080/16 = 67.5 rounded up
// to 68 rows, and 120 * 68 = 8160 entries.
TEST(Mhint, SizesAndEntries)
{
    const int before = mhint_num_allocated();
    mhint *mh = mhint_create(1920, 1080, true);
    EXPECT_EQ(mh->mb_cols, 120);
    EXPECT_EQ(mh->mb_rows, 68);
    EXPECT_EQ(mh->num_mbs, 8160u);
    EXPECT_EQ(mhint_get_reference_time(mh), 0u);
    // Entries are stored row by row, so column 119 of row 67 is 67 * 120 + 119 = 8159, the last
    // one.
    mhint_entry(mh, 119, 67)->mode = 5;
    EXPECT_EQ(mh->mb[8159].mode, 5);
    mhint_set_reference_time(mh, 1234);
    EXPECT_EQ(mhint_get_reference_time(mh), 1234u);
    EXPECT_EQ(mhint_reference(mh), mh);
    // The reference taken above holds the map, so this destroy leaves it alive for the check and
    // clear, and destroy_and_null drops the last hold.
    mhint_destroy(mh);
    mhint_check(mh);
    mhint_clear(mh);
    EXPECT_EQ(mh->mb[8159].mode, 0);
    mhint_destroy_and_null(&mh);
    EXPECT_EQ(mh, nullptr);
    EXPECT_EQ(mhint_num_allocated(), before);
    EXPECT_EQ(mhint_get_reference_time(nullptr), 0u);
}

TEST(Mhint, CompareReportsDifferences)
{
    mhint *a = mhint_create(32, 32, true);
    mhint *b = mhint_create(32, 32, true);
    mhint *c = mhint_create(48, 32, true);
    // A 32x32 map has 2x2 macroblocks, so index 3 is printed as position (1,1).
    b->mb[3].flags = 1;
    b->intra_frame = 1;
    testing::internal::CaptureStdout();
    mhint_compare(a, b);
    mhint_compare(a, c);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("mhint compare: intra_frame error\n"), std::string::npos);
    EXPECT_NE(out.find("mhint compare: (1,1) flags error\n"), std::string::npos);
    EXPECT_NE(out.find("mhint compare: width error\n"), std::string::npos);
    mhint_destroy(a);
    mhint_destroy(b);
    mhint_destroy(c);
}

TEST(MhintDeathTest, MisuseIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            mhint *mh = mhint_create(16, 16, true);
            mhint_destroy(mh);
            mhint_destroy(mh);
        },
        "");
    mhint *mh = mhint_create(16, 16, true);
    // A 16x16 map has one macroblock, so (1,0) gives index 1, outside num_mbs.
    EXPECT_DEATH(mhint_entry(mh, 1, 0), "\\(n>=0\\)&&\\(n<mh->num_mbs\\)");
    mhint_destroy(mh);
}

} // namespace
