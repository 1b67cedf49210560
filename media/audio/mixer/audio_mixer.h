#pragma once

// mixer: combines the audio of many participants. Each participant is an
// entry with an input (a resync FIFO fed by its decoder) and an output (to
// an encoder or a device). Every run takes one mix duration from each
// input, measures its level, picks the loudest inputs, mixes them once per
// output format (8 formats: five mono rates and three stereo ones for peer
// links), resamples the mixes across formats and sends every output the mix
// without its own voice. It tracks the loudest speaker with hysteresis and
// marks each format's mix with a shared-encode key so that encoders of one
// format can share their encoding.
//
// Threads: create, destroy, run, the setters and reports run on the owning
// object's worker thread; decoders feed the inputs from their own threads
// through the resync FIFOs' locks.

#include <cstddef>
#include <cstdint>

struct audio_input;
struct audio_output;
struct media_environment;
struct mixer;

constexpr int MIXER_NUM_INDICES = 8;
constexpr uint32_t MIXER_MARKER = 0xC8AB528Au;
constexpr uint32_t MIXER_ENTRY_DELETED = 0xC8ABDEADu;

// Output format index of a rate (stereo: the peer formats).
int mixer_index_of_rate(uint32_t rate, bool stereo);
uint32_t mixer_index_rate(int index);
bool mixer_index_is_stereo(int index);
// A rate taken up to 8000, 16000, 32000 or 48000.
uint32_t mixer_rate_step(uint32_t rate);

// Uses of an input or output at a telepresence position.
enum mixer_usage : int {
    MIXER_USAGE_NORMAL = 0,
    MIXER_USAGE_LEFT = 1,
    MIXER_USAGE_CENTRE = 2,
    MIXER_USAGE_RIGHT = 3,
    MIXER_USAGE_AUX = 4,
    MIXER_USAGE_SINGLE_SCREEN_MAIN = 5,
};
// The usage of a "usage_hint" word ("normal", "tip_left", ...); -1 unknown.
int mixer_usage_of_name(const char *name);

// Called when the loudest speaker changes: the overall loudest id (or -1),
// its level, and the loudest id that is not a peer link (or -1).
typedef void (*mixer_loudest_fn)(void *user, int loudest_id, float level, int loudest_non_peer_id);
typedef void (*mixer_log_fn)(void *user, const char *text);

// A mixer named name (copied, 63 characters); NULL environment: the global one.
mixer *mixer_create(media_environment *environment, const char *name);
// Deletes every entry; decoders and consumers must have disconnected.
void mixer_destroy(mixer *m);

// The input end (producers connect here) and output end of entry id; the
// entry is created when missing. NULL when memory runs out.
audio_input *mixer_get_input(mixer *m, int id);
audio_output *mixer_get_output(mixer *m, int id);
int mixer_entry_count(mixer *m);

void mixer_set_duration(mixer *m, uint32_t ms);
// 1..3; other values are ignored.
void mixer_set_max_channels(mixer *m, uint32_t n);
void mixer_set_min_delay(mixer *m, int id, float delay_ms);
void mixer_set_input_muted(mixer *m, int id, bool muted);
void mixer_set_output_muted(mixer *m, int id, bool muted);
void mixer_set_voice_switching(mixer *m, uint32_t min_switch_time_ms, int sensitivity);
void mixer_set_usage(mixer *m, bool input, int id, int usage);
// For an output only is_peer is kept.
void mixer_set_hints(mixer *m, bool input, int id, bool comfort_noise, bool is_peer,
                     bool exclude_from_loudest_speaker);
void mixer_set_loudest_callback(mixer *m, mixer_loudest_fn callback, void *user);
void mixer_set_log_sink(mixer *m, mixer_log_fn log, void *user);
void mixer_stats_reset(mixer *m);

// Runs one mix; with wait, nothing runs (false) while a mixed entry's FIFO
// holds less than one mix duration.
bool mixer_run_if_ready(mixer *m, bool wait);
void mixer_run(mixer *m);

// The loudest speaker now (-1: none) and the non-peer one.
int mixer_loudest(mixer *m);
int mixer_loudest_non_peer(mixer *m);

// Reports walk the entries one per call: *cursor starts at 0 and is
// advanced; 0 bytes returned when there are no more entries to report.
size_t mixer_report(mixer *m, int *cursor, char *buffer, size_t size);
size_t mixer_input_status(mixer *m, int *cursor, char *buffer, size_t size);
