#pragma once

// Audio codec entries: the one shape in which every audio codec (Opus,
// Speex, the speech codecs, comfort noise, telephone events) is offered to
// the encoder and decoder nodes. A node holds a codec description and probes
// an ordered list of entries; the first entry whose create accepts the
// description serves the stream.
//
// Threads: the lists and tables are constant; an instance belongs to one node
// and is used by one thread at a time.

#include <cstddef>
#include <cstdint>

struct audioframe;
struct audioframe_context;

// Values of audio_codec_description::stream_type_index.
constexpr uint16_t AUDIO_STREAM_TYPE_AUDIO = 0;
constexpr uint16_t AUDIO_STREAM_TYPE_COMFORT_NOISE = 1;
constexpr uint16_t AUDIO_STREAM_TYPE_TELEPHONE_EVENT = 2;
constexpr uint16_t MAX_AUDIO_STREAM_TYPE = 3;

// What the media framework says about a stream's codec (its table of codec
// names with the configure message's overrides applied).
struct audio_codec_description {
    const char *name;               // codec name, e.g. "opus", "g722"
    uint32_t sample_rate;           // Hz of the PCM the codec consumes or produces
    uint32_t rtp_clock_rate;        // Hz of the RTP timestamps
    uint32_t bit_rate;              // bits per second
    uint16_t frame_size_ms;         // 10, 20 or 30
    uint16_t frames_per_rtp_packet;
    uint16_t carried;               // passed through unchanged (1; 4 for G.711, G.722, G.728, G.729A)
    uint16_t stream_type_index;     // AUDIO_STREAM_TYPE_*, below MAX_AUDIO_STREAM_TYPE
    uint32_t max_channels;          // decoders never produce more channels than this
};

// Decoder statistics a control record may ask for.
struct audio_codec_stats {
    int32_t valid;              // 1 when the codec filled the record
    int32_t frames_ok;
    int32_t frames_failed;
    int32_t frames_bad_length;
    int32_t swap_corrections;   // byte-order corrections made
};

// Hints from a node to its codec; zero it before use and set the *_present
// flag of each value given.
struct audio_codec_control {
    uint8_t packet_loss_present;
    uint8_t name_present;
    uint8_t throttle_present;
    uint16_t packet_loss;        // loss fraction in 1/256 units, 0..255
    uint16_t throttle;           // CPU throttle level of the encoder (0 = none)
    const char *name;            // the owning node's debug name
    int32_t stats_request;       // nonzero: fill *stats
    audio_codec_stats *stats;
    int32_t context_present;
    audioframe_context *context; // context of the frames the codec creates
};

// The slots of an entry. PCM is 16-bit mono in native byte order; sizes are
// in bytes. process returns 0 on success and -1 on failure; on failure
// *output_bytes is 0 and nothing the caller passed is kept.
typedef void *(*audio_codec_create_fn)(const audio_codec_description *description);
typedef void (*audio_codec_destroy_fn)(void *instance);
typedef int (*audio_codec_process_fn)(void *instance, const void *input, uint32_t input_bytes, uint32_t *input_used,
                                      void *output, uint32_t output_size, uint32_t *output_bytes);
typedef void (*audio_codec_control_fn)(void *instance, audio_codec_control *control);
typedef audioframe *(*audio_codec_decode_frame_fn)(void *instance, const void *payload, uint32_t payload_bytes,
                                                   uint32_t *input_used);
typedef int (*audio_codec_encode_frame_fn)(void *instance, audioframe *frame, void *output, uint32_t output_size,
                                           uint32_t *output_bytes);

// One codec wrapper. A node that finds decode_frame (decoders) or
// encode_frame (encoders) filled uses it instead of process. An entry
// without create is an empty slot of a list.
struct audio_codec_entry {
    audio_codec_create_fn create;             // NULL when the entry does not serve the description
    audio_codec_destroy_fn destroy;
    audio_codec_process_fn process;           // encode or decode
    audio_codec_control_fn control;           // or NULL
    audio_codec_decode_frame_fn decode_frame; // decoders only, or NULL
    audio_codec_encode_frame_fn encode_frame; // encoders only, or NULL
    const char *names;                        // accepted names separated by blanks
};

// An ordered list of entries.
struct audio_codec_list {
    const audio_codec_entry *const *entries;
    size_t count;
};

// Probes the list in order; the first entry whose create accepts the
// description gives the instance, and *entry that entry. NULL (and *entry
// NULL) when none does: "could not find codec".
void *audio_codec_list_create(const audio_codec_list *list, const audio_codec_description *description,
                              const audio_codec_entry **entry);

// "%s " of every filled entry's names in order into buffer (always
// terminated when size > 0); returns the bytes written, without the
// terminator. Used for the "AudioEncoders " and "AudioDecoders " lines.
size_t audio_codec_list_names(const audio_codec_list *list, char *buffer, size_t size);

// Ranking of offered codecs: the score of the first row whose name matches
// exactly and whose bit rate is 0 (any) or bit_rate, plus 5 when count is
// below 2 or the row's class is 2; 0 when no row matches.
float audio_codec_quality_score(const char *name, uint32_t bit_rate, int count);

// True when candidate beats current by more than 1.5 (only then is a codec
// switched).
bool audio_codec_score_is_better(float current, float candidate);

// Loss fraction (1/256 units) as the percentage the codecs take: 100 above
// 257, else rounded.
int audio_codec_loss_percent(uint16_t packet_loss);
