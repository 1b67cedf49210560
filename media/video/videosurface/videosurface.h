#pragma once
// videosurface: the one frame type of the video pipeline. Every picture a
// camera or screen grab produces, that the compose builds, that an encoder
// consumes and a decoder emits, and every received RTP frame forwarded
// without decoding, travels as a reference-counted videosurface.
//
// A surface carries its pixel format, size, plane pointers and row steps, a
// block of per-frame metadata, optional references to macroblock hints
// (mhint), a pane layout (layout_info) and pane data (a media-control
// container), and the links of two sharing mechanisms: derived copies and
// crops that share the pixels of a source surface, and a derivation cache in
// which conversions and scalings of a surface are remembered so that the
// same request for the same frame is served once.
//
// All reference-count and link changes of all surfaces are made under one
// process-wide lock; memory is freed and callbacks run only after it is left.
//
// Threads: every function may be called from any thread. A surface's pixels
// have one writer at a time (its producer); readers of an asynchronous
// surface call videosurface_wait_rows first.
//
// Failures: creation with a size the format cannot hold returns null (and
// logs); misuse of a live surface (bad marker, dropped reference twice,
// crop window outside the picture) is fatal through wq_media_assert.
#include <cstddef>
#include <cstdint>

class MemoryAllocatorProvider;
struct layout_info;
struct latency_trace;
struct mhint;
struct media_clock;
struct rtp_packet;
struct wq_media_control_container;

enum VIDEOSURFACE_PIXEL_FORMAT : uint32_t {
    VIDEOSURFACE_PIXEL_FORMAT_NONE = 0,
    VIDEOSURFACE_PIXEL_FORMAT_YUV420 = 1,
    VIDEOSURFACE_PIXEL_FORMAT_RGB32 = 2,
    VIDEOSURFACE_PIXEL_FORMAT_YUV422 = 3,
    VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 = 4,
    VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU = 5, // cannot be created
    VIDEOSURFACE_PIXEL_FORMAT_RGB24 = 6,
    VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE = 7,
    VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21 = 8,
    VIDEOSURFACE_PIXEL_FORMAT_JPEG = 9, // cannot be created
    VIDEOSURFACE_PIXEL_FORMAT_RAW = 10,
    VIDEOSURFACE_PIXEL_FORMAT_WRAPPED_PIXELBUFFER = 11,
    VIDEOSURFACE_PIXEL_FORMAT_RTP = 12,
    VIDEOSURFACE_PIXEL_FORMAT_UYVY = 13,
    VIDEOSURFACE_PIXEL_FORMAT_RGB565 = 14,
    VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD = 15,
};

constexpr uint32_t VIDEOSURFACE_MARKER_VALUE = 0x9AB12398u;
constexpr uint32_t VIDEOSURFACE_MARKER_FREED = 0xDEADDEADu;
constexpr int VIDEOSURFACE_MAX_DERIVEES = 16;
constexpr int VIDEOSURFACE_MAX_DIMENSION = 4096;   // all formats but RAW and WHITEBOARD
constexpr int64_t VIDEOSURFACE_MAX_RAW_BYTES = 1 << 28; // RAW surfaces: width x height at most this
constexpr int VIDEOSURFACE_BORDER = 32;            // guard band of YUV420/NV12/NV21 made by create
constexpr int MAX_RTP_SURFACE_PACKETS = 256;

// sflags: state byte on top, flag bits below.
constexpr uint32_t SFLAG_OK = 0x5B000000u;
constexpr uint32_t SFLAG_OK_MASK = 0xFF000000u;
constexpr uint32_t SFLAG_FREED = 0xDEAD1234u;
constexpr uint32_t SFLAG_MEMORY_RELEASE_SCHEDULED = 0x01;
constexpr uint32_t SFLAG_MEMORY_RELEASE_STARTED = 0x04;
constexpr uint32_t SFLAG_MEMORY_RELEASE_FINISHED = 0x08;
constexpr uint32_t SFLAG_DESTROY_SCHEDULED = 0x10;
constexpr uint32_t SFLAG_INVALID_FOR_USE = 0x20; // no new reference; the cache skips it

// Metadata flag bits (metadata.flags).
enum : uint32_t {
    VIDEOSURFACE_FLAG_COMPLETE_FRAME = 0x4,
    VIDEOSURFACE_FLAG_INTRA = 0x8,
    VIDEOSURFACE_FLAG_LTR = 0x10,
    VIDEOSURFACE_FLAG_REPAIR = 0x20,
    VIDEOSURFACE_FLAG_SAR_FROM_SIZE = 0x40,
    VIDEOSURFACE_FLAG_RTX_ALLOWED = 0x80,
    VIDEOSURFACE_FLAG_SUPER_P = 0x100,
    VIDEOSURFACE_FLAG_EXACT_RATIO = 0x200,
    VIDEOSURFACE_FLAG_LIPSYNC_LINK_VALID = 0x400,
    VIDEOSURFACE_FLAG_LIPSYNC_PAIR_VALID = 0x800,
    VIDEOSURFACE_FLAG_INBAND_FEC_RECOVERED = 0x4000,
    VIDEOSURFACE_FLAG_B_FRAME = 0x8000,
    VIDEOSURFACE_FLAG_CACHED = 0x10000,
    VIDEOSURFACE_FLAG_DISCARDABLE = 0x20000,
    VIDEOSURFACE_FLAG_PASSTHROUGH_STOP = 0x80000,
    VIDEOSURFACE_SOURCE_CREATION_TIME_SET = 0x100000,
    VIDEOSURFACE_FLAG_RESTAMPED = 0x200000,
};

// Row-plane selectors of the asynchronous-row calls.
enum : int {
    VIDEOSURFACE_ROWS_LUMA = 1,
    VIDEOSURFACE_ROWS_CHROMA = 2,
    VIDEOSURFACE_ROWS_ALPHA = 4,
    VIDEOSURFACE_ROWS_ALL = 7,
};

// Per-frame metadata, copied whole by derived copies and crops.
struct videosurface_metadata {
    uint64_t rtp_timestamp;     // 90 kHz, extended past 32 bits
    uint64_t creation_time;     // 90 kHz media-clock time
    uint64_t ntp_time;          // 32.32, stamped by the compose
    uint64_t lipsync_link_time; // with VIDEOSURFACE_FLAG_LIPSYNC_LINK_VALID
    uint64_t lipsync_pair;      // with VIDEOSURFACE_FLAG_LIPSYNC_PAIR_VALID
    uint32_t lipsync_link_value;
    uint32_t ssrc;
    uint32_t flags;
    uint32_t coded_size;
    uint32_t history_hash;
    uint16_t source_width, source_height; // at the sender before scaling; 0 = not set
    uint32_t source_bitrate;
    uint32_t source_word;
    uint32_t source_sar_num, source_sar_den;
    uint32_t word_before_frame_period;
    uint32_t frame_period; // 90 kHz ticks
    uint32_t max_macroblocks_per_second;
    uint32_t max_static_macroblocks_per_second;
    uint32_t max_framesize_in_macroblocks;
    uint8_t resolution_byte;
    uint8_t byte_after_resolution;
    int16_t compose_shorts[6];
    uint8_t pad0[2];
    uint32_t sar_num, sar_den;
    uint32_t optional_value;
    uint8_t optional_value_present;
    uint8_t pad1;
    int16_t display_hint_width, display_hint_height;
    uint8_t pane_bytes[2];
    int16_t pane_shorts[10];
    uint32_t pane_frame_number;
    uint64_t compose_time;
    int16_t compose_short;
    uint8_t tail[6];
};

// The packet list of an RTP surface.
struct videosurface_rtp_list {
    uint32_t num_packets;
    rtp_packet *packets[MAX_RTP_SURFACE_PACKETS]; // one reference each
    uint32_t marker;                              // own address XOR 0xDEADBEEF
};

typedef void (*videosurface_release_fn)(uintptr_t context);

struct videosurface {
    uint32_t fmt; // VIDEOSURFACE_PIXEL_FORMAT; NONE once the memory is released
    int32_t width;
    int32_t height;
    uint32_t marker;
    uint32_t *rgb;      // RGB32, one word a pixel
    uint16_t *rgb565;   // RGB565
    int16_t stride_rgb; // of rgb or rgb565, in pixels
    uint8_t *rgb24;
    int16_t stride_rgb24; // bytes
    uint8_t *yuv422;      // packed YUV422 or UYVY
    int16_t stride_yuv422;
    uint8_t *y; // YUV420, NV12, NV21, GREYSCALE
    uint8_t *u; // YUV420
    uint8_t *v; // YUV420
    int16_t stride_y;
    int16_t stride_uv;
    uint8_t alpha_present;
    uint8_t *alpha; // YUV420 with alpha
    int16_t stride_alpha;
    uint8_t *uv;  // NV12: U,V pairs; NV21: V,U pairs
    void *raw;    // RAW bytes, or the WHITEBOARD item list
    int16_t border;
    void *mem;    // the block this surface owns; null for derived copies
    int32_t mem_word;
    uint64_t passthrough_id;
    uint64_t passthrough_timestamp;
    uint8_t passthrough_valid;
    uint32_t passthrough_block;
    uint32_t reserved_word;
    mhint *mh;
    latency_trace *latency;
    layout_info *layout;
    wq_media_control_container *pane_data;
    int32_t strong_reference_count;
    int32_t weak_reference_count;
    uint32_t sflags;
    int32_t op_count;
    uint32_t marker2;
    uint8_t asynchronous;
    uint8_t derivation_cache_enabled;
    uint32_t untouched_words[2];
    int32_t rows_written_luma;
    int32_t rows_written_chroma;
    int32_t rows_written_alpha;
    uint8_t untouched_bytes[8];
    videosurface_metadata metadata;
    uintptr_t release_callback_context;
    videosurface_release_fn release_callback;
    videosurface *shared_derived_from;
    videosurface *derived_from;
    videosurface *derivees[VIDEOSURFACE_MAX_DERIVEES];
};

struct videosurface_stats {
    int32_t num_surfaces;     // live now
    int32_t max_surfaces;     // highest seen
    uint32_t block_words[4];  // pixel allocator: superblocks, blocks in use, bytes in use (low), allocations (low)
    int32_t cached_derivations; // registered since start
};

// --- formats --------------------------------------------------------------
const char *videosurface_format_name(uint32_t fmt); // "unknown" for others
int videosurface_format_alignment(uint32_t fmt);    // 1 or 2
// The dimension rule of validation: WHITEBOARD always; otherwise both sizes
// positive; RAW then at most VIDEOSURFACE_MAX_RAW_BYTES; every other format
// at most 4096 and multiples of its alignment.
bool videosurface_validate_dimensions(uint32_t fmt, int width, int height);

// --- creation and references ----------------------------------------------
// A new surface (strong count 1) of the format's memory layout, or null when
// the size fails videosurface_validate_dimensions or the format cannot be
// created (NV12_GPU, JPEG, NONE, WRAPPED_PIXELBUFFER). Alpha is allowed for
// YUV420 and RGB32 only (fatal otherwise).
videosurface *videosurface_create(uint32_t fmt, int width, int height, bool with_alpha);
videosurface *videosurface_reference(videosurface *s);
// Drops one strong reference; the last one releases memory and record.
void videosurface_destroy(videosurface *s);
// Destroys *s when not null and clears it; expect_last asserts strong + weak
// count is 1 first.
void videosurface_destroy_and_null(videosurface **s, bool expect_last);
// Called with context right before the record is freed; one per surface.
void videosurface_set_release_callback(videosurface *s, uintptr_t context, videosurface_release_fn callback);
void videosurface_validate(const videosurface *s);
bool videosurface_has_alpha(const videosurface *s);
void videosurface_dump(const videosurface *s, const char *reason);
// Exactly one user reference (the cache's reference not counted).
bool videosurface_is_exclusive(videosurface *s);
// videosurface_is_exclusive, and when true the surface is also taken out of
// the derivation cache in the same step, so the cache can no longer hand it
// out (a producer abandoning unfinished pixels nobody wants). The caller's
// reference stays.
bool videosurface_abandon_if_exclusive(videosurface *s);
void videosurface_get_stats(videosurface_stats *out);
// Explicit once-only initialisation (provider null: a new basic provider of
// 16-byte alignment). Every entry point initialises on first use.
void videosurface_init(MemoryAllocatorProvider *provider);
void videosurface_periodic();
// The RTP packet list of an RTP surface (null for any other format).
videosurface_rtp_list *videosurface_rtp_packets(videosurface *s);

// --- sharing and caching --------------------------------------------------
videosurface *videosurface_derived_copy(videosurface *s);
// A derived copy whose planes start at the window (fatal for a bad window);
// the whole picture gives videosurface_reference(s).
videosurface *videosurface_crop(videosurface *s, int x, int y, int w, int h);
// The window fitted to the picture at even bounds; null when nothing is left.
videosurface *videosurface_crop_clipped(videosurface *s, int x, int y, int w, int h);
videosurface *videosurface_get_pane(videosurface *s, uint32_t uid, uint32_t *pane_flags);
void videosurface_add_derivation(videosurface *derived, videosurface *source);
videosurface *videosurface_find_derivation(videosurface *s, int width, int height, uint32_t fmt);
void videosurface_disable_derivation_cache(videosurface *s);

// --- metadata -------------------------------------------------------------
void videosurface_copy_metadata(const videosurface *src, videosurface *dst);
void videosurface_copy_pane_data(const videosurface *src, videosurface *dst);
void videosurface_init_source_info(videosurface *s);
void videosurface_set_creation_time_now(videosurface *s, media_clock *clock);
void videosurface_set_source_creation_time(videosurface *s, uint64_t time);
void videosurface_set_passthrough_source(videosurface *s, uint64_t id, uint64_t timestamp, bool valid,
                                         uint32_t block_flags);
// The id (0 = none); timestamp, valid and block_flags may be null. When no id
// is found, *block_flags is ORed with the flags collected, or 64 when none.
uint64_t videosurface_get_passthrough_source(videosurface *s, uint64_t *timestamp, bool *valid,
                                             uint32_t *block_flags);
void videosurface_copy_passthrough_source(videosurface *src, videosurface *dst, bool keep_valid);

// --- asynchronous surfaces ------------------------------------------------
void videosurface_make_asynchronous(videosurface *s);
void videosurface_rows_written(videosurface *s, int planes);
void videosurface_wait_rows(const videosurface *s, int planes);
bool videosurface_rows_complete(const videosurface *s, int planes);
void videosurface_assert_no_rows_written(const videosurface *s);

// --- helpers of the H.264 encoder ------------------------------------------
// 16x16 luma into luma[256]; chroma[128] as eight rows of 8 U then 8 V bytes.
void videosurface_get_macroblock(const videosurface *s, int mb_x, int mb_y, uint8_t *luma, uint8_t *chroma);
void videosurface_get_macroblock_luma(const videosurface *s, int mb_x, int mb_y, uint8_t *luma);
void videosurface_get_macroblock_chroma(const videosurface *s, int mb_x, int mb_y, uint8_t *chroma);
void videosurface_pad_to_macroblocks(videosurface *s);
void videosurface_extend_borders(videosurface *s);
void videosurface_extend_borders_rows(videosurface *s, int first_row, int row_count);
uint32_t videosurface_history_hash(uint32_t previous, uint32_t timestamp, const char *label);

// --- sample aspect ratio ---------------------------------------------------
struct sar_ratio {
    uint32_t num;
    uint32_t den;
};
sar_ratio sar_from_size(int width, int height);
sar_ratio sar_reduce(uint32_t a, uint32_t b);
sar_ratio sar_product(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int sar_to_aspect_ratio_idc(uint32_t num, uint32_t den);
sar_ratio sar_from_aspect_ratio_idc(int idc);

// No-op trace hooks kept for callers.
inline void videosurface_trace(const videosurface *, const char *, uint32_t) {}
inline void videosurface_trace2(const videosurface *, const videosurface *, const char *) {}
