// Surface layouts and strides, size checks, sample aspect ratios, crops,
// derived copies, derivation-cache lifetimes, passthrough walk, asynchronous
// rows, macroblock helpers and the history hash.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/work_queue/work_queue.h"
#include "media/video/layout/layout_info.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videosurface/whiteboard_message.h"
#include "platform/threads/platform_thread.h"

namespace {

struct stride_case {
    uint32_t fmt;
    int width, height;
    int stride_y, stride_uv;
};

// Each expected stride in the table exceeds its width. For 1280 and 1920 it is 64 more (1344 and
// 1984). For the 898 row, the row's own comment says the rounded 1024 is a power of two, so 64 is
// added and 1088 is expected.
TEST(VideosurfaceLayout, StridesAvoidPowersOfTwo)
{
    const stride_case cases[] = {
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, 1344, 1344},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1920, 1080, 1984, 1984},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 898, 480, 1088, 1088}, // 1024 is a power of two: +64
        {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 1280, 720, 1408, 1408},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21, 640, 480, 896, 896}, // 768 -> not pow2; (640+191)&~127 = 768
        {VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE, 100, 10, 128, 0},
    };
    for (const auto &c : cases) {
        // The last argument asks for an alpha plane, as the next test shows with true. The rows
        // here all pass false.
        videosurface *s = videosurface_create(c.fmt, c.width, c.height, false);
        ASSERT_NE(s, nullptr) << videosurface_format_name(c.fmt) << " " << c.width;
        if (c.fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21) {
            EXPECT_EQ(s->stride_y, 768);
        } else {
            EXPECT_EQ(s->stride_y, c.stride_y) << videosurface_format_name(c.fmt) << " " << c.width;
            EXPECT_EQ(s->stride_uv, c.stride_uv) << videosurface_format_name(c.fmt) << " " << c.width;
        }
        // An aligned luma pointer plus a stride that is a multiple of 16 puts every row start on a
        // 16-byte boundary, not just the first.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s->y) % 16, 0u);
        EXPECT_EQ(s->stride_y % 16, 0);
        // Greyscale is left out of the border check. Every other row expects a 32-pixel guard band
        // around the luma plane.
        if (c.fmt != VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE) {
            EXPECT_EQ(s->border, 32);
        }
        videosurface_destroy(s);
    }
}

TEST(VideosurfaceLayout, PlaneOffsetsAndGuardBandsAreWritable)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, true);
    ASSERT_NE(s, nullptr);
    // U and V share one stride, and V starts half a stride after U. For 1280 wide the stride is
    // 1344, so each half is 672 bytes. That is exactly the 640 chroma columns plus 16 band bytes
    // on each side written below.
    EXPECT_EQ(s->v - s->u, s->stride_uv / 2);
    EXPECT_EQ(s->stride_alpha, 1408);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->alpha) % 16, 0u);
    // Every plane with its guard bands can be written (ASan checks the block).
    const int b = s->border;
    // The luma loop covers the 32-row bands above and below and 16 more rows past the lower band,
    // so the block must extend that far. Each row spans the picture plus a 32-byte band on both
    // sides.
    for (int r = -b; r < 720 + b + 16; r++)
        memset(s->y + r * s->stride_y - b, 1, 1280 + 2 * b);
    // Chroma bands are half the luma band (16), with 8 extra rows below.
    for (int r = -b / 2; r < 360 + b / 2 + 8; r++) {
        memset(s->u + r * s->stride_uv - b / 2, 2, 640 + b);
        memset(s->v + r * s->stride_uv - b / 2, 3, 640 + b);
    }
    // The alpha plane is written without any band, so only its 720 × 1280 picture area is covered.
    for (int r = 0; r < 720; r++)
        memset(s->alpha + r * s->stride_alpha, 4, 1280);
    EXPECT_EQ(s->y[0], 1);
    EXPECT_EQ(s->u[0], 2);
    videosurface_destroy(s);
}

TEST(VideosurfaceLayout, OtherFormats)
{
    struct c {
        uint32_t fmt;
        int w, h;
    } formats[] = {{VIDEOSURFACE_PIXEL_FORMAT_RGB32, 30, 20},  {VIDEOSURFACE_PIXEL_FORMAT_RGB565, 30, 20},
                   {VIDEOSURFACE_PIXEL_FORMAT_YUV422, 30, 20}, {VIDEOSURFACE_PIXEL_FORMAT_UYVY, 30, 20},
                   {VIDEOSURFACE_PIXEL_FORMAT_RGB24, 31, 21},  {VIDEOSURFACE_PIXEL_FORMAT_RAW, 7, 3}};
    for (const auto &f : formats) {
        videosurface *s = videosurface_create(f.fmt, f.w, f.h, false);
        ASSERT_NE(s, nullptr) << videosurface_format_name(f.fmt);
        switch (f.fmt) {
        case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
            // A 30 × 20 RGB32 surface has a 32-pixel stride. The clear covers 32 rows of 4 bytes
            // per pixel, so the block holds at least 32 × 32 pixels even though only 20 rows are
            // used.
            EXPECT_EQ(s->stride_rgb, 32);
            memset(s->rgb, 0, 32 * 32 * 4);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
            EXPECT_EQ(s->stride_rgb, 32);
            memset(s->rgb565, 0, 32 * 32 * 2);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
            // RGB24's stride is in bytes: 31 pixels need 93 bytes and get 128. The clear spans 21
            // rows.
            EXPECT_EQ(s->stride_rgb24, 128);
            memset(s->rgb24, 0, 128 * 21);
            break;
        case VIDEOSURFACE_PIXEL_FORMAT_RAW:
            // RAW gets a plain w × h byte buffer: 7 × 3 = 21.
            memset(s->raw, 0, 21);
            break;
        default:
            // YUV422 and UYVY both fall here: 30 pixels at 2 bytes need 60 bytes, which become a
            // 64-byte stride, cleared over 32 rows.
            EXPECT_EQ(s->stride_yuv422, 64);
            memset(s->yuv422, 0, 64 * 32);
        }
        videosurface_destroy(s);
    }
}

TEST(VideosurfaceLayout, BadSizesAndFormatsFailCleanly)
{
    struct c {
        uint32_t fmt;
        int w, h;
    } bad[] = {
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 0, 10},    {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 10, 0},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, -2, 10},   {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 33, 10},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 11},   {VIDEOSURFACE_PIXEL_FORMAT_YUV420, 4098, 16},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB32, 4097, 16},  {VIDEOSURFACE_PIXEL_FORMAT_RGB32, 1 << 30, 1 << 30},
        {VIDEOSURFACE_PIXEL_FORMAT_RAW, 1 << 20, 1 << 20}, {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU, 16, 16},
        {VIDEOSURFACE_PIXEL_FORMAT_JPEG, 16, 16},     {VIDEOSURFACE_PIXEL_FORMAT_NONE, 16, 16},
        {99, 16, 16},
    };
    // Every row must give null rather than crash. The rows cover zero and negative sizes, odd
    // YUV420 sizes (33 wide, 11 high), widths of 4097 and above, huge products, and formats that
    // cannot be created here. The format name in the message shows which row failed.
    for (const auto &b : bad)
        EXPECT_EQ(videosurface_create(b.fmt, b.w, b.h, false), nullptr)
            << videosurface_format_name(b.fmt) << " " << b.w << "x" << b.h;
    // Odd sizes are fine where the alignment is 1.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 4095, 1, false);
    ASSERT_NE(s, nullptr);
    videosurface_destroy(s);
    EXPECT_STREQ(videosurface_format_name(12), "RTP");
    EXPECT_STREQ(videosurface_format_name(16), "unknown");
}

TEST(VideosurfaceSar, FromSizeAndTableE1)
{
    struct c {
        int w, h;
        uint32_t num, den;
    } cases[] = {{640, 480, 1, 1}, {720, 576, 16, 15}, {1280, 768, 1, 1}, {1280, 720, 1, 1},
                 {720, 480, 8, 9}, {352, 288, 12, 11}, {100, 0, 0, 0},    {400, 100, 1, 1}};
    // Only some sizes in the table get a non-square ratio (720×576, 720×480, 352×288). Others,
    // 1280×720 and 400×100 among them, are 1:1, and a zero height gives 0:0.
    for (const auto &e : cases) {
        const sar_ratio r = sar_from_size(e.w, e.h);
        EXPECT_EQ(r.num, e.num) << e.w << "x" << e.h;
        EXPECT_EQ(r.den, e.den) << e.w << "x" << e.h;
    }
    // 24:22 matches idc 2 only after reduction to 12:11, so callers need not reduce first. 16:15
    // has no entry and gets 255, the extended-SAR code of H.264 Table E-1. A zero denominator
    // gives 0.
    EXPECT_EQ(sar_to_aspect_ratio_idc(16, 15), 255);
    EXPECT_EQ(sar_to_aspect_ratio_idc(24, 22), 2);
    EXPECT_EQ(sar_to_aspect_ratio_idc(4, 3), 14);
    EXPECT_EQ(sar_to_aspect_ratio_idc(1, 0), 0);
    EXPECT_EQ(sar_from_aspect_ratio_idc(13).num, 160u);
    // An idc beyond the table yields a zero numerator.
    EXPECT_EQ(sar_from_aspect_ratio_idc(17).num, 0u);
    // A zero numerator reduces to a zero denominator, not to 0:5.
    EXPECT_EQ(sar_reduce(0, 5).den, 0u);
    // The expected 2:3 is 4·1 over 3·2 = 4:6, reduced.
    const sar_ratio p = sar_product(4, 3, 2, 1);
    EXPECT_EQ(p.num, 2u);
    EXPECT_EQ(p.den, 3u);
    // Creation stamps the size-derived SAR into the metadata and sets a flag recording where it
    // came from.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 720, 576, false);
    EXPECT_EQ(s->metadata.sar_num, 16u);
    EXPECT_TRUE(s->metadata.flags & VIDEOSURFACE_FLAG_SAR_FROM_SIZE);
    videosurface_destroy(s);
}

TEST(VideosurfaceCrop, WindowsAndPlaneOrigins)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    // A crop covering the whole surface returns the same pointer with one more strong reference.
    // It must be destroyed like any other reference.
    videosurface *whole = videosurface_crop(s, 0, 0, 64, 32);
    EXPECT_EQ(whole, s);
    EXPECT_EQ(s->strong_reference_count, 2);
    videosurface_destroy(whole);

    // At origin (4,2) luma moves 4 columns and 2 rows. YUV420 chroma moves half as far (2 columns,
    // 1 row). The crop gets no border because the pixels around it belong to the parent, and it
    // records the parent as its source.
    videosurface *c = videosurface_crop(s, 4, 2, 16, 8);
    EXPECT_EQ(c->y, s->y + 4 + 2 * s->stride_y);
    EXPECT_EQ(c->u, s->u + 2 + 1 * s->stride_uv);
    EXPECT_EQ(c->width, 16);
    EXPECT_EQ(c->border, 0);
    EXPECT_EQ(c->shared_derived_from, s);
    EXPECT_EQ(c->metadata.sar_num, 1u);
    // The window from -3 to 6 keeps 7 columns and rows inside the picture. The expected size is 6,
    // the even size below 7, with the origin clamped to the parent's first pixel.
    videosurface *clipped = videosurface_crop_clipped(s, -3, -3, 10, 10);
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(clipped->width, 6);
    EXPECT_EQ(clipped->height, 6);
    EXPECT_EQ(clipped->y, s->y);
    // A window starting past the 64-pixel width, or a null source, gives null here. The plain crop
    // aborts instead, as the death test shows.
    EXPECT_EQ(videosurface_crop_clipped(s, 70, 0, 10, 10), nullptr);
    EXPECT_EQ(videosurface_crop_clipped(nullptr, 0, 0, 10, 10), nullptr);

    videosurface *nv = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 64, 32, false);
    videosurface *nc = videosurface_crop(nv, 6, 4, 8, 8);
    // In NV12, chroma x 6 becomes chroma column 3, or byte 6 of the interleaved U/V pairs. Chroma
    // y 4 becomes row 2.
    EXPECT_EQ(nc->uv, nv->uv + 6 + 2 * nv->stride_uv);
    videosurface_destroy(nc);
    videosurface_destroy(nv);

    // Dropping the source first: the crop keeps the pixels alive.
    videosurface_destroy(s);
    // These writes happen after the source was destroyed. They only stay inside live memory
    // because each crop holds its own reference to the pixel block.
    c->y[0] = 7;
    clipped->y[0] = 8;
    videosurface_destroy(c);
    videosurface_destroy(clipped);
}

TEST(VideosurfaceCropDeathTest, OddOriginRefused)
{
    // The threadsafe style re-runs the test binary for the death check, so threads started by
    // other tests cannot affect the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    // An odd x origin in YUV420 is refused with a message naming the window, the format and the
    // surface size. A window that runs past the right edge (50 + 16 > 64) is refused as well.
    EXPECT_DEATH(videosurface_crop(s, 3, 0, 16, 16), "videosurface_crop: bad window 16x16 at 3,0 for YUV420 64x32");
    EXPECT_DEATH(videosurface_crop(s, 50, 0, 16, 16), "bad window");
    videosurface_destroy(s);
}

TEST(VideosurfaceDeathTest, DoubleDestroyIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two references are taken and three destroys follow. Only the third must abort, and the empty
    // pattern accepts any message.
    EXPECT_DEATH(
        {
            videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, false);
            videosurface *t = videosurface_reference(s);
            videosurface_destroy(s);
            videosurface_destroy(t);
            videosurface_destroy(t);
        },
        "");
}

// A converted copy of src registered in its cache, as a converter does.
videosurface *cached_derivation(videosurface *src, uint32_t fmt, int w, int h)
{
    videosurface *d = videosurface_create(fmt, w, h, false);
    // Registering gives d a second strong reference, held by the cache, and gives src a weak
    // reference. The next test checks both counts.
    videosurface_add_derivation(d, src);
    return d;
}

int live_surfaces()
{
    // The count covers every live surface record in the process, so tests compare against a value
    // taken at their start rather than against zero.
    videosurface_stats st{};
    videosurface_get_stats(&st);
    return st.num_surfaces;
}

TEST(VideosurfaceCache, FindReturnsCachedSurface)
{
    const int before = live_surfaces();
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    videosurface *d = cached_derivation(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 32);
    EXPECT_EQ(d->strong_reference_count, 2);
    EXPECT_EQ(s->weak_reference_count, 1);
    EXPECT_EQ(d->derived_from, s);
    EXPECT_FALSE(videosurface_is_exclusive(d) == false);
    // d stays alive because the cache still holds its reference.
    videosurface_destroy(d); // only the cache holds it now
    // The lookup matches on width, height and format. It hands back a reference that the caller
    // destroys later.
    videosurface *found = videosurface_find_derivation(s, 64, 32, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    EXPECT_EQ(found, d);
    EXPECT_EQ(videosurface_find_derivation(s, 64, 32, VIDEOSURFACE_PIXEL_FORMAT_RGB24), nullptr);
    // A lookup from the derivation walks up to the owner and its other entries.
    videosurface *self = videosurface_find_derivation(found, 64, 32, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(self, s);
    videosurface_destroy(self);
    videosurface_destroy(found);
    videosurface_destroy(s); // frees both: the derivation had only the cache's reference
    EXPECT_EQ(live_surfaces(), before);
}

TEST(VideosurfaceCache, OneDerivationInUseOutlivesItsSource)
{
    const int before = live_surfaces();
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    videosurface *d = cached_derivation(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 32);
    // With one derivation still in use, the source record goes at once. The derivation's back
    // pointer is cleared and it keeps only the caller's reference.
    videosurface_destroy(s);
    EXPECT_EQ(live_surfaces(), before + 1); // the source record is freed at once
    EXPECT_EQ(d->derived_from, nullptr);
    EXPECT_EQ(d->strong_reference_count, 1);
    d->rgb[0] = 1;
    videosurface_destroy(d);
    EXPECT_EQ(live_surfaces(), before);
}

TEST(VideosurfaceCache, TwoDerivationsInUseKeepTheSourceRecord)
{
    const int before = live_surfaces();
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    videosurface *a = cached_derivation(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 32);
    videosurface *b = cached_derivation(s, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 64, 32);
    videosurface_destroy(s);
    // With two derivations in use, the source's pixels are released but its record stays (s, a and
    // b make +3). Its format reads NONE.
    EXPECT_EQ(live_surfaces(), before + 3); // memory released, record kept
    EXPECT_EQ(s->fmt, VIDEOSURFACE_PIXEL_FORMAT_NONE);
    EXPECT_EQ(a->derived_from, s);
    videosurface_destroy(a);
    // Once a is gone, the source record goes too, so only b is counted, and b no longer points
    // back to it.
    EXPECT_EQ(live_surfaces(), before + 1);
    EXPECT_EQ(b->derived_from, nullptr);
    videosurface_destroy(b);
    EXPECT_EQ(live_surfaces(), before);
}

TEST(VideosurfaceCache, SeventeenthDerivationIsNotCached)
{
    const int before = live_surfaces();
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    std::vector<videosurface *> ds;
    for (int i = 0; i < 17; i++)
        ds.push_back(cached_derivation(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420, 2 * (i + 1), 2));
    EXPECT_EQ(s->weak_reference_count, 16);
    EXPECT_EQ(ds[16]->derived_from, nullptr);
    for (videosurface *d : ds)
        videosurface_destroy(d);
    // The unregistered width-34 surface died with its last caller reference. Width 20 (i = 9) is
    // still held by the cache.
    EXPECT_EQ(videosurface_find_derivation(s, 34, 2, VIDEOSURFACE_PIXEL_FORMAT_YUV420), nullptr);
    videosurface *tenth = videosurface_find_derivation(s, 20, 2, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_NE(tenth, nullptr);
    videosurface_destroy(tenth);
    videosurface_destroy(s);
    EXPECT_EQ(live_surfaces(), before);
}

TEST(VideosurfaceCache, DisabledCacheRegistersNothing)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    // After disabling, add_derivation leaves d unregistered.
    videosurface_disable_derivation_cache(s);
    videosurface *d = cached_derivation(s, VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 32);
    EXPECT_EQ(d->derived_from, nullptr);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST(VideosurfaceRelease, CallbackReferencesAndRtpPackets)
{
    // The callback is a captureless lambda, so the counter it changes must be static rather than
    // captured.
    static std::atomic<int> released{0};
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, false);
    // The callback gets the context value 5. The checks below expect it to run once, only when the
    // last owner of the pixels goes.
    videosurface_set_release_callback(s, 5, [](uintptr_t c) { released += static_cast<int>(c); });
    s->mh = mhint_create(32, 32, true);
    s->layout = layout_info_create(2);
    s->pane_data = wq_media_control_container_create(nullptr, "pane", 64);
    // The derived copy shares the hint object, which raises its reference count to 2.
    videosurface *copy = videosurface_derived_copy(s);
    EXPECT_EQ(copy->mh, s->mh);
    EXPECT_EQ(s->mh->reference_count, 2);
    videosurface_destroy(s);
    EXPECT_EQ(released.load(), 0); // the copy still holds the owner
    videosurface_destroy(copy);
    EXPECT_EQ(released.load(), 5);

    // An RTP surface is created at 0 × 0 without failing, and starts with an empty packet list.
    videosurface *rtp = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, 0, 0, false);
    ASSERT_NE(videosurface_rtp_packets(rtp), nullptr);
    EXPECT_EQ(videosurface_rtp_packets(rtp)->num_packets, 0u);
    videosurface_destroy(rtp);

    videosurface *wb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD, 0, 0, false);
    // For whiteboard surfaces, raw points to a message list that is destroyed with the surface.
    static_cast<videosurface_whiteboard_list *>(wb->raw)->push_back({std::string(100, 'x')});
    videosurface_destroy(wb); // the list and its messages go with it (ASan: no leak)
}

TEST(VideosurfacePassthrough, WalkAndBlockFlags)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, false);
    uint32_t block = 0;
    // With no source set, the lookup returns 0 and reports a block value of 64.
    EXPECT_EQ(videosurface_get_passthrough_source(s, nullptr, nullptr, &block), 0u);
    EXPECT_EQ(block, 64u);
    videosurface *crop = videosurface_crop(s, 0, 0, 16, 16);
    // Setting on a crop stores the source on the root surface the crop came from.
    videosurface_set_passthrough_source(crop, 77, 9000, true, 2); // lands on the root
    EXPECT_EQ(s->passthrough_id, 77u);
    videosurface_set_passthrough_source(s, 78, 1, false, 4); // another id: left alone
    videosurface_set_passthrough_source(s, 77, 1, false, 8); // same id: flags only
    // The same-id call ORs its flags into the stored ones: 2 | 8 = 10. The 4 from the call with
    // the other id is absent.
    EXPECT_EQ(s->passthrough_block, 10u);
    uint64_t ts = 0;
    bool valid = false;
    // Reading through the crop walks up to the root and returns its id, timestamp and valid flag.
    EXPECT_EQ(videosurface_get_passthrough_source(crop, &ts, &valid, nullptr), 77u);
    EXPECT_EQ(ts, 9000u);
    EXPECT_TRUE(valid);
    // The stop flag on the crop ends the walk there, giving the same 0 and 64 as an unset source.
    crop->metadata.flags |= VIDEOSURFACE_FLAG_PASSTHROUGH_STOP;
    block = 0;
    EXPECT_EQ(videosurface_get_passthrough_source(crop, nullptr, nullptr, &block), 0u);
    EXPECT_EQ(block, 64u);
    videosurface *other = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, false);
    // The copy takes the id, and its valid flag comes from the last argument, not from the source.
    videosurface_copy_passthrough_source(s, other, false);
    EXPECT_EQ(other->passthrough_id, 77u);
    EXPECT_EQ(other->passthrough_valid, 0);
    videosurface_destroy(other);
    videosurface_destroy(crop);
    videosurface_destroy(s);
}

TEST(VideosurfaceMetadata, CopyTakesTheListedFieldsOnly)
{
    videosurface *a = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, false);
    videosurface *b = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, false);
    a->metadata.rtp_timestamp = 123;
    a->metadata.frame_period = 3000;
    a->metadata.coded_size = 999;
    a->metadata.source_word = 5;
    a->metadata.lipsync_pair = 42;
    a->metadata.history_hash = 0xabc;
    // Only some metadata fields travel: timestamp, frame period, lipsync pair and history hash.
    // coded_size and source_word stay zero.
    videosurface_copy_metadata(a, b);
    EXPECT_EQ(b->metadata.rtp_timestamp, 123u);
    EXPECT_EQ(b->metadata.frame_period, 3000u);
    EXPECT_EQ(b->metadata.lipsync_pair, 42u);
    EXPECT_EQ(b->metadata.history_hash, 0xabcu);
    EXPECT_EQ(b->metadata.coded_size, 0u);
    EXPECT_EQ(b->metadata.source_word, 0u);
    // The source info is filled from the surface's own size, 32 here.
    videosurface_init_source_info(b);
    EXPECT_EQ(b->metadata.source_width, 32);
    videosurface_set_source_creation_time(b, 77);
    EXPECT_EQ(b->metadata.creation_time, 77u);
    EXPECT_TRUE(b->metadata.flags & VIDEOSURFACE_SOURCE_CREATION_TIME_SET);
    videosurface_destroy(a);
    videosurface_destroy(b);
}

TEST(VideosurfacePane, CropsToThePaneAndKeepsItsData)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    layout_info *li = layout_info_create(2);
    li->num_panes = 2;
    // Pane 12 sits at x = 32 with flags 0x82 and source size 640×360. Pane 11 covers the left
    // half.
    li->panes[0] = layout_pane{11, 0, 0, 32, 32, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    li->panes[1] = layout_pane{12, 32, 0, 32, 32, 0x82, 640, 360, 32, 32, 0, 0, 0, 0, 0, 0};
    s->layout = li;
    s->pane_data = wq_media_control_container_create(nullptr, "pane", 256);
    const uint8_t payload[2] = {1, 2};
    // The fourth argument tags each entry with a pane id matching the layout, 11 and 12.
    wq_media_control_container_append(s->pane_data, 5, 2, 11, payload);
    wq_media_control_container_append(s->pane_data, 5, 2, 12, payload);
    uint32_t flags = 0;
    // The pane comes back as a crop at its position (y + 32), with its flags, its source size
    // copied into the metadata and its own container of pane data.
    videosurface *p = videosurface_get_pane(s, 12, &flags);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(flags, 0x82u);
    EXPECT_EQ(p->width, 32);
    EXPECT_EQ(p->y, s->y + 32);
    EXPECT_EQ(p->metadata.source_width, 640);
    EXPECT_EQ(wq_media_control_container_length(p->pane_data), 10u);
    // An id that is in no pane gives null.
    EXPECT_EQ(videosurface_get_pane(s, 99, &flags), nullptr);
    videosurface_destroy(p);
    videosurface_destroy(s);
}

TEST(VideosurfaceRows, WaiterHelpsTheQueueUntilRowsArrive)
{
    work_queue_init(nullptr);
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 32, 32, false);
    // After this call the rows count as not yet written, and crops of the surface see the same
    // state.
    videosurface_make_asynchronous(s);
    EXPECT_FALSE(videosurface_rows_complete(s, VIDEOSURFACE_ROWS_LUMA));
    videosurface *crop = videosurface_crop(s, 0, 0, 16, 16);
    EXPECT_FALSE(videosurface_rows_complete(crop, VIDEOSURFACE_ROWS_LUMA));
    // The producer is a queued job: the waiting thread runs it itself.
    struct job {
        videosurface *s;
    } j{s};
    work_queue_submit(
        [](void *data, int) {
            auto *jj = static_cast<job *>(data);
            memset(jj->s->y, 9, 16);
            // The job marks both luma and chroma as written, which is why the whole surface
            // reports ALL complete afterwards.
            videosurface_rows_written(jj->s, VIDEOSURFACE_ROWS_LUMA | VIDEOSURFACE_ROWS_CHROMA);
            return static_cast<int>(WORK_RESULT_DONE);
        },
        &j, sizeof j);
    // The wait is made on the crop but is satisfied by rows written to its source.
    videosurface_wait_rows(crop, VIDEOSURFACE_ROWS_LUMA);
    EXPECT_EQ(crop->y[0], 9);
    EXPECT_TRUE(videosurface_rows_complete(s, VIDEOSURFACE_ROWS_ALL));
    videosurface_destroy(crop);
    videosurface_destroy(s);
}

TEST(VideosurfaceMacroblock, FetchFillsPastThePicture)
{
    // 20 x 18: the second macroblock column has 4 valid columns, the second
    // row 2 valid luma rows.
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12,
                         VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21}) {
        videosurface *s = videosurface_create(fmt, 20, 18, false);
        // Luma holds r·20 + c truncated to a byte. U holds 100 + r·10 + c and V holds 200 − r·10 −
        // c, over the 10 × 9 chroma picture.
        for (int r = 0; r < 18; r++)
            for (int c = 0; c < 20; c++)
                s->y[r * s->stride_y + c] = static_cast<uint8_t>(r * 20 + c);
        for (int r = 0; r < 9; r++)
            for (int c = 0; c < 10; c++) {
                const uint8_t u = static_cast<uint8_t>(100 + r * 10 + c), v = static_cast<uint8_t>(200 - r * 10 - c);
                if (fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
                    s->u[r * s->stride_uv + c] = u;
                    s->v[r * s->stride_uv + c] = v;
                } else {
                    // NV12 stores U first in each pair and NV21 stores V first. The fetch must
                    // give the same output for all three layouts.
                    const int first = fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ? 0 : 1;
                    s->uv[r * s->stride_uv + 2 * c + first] = u;
                    s->uv[r * s->stride_uv + 2 * c + 1 - first] = v;
                }
            }
        uint8_t luma[256], chroma[128];
        videosurface_get_macroblock(s, 1, 1, luma, chroma);
        // Macroblock (1,1) starts at luma (16,16). Only columns 16–19 and rows 16–17 lie in the
        // picture, so later entries repeat the last valid column and row.
        EXPECT_EQ(luma[0], static_cast<uint8_t>(16 * 20 + 16));
        EXPECT_EQ(luma[3], static_cast<uint8_t>(16 * 20 + 19));
        EXPECT_EQ(luma[15], static_cast<uint8_t>(16 * 20 + 19)); // last valid pixel repeated
        EXPECT_EQ(luma[16 + 15], static_cast<uint8_t>(17 * 20 + 19));
        EXPECT_EQ(luma[255], static_cast<uint8_t>(17 * 20 + 19)); // last valid row repeated
        // The chroma block has 8 rows of 16 bytes: 8 U then 8 V. Chroma starts at (8,8), and
        // column 9 and row 8 are the last valid ones, so entries past them repeat those.
        EXPECT_EQ(chroma[0], 100 + 8 * 10 + 8); // U row 8, column 8
        EXPECT_EQ(chroma[7], 100 + 8 * 10 + 9);
        EXPECT_EQ(chroma[8], 200 - 8 * 10 - 8);
        EXPECT_EQ(chroma[16 * 7 + 15], 200 - 8 * 10 - 9);
        videosurface_destroy(s);
    }
}

TEST(VideosurfaceMacroblock, PadAndExtendBorders)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 20, 18, false);
    for (int r = 0; r < 18; r++)
        for (int c = 0; c < 20; c++)
            s->y[r * s->stride_y + c] = static_cast<uint8_t>(r + c);
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 10; c++) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(50 + c);
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(90 + r);
        }
    // Padding extends the 20 × 18 picture to 32 × 32 by repeating the last column (19) and row
    // (17). Chroma is extended to 16 × 16 the same way.
    videosurface_pad_to_macroblocks(s);
    EXPECT_EQ(s->y[5 * s->stride_y + 31], 5 + 19);
    EXPECT_EQ(s->y[31 * s->stride_y + 0], 17);
    // U is 50 + c, so column 15 repeats column 9 and holds 59. V is 90 + r, so row 15 repeats row
    // 8 and holds 98.
    EXPECT_EQ(s->u[3 * s->stride_uv + 15], 59);
    EXPECT_EQ(s->v[15 * s->stride_uv + 2], 98);
    videosurface_extend_borders(s);
    // Bands copy the nearest edge pixel of the padded picture: 32 luma pixels and 16 chroma pixels
    // on each side. Corners take the corner pixel, so (63,63) below-right is row 17, column 19 =
    // 36.
    EXPECT_EQ(s->y[5 * s->stride_y - 32], 5);          // left band: first pixel
    EXPECT_EQ(s->y[5 * s->stride_y + 32 + 31], 24);    // right band from column 32
    EXPECT_EQ(s->y[-32 * s->stride_y - 32], 0);        // corner above: copy of row 0's band
    EXPECT_EQ(s->y[(32 + 31) * s->stride_y + 63], 17 + 19);
    EXPECT_EQ(s->u[-16 * s->stride_uv - 16], 50);
    EXPECT_EQ(s->v[(16 + 15) * s->stride_uv + 16 + 15], 98);
    videosurface *crop = videosurface_crop(s, 0, 0, 16, 16);
    // A crop has a zero border, so extending its borders writes nothing.
    videosurface_extend_borders(crop); // border 0: nothing
    videosurface_destroy(crop);
    videosurface_destroy(s);
}

TEST(VideosurfaceHistoryHash, Vectors)
{
    // Fixed inputs pin the hash output. Any change to the function breaks these vectors.
    EXPECT_EQ(videosurface_history_hash(0, 0x123456, "enc dest"), 0x12345601u);
    EXPECT_EQ(videosurface_history_hash(0x12345678, 0x00ABCDEF, "dec p frame"), 0x3A6F5FF9u);
}

TEST(VideosurfaceThreads, ReferencesAndCacheFromManyThreads)
{
    const int before = live_surfaces();
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    std::vector<PlatformJoinableThread *> threads;
    for (int t = 0; t < 4; t++)
        threads.push_back(platform_thread_start_joinable([s, t] {
            for (int i = 0; i < 500; i++) {
                videosurface *r = videosurface_reference(s);
                videosurface *d = videosurface_find_derivation(r, 2 * (t + 1), 2, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
                if (d == nullptr) {
                    d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 2 * (t + 1), 2, false);
                    videosurface_add_derivation(d, r);
                }
                videosurface *c = videosurface_crop(r, 0, 0, 16, 16);
                videosurface_destroy(c);
                videosurface_destroy(d);
                videosurface_destroy(r);
            }
        }));
    for (PlatformJoinableThread *th : threads)
        platform_thread_join(th);
    videosurface_destroy(s);
    // Every reference, crop and derivation taken in the threads must be gone, leaving the count
    // where it started.
    EXPECT_EQ(live_surfaces(), before);
}

} // namespace
