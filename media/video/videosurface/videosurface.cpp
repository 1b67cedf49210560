// Surface records: creation with each format's memory layout, references,
// the release path (memory, then record) and statistics.
#include "media/video/videosurface/videosurface.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/memory_allocator/provider_basic.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/latency_trace/latency_trace.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/layout/layout_info.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface_internal.h"
#include "media/video/videosurface/whiteboard_message.h"

namespace {

// Threads that find 1 here wait in videosurface_init until the initialising thread stores 2.
std::atomic<int> g_init_state{0}; // 0 none, 1 running, 2 done
// Guards reference counts, sflags and derivation links of every surface. release_memory and
// free_record take it themselves, so a release list must be processed with it not held.
std::mutex g_surface_lock;
// Keeps lines of concurrent dumps from interleaving.
std::mutex g_dump_lock;
// Pixel blocks and surface records come from separate allocators, both created once in
// videosurface_init.
media_block_allocator *g_pixels = nullptr;
media_block_allocator *g_records = nullptr;
// Live record count and its high-water mark, reported by videosurface_get_stats.
std::atomic<int32_t> g_live{0};
std::atomic<int32_t> g_max_live{0};
// Only bumped by videosurface_count_cached_derivation.
std::atomic<int32_t> g_cached_derivations{0};

constexpr size_t kBlockAlignment = 64; // pixel blocks start on a cache line
// A memory-release wait this long is logged once by free_record.
constexpr int64_t kLongReleaseWaitMs = 500;

// Rounds a non-negative x up to a multiple of 16: 17 gives 32, 16 stays 16.
int a16(int x) { return (x + 15) & ~15; }
bool is_power_of_two(int x) { return x > 0 && (x & (x - 1)) == 0; }

// Luma row step of YUV420: 64-byte multiple with at least 64 bytes of guard
// columns; never a power of two (cache-set aliasing between rows).
int yuv420_stride(int w)
{
    // Rounding w + 127 down to a multiple of 64 leaves at least 64 spare bytes: 352 gives 448; 385
    // gives 512, a power of two, so 576.
    int s = (w + 127) & ~63;
    return is_power_of_two(s) ? s + 64 : s;
}

// Row step of NV12/NV21 and of alpha planes: 128-byte multiples.
int wide_stride(int w)
{
    // 352 gives 512, a power of two, so 640; 1920 gives 2048, so 2176.
    int s = (w + 191) & ~127;
    return is_power_of_two(s) ? s + 128 : s;
}

uint8_t *aligned_block(videosurface *s, size_t bytes)
{
    // The 64 spare bytes let the start round up to a 64-byte boundary inside the block; mem keeps
    // the raw pointer, which is the one freed.
    void *raw = media_block_alloc(g_pixels, bytes + kBlockAlignment);
    s->mem = raw;
    auto p = reinterpret_cast<uintptr_t>(raw);
    p = (p + kBlockAlignment - 1) & ~static_cast<uintptr_t>(kBlockAlignment - 1);
    return reinterpret_cast<uint8_t *>(p);
}

void check_aligned(const void *p, uintptr_t alignment, const char *text)
{
    // alignment must be a power of two for the mask test.
    wq_media_assert((reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0, "%s", text);
}

void count_new_surface()
{
    // fetch_add returns the old count, so now includes this surface.
    const int32_t now = g_live.fetch_add(1) + 1;
    int32_t max = g_max_live.load();
    if (now > max)
        g_max_live.store(now);
}

void allocate_pixels(videosurface *s, bool with_alpha)
{
    const int w = s->width, h = s->height;
    switch (s->fmt) {
    // R rows of stride S hold the luma with 32 rows and 32 columns of border before the picture;
    // the chroma area after it is half as large, U and V sharing rows of stride S with V half a
    // stride after U. For 352x288: S 448, R 352, L 157696, 236672 bytes without alpha.
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420: {
        const int S = yuv420_stride(w);
        const int R = a16(h) + 64;
        const size_t L = static_cast<size_t>(R) * S;
        const size_t yuv_total = L + L / 2 + 128;
        size_t total = yuv_total;
        size_t alpha_offset = 0;
        int stride_alpha = 0;
        if (with_alpha) {
            stride_alpha = wide_stride(w);
            // The alpha plane starts at the next 128-byte offset after the YUV planes and has R
            // rows of wide_stride.
            alpha_offset = (yuv_total + 127) & ~static_cast<size_t>(127);
            total = alpha_offset + static_cast<size_t>(R) * stride_alpha;
        }
        uint8_t *base = aligned_block(s, total);
        s->stride_y = static_cast<int16_t>(S);
        s->stride_uv = static_cast<int16_t>(S);
        s->y = base + 32 * S + 32;
        s->u = base + L + 16 * S + 80;
        s->v = s->u + S / 2;
        s->border = VIDEOSURFACE_BORDER;
        if (with_alpha) {
            s->alpha_present = 1;
            s->alpha = base + alpha_offset;
            s->stride_alpha = static_cast<int16_t>(stride_alpha);
            check_aligned(s->alpha, 16, "(((uintptr_t)s->alpha) & (16-1))==0");
            // Passes the stride through the pointer check to test that it is a multiple of 16.
            check_aligned(reinterpret_cast<void *>(static_cast<uintptr_t>(stride_alpha)), 16, "stride_alpha%16==0");
        }
        check_aligned(base, 64, "(((uintptr_t)mem) & (64-1))==0");
        check_aligned(s->y, 16, "(((uintptr_t)s->y) & (16-1))==0");
        check_aligned(s->u, 8, "(((uintptr_t)s->u) & (8-1))==0");
        check_aligned(s->v, 8, "(((uintptr_t)s->v) & (8-1))==0");
        break;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21: {
        const int S = wide_stride(w);
        const int R = a16(h) + 64;
        // NV12 and NV21 keep both chroma samples in one interleaved plane of stride S after the
        // luma.
        const size_t L = static_cast<size_t>(R) * S;
        uint8_t *base = aligned_block(s, L + L / 2);
        s->stride_y = static_cast<int16_t>(S);
        s->stride_uv = static_cast<int16_t>(S);
        s->y = base + 32 * S + 32;
        s->uv = base + L + 16 * S + 32;
        s->border = VIDEOSURFACE_BORDER;
        check_aligned(s->y, 16, "(((uintptr_t)s->y) & (16-1))==0");
        break;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32: {
        // stride_rgb counts pixels, not bytes; width and height are padded to 16.
        const size_t total = static_cast<size_t>(a16(w)) * a16(h) * 4;
        s->rgb = reinterpret_cast<uint32_t *>(aligned_block(s, total));
        s->stride_rgb = static_cast<int16_t>(a16(w));
        // RGB32 keeps its alpha in the top byte of each pixel.
        s->alpha_present = with_alpha ? 1 : 0;
        break;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
        s->rgb565 = reinterpret_cast<uint16_t *>(aligned_block(s, static_cast<size_t>(a16(w)) * a16(h) * 2));
        s->stride_rgb = static_cast<int16_t>(a16(w));
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
    case VIDEOSURFACE_PIXEL_FORMAT_UYVY: {
        // Two bytes per pixel, rounded up to 64: width 352 gives 704.
        const int stride = (2 * w + 63) & ~63;
        s->yuv422 = aligned_block(s, static_cast<size_t>(stride) * a16(h));
        s->stride_yuv422 = static_cast<int16_t>(stride);
        break;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_RGB24: {
        // Three bytes per pixel rounded up to 64 bytes; unlike the formats above, rows are not
        // padded to 16.
        const int stride = (3 * w + 63) & ~63;
        s->rgb24 = aligned_block(s, static_cast<size_t>(stride) * h);
        s->stride_rgb24 = static_cast<int16_t>(stride);
        break;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE: {
        const int stride = (w + 63) & ~63;
        s->y = aligned_block(s, static_cast<size_t>(stride) * h);
        s->stride_y = static_cast<int16_t>(stride);
        break;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_RAW:
        s->raw = aligned_block(s, static_cast<size_t>(w) * h);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RTP: {
        // RTP surfaces hold a zeroed, marked packet list instead of pixels; release_memory checks
        // the marker and releases the packets.
        auto *list = reinterpret_cast<videosurface_rtp_list *>(aligned_block(s, sizeof(videosurface_rtp_list)));
        memset(list, 0, sizeof *list);
        wq_media_marker_set(&list->marker);
        s->raw = list;
        break;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD:
        // Built in place, so release_memory runs its destructor before freeing the block.
        s->raw = new (aligned_block(s, sizeof(videosurface_whiteboard_list))) videosurface_whiteboard_list();
        break;
    // videosurface_create rejects every other format before calling here, so no memory is taken.
    default:
        break;
    }
}

// First stage of teardown, run from a release list without the lock held: under the lock it marks
// the release started (a second release fails the check) and takes the shared_derived_from link,
// then frees side data and pixel memory unlocked, marks the release finished, and only then drops
// the shared source so its teardown follows this one.
void release_memory(videosurface *s)
{
    wq_debugout("vsurf release mem", s->width, s->height);
    WQ_MEDIA_CHECK(s->marker == VIDEOSURFACE_MARKER_VALUE && s->marker2 == VIDEOSURFACE_MARKER_VALUE);
    WQ_MEDIA_CHECK((s->sflags & SFLAG_OK_MASK) == SFLAG_OK);
    // Waits for producers still filling rows before the memory they write goes.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    videosurface *shared = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_surface_lock);
        WQ_MEDIA_CHECK(s->sflags & SFLAG_INVALID_FOR_USE);
        WQ_MEDIA_CHECK(!(s->sflags & SFLAG_MEMORY_RELEASE_STARTED));
        s->sflags |= SFLAG_MEMORY_RELEASE_STARTED;
        shared = s->shared_derived_from;
        s->shared_derived_from = nullptr;
    }
    mhint_destroy(s->mh);
    s->mh = nullptr;
    layout_info_destroy(s->layout);
    s->layout = nullptr;
    wq_media_control_container_release(s->pane_data);
    s->pane_data = nullptr;
    if (s->latency != nullptr) {
        latency_trace_release(s->latency);
        s->latency = nullptr;
    }
    if (s->mem != nullptr) {
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RTP) {
            auto *list = static_cast<videosurface_rtp_list *>(s->raw);
            wq_media_marker_check(&list->marker, "none");
            wq_media_assert(list->num_packets <= MAX_RTP_SURFACE_PACKETS,
                            "rtp_surf->num_packets<=MAX_RTP_SURFACE_PACKETS");
            for (uint32_t i = 0; i < list->num_packets; i++)
                rtp_packet_release(list->packets[i]);
            list->num_packets = 0;
        } else if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD) {
            static_cast<videosurface_whiteboard_list *>(s->raw)->~videosurface_whiteboard_list();
        }
        media_block_free(g_pixels, s->mem);
    }
    // Every pointer and stride is zeroed so a late reader finds no pixels rather than freed
    // memory.
    s->fmt = VIDEOSURFACE_PIXEL_FORMAT_NONE;
    s->mem = nullptr;
    s->mem_word = 0;
    s->rgb = nullptr;
    s->rgb565 = nullptr;
    s->rgb24 = nullptr;
    s->yuv422 = nullptr;
    s->y = s->u = s->v = s->uv = s->alpha = nullptr;
    s->raw = nullptr;
    s->stride_rgb = s->stride_rgb24 = s->stride_yuv422 = s->stride_y = s->stride_uv = s->stride_alpha = 0;
    {
        std::lock_guard<std::mutex> lock(g_surface_lock);
        // This flag is what free_record waits on when another thread is still releasing.
        s->sflags |= SFLAG_MEMORY_RELEASE_FINISHED;
    }
    wq_debugout("release finished");
    if (shared != nullptr) {
        wq_debugout("shared_derived release");
        videosurface_destroy(shared);
    }
}

// Second stage, scheduled once both counts are zero: waits for this surface's memory release to
// finish, checks no derivation links remain, runs the release callback, poisons markers and flags
// so later use fails their checks, and frees the record.
void free_record(videosurface *s)
{
    wq_debugout("videosurface release m&s");
    if (s->weak_reference_count != 0)
        videosurface_dump(s, "real destroy weak ref failure");
    WQ_MEDIA_CHECK(s->strong_reference_count == 0 && s->weak_reference_count == 0);
    {
        std::unique_lock<std::mutex> lock(g_surface_lock);
        WQ_MEDIA_CHECK(s->sflags & SFLAG_MEMORY_RELEASE_SCHEDULED);
        if (!(s->sflags & SFLAG_MEMORY_RELEASE_FINISHED)) {
            // Another thread is still releasing the memory. Waiting has no
            // fatal limit: a loaded machine can be slow here; a long wait is
            // logged once.
            wq_debugout("vsurf release wait");
            media_clock *clock = media_environment_get_default_clock();
            const uint64_t start = media_clock_get_ms(clock);
            bool logged = false;
            while (!(s->sflags & SFLAG_MEMORY_RELEASE_FINISHED)) {
                lock.unlock();
                const uint64_t waited = media_clock_get_ms(clock) - start;
                // For the first 2 ms the loop only drops and retakes the lock between checks;
                // after that each check sleeps 1 ms.
                if (waited > 2)
                    wq_sleep(1);
                if (!logged && static_cast<int64_t>(waited) >= kLongReleaseWaitMs) {
                    wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_WARNING,
                                 "videosurface free waited %d ms for a memory release", static_cast<int>(waited));
                    logged = true;
                }
                lock.lock();
            }
            wq_debugout("vsurf release wait ok");
        }
        WQ_MEDIA_CHECK(s->weak_reference_count == 0);
        for (int i = 0; i < VIDEOSURFACE_MAX_DERIVEES; i++)
            WQ_MEDIA_CHECK(s->derivees[i] == nullptr);
        WQ_MEDIA_CHECK(s->shared_derived_from == nullptr);
        WQ_MEDIA_CHECK(s->derived_from == nullptr);
    }
    if (s->marker != VIDEOSURFACE_MARKER_VALUE)
        videosurface_dump(s, "destroy marker error");
    WQ_MEDIA_CHECK(s->marker == VIDEOSURFACE_MARKER_VALUE);
    WQ_MEDIA_CHECK(s->marker2 == VIDEOSURFACE_MARKER_VALUE);
    constexpr uint32_t all_done = SFLAG_MEMORY_RELEASE_SCHEDULED | SFLAG_MEMORY_RELEASE_STARTED |
                                  SFLAG_MEMORY_RELEASE_FINISHED | SFLAG_INVALID_FOR_USE;
    WQ_MEDIA_CHECK((s->sflags & all_done) == all_done);
    WQ_MEDIA_CHECK((s->sflags & SFLAG_OK_MASK) == SFLAG_OK);
    if (s->release_callback != nullptr)
        s->release_callback(s->release_callback_context);
    s->marker = s->marker2 = VIDEOSURFACE_MARKER_FREED;
    s->sflags = SFLAG_FREED;
    s->op_count = -1000;
    media_block_free(g_records, s);
    g_live.fetch_sub(1);
    wq_debugout("videosurface release m&s ok");
}

// Idempotent through the scheduled flag. Marking the surface invalid makes videosurface_reference
// refuse it from now on; more than MAX_DESTROY_SIZE entries in one list fails the assertion.
void schedule_release(videosurface_release_list *rl, videosurface *s)
{
    if (s->sflags & SFLAG_MEMORY_RELEASE_SCHEDULED)
        return;
    s->sflags |= SFLAG_MEMORY_RELEASE_SCHEDULED | SFLAG_INVALID_FOR_USE;
    wq_media_assert(rl->num_release < MAX_DESTROY_SIZE, "rl->num_release<MAX_DESTROY_SIZE");
    rl->release[rl->num_release++] = s;
}

void schedule_destroy(videosurface_release_list *rl, videosurface *s)
{
    // A destroyed record always has its memory release scheduled too, and process_release_list
    // runs all releases before any frees.
    schedule_release(rl, s);
    if (s->sflags & SFLAG_DESTROY_SCHEDULED)
        return;
    s->sflags |= SFLAG_DESTROY_SCHEDULED;
    wq_media_assert(rl->num_destroy < MAX_DESTROY_SIZE, "rl->num_destroy<MAX_DESTROY_SIZE");
    rl->destroy[rl->num_destroy++] = s;
}

// Each cached derivation c holds one weak reference on its parent p, and p's derivees slot holds
// one strong reference on c; detaching drops both, which can schedule c's release and p's
// destruction.
void detach_locked(videosurface_release_list *rl, videosurface *p, videosurface *c)
{
    int i = 0;
    while (i < VIDEOSURFACE_MAX_DERIVEES && p->derivees[i] != c)
        i++;
    wq_media_assert(i != VIDEOSURFACE_MAX_DERIVEES, "i!=VIDEOSURFACE_MAX_DERIVEES");
    WQ_MEDIA_CHECK(p->weak_reference_count > 0 && c->strong_reference_count > 0);
    p->derivees[i] = nullptr;
    c->derived_from = nullptr;
    videosurface_drop_strong_locked(rl, c);
    p->weak_reference_count--;
    if (p->strong_reference_count == 0 && p->weak_reference_count == 0)
        schedule_destroy(rl, p);
}

// Tidies the derivation cache around s after one of its references went.
void cleanup_cache_locked(videosurface_release_list *rl, videosurface *s)
{
    // First case: s is reachable only through the cache of a parent nobody uses, so it is detached
    // and the parent is tidied in turn.
    videosurface *p = s->derived_from;
    if (p != nullptr && p->strong_reference_count == 0 && s->strong_reference_count == 1) {
        detach_locked(rl, p, s);
        cleanup_cache_locked(rl, p);
        return;
    }
    if (s->strong_reference_count > 0)
        return;
    // Second case, s has no users: derivations held only by the cache go. With derivees A (count
    // 1) and B (count 2), A is detached and released, B is counted, and as the only one in use it
    // is detached below, keeping its one outside user.
    int in_use = 0;
    videosurface *last_in_use = nullptr;
    for (int i = 0; i < VIDEOSURFACE_MAX_DERIVEES; i++) {
        videosurface *c = s->derivees[i];
        if (c == nullptr)
            continue;
        if (c->strong_reference_count == 1) {
            detach_locked(rl, s, c);
        } else {
            in_use++;
            last_in_use = c;
        }
    }
    // A single derivation still in use lives on by itself; several stay
    // attached until their own last user lets go.
    if (in_use == 1)
        detach_locked(rl, s, last_in_use);
}

} // namespace

void videosurface_init_once() { videosurface_init(nullptr); }

void videosurface_init(MemoryAllocatorProvider *provider)
{
    // Fast path once init is done; the acquire pairs with the release store below so the
    // allocators are visible.
    if (g_init_state.load(std::memory_order_acquire) == 2)
        return;
    int expected = 0;
    // Only the thread that moves 0 to 1 initialises; the rest sleep-poll until the state reaches
    // 2.
    if (g_init_state.compare_exchange_strong(expected, 1)) {
        media_environment_get_global();
        MemoryAllocatorProvider *p = provider;
        // Provider fallback: the caller's, else a new basic provider, else the environment's.
        if (p == nullptr)
            p = MemoryAllocatorProviderBasic::create(16);
        if (p == nullptr)
            p = media_environment_get_allocator_provider();
        g_pixels = media_block_allocator_create(p, "videosurface block allocator", 4);
        g_records = media_block_allocator_create(p, "videosurface structure allocator", 32);
        media_environment_register_block_allocator(nullptr, g_pixels);
        media_environment_register_block_allocator(nullptr, g_records);
        layout_info_init(nullptr);
        g_init_state.store(2, std::memory_order_release);
        return;
    }
    while (g_init_state.load(std::memory_order_acquire) != 2)
        wq_sleep(1);
}

std::mutex &videosurface_lock() { return g_surface_lock; }
media_block_allocator *videosurface_pixel_allocator() { return g_pixels; }
media_block_allocator *videosurface_record_allocator() { return g_records; }

void videosurface_check_live(const videosurface *s)
{
    WQ_MEDIA_CHECK(s != nullptr);
    WQ_MEDIA_CHECK((s->sflags & SFLAG_OK_MASK) == SFLAG_OK);
    WQ_MEDIA_CHECK(s->marker == VIDEOSURFACE_MARKER_VALUE);
}

void videosurface_drop_strong_locked(videosurface_release_list *rl, videosurface *s)
{
    WQ_MEDIA_CHECK(s->strong_reference_count > 0);
    s->strong_reference_count--;
    // Last strong reference gone with weak ones left (a parent kept by cached derivations): only
    // the pixel memory is released and the record stays for the weak holders. With both counts
    // zero the record is freed too.
    if (s->strong_reference_count == 0 && s->weak_reference_count == 0)
        schedule_destroy(rl, s);
    else if (s->strong_reference_count == 0)
        schedule_release(rl, s);
}

void videosurface_process_release_list(videosurface_release_list *rl)
{
    // All memory releases run before any record is freed, so free_record seldom waits on a release
    // from the same list.
    for (int i = 0; i < rl->num_release; i++)
        release_memory(rl->release[i]);
    for (int i = 0; i < rl->num_destroy; i++)
        free_record(rl->destroy[i]);
}

// A record with one strong reference, owned by the caller, no pixel memory and the derivation
// cache enabled.
videosurface *videosurface_new_record(uint32_t fmt, int width, int height)
{
    videosurface_init_once();
    auto *s = static_cast<videosurface *>(media_block_alloc(g_records, sizeof(videosurface)));
    memset(s, 0, sizeof *s);
    s->fmt = fmt;
    s->width = width;
    s->height = height;
    s->marker = s->marker2 = VIDEOSURFACE_MARKER_VALUE;
    s->strong_reference_count = 1;
    s->sflags = SFLAG_OK;
    s->derivation_cache_enabled = 1;
    count_new_surface();
    return s;
}

void videosurface_set_sar_from_size(videosurface *s)
{
    const sar_ratio r = sar_from_size(s->width, s->height);
    s->metadata.sar_num = r.num;
    s->metadata.sar_den = r.den;
    s->metadata.flags |= VIDEOSURFACE_FLAG_SAR_FROM_SIZE;
}

videosurface *videosurface_create(uint32_t fmt, int width, int height, bool with_alpha)
{
    videosurface_init_once();
    wq_debugout("videosurface create", fmt, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    switch (fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
    case VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
    case VIDEOSURFACE_PIXEL_FORMAT_RAW:
    case VIDEOSURFACE_PIXEL_FORMAT_RTP:
    case VIDEOSURFACE_PIXEL_FORMAT_UYVY:
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
    case VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD:
        break;
    default:
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "videosurface_create: format %s cannot be created",
                     videosurface_format_name(fmt));
        return nullptr;
    }
    // Only YUV420 and RGB32 can carry alpha; asking for it on another format fails the check.
    if (with_alpha)
        WQ_MEDIA_CHECK(fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    // RTP and WHITEBOARD surfaces carry no pixels; their size is what the
    // caller says (0 x 0 for a whiteboard batch).
    const bool sized = fmt != VIDEOSURFACE_PIXEL_FORMAT_RTP && fmt != VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD;
    if (sized && !videosurface_validate_dimensions(fmt, width, height)) {
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "videosurface_create: bad size %s %dx%d",
                     videosurface_format_name(fmt), width, height);
        return nullptr;
    }
    videosurface *s = videosurface_new_record(fmt, width, height);
    // Creation time comes from the default clock in 90 kHz ticks.
    s->metadata.creation_time = media_clock_get_90khz(media_environment_get_default_clock());
    videosurface_set_sar_from_size(s);
    allocate_pixels(s, with_alpha);
    videosurface_validate(s);
    return s;
}

videosurface *videosurface_reference(videosurface *s)
{
    // Only a surface that still has a strong reference and has not been scheduled for release can
    // gain one; op_count is bumped before and after the change and the assert catches it going
    // backwards.
    std::lock_guard<std::mutex> lock(g_surface_lock);
    WQ_MEDIA_CHECK(s != nullptr && s->marker == VIDEOSURFACE_MARKER_VALUE);
    WQ_MEDIA_CHECK(s->strong_reference_count > 0);
    WQ_MEDIA_CHECK(!(s->sflags & SFLAG_INVALID_FOR_USE));
    const int32_t before = ++s->op_count;
    s->strong_reference_count++;
    s->op_count++;
    wq_media_assert(s->op_count >= before, "s->op_count>=temp");
    return s;
}

// Drops one strong reference under the lock, tidies the derivation cache, and runs the resulting
// releases and frees after unlocking, since those take g_surface_lock themselves. Null is ignored.
void videosurface_destroy(videosurface *s)
{
    if (s == nullptr)
        return;
    videosurface_release_list rl{};
    {
        std::lock_guard<std::mutex> lock(g_surface_lock);
        videosurface_check_live(s);
        const int32_t before = ++s->op_count;
        videosurface_drop_strong_locked(&rl, s);
        cleanup_cache_locked(&rl, s);
        s->op_count++;
        wq_media_assert(s->op_count >= before, "s->op_count>=temp");
    }
    videosurface_process_release_list(&rl);
}

void videosurface_destroy_and_null(videosurface **s, bool expect_last)
{
    if (s == nullptr || *s == nullptr)
        return;
    if (expect_last)
        WQ_MEDIA_CHECK((*s)->strong_reference_count + (*s)->weak_reference_count == 1);
    videosurface *t = *s;
    *s = nullptr;
    videosurface_destroy(t);
}

void videosurface_set_release_callback(videosurface *s, uintptr_t context, videosurface_release_fn callback)
{
    // One callback per surface; a second fails the assertion. free_record calls it just before the
    // record is freed.
    wq_media_assert(s->release_callback == nullptr, "surf->release_callback==0");
    s->release_callback_context = context;
    s->release_callback = callback;
}

bool videosurface_has_alpha(const videosurface *s) { return s != nullptr && s->alpha_present != 0; }

// Prints without g_surface_lock, so the fields shown may be changing.
void videosurface_dump(const videosurface *s, const char *reason)
{
    std::lock_guard<std::mutex> lock(g_dump_lock);
    wq_printf("videosurface_dump s=%p reason=%s\n", static_cast<const void *>(s), reason);
    if (s == nullptr)
        return;
    wq_printf("s->marker=%x, %x\n", s->marker, s->marker2);
    wq_printf("s->parent=%p\n", static_cast<const void *>(s->derived_from));
}

bool videosurface_is_exclusive(videosurface *s)
{
    std::lock_guard<std::mutex> lock(g_surface_lock);
    // A cached derivation also carries its parent cache's reference, so one outside user shows as
    // 2. The answer can change once the lock is dropped.
    if (s->derived_from == nullptr)
        return s->strong_reference_count == 1;
    return s->strong_reference_count == 2;
}

bool videosurface_abandon_if_exclusive(videosurface *s)
{
    videosurface_release_list rl{};
    bool exclusive;
    {
        std::lock_guard<std::mutex> lock(g_surface_lock);
        exclusive = s->derived_from == nullptr ? s->strong_reference_count == 1 : s->strong_reference_count == 2;
        // An exclusive derivation is cut from its parent's cache, dropping the cache's reference
        // so the caller is left as sole owner; processing the list can then free the parent.
        if (exclusive && s->derived_from != nullptr)
            detach_locked(&rl, s->derived_from, s);
    }
    videosurface_process_release_list(&rl);
    return exclusive;
}

void videosurface_get_stats(videosurface_stats *out)
{
    videosurface_init_once();
    media_block_allocator_stats st{};
    media_block_allocator_get_stats(g_pixels, &st);
    out->num_surfaces = g_live.load();
    out->max_surfaces = g_max_live.load();
    // Allocator figures are narrowed to 32-bit words.
    out->block_words[0] = st.superblocks;
    out->block_words[1] = st.blocks_in_use;
    out->block_words[2] = static_cast<uint32_t>(st.bytes_in_use);
    out->block_words[3] = static_cast<uint32_t>(st.allocations);
    out->cached_derivations = g_cached_derivations.load();
}

void videosurface_count_cached_derivation() { g_cached_derivations.fetch_add(1); }

void videosurface_periodic()
{
    videosurface_init_once();
    wq_debugout("videosurface periodic");
    media_block_allocator_periodic(g_pixels);
    layout_info_periodic();
}

videosurface_rtp_list *videosurface_rtp_packets(videosurface *s)
{
    // Null for a null surface or any format but RTP.
    if (s == nullptr || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_RTP)
        return nullptr;
    return static_cast<videosurface_rtp_list *>(s->raw);
}
