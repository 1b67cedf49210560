#pragma once

// Debug taps of the playout path: each tap appends the samples it is given
// to "<prefix><tap>.wav" in the media data folder through the WAV writer
// registry. The prefix is the wrapper's write-playback prefix while that is
// enabled, else the process-wide prefix of the audio debug command; without
// either nothing is written. The registry takes plain file names only, so a
// prefix with a path in it writes nothing.

#include <cstdint>

struct audioframe_context;
struct webrtc_io_wrapper;

// The process-wide prefix ("" switches the taps off). Any thread.
void webrtc_io_set_wav_prefix(const char *prefix);

void webrtc_io_wrapper_write_tap(audioframe_context *context, const int16_t *samples, int32_t num_samples,
                                 uint32_t num_channels, uint32_t sample_rate, webrtc_io_wrapper *wrapper,
                                 const char *tap);

// 32-bit FNV-1a of text: the registry's key for a tap file.
uint32_t webrtc_io_tap_key(const char *text);
