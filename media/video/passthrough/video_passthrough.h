#pragma once
// Video passthrough: when the picture an H.264 encoder is about to send is
// in effect one received H.264 stream shown unchanged, the received RTP
// packets are forwarded instead of decoding and re-encoding them.
//
// The decoder of each received stream registers a source (a 64-bit id),
// adds its packets and, at the end of each frame, hands the frame over as
// an RTP surface together with traffic statistics (bit rate, macroblocks per
// second and per frame, frame interval, largest payload, receive loss). An
// encoder whose input surface carries the source's id asks to join: an
// entry is made for it, the source's figures are compared with the
// encoder's limits, and while it may join it takes the queued RTP surfaces
// at the right output times instead of encoding.
//
// Ids index a table of 512 buckets by their low 9 bits; a source whose
// bucket is taken is not made. Every call by id holds a reference to the
// source for its duration; a successful join holds one until
// video_passthrough_release_entry.
//
// Threads: the decoder side runs on the decoder's thread, the encoder side
// on the encoders' threads. One lock guards the table, one each source;
// surfaces and packets cross threads only as references.
#include <cstddef>
#include <cstdint>

struct media_clock;
struct media_environment;
struct rtp_packet;
struct video_trace_subscription;
struct videosurface;
struct video_passthrough_entry;

constexpr uint64_t VIDEO_PASSTHROUGH_FIRST_ID = 0xC0FFE000ull;
constexpr int VIDEO_PASSTHROUGH_BUCKETS = 512;
constexpr int VIDEO_PASSTHROUGH_MAX_SURFACES = 64;
constexpr int32_t VP_MAX_REF = 2048;
constexpr uint32_t VIDEO_PASSTHROUGH_ACCEPTED_FEATURES = 30211; // SPR HLLO LAYI USGE PANE RETR PDAT

// Why an encoder cannot join (names in video_passthrough_flag_names).
enum : uint32_t {
    VP_FLAG_DISABLED = 0x1,
    VP_FLAG_CAPS = 0x2,
    VP_FLAG_IFR = 0x4,
    VP_FLAG_PBUILD = 0x8,
    VP_FLAG_TLAYER = 0x10,
    VP_FLAG_H264UC = 0x20,
    VP_FLAG_NO_ID = 0x40,
    VP_FLAG_BITRATE = 0x80,
    VP_FLAG_MBPS = 0x100,
    VP_FLAG_FRAME_SIZE = 0x200,
    VP_FLAG_PACKET_SIZE = 0x400,
    VP_FLAG_CABAC = 0x800,
    VP_FLAG_NEX = 0x1000,
    VP_FLAG_THINT = 0x2000,
    VP_FLAG_TCODE = 0x4000,
    VP_FLAG_NO_LARGE = 0x8000,
    VP_FLAG_NOT_SHARED = 0x10000,
    VP_FLAG_NOT_ONE_PANE = 0x20000,
    VP_FLAG_DECOR = 0x40000,
    VP_FLAG_CQ_SRC = 0x80000,
    VP_FLAG_CQ_PP = 0x100000,
    VP_FLAG_CQ_SALPHA = 0x200000,
    VP_FLAG_TX_LOSS = 0x400000,
    VP_FLAG_RX_LOSS = 0x800000,
    VP_FLAG_RX_FEATURES = 0x1000000,
    VP_FLAG_BBUF = 0x2000000,
    VP_FLAG_FRAME_RATE = 0x4000000,
    VP_FLAG_FRAGMENTED = 0x8000000,
};

// The H.264 parser a source runs over each frame it hands over: it may
// attach macroblock hints to the RTP surface (which has none) and set the
// discontinuity flag. Installed by the H.264 codec; until then a stand-in
// that only notes SSRC changes and timestamp jumps of more than 270000 ticks.
struct video_passthrough_parser_ops {
    void *(*create)(media_environment *environment);
    void (*parse)(void *parser, videosurface *rtp_surface, uint8_t *discontinuity);
    void (*destroy)(void *parser);
};
// NULL restores the stand-in. Sources made afterwards use the new table.
void video_passthrough_set_parser_ops(const video_passthrough_parser_ops *ops);
// The table new sources use (the stand-in's until a codec installs one).
const video_passthrough_parser_ops *video_passthrough_get_parser_ops();

struct video_passthrough_create_params {
    media_environment *environment; // null: the global one
    const char *name;               // at most 32 characters kept
};

struct video_passthrough_stream_record {
    uint32_t cabac;      // the frame used CABAC
    uint32_t fragmented; // the frame came in fragments
};

struct video_passthrough_refresh_result {
    bool refresh_due;
    uint32_t entries;
    uint32_t exact_entries;
    uint32_t smallest_packet_size;
};

struct video_passthrough_encoder_record {
    uint32_t mode;  // 1: the encoder can send CABAC frames
    uint32_t flags; // both low bits: the send path can carry loss repair
};

struct video_passthrough_params {
    uint8_t option_present, option;
    uint8_t parse_present, parse;
    uint8_t accepted_present;
    uint32_t accepted_flags;
    uint8_t debug_present;
    uint32_t debug_flags; // bit 0: print join refusals
};

// --- decoder side ---------------------------------------------------------
uint64_t video_passthrough_create(const video_passthrough_create_params *params);
// True when the packet was kept (only while the source has entries).
bool video_passthrough_add_packet(uint64_t id, rtp_packet *packet, bool frame_start);
// End of a frame: statistics from the decoded surface, then the collected
// packets are handed over to every entry as one RTP surface. value goes to
// the RTP surface's reserved word.
void video_passthrough_update_stats(uint64_t id, videosurface *surface, const video_passthrough_stream_record *stream,
                                    uint32_t value, uint32_t feature_flags);
// The decoder asks for a refresh (a key frame from the sender) at the next
// due check.
void video_passthrough_ask_refresh(uint64_t id);
void video_passthrough_refresh_check(uint64_t id, video_passthrough_refresh_result *result);
void video_passthrough_flush(uint64_t id);
void video_passthrough_set_trace(uint64_t id, const video_trace_subscription *subscription);
// Drops one reference (the creator's or an acquire's); the last frees it.
void video_passthrough_release(uint64_t id);
// One more reference, or false when there is no such source.
bool video_passthrough_acquire(uint64_t id);
bool video_passthrough_get_stats(uint64_t id, uint32_t *bit_rate, uint32_t *macroblocks_per_second,
                                 uint32_t *macroblocks_per_frame);
void video_passthrough_set_params(uint64_t id, const video_passthrough_params *params);

// --- encoder side ---------------------------------------------------------
// Joins (join true) or leaves the source for the encoder identified by its
// clock. Joining returns the encoder's entry, active and holding a source
// reference until video_passthrough_release_entry; the reasons it may not
// join are ORed into *flags. Leaving, or an unknown id, returns NULL.
video_passthrough_entry *video_passthrough_check_join(uint64_t id, media_clock *encoder_clock, bool join,
                                                      uint32_t bit_rate_limit, uint32_t mbps_limit,
                                                      uint32_t frame_size_limit, uint32_t frame_interval_limit,
                                                      uint32_t packet_size_limit,
                                                      const video_passthrough_encoder_record *encoder,
                                                      uint32_t *flags, bool exact_allowed, const char *name);
bool video_passthrough_entry_can_join(const video_passthrough_entry *entry);
bool video_passthrough_entry_exact(const video_passthrough_entry *entry);
// The encoder side asks for a key frame of the source (cleared when an
// intra frame is queued for it), and its second byte (it can take a slower
// refresh).
void video_passthrough_entry_request_key_frame(video_passthrough_entry *entry);
void video_passthrough_entry_set_second(video_passthrough_entry *entry, uint8_t value);
// Takes up to count due RTP surfaces (one reference each) with their output
// times. source_time: the passthrough_timestamp of the encoder's input
// surface; target: its rtp_timestamp. *reset is set when the caller must
// resynchronise (its queue was dropped).
int video_passthrough_get_surfaces(video_passthrough_entry *entry, uint64_t source_time, uint64_t target,
                                   videosurface **surfaces, int count, uint64_t *timestamps, bool *reset);
void video_passthrough_release_entry(video_passthrough_entry *entry);

// The names of the set flags, each ending in a comma ("Disabled,Bitrate,"
// for 0x81); returns the length written.
int video_passthrough_flag_names(uint32_t flags, char *text, size_t size);
