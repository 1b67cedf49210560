#pragma once

// The mixer's records, shared by its source files and white-box tests.

#include <cstdint>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/mixer/audio_mixer.h"

struct audio_resync_fifo;
struct audioframe;
struct audioframe_context;
struct audioframe_resampler;
struct media_clock;

constexpr int MIXER_MAX_ENTRIES_WALKED = 10000;
constexpr float MIXER_NO_LEVEL = -1000.0f;
constexpr float MIXER_SILENT_LEVEL = -44.0f;

struct mixer_entry {
    int id;
    mixer_entry *next;
    uint32_t marker;
    audio_output output;
    audio_resync_fifo *fifo;
    char fifo_name[96];
    audioframe_resampler *self_resampler; // own frame to the output rate, for mix-minus
    int position;                 // among connected outputs this run, -1 when not connected
    uint32_t input_rate;
    uint32_t output_rate;
    uint32_t output_type;
    int input_index;
    int output_index;
    uint32_t delivered;
    uint32_t delivered_total;
    uint32_t refused;
    uint32_t non_finite;
    uint16_t became_mixed;
    uint16_t stopped_mixed;
    uint32_t quiet_count;
    uint32_t not_loud_count;
    float level;                  // smoothed
    bool input_connected;
    bool input_muted;
    bool output_muted;
    bool candidate;
    bool mixed;
    bool was_mixed;
    bool muted;                   // long silence or not a candidate
    bool bad_audio;
    bool comfort_noise;
    bool speaker_candidate;
    bool peer_input;
    bool peer_output;
    bool exclude_loudest;
    int input_usage;
    int output_usage;
    uint16_t speaking;
    int inputs_heard;
    audioframe *frame;            // taken from the FIFO this run
};

struct mixer_tracker {
    int id;                       // -1: none
    float level;
    uint64_t switch_us;
    uint64_t refresh_us;
};

struct mixer_candidate_record {
    int overall_id;
    float overall_level;
    int non_peer_id;
    float non_peer_level;
};

struct mixer {
    media_environment *environment;
    audioframe_context *context;
    media_clock *clock;
    uint32_t marker;
    uint32_t max_channels;
    uint32_t duration_ms;
    uint32_t min_switch_time_ms;
    int sensitivity;
    mixer_tracker trackers[2];    // 0 overall, 1 not a peer
    uint32_t keys[MIXER_NUM_INDICES];
    audioframe_resampler *cross[MIXER_NUM_INDICES][MIXER_NUM_INDICES]; // [from][to]
    mixer_loudest_fn loudest_callback;
    void *loudest_user;
    mixer_log_fn log;
    void *log_user;
    char name[64];
    mixer_entry head;             // id -1
    uint32_t runs;
    int speaker_candidates;
    int forced_id;                // rolling-loudest test, -1 none
};

void mixer_entry_check(const mixer_entry *e);
void mixer_mix(mixer *m, mixer_candidate_record *record);
