/*
 * Builds synthetic planes with known sample patterns, then fetches every macroblock through the
 * source access and compares each luma and chroma sample with a reference read that clamps
 * coordinates to the picture. The access must be sized, allocated and initialised before any
 * fetch, and its memory freed afterwards. The tests cover aligned planes read in place, sizes that
 * are not multiples of 16, and planes offset from alignment that go through the strip cache.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/video/h264/common/h264_block_allocator.h"
#include "media/video/h264/macroblock/h264_encoder_slice.h"
#include "media/video/h264/macroblock/h264_source_mb.h"

// Source macroblocks read in place and through the strip cache give the
// same samples, and macroblocks over the right and lower edges repeat the
// last column and row.

namespace {

struct Source {
    int width, height;
    std::vector<uint8_t> storage;
    h264_picture view{};

    // offset: bytes by which the planes miss 16-byte alignment
    Source(int w, int h, int offset) : width(w), height(h)
    {
        // The stride rounds the width up to 16 and adds 32 bytes; for a width of 40 that gives 48
        // + 32 = 80, and a chroma stride of 40. The extra 64 bytes leave room for the alignment
        // and the offset.
        int stride = ((w + 15) & ~15) + 32, cstride = stride / 2;
        storage.assign((size_t)stride * (h + 16) * 2 + 64, 0);
        // Rounds up to a 16-byte boundary, then moves by offset, so an offset of 4 leaves every
        // plane 4 bytes past alignment.
        uint8_t *base = (uint8_t *)(((uintptr_t)storage.data() + 15) & ~(uintptr_t)15) + offset;
        view.width = w;
        view.height = h;
        view.planes[0] = base;
        view.planes[1] = base + (size_t)stride * (h + 16);
        view.planes[2] = view.planes[1] + (size_t)cstride * (h / 2 + 8);
        view.strides[0] = stride;
        view.strides[1] = view.strides[2] = cstride;
        // Only the visible area is painted, so the padding stays zero and an edge fetch must
        // repeat samples rather than read the padding.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                base[y * stride + x] = (uint8_t)(x * 7 + y * 13);
        for (int p = 1; p < 3; p++)
            for (int y = 0; y < h / 2; y++)
                for (int x = 0; x < w / 2; x++)
                    view.planes[p][y * cstride + x] = (uint8_t)(x * 5 + y * 3 + 100 * p);
    }

    int luma(int x, int y) const
    {
        // Clamping gives the expected edge repetition: with a width of 40, x = 47 reads column 39.
        x = x < width ? x : width - 1;
        y = y < height ? y : height - 1;
        return view.planes[0][y * view.strides[0] + x];
    }
    int chroma(int p, int x, int y) const
    {
        x = x < width / 2 ? x : width / 2 - 1;
        y = y < height / 2 ? y : height / 2 - 1;
        return view.planes[p][y * view.strides[p] + x];
    }
};

void check_all(const Source &src, int strip, bool expect_direct)
{
    size_t size = h264_source_mb_access_size(&src.view, strip);
    void *memory = h264_block_alloc(size);
    h264_source_mb_access *a = h264_source_mb_access_init(&src.view, strip, memory);
    EXPECT_EQ(expect_direct ? 1 : 0, a->direct);
    h264_encoder_slice slice{};
    // Rounding up counts partial macroblocks; 40x26 gives 3 columns and 2 rows.
    int columns = (src.width + 15) / 16, rows = (src.height + 15) / 16;
    for (int my = 0; my < rows; my++)
        for (int mx = 0; mx < columns; mx++) {
            h264_source_mb_fetch_luma(a, mx, my, &slice);
            h264_source_mb_fetch_chroma(a, mx, my, &slice);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                    ASSERT_EQ(src.luma(16 * mx + x, 16 * my + y), slice.src_luma[y * slice.src_luma_stride + x])
                        << mx << "," << my << " at " << x << "," << y;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    ASSERT_EQ(src.chroma(1, 8 * mx + x, 8 * my + y), slice.src_cb[y * slice.src_chroma_stride + x]);
                    ASSERT_EQ(src.chroma(2, 8 * mx + x, 8 * my + y), slice.src_cr[y * slice.src_chroma_stride + x]);
                }
        }
    h264_block_free(memory);
}

TEST(H264SourceMb, AlignedPlanesAreReadInPlace)
{
    Source src(64, 48, 0);
    check_all(src, 3, true);
    // an inside macroblock points into the plane itself
    std::vector<uint8_t> memory(h264_source_mb_access_size(&src.view, 3) + 16);
    h264_source_mb_access *a =
        h264_source_mb_access_init(&src.view, 3, (void *)(((uintptr_t)memory.data() + 15) & ~(uintptr_t)15));
    h264_encoder_slice slice{};
    h264_source_mb_fetch_luma(a, 1, 1, &slice);
    // Macroblock (1,1) starts 16 rows down and 16 samples in.
    EXPECT_EQ(src.view.planes[0] + 16 * src.view.strides[0] + 16, slice.src_luma);
}

TEST(H264SourceMb, EdgesRepeatTheLastColumnAndRow)
{
    Source src(40, 26, 0);  // neither dimension a multiple of 16
    check_all(src, 2, true);
}

TEST(H264SourceMb, UnalignedPlanesGoThroughTheStripCache)
{
    // The strip heights range from one row up to more rows than the 40-pixel picture holds.
    for (int strip : {1, 2, 5, 24}) {
        Source src(72, 40, 4);
        check_all(src, strip, false);
    }
}

} // namespace
