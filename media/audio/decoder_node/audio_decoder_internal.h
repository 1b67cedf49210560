#pragma once

// The decoder node's record, shared by its source files and white-box tests.

#include <atomic>
#include <cstdint>

#include "media/audio/codec/audio_codec.h"
#include "media/audio/connection/audio_connection.h"
#include "media/audio/decoder_node/audio_decoder.h"
#include "media/audio/decoder_node/event_dedup.h"
#include "media/media_common/lipsync/timing.h"

struct audioframe_context;
struct dtmf_detector;
struct dtmf_suppressor;
struct media_clock;
struct rtp_file_writer;
struct rtp_rx;
struct wq_wav_file_writer;

struct audio_decoder_stream {
    audio_codec_description description;
    uint8_t payload_type;            // current, 255 none
    const audio_codec_entry *entry;
    void *codec;
};

struct audio_decoder_pt_slot {
    uint8_t payload_type;            // 255 free
    audio_codec_description description;
};

struct audio_decoder_output {
    connection_list link;            // index and output; the head is the node's
    audio_output output;
};

struct audio_decoder_stats {
    int32_t codec_changes;
    int32_t octets_received;
    int32_t frames_decoded;
    int32_t expected_ts_resets;
    int32_t packets_skipped_late;
    int32_t comfort_noise_packets;
    int32_t comfort_noise_outputs;
    int32_t concealed_requests;
    int32_t concealed_gaps;
    int32_t output_overflow;
    int32_t runs;
    int32_t unknown_payload_types;   // packets whose payload type no slot names
    int32_t configure_refused;       // payload types refused: table full or bad stream index
    int32_t zero_span_concealments;  // concealments that covered no time (stopped)
};

struct audio_decoder {
    media_environment *environment;
    audioframe_context *context;
    media_clock *clock;
    char name[64];
    rtp_rx *receivers[MAX_AUDIO_STREAM_TYPE];
    audio_decoder_stream streams[MAX_AUDIO_STREAM_TYPE];
    audio_decoder_pt_slot table[AUDIO_DECODER_PAYLOAD_TYPES];
    uint32_t sample_rate;
    uint32_t rtp_clock_rate;
    uint32_t samples_per_packet;
    uint32_t frame_clock_rate;       // rtp_clock_rate written into frames
    uint32_t stream_key;
    uint32_t expected_timestamp;
    uint32_t last_span;
    uint32_t concealment_span;
    uint32_t ssrc;
    int comfort_noise_active;
    bool resync_on_comfort_noise;
    uint16_t rfc6464_id;
    bool level_known;
    bool level_silent;
    float level_energy;
    int32_t quiet_packets;
    bool skip_decoding;
    bool activity_byte;
    uint8_t fixup_payload_type;      // 255 none
    uint32_t fixup_configured_rate;
    uint32_t fixup_rate;             // 0 none
    bool dtmf_detect;
    bool dtmf_suppress;
    int dtmf_delay_ms;
    dtmf_detector *detector;
    dtmf_suppressor *suppressor;
    int dtmf_current;
    event_dedup dedup;
    audio_decoder_event_fn event_callback;
    void *event_user;
    audio_decoder_digit_fn digit_callback;
    void *digit_user;
    connection_list outputs;         // head
    audio_decoder_frame_fn frame_callback;
    void *frame_user;
    wq_wav_file_writer *wav;
    rtp_file_writer *rtp_record;
    bool rtp_record_post_decrypt;
    lipsync sync;
    lipsync_timing audio_out;        // the audio output record of the last update
    std::atomic<uint32_t> requests;  // ORed in by the outputs
    audio_decoder_stats stats;
    int32_t shown_payload_type;
};
