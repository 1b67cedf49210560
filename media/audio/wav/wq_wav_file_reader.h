#pragma once

// WAV reader node: plays a 16-bit PCM WAV file from memory into up to two
// audio outputs at the media clock's pace, one frame (10 ms by default) per
// timer step, looping by default. Files of unusual rates are resampled to
// 16 kHz. Steps run on the media clock's timer thread; each output end has
// its own lock, so consumers may connect and disconnect at any time.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/wav/wav_file_parse.h"

struct audioframe_context;
struct audioframe_resampler;
struct media_environment;
struct media_clock;

constexpr uint32_t WAV_READER_MAX_OUTPUTS = 2;
constexpr uint64_t WAV_READER_IDLE_STEP_US = 5000;

// (user, played ms, ending): after every step.
typedef void (*wav_reader_progress_fn)(void *user, uint32_t played_ms, bool ending);
// (user, ending) -> 0 to stop playing; with this callback steps come every 5 ms.
typedef int (*wav_reader_continue_fn)(void *user, bool ending);

struct wq_wav_file_reader {
    media_environment *environment;
    audioframe_context *context;
    media_clock *clock;
    uint8_t *buf;              // the whole file
    size_t len;
    std::atomic<uint8_t> loop; // 1 at creation; set from the owner's thread
    wav_header header;         // header.convert_rate: output rate, 0 = the file's
    uint32_t position;         // read position in the data, bytes
    uint64_t played_us;
    uint64_t start_us;
    std::atomic<float> gain;   // 1.0 at creation; set from the owner's thread
    audio_output outputs[WAV_READER_MAX_OUTPUTS];
    wav_reader_progress_fn progress;
    void *progress_user;
    wav_reader_continue_fn continue_fn;
    void *continue_user;
    float frame_ms;            // 10.0
    audioframe_resampler *resampler;
    bool stopped;
};

// Loads and parses path and starts playing (a timer due now). NULL when the
// file cannot be read or is not a playable WAV ("Bad WAV reader file: error
// %d\n" in the audio media log).
wq_wav_file_reader *wq_wav_file_reader_create(media_environment *environment, const char *path,
                                              wav_reader_progress_fn progress, void *progress_user,
                                              wav_reader_continue_fn continue_fn, void *continue_user);
// Stops the timer (waiting for a step in progress) and frees the reader.
// Both outputs must be disconnected ("ao->connected_to==0"). NULL is ignored.
void wq_wav_file_reader_destroy(wq_wav_file_reader *reader);
// Output end 0 or 1 ("index<WAV_READER_MAX_OUTPUTS").
audio_output *wq_wav_file_reader_get_output(wq_wav_file_reader *reader, uint32_t index);
void wq_wav_file_reader_set_loop(wq_wav_file_reader *reader, bool loop);
void wq_wav_file_reader_set_gain(wq_wav_file_reader *reader, float gain);
