#pragma once

// audio_decoder: the receive side of one audio stream. Received RTP packets
// go to one of three receivers (audio, comfort noise, telephone events) that
// put them in order; each run decodes what is ready with the codec the
// payload type names (first accepting entry of the decoder codec list),
// conceals timestamp gaps, drops late packets, follows the sender's RFC 6464
// level (silent runs are not decoded), produces comfort noise on request,
// reports telephone events once each, detects and suppresses in-band DTMF,
// corrects senders whose RTP clock is wrong, and pushes the frames to any
// number of outputs.
//
// Threads: every function runs on the owning object's worker thread; the
// outputs' request callbacks (consumer threads) only OR bits into an atomic
// request word that the next run takes.

#include <cstddef>
#include <cstdint>

#include "media/audio/codec/audio_codec.h"

struct audio_decoder;
struct audio_output;
struct media_environment;
struct rtp_packet;
struct rtp_rx_log_sink;

constexpr int AUDIO_DECODER_PAYLOAD_TYPES = 32;
constexpr uint8_t AUDIO_DECODER_NO_PAYLOAD_TYPE = 255;
constexpr uint32_t AUDIO_DECODER_REQUEST_COMFORT_NOISE = 0x1;
constexpr uint32_t AUDIO_DECODER_REQUEST_CONCEALMENT = 0x2;
constexpr int AUDIO_DECODER_MAX_GAP_CONCEALMENTS = 11;
constexpr int AUDIO_DECODER_SILENT_PACKETS_BEFORE_SKIP = 10; // skipping starts with the packet after these

// A node named name (copied, 63 characters); NULL environment: the global
// one. NULL when memory runs out.
audio_decoder *audio_decoder_create(media_environment *environment, const char *name);
void audio_decoder_destroy(audio_decoder *node);

// The output with this id, created on first request.
audio_output *audio_decoder_get_output(audio_decoder *node, uint16_t id);

// Results of configure.
enum audio_decoder_configure_result {
    AUDIO_DECODER_CONFIGURED = 0,
    AUDIO_DECODER_CLEARED = 1,        // NULL description: the payload type was removed
    AUDIO_DECODER_TABLE_FULL = -1,    // 32 payload types are in use: refused and reported
    AUDIO_DECODER_BAD_STREAM = -2,    // stream type index out of range: refused
};
// Maps payload_type to description (copied; its name must stay valid while
// the node lives), or removes it with NULL.
int audio_decoder_configure(audio_decoder *node, uint8_t payload_type, const audio_codec_description *description);

// Every received datagram as a parsed packet; the node takes its own
// references.
void audio_decoder_packet_rx(audio_decoder *node, rtp_packet *packet);
// One run; request_bits are ORed with what the outputs asked for.
void audio_decoder_run(audio_decoder *node, uint32_t request_bits);

void audio_decoder_set_rfc6464_id(audio_decoder *node, uint16_t id);
void audio_decoder_set_activity_byte(audio_decoder *node, bool present);
void audio_decoder_set_log_sink(audio_decoder *node, const rtp_rx_log_sink *sink);
bool audio_decoder_srtp_add_key(audio_decoder *node, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key,
                                size_t key_length);
bool audio_decoder_srtp_set_roc(audio_decoder *node, uint32_t ssrc, uint32_t roc);
void audio_decoder_srtp_reset(audio_decoder *node);
// Packets of the audio stream given up as lost (sequence number and a mask
// of the ones before it), for loss feedback to the sender.
typedef void (*audio_decoder_loss_fn)(void *user, uint16_t sequence, uint32_t mask);
void audio_decoder_set_loss_callback(audio_decoder *node, audio_decoder_loss_fn callback, void *user);
// Diagnostics events of the three streams go to object/id.
void audio_decoder_set_diagnostics(audio_decoder *node, bool on, uint32_t object, uint32_t id);

// A telephone event heard (reported once per event).
struct audio_decoder_event {
    uint8_t event;
    uint8_t volume;
    bool end;
    uint16_t duration;
    uint32_t timestamp;
};
typedef void (*audio_decoder_event_fn)(void *user, const audio_decoder_event *event);
void audio_decoder_set_event_callback(audio_decoder *node, audio_decoder_event_fn callback, void *user);

// In-band DTMF: detection reports each digit once (codes as telephone
// events), suppression notches the digit out of the audio.
typedef void (*audio_decoder_digit_fn)(void *user, int digit);
void audio_decoder_set_dtmf(audio_decoder *node, bool detect, bool suppress, int delay_ms,
                            audio_decoder_digit_fn callback, void *user);

// The 16-bit mono samples of every decoded packet (the object's WAV blob).
typedef void (*audio_decoder_frame_fn)(void *user, const int16_t *samples, int count, uint32_t sample_rate);
void audio_decoder_set_frame_callback(audio_decoder *node, audio_decoder_frame_fn callback, void *user);

// Recordings: name must be a plain file name, created in the media data
// folder; anything else is refused (false). An empty name stops.
bool audio_decoder_record_wav(audio_decoder *node, const char *name);
bool audio_decoder_record_rtp(audio_decoder *node, const char *name, bool post_decrypt);

// Lip sync: the sender's pair from its report, and the video decoder's link
// record (exactly 48 bytes; any other length is dropped, false).
void audio_decoder_rtcp_lipsync(audio_decoder *node, bool enabled, uint64_t ntp, uint32_t rtp_timestamp);
bool audio_decoder_lipsync_link(audio_decoder *node, const void *data, size_t length);

// Report lines (after the object's "DecoderReport\n"); the bytes written,
// always terminated. Also checks the timestamp fix-up.
size_t audio_decoder_report(audio_decoder *node, char *buffer, size_t size, bool reset);
