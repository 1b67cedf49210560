#pragma once

// The loopback grab: captures what the computer itself plays (to share
// system sound) from the monitor of the default output. Its thread polls
// the backend, turns each packet into 16-bit mono (two channels averaged,
// silent packets as zeros), sends the consumer a format notice (mono at the
// output's mix rate) and delivers the audio as 10 ms frames on the record's
// output. The thread ends when the backend fails or when the record is
// freed: freeing sets the stop flag (tested once per poll) and joins the
// thread before the record goes back to its allocator.

#include <atomic>
#include <cstdint>

#include "media/audio/connection/audio_connection.h"
#include "platform/loopback_capture/loopback_capture.h"

struct media_block_allocator;
struct PlatformJoinableThread;

// Longest poll interval: half the backend's buffer, but no longer than this,
// so the frames come at a steady pace and a stop is seen promptly.
constexpr uint32_t AUDIO_GRAB_MAX_POLL_MS = 10;
constexpr uint32_t AUDIO_GRAB_MAX_RATE = 192000;

struct audio_grab_windows {
    media_block_allocator *allocator;
    audio_output output;
    std::atomic<uint32_t> sample_rate; // the mix rate once known
    loopback_capture_ops ops;
    std::atomic<bool> stop;
    std::atomic<bool> finished; // the thread has ended
    PlatformJoinableThread *thread;
    std::atomic<uint32_t> packets;
    std::atomic<uint32_t> frames_delivered;
    uint32_t poll_ms;
    int32_t pending_count; // samples of the frame being filled
    int16_t pending[AUDIO_GRAB_MAX_RATE / 100];
};

// A record reading the PulseAudio monitor of the default sink; NULL when the
// allocator has no memory. A backend that cannot open leaves a record whose
// thread has ended.
audio_grab_windows *audio_grab_windows_create(media_block_allocator *allocator);
// The same over another backend (ops is copied).
audio_grab_windows *audio_grab_windows_create_with(media_block_allocator *allocator, const loopback_capture_ops *ops);
// The output end (NULL for a NULL record).
audio_output *audio_grab_windows_get_output(audio_grab_windows *grab);
// Stops and joins the thread, then returns the record to its allocator. The
// output must be disconnected first.
void audio_grab_windows_free(audio_grab_windows *grab);
