// The canceller's and suppressor's lines of the wrapper's status report.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/audio/device_thread/device_thread.h"
#include "media/audio/mic_chain/processing.h"
#include "media/media_common/media_diagnostics/media_diagnostics.h"

namespace {

// Writes at the current end of an already terminated text; when only the terminator fits, nothing
// is written, and vsnprintf cuts longer text to the space left, e.g. with size 16 and 15
// characters used, the call returns at once.
void Append(char *text, size_t size, const char *format, ...)
{
    const size_t used = std::strlen(text);
    if (used + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, size - used, format, args);
    va_end(args);
}

void AppendLevel(char *text, size_t size, const char *name, const AecLevel &level)
{
    Append(text, size, "AEC: %s %d/%d/%d/%d\n", name, level.instant, level.average, level.max, level.min);
}

} // namespace

// Returns nothing unless the canceller is enabled and exists; each later part is added only when
// its query returns 0.
void webrtc_io_processing_report_aec(webrtc_io_wrapper *w, char *text, size_t size)
{
    std::lock_guard<std::recursive_mutex> guard(w->processing_lock);
    webrtc_io_processing *p = w->processing;
    if (!w->aec_enabled || !p || !p->aec)
        return;
    int echo = 0;
    if (WebRtcAec_get_echo_status(p->aec, &echo) == 0) {
        Append(text, size, "AEC: mightBeEcho %d\n", echo);
        // Echo the canceller still hears while the microphone is live goes
        // to the quality display; a muted microphone sends none of it.
        if (w->diagnostics_enabled) {
            // Level 2 only for reported echo with a live microphone; otherwise 0 is sent, clearing
            // the indicator.
            const int level = echo != 0 && !w->muted ? 2 : 0;
            webrtc_io_diagnostics_set(w, MEDIA_DIAGNOSTICS_AUDIO_ECHO, level, static_cast<uint32_t>(echo),
                                      10000);
        }
    }
    audio_aec_metrics metrics;
    if (audio_aec_get_metrics(p->aec, &metrics) == 0) {
        AppendLevel(text, size, "rerl", metrics.rerl);
        AppendLevel(text, size, "erl", metrics.erl);
        AppendLevel(text, size, "erle", metrics.erle);
        AppendLevel(text, size, "aNlp", metrics.a_nlp);
    }
    int median = 0, std_dev = 0;
    float poor = 0.0f;
    if (WebRtcAec_GetDelayMetrics(p->aec, &median, &std_dev, &poor) == 0)
        Append(text, size, "AEC: delay %d %d FP %f\n", median, std_dev, static_cast<double>(poor));
}

void webrtc_io_processing_report_ns(webrtc_io_wrapper *w, char *text, size_t size)
{
    std::lock_guard<std::recursive_mutex> guard(w->processing_lock);
    webrtc_io_processing *p = w->processing;
    // The suppressor and gain-control lines are independent, so either, both or neither may
    // appear.
    if (w->ns_enabled && p && p->ns)
        Append(text, size, "NS: policy %d speech prob %f\n", w->ns_policy,
               static_cast<double>(WebRtcNs_prior_speech_probability(p->ns)));
    if (w->agc_enabled && p && p->agc)
        Append(text, size, "AGC: target level %d\n", w->agc_target_level);
}
