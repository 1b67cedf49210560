// Re-initialisation of the microphone chain's processing objects.

#include <algorithm>

#include "media/audio/audio_bands/band_splitter.h"
#include "media/audio/audio_bands/band_synthesiser.h"
#include "media/audio/device_thread/device_thread.h"
#include "media/audio/mic_chain/processing.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/debug_output/microlog.h"

namespace {

microlog *Log() { return webrtc_io_log_get(WEBRTC_IO_LOG_AUDIO); }

// Nulls every pointer it frees, so a rebuild that fails partway leaves the later objects null; the
// speaker resampler is left alone.
void DestroyObjects(webrtc_io_processing *p)
{
    audio_band_splitter_destroy(p->mic_splitter);
    audio_band_splitter_destroy(p->speaker_splitter);
    audio_band_synthesiser_destroy(p->mic_synthesiser);
    p->mic_splitter = p->speaker_splitter = nullptr;
    p->mic_synthesiser = nullptr;
    if (p->aec)
        WebRtcAec_Free(p->aec);
    if (p->ns)
        WebRtcNs_Free(p->ns);
    if (p->agc)
        WebRtcAgc_Free(p->agc);
    p->aec = nullptr;
    p->ns = nullptr;
    p->agc = nullptr;
}

// An absent key leaves the field unchanged; any nonzero value is stored as 1.
void ReadBool(const char *key, uint8_t *field)
{
    unsigned char value = 0;
    if (configfile_get_bool(key, &value))
        *field = value ? 1 : 0;
}

void ReadAecKeys(webrtc_io_wrapper *w)
{
    // aec_strong is a bool, so it goes through a byte that ReadBool can write.
    uint8_t strong = w->aec_strong ? 1 : 0;
    ReadBool("aec_strong", &strong);
    w->aec_strong = strong != 0;
    ReadBool("aec_skewmode", &w->aec_skewmode);
    ReadBool("aec_metricsmode", &w->aec_metricsmode);
}

} // namespace

// Takes one snapshot of the reason flags, and only a rebuild that reaches the end clears them;
// objects created before a failing step stay in place.
void webrtc_io_wrapper_init_audio_processing(webrtc_io_wrapper *w)
{
    const uint8_t flags = w->reinit_flags.load();
    // With no reason set, the existing objects are kept untouched.
    if (flags == 0)
        return;
    webrtc_io_processing *p = webrtc_io_processing_get(w);
    microlog_printf(Log(), "Re-init audio processing (flags %x)\n", flags);
    // Everything goes first, so after a failure below the remaining pointers are null and the
    // microphone chain's null checks skip those stages.
    DestroyObjects(p);

    // A wave device forces 32000; otherwise cpu_tradeoff -1 gives 16000, 1 gives 48000, and any
    // other value gives 32000.
    if (w->wave_device)
        w->processing_sample_rate = 32000;
    else
        w->processing_sample_rate = w->cpu_tradeoff == -1 ? 16000 : w->cpu_tradeoff == 1 ? 48000 : 32000;
    const uint32_t rate = static_cast<uint32_t>(w->processing_sample_rate);
    // The frame counters restart with the new canceller.
    w->aec_far_frames = 0;
    w->aec_near_frames = 0;

    p->mic_splitter = audio_band_splitter_create(w->environment, "audio_io mic band splitter", rate);
    p->speaker_splitter = audio_band_splitter_create(w->environment, "audio_io spk band splitter", rate);
    p->mic_synthesiser = audio_band_synthesiser_create(w->environment, "audio_io mic band synthesiser");

    p->aec = WebRtcAec_Create();
    if (!p->aec) {
        microlog_printf(Log(), "WebRtcAec_Create failed\n");
        return;
    }
    p->ns = WebRtcNs_Create();
    if (!p->ns) {
        microlog_printf(Log(), "WebRtcNs_Create failed\n");
        return;
    }
    p->agc = WebRtcAgc_Create();
    if (!p->agc) {
        microlog_printf(Log(), "WebRtcAgc_Create failed\n");
        return;
    }

    int err = WebRtcNs_Init(p->ns, rate);
    if (err != 0) {
        microlog_printf(Log(), "WebRtcNs_Init failed (SR=%d err=%d)\n", static_cast<int>(rate), err);
        return;
    }
    int policy = w->ns_policy;
    configfile_get_int("ns_policy", &policy);
    // Clamped to 0..2, so a configured 5 becomes 2 and -1 becomes 0.
    w->ns_policy = std::min(2, std::max(0, policy));
    err = WebRtcNs_set_policy(p->ns, w->ns_policy);
    if (err != 0) {
        microlog_printf(Log(), "WebRtcNs_set_policy failed (err=%d)\n", err);
        return;
    }

    err = WebRtcAgc_Init(p->agc, static_cast<int32_t>(w->mic_volume_min), static_cast<int32_t>(w->mic_volume_max),
                         kAgcModeAdaptiveAnalog, rate);
    if (err != 0) {
        microlog_printf(Log(), "WebRtcAgc_Init (SR=%d err=%d)\n", static_cast<int>(rate), err);
        return;
    }
    int target = w->agc_target_level;
    configfile_get_int("agc_targetlevel", &target);
    // Values below 1 become 0 and values above 100 become 100; for example -3 gives 0, 150 gives
    // 100 and 3 stays 3.
    w->agc_target_level = target < 1 ? 0 : std::min(target, 100);
    WebRtcAgcConfig agc_config;
    agc_config.targetLevelDbfs = static_cast<int16_t>(w->agc_target_level);
    // Compression gain and limiter are fixed rather than read from the configuration.
    agc_config.compressionGaindB = 9;
    agc_config.limiterEnable = 1;
    err = WebRtcAgc_set_config(p->agc, agc_config);
    if (err != 0) {
        microlog_printf(Log(), "WebRtcAgc_set_config failed (err %d)\n", err);
        return;
    }

    // These keys are refreshed whether or not the canceller is enabled.
    ReadAecKeys(w);
    int value = w->aec_delay;
    if (configfile_get_int("aec_delay", &value))
        w->aec_delay = value;
    value = w->pan;
    if (configfile_get_int("pan", &value))
        w->pan = value;

    // With the canceller off, p->aec exists but is never initialised, and its users test
    // aec_enabled first.
    if (w->aec_enabled) {
        // aec_device_rate was just stored by the microphone callback, so the canceller sees the
        // device's current capture rate.
        err = WebRtcAec_Init(p->aec, static_cast<int32_t>(rate), static_cast<int32_t>(w->aec_device_rate));
        microlog_printf(Log(), "WebRtcAec_Init (SR=%d,%d err=%d)\n", static_cast<int>(rate),
                        static_cast<int>(w->aec_device_rate), err);
        if (err != 0)
            return;
        ReadAecKeys(w);
        ReadBool("aec_delay_correction", &w->aec_delay_correction);
        WebRtcAec_enable_extended_filter(WebRtcAec_aec_core(p->aec), w->aec_delay_correction);
        AecConfig aec_config;
        // aec_strong selects aggressive instead of moderate nonlinear processing.
        aec_config.nlpMode = static_cast<int16_t>(w->aec_strong ? kAecNlpAggressive : kAecNlpModerate);
        aec_config.skewMode = w->aec_skewmode;
        aec_config.metricsMode = w->aec_metricsmode;
        aec_config.delay_logging = 1;
        err = WebRtcAec_set_config(p->aec, aec_config);
        if (err != 0) {
            microlog_printf(Log(), "WebRtcAec_set_config failed (err=%d)\n", err);
            return;
        }
    }

    microlog_printf(Log(), "webrtc_io_wrapper_init_audio_processing succeeded [fls=0x%x]\n", flags);
    // Only the reasons handled here: one raised meanwhile runs again.
    w->reinit_flags.fetch_and(static_cast<uint8_t>(~flags));
}
