// The audio I/O wrapper's four micrologs, made once per process and shown in
// the media debug module slots.

#include <atomic>

#include "media/audio/device_thread/device_thread.h"
#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/debug_output/microlog.h"

namespace {

// Indexed by webrtc_io_log; each slot stays null until the one-time initialisation stores it, and
// readers load it without a lock.
std::atomic<microlog *> g_logs[4];
std::once_flag g_once;

} // namespace

// Concurrent first calls wait on call_once for a single creation, so the four logs and their debug
// module slots are set exactly once per process; of the four, the audio log alone is not switched
// to printing.
void webrtc_io_logs_initialise()
{
    std::call_once(g_once, [] {
        microlog *speaker = microlog_create("webrtc_spk", nullptr);
        microlog *mic = microlog_create("webrtc_mic", nullptr);
        microlog *internal = microlog_create("webrtc_internal", nullptr);
        microlog *audio = microlog_create("webrtc audio", nullptr);
        microlog_set_print(speaker, true);
        microlog_set_print(mic, true);
        microlog_set_print(internal, true);
        media_debug_module_set_microlog(MEDIA_DEBUG_MODULE_SPEAKER, speaker);
        media_debug_module_set_microlog(MEDIA_DEBUG_MODULE_MICROPHONE, mic);
        media_debug_module_set_microlog(MEDIA_DEBUG_MODULE_AUDIO_IO, audio);
        media_debug_module_set_microlog(MEDIA_DEBUG_MODULE_WEBRTC, internal);
        microlog_printf(audio, "Audio IO microlog start\n");
        microlog_printf(mic, "Mic microlog start\n");
        microlog_printf(speaker, "Speaker microlog start\n");
        microlog_printf(internal, "WebRTC internal\n");
        // The pointers are stored only after each log is created, registered and given its start
        // line.
        g_logs[WEBRTC_IO_LOG_SPEAKER] = speaker;
        g_logs[WEBRTC_IO_LOG_MICROPHONE] = mic;
        g_logs[WEBRTC_IO_LOG_AUDIO] = audio;
        g_logs[WEBRTC_IO_LOG_INTERNAL] = internal;
    });
}

microlog *webrtc_io_log_get(webrtc_io_log which)
{
    // Initialising here means a caller needs no earlier setup call; after the first time call_once
    // returns at once.
    webrtc_io_logs_initialise();
    return g_logs[which].load();
}
