/*
 * Keeps the wrapper's processing set. Get creates it on first use with nothrow new and asserts
 * that it succeeded. Destroy frees every object, including the speaker resampler, and clears the
 * pointer. The two metric queries read the canceller under processing_lock and return false when
 * there is no set or no canceller.
 */
#include "media/audio/mic_chain/processing.h"

#include <new>

#include "media/audio/audio_bands/band_splitter.h"
#include "media/audio/audio_bands/band_synthesiser.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/assert/wq_media_assert.h"

webrtc_io_processing *webrtc_io_processing_get(webrtc_io_wrapper *w)
{
    if (!w->processing) {
        w->processing = new (std::nothrow) webrtc_io_processing();
        wq_media_assert(w->processing != nullptr, "audio_io->processing!=0");
    }
    return w->processing;
}

void webrtc_io_processing_destroy(webrtc_io_wrapper *w)
{
    // A null wrapper or a set never created makes this do nothing.
    webrtc_io_processing *p = w ? w->processing : nullptr;
    if (!p)
        return;
    audio_band_splitter_destroy(p->mic_splitter);
    audio_band_splitter_destroy(p->speaker_splitter);
    audio_band_synthesiser_destroy(p->mic_synthesiser);
    if (p->aec)
        WebRtcAec_Free(p->aec);
    if (p->ns)
        WebRtcNs_Free(p->ns);
    if (p->agc)
        WebRtcAgc_Free(p->agc);
    audioframe_resampler_free(p->speaker_resampler);
    delete p;
    // Cleared so a later get builds a fresh set.
    w->processing = nullptr;
}

bool webrtc_io_processing_aec_metrics(webrtc_io_wrapper *w, audio_aec_metrics *metrics)
{
    std::lock_guard<std::recursive_mutex> guard(w->processing_lock);
    webrtc_io_processing *p = w->processing;
    return p && p->aec && audio_aec_get_metrics(p->aec, metrics) == 0;
}

bool webrtc_io_processing_aec_delay(webrtc_io_wrapper *w, int *median, int *std_dev, float *poor_fraction)
{
    std::lock_guard<std::recursive_mutex> guard(w->processing_lock);
    webrtc_io_processing *p = w->processing;
    return p && p->aec && WebRtcAec_GetDelayMetrics(p->aec, median, std_dev, poor_fraction) == 0;
}
