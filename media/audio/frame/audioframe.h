#pragma once

// audioframe: the unit in which audio moves through the media pipeline. A
// reference-counted block of interleaved samples of one sample type with the
// metadata producers and consumers exchange. A frame is immutable once handed
// on: every operation that changes samples makes a new frame (the one
// exception, audioframe_accumulate, is for frames the caller owns alone).
//
// One allocation holds the header, max_samples samples and a 16-bit trailer
// word (0x1234 while the frame is sound). Frames come from an
// audioframe_context, which counts live frames. References may be taken and
// released on any thread; samples and metadata are written only by the
// thread that created the frame, before it is handed on.
//
// Operations that create a frame return NULL when the block memory is
// exhausted; callers treat NULL as "no frame". Broken invariants (bad
// marker, overwritten trailer, mismatched frames where a match is required)
// are fatal media assertions.

#include <atomic>
#include <cstdint>

#include "media/audio/kernels/audio_sample_type.h"

class MemoryAllocatorProvider;
struct audioframe_context;

// Metadata flag bits.
constexpr uint32_t AUDIOFRAME_METADATA_ENERGY_SET = 0x1;          // energy is valid
constexpr uint32_t AUDIOFRAME_METADATA_DURATION_SET = 0x2;        // duration_ms is valid
constexpr uint32_t AUDIOFRAME_METADATA_SILENT = 0x4;              // sender marked the audio silent
constexpr uint32_t AUDIOFRAME_METADATA_LEVEL_FROM_SENDER = 0x8;   // energy came from the sender's level
constexpr uint32_t AUDIOFRAME_METADATA_SHARED_ENCODE = 0x10;      // shared_encode_key valid; never copied
constexpr uint32_t AUDIOFRAME_METADATA_DECODED = 0x40;            // made by the audio decoder
constexpr uint32_t AUDIOFRAME_METADATA_FROM_NETWORK = 0x80;       // set together with DECODED
constexpr uint32_t AUDIOFRAME_METADATA_NTP_TIME_SET = 0x100;      // ntp_time and lipsync_rtp valid
constexpr uint32_t AUDIOFRAME_METADATA_LIPSYNC_PAIR_SET = 0x200;  // lipsync_pair valid
constexpr uint32_t AUDIOFRAME_METADATA_EXTRA = 0x400;             // carried only

// Bits of audioframe_update_metadata's mask.
constexpr uint32_t AUDIOFRAME_UPDATE_ENERGY = 0x1;
constexpr uint32_t AUDIOFRAME_UPDATE_DURATION = 0x2;

// Values of frame_type.
constexpr int32_t AUDIOFRAME_TYPE_DECODED = 0;     // decoded from a packet (or any ordinary producer)
constexpr int32_t AUDIOFRAME_TYPE_LENGTHENED = 1;  // made longer by time stretching
constexpr int32_t AUDIOFRAME_TYPE_SHORTENED = 2;   // made shorter by time stretching
constexpr int32_t AUDIOFRAME_TYPE_GAP = 3;         // concealment for a timestamp gap
constexpr int32_t AUDIOFRAME_TYPE_NO_PACKET = 4;   // concealment when output was due and no packet came
constexpr int32_t AUDIOFRAME_TYPE_ZERO_FILL = 6;   // zero data a FIFO inserted for an underrun

constexpr uint32_t AUDIOFRAME_MARKER_ALIVE = 0xAABB1234u;
constexpr uint32_t AUDIOFRAME_MARKER_DEAD = 0xDEADFAAAu;
constexpr uint16_t AUDIOFRAME_TRAILER_VALUE = 0x1234;
constexpr float AUDIOFRAME_SILENCE_ENERGY = -44.0f;

struct audioframe_metadata {
    uint32_t rtp_timestamp;   // RTP timestamp of the first sample
    uint32_t sample_rate;     // Hz
    uint32_t rtp_clock_rate;  // clock of rtp_timestamp, Hz
    int32_t frame_type;       // AUDIOFRAME_TYPE_*
    float duration_ms;        // num_samples * 1000 / sample_rate when computed
    float energy;             // 5 * log10(mean square / full scale^2), -44..0
    uint32_t flags;           // AUDIOFRAME_METADATA_*
    uint32_t shared_encode_key;
    uint64_t ntp_time;        // NTP capture time
    uint32_t lipsync_pair[2]; // handed to the RTP builder's lip-sync store
    uint32_t lipsync_rtp;     // RTP timestamp that goes with ntp_time
    uint32_t extra;           // carried and copied only
};

struct audioframe {
    audioframe_context *context;
    uint32_t sample_type;
    void *samples;             // first sample; points into the parent for a subframe
    audioframe *parent;        // frame a subframe shows (one reference held), else NULL
    void *trailer;             // 16-bit trailer word right after max_samples samples
    int32_t num_samples;       // samples per channel in use
    int32_t max_samples;       // capacity per channel (0 for a subframe)
    audioframe_metadata metadata;
    uint32_t marker;           // AUDIOFRAME_MARKER_ALIVE while alive
    std::atomic<int32_t> ref_cnt;
};

// --- contexts -------------------------------------------------------------------

// A context whose frames come from a block allocator named "audio frames"
// on provider (NULL: the media environment's provider), registered with the
// media environment. Never destroyed.
audioframe_context *audioframe_context_create(MemoryAllocatorProvider *provider, const char *name);
// The process's default context "default audioframe context", made once.
audioframe_context *audioframe_context_default();
// Housekeeping of the context's block source.
void audioframe_context_periodic(audioframe_context *context);
// Frames of the context alive now, and the most ever alive at once.
int32_t audioframe_context_live_frames(const audioframe_context *context);
int32_t audioframe_context_max_live_frames(const audioframe_context *context);

// Next value of the process-wide audio source counter (shared_encode_keys).
uint32_t audio_source_id_next();

// --- creation and lifetime -------------------------------------------------------------

// A frame of num_samples samples per channel (contents not initialised),
// count 1, zeroed metadata. NULL context: the default one. An invalid type is
// fatal ("true==audio_sample_type_valid(type)"); exhausted memory gives NULL.
audioframe *audioframe_create(audioframe_context *context, uint32_t sample_type, int32_t num_samples);
// The same with zeroed samples and sample_rate set.
audioframe *audioframe_create_silence(audioframe_context *context, uint32_t sample_type, int32_t num_samples,
                                      uint32_t sample_rate);
// Copies num_samples * channels 16-bit / float values into a frame of the
// type of that channel count (1..4; other counts give the mono type).
audioframe *audioframe_create_from_s16(audioframe_context *context, const int16_t *samples, int32_t num_samples,
                                       uint32_t channels);
audioframe *audioframe_create_from_float(audioframe_context *context, const float *samples, int32_t num_samples,
                                         uint32_t channels);
// AS_S16_STEREO with left = (c + d) >> 1 and right = (c - d) >> 1.
audioframe *audioframe_create_from_centre_diff(audioframe_context *context, const int16_t *centre,
                                               const int16_t *diff, int32_t num_samples);
// One more reference; NULL gives NULL.
audioframe *audioframe_reference(audioframe *frame);
// Drops one reference; the last one frees the frame (and releases a
// subframe's parent). NULL is ignored. A count that was not positive is
// reported ("bad audioframe packet reference count %d") and nothing is freed.
void audioframe_destroy(audioframe *frame);
void audioframe_destroy_and_null(audioframe **frame);
// A new frame of the same context, type and size with metadata and samples.
audioframe *audioframe_duplicate(audioframe *frame);
// Copies the whole metadata; clears AUDIOFRAME_METADATA_SHARED_ENCODE in to.
void audioframe_copy_metadata(const audioframe *from, audioframe *to);
// A header-only frame showing count samples of frame from sample first; it
// holds a reference on frame and gets a proportional duration_ms.
audioframe *audioframe_subframe(audioframe *frame, int32_t first, int32_t count);
// Address of sample index (of all channels).
void *audioframe_sample_pointer(const audioframe *frame, int32_t index);

// --- arithmetic (new frames; inputs unchanged) --------------------------------------------

// a + b (16-bit saturating). One NULL gives a reference to the other. Sizes,
// rates and types must match (fatal otherwise). Energy flag cleared.
audioframe *audioframe_add(audioframe *a, audioframe *b);
// a - b. b NULL: reference to a; a NULL: -b; different lengths: reference
// to a; b of another type is converted to a's first.
audioframe *audioframe_subtract(audioframe *a, audioframe *b);
// frame += mix_frame in place (frame owned by the caller alone); mix_frame is
// converted to frame's type when needed. Either NULL: nothing.
void audioframe_accumulate(audioframe *frame, audioframe *mix_frame);
// a's samples followed by b's. One NULL gives a reference to the other;
// different rates or types give a reference to b.
audioframe *audioframe_join(audioframe *a, audioframe *b);
// The frame in another sample type (metadata copied); the same type gives a
// new reference.
audioframe *audioframe_convert(audioframe *frame, uint32_t sample_type);

// --- metadata -----------------------------------------------------------------------------

// Computes energy (mask 0x1) and duration (0x2) where not marked set. A zero
// rate with duration requested is fatal ("frame->metadata.sample_rate!=0").
void audioframe_update_metadata(audioframe *frame, uint32_t mask);
// When energy is marked set, recomputes it and prints
// "audioframe_verify_energy FAIL %s %f %f\n" when they differ by more than 1.
// True when they agree (or energy is not set).
bool audioframe_verify_energy(audioframe *frame, const char *text);

// --- checks ---------------------------------------------------------------------------------

// Fatal (after printing the frame) unless the frame is sound: live marker,
// num_samples >= 0, ref_cnt != 0, trailer 0x1234. NULL passes.
void audioframe_validate(const audioframe *frame, const char *text);
void audioframe_print(const audioframe *frame);

// --- frame conversions (audioframe_convert.cpp) -----------------------------------------------

// A float frame to the 16-bit type s16_type with a gain ramp g0 -> g1 across
// all values, after folding to that type's channel count.
audioframe *audioframe_convert_and_scale(audioframe *frame, uint32_t s16_type, float g0, float g1);
// The 16-bit type with min(n, channels) channels.
audioframe *audioframe_limit_channels_s16(audioframe *frame, uint32_t n);
// usage 0: a reference; else frame must be AS_FLOAT_LCRA and the result is
// AS_FLOAT of L + C + R (usage 5) or of channel L, C, R or A (usages 1..4).
audioframe *audioframe_lcra_extract(audioframe *frame, int usage);
// usage 0: a reference; else frame must be AS_S16 and the result is
// AS_FLOAT_LCRA with x * 0.3333 in L, C and R (usage 5) or x in L, C, R or A
// (usages 1..4), other channels 0.
audioframe *audioframe_lcra_place(audioframe *frame, int usage);
// g == 1 gives a reference, else a copy with audio_gain applied.
audioframe *audioframe_gain(audioframe *frame, float g);
