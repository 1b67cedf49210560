/*
 * Writes debug WAV taps of the playout path. A process-wide prefix is kept under a mutex. Each tap
 * builds a file name from the active prefix and the tap name, wraps the samples in a frame
 * carrying the given rate, and hands it to the WAV writer keyed by the FNV-1a hash of that name.
 */
#include "media/audio/playout/wav_taps.h"

#include <cstdio>
#include <mutex>

#include "media/audio/device_thread/audio_io_record.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/wav/wq_wav_file_writer.h"

namespace {

std::mutex g_prefix_lock;
// Truncated to 127 characters; an empty prefix switches the taps off.
char g_prefix[128] = {};

} // namespace

void webrtc_io_set_wav_prefix(const char *prefix)
{
    std::lock_guard<std::mutex> guard(g_prefix_lock);
    std::snprintf(g_prefix, sizeof(g_prefix), "%s", prefix ? prefix : "");
}

uint32_t webrtc_io_tap_key(const char *text)
{
    uint32_t hash = 0x811C9DC5u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        hash ^= *p;
        hash *= 16777619u;
    }
    return hash;
}

void webrtc_io_wrapper_write_tap(audioframe_context *context, const int16_t *samples, int32_t num_samples,
                                 uint32_t num_channels, uint32_t sample_rate, webrtc_io_wrapper *w, const char *tap)
{
    // The process-wide prefix is copied under the lock, so a concurrent webrtc_io_set_wav_prefix
    // cannot change it mid-read.
    char prefix[128] = {};
    if (w->write_playback_enabled) {
        std::snprintf(prefix, sizeof(prefix), "%s", w->write_playback_prefix);
    } else {
        std::lock_guard<std::mutex> guard(g_prefix_lock);
        std::snprintf(prefix, sizeof(prefix), "%s", g_prefix);
    }
    // Returns before any allocation when taps are off or there is nothing to write.
    if (prefix[0] == '\0' || !samples || num_samples <= 0)
        return;
    char name[256];
    std::snprintf(name, sizeof(name), "%s%s.wav", prefix, tap);
    audioframe *frame = audioframe_create_from_s16(context, samples, num_samples, num_channels);
    if (!frame)
        return;
    frame->metadata.sample_rate = sample_rate;
    // The same name always gives the same key, so repeated taps of one name reach the same writer
    // entry.
    const uintptr_t key = webrtc_io_tap_key(name);
    wq_wav_file_write(reinterpret_cast<const void *>(key), name, frame, true);
    audioframe_destroy(frame);
}
