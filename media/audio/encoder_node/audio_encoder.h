#pragma once

// audio_encoder: the send side of one audio stream. Producers push frames
// into its input end; a resampler brings them to the codec's rate and a
// 120 ms FIFO holds them until a whole packet's worth is queued. Each
// process call then cuts packets of the configured duration, encodes them
// with the first entry of the encoder codec list that accepts the
// description (or takes the payload of a shared encoder for mixes marked
// for sharing), and writes them into the RTP packet builder with the
// RFC 6464 audio level, the telepresence activity byte, telephone events
// (RFC 4733) and in-band DTMF tones as configured.
//
// Threads: every function except the input end runs on the owning object's
// worker thread. Producers push into the input end from their own threads;
// the resampler's and the FIFO's locks protect that path.

#include <cstddef>
#include <cstdint>

#include "media/audio/codec/audio_codec.h"

struct audio_input;
struct audio_encoder;
struct media_environment;
struct rtp_packet_builder;

constexpr uint32_t AUDIO_ENCODER_FIFO_MS = 120;
constexpr int AUDIO_ENCODER_MAX_PACKETS_PER_PROCESS = 16;
constexpr int AUDIO_ENCODER_MAX_PAYLOAD_BYTES = 512;
constexpr int AUDIO_ENCODER_CHANNEL_DROP_PACKETS = 250;   // a drop in channels waits this many packets
constexpr int AUDIO_ENCODER_SHARED_HITS_TO_FORWARD = 10;  // shared payloads sent from this many hits on
constexpr int AUDIO_ENCODER_MAX_DTMF_DIGITS = 64;
constexpr uint8_t AUDIO_ENCODER_NO_PAYLOAD_TYPE = 255;

// A node writing into builder (owned by the caller, which must outlive the
// node); name is copied (63 characters). environment NULL: the global one.
// NULL when memory runs out.
audio_encoder *audio_encoder_create(media_environment *environment, rtp_packet_builder *builder, const char *name);
// Disconnects and frees everything the node holds; a producer must have
// disconnected from the input end first. NULL is ignored.
void audio_encoder_destroy(audio_encoder *node);
// The input end producers connect to.
audio_input *audio_encoder_get_input(audio_encoder *node);

// Replaces the codec with one for description (copied; the name must stay
// valid while the node uses it). False, with no codec kept, when no entry
// of the encoder list accepts it: the node then sends nothing and the
// caller reports the refusal.
bool audio_encoder_configure(audio_encoder *node, const audio_codec_description *description);
bool audio_encoder_has_codec(const audio_encoder *node);

// Telephone-event payload type (255: none) and its RTP clock.
void audio_encoder_set_rfc2833(audio_encoder *node, uint8_t payload_type, uint32_t clock_rate);
// One-byte extension id of the audio level, 1..14; 0 switches it off.
void audio_encoder_set_rfc6464_id(audio_encoder *node, uint16_t id);
void audio_encoder_set_tip(audio_encoder *node, bool enabled, bool override_present, uint8_t override_value);
// RTP timestamp of the next packet.
void audio_encoder_set_timestamp(audio_encoder *node, uint32_t timestamp);
uint32_t audio_encoder_get_timestamp(const audio_encoder *node);

// A digit string to send, as tones mixed into the audio (inband) or as
// telephone events with packets_per_digit updates per digit. Only 0-9, *,
// #, A-D and ',' are kept, at most 64 of them.
struct audio_encoder_dtmf {
    const char *digits;
    size_t length;
    int duration_ms;        // tone length (150)
    int gap_ms;             // silence after each tone (50)
    bool inband;
    int packets_per_digit;  // telephone events (4)
    int peak_a, peak_b;     // tone amplitudes (3000)
    int modifier_a, modifier_b; // frequency in thousandths of nominal (1000)
};
void audio_encoder_set_dtmf(audio_encoder *node, const audio_encoder_dtmf *dtmf);
bool audio_encoder_dtmf_active(const audio_encoder *node);

// Receiver loss (1/256 units; above 255 counts as 255), smoothed and handed
// to the codec's control slot.
void audio_encoder_packet_loss_hint(audio_encoder *node, uint32_t loss);
uint8_t audio_encoder_smoothed_loss(const audio_encoder *node);
void audio_encoder_set_throttle(audio_encoder *node, uint16_t level);

// Encodes every whole packet the FIFO holds, at most 16 per call. Returns
// the number of audio packets completed.
int audio_encoder_process(audio_encoder *node);

// The report lines (appended after the owning object's own), always
// terminated when size > 0; the bytes written. reset clears the counters
// and the energy range.
size_t audio_encoder_report(audio_encoder *node, char *buffer, size_t size, bool reset);
