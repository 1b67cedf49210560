#pragma once

// The audio I/O wrapper's signal-processing objects: the microphone and
// speaker band splitters, the microphone band synthesiser, the echo
// canceller, the noise suppressor, the gain control and the speaker
// resampler. All are used and replaced under the wrapper's processing_lock.
//
// webrtc_io_wrapper_init_audio_processing rebuilds them whenever a reason
// flag is set (device created, capture or playout started, capture rate
// changed, echo cancellation switched on, CPU trade-off changed, ...).
// A step that fails leaves the flags set, so the next callback tries again.

#include <cstdint>

#include "media/audio/device_thread/audio_io_record.h"
#include "platform/audio_processing/legacy_processing.h"

struct audio_band_splitter;
struct audio_band_synthesiser;
struct audioframe_resampler;

struct webrtc_io_processing {
    audio_band_splitter *mic_splitter;
    audio_band_splitter *speaker_splitter;
    audio_band_synthesiser *mic_synthesiser;
    void *aec;
    NsHandle *ns;
    void *agc;
    audioframe_resampler *speaker_resampler; // lives until the wrapper goes
};

// The wrapper's set, made on first use (never NULL afterwards). Callers hold
// processing_lock.
webrtc_io_processing *webrtc_io_processing_get(webrtc_io_wrapper *wrapper);
// Frees everything; run by the wrapper's destruction after every thread has
// stopped.
void webrtc_io_processing_destroy(webrtc_io_wrapper *wrapper);

// Rebuilds the chain (nothing when reinit_flags is 0). Callers hold
// processing_lock.
void webrtc_io_wrapper_init_audio_processing(webrtc_io_wrapper *wrapper);

// The canceller's figures for reports and tests; false without a canceller
// or when the query fails.
bool webrtc_io_processing_aec_metrics(webrtc_io_wrapper *wrapper, audio_aec_metrics *metrics);
bool webrtc_io_processing_aec_delay(webrtc_io_wrapper *wrapper, int *median, int *std_dev, float *poor_fraction);

// The echo-cancellation and noise-suppression lines of the status report:
// the canceller's echo status, metrics and delay metrics, and the
// suppressor's and gain control's settings. Appends to text (size bytes,
// always terminated); takes processing_lock.
void webrtc_io_processing_report_aec(webrtc_io_wrapper *wrapper, char *text, size_t size);
void webrtc_io_processing_report_ns(webrtc_io_wrapper *wrapper, char *text, size_t size);
