#pragma once

// The C interfaces of the system's WebRTC audio-processing library (0.3)
// that the microphone chain and the playout path call: the echo canceller,
// the noise suppressor, the legacy gain control and the two-band QMF
// filters. The library exports these symbols with C linkage but installs
// only its C++ headers, so the prototypes are declared here from the
// library's exported interface. All functions return 0 on success unless
// said otherwise; the handles are opaque.

#include <cstddef>
#include <cstdint>

extern "C" {

// --- echo canceller ------------------------------------------------------------------

enum { kAecNlpConservative = 0, kAecNlpModerate = 1, kAecNlpAggressive = 2 };

typedef struct {
    int16_t nlpMode;     // kAecNlp*
    int16_t skewMode;    // compensate the device's clock drift
    int16_t metricsMode; // keep ERL/ERLE metrics
    int delay_logging;   // keep delay metrics
} AecConfig;

typedef struct {
    int instant;
    int average;
    int max;
    int min;
} AecLevel;

struct AecCore;

void *WebRtcAec_Create();
void WebRtcAec_Free(void *aec);
// rate: 8000, 16000, 32000 or 48000; device_rate: the sound card's rate.
int32_t WebRtcAec_Init(void *aec, int32_t rate, int32_t device_rate);
// One 80- or 160-sample block of the lowest band of the far end.
int32_t WebRtcAec_BufferFarend(void *aec, const float *farend, size_t samples);
int32_t WebRtcAec_Process(void *aec, const float *const *nearend, size_t num_bands, float *const *out,
                          size_t samples, int16_t delay_ms, int32_t skew);
int WebRtcAec_set_config(void *aec, AecConfig config);
int WebRtcAec_get_echo_status(void *aec, int *status);
int WebRtcAec_GetDelayMetrics(void *aec, int *median, int *std, float *fraction_poor_delays);
int32_t WebRtcAec_get_error_code(void *aec);
AecCore *WebRtcAec_aec_core(void *aec);
void WebRtcAec_enable_extended_filter(AecCore *core, int enable);

// --- noise suppressor ----------------------------------------------------------------

typedef struct NsHandleT NsHandle;

NsHandle *WebRtcNs_Create();
void WebRtcNs_Free(NsHandle *ns);
int WebRtcNs_Init(NsHandle *ns, uint32_t rate);
// policy 0 (mild) .. 3 (very aggressive).
int WebRtcNs_set_policy(NsHandle *ns, int policy);
void WebRtcNs_Analyze(NsHandle *ns, const float *band0);
void WebRtcNs_Process(NsHandle *ns, const float *const *bands, size_t num_bands, float *const *out);
float WebRtcNs_prior_speech_probability(NsHandle *ns);

// --- gain control ----------------------------------------------------------------------

enum { kAgcModeUnchanged = 0, kAgcModeAdaptiveAnalog = 1, kAgcModeAdaptiveDigital = 2, kAgcModeFixedDigital = 3 };

typedef struct {
    int16_t targetLevelDbfs;   // dB below full scale
    int16_t compressionGaindB;
    uint8_t limiterEnable;
} WebRtcAgcConfig;

void *WebRtcAgc_Create();
void WebRtcAgc_Free(void *agc);
int WebRtcAgc_Init(void *agc, int32_t min_level, int32_t max_level, int16_t mode, uint32_t rate);
int WebRtcAgc_set_config(void *agc, WebRtcAgcConfig config);
int WebRtcAgc_AddFarend(void *agc, const int16_t *farend, size_t samples);
int WebRtcAgc_AddMic(void *agc, int16_t *const *bands, size_t num_bands, size_t samples);
int WebRtcAgc_Process(void *agc, const int16_t *const *bands, size_t num_bands, size_t samples, int16_t *const *out,
                      int32_t mic_level_in, int32_t *mic_level_out, int16_t echo, uint8_t *saturation_warning);

// --- QMF band filters (each state: six words, zero at the start) -------------------

void WebRtcSpl_AnalysisQMF(const int16_t *in, size_t in_length, int16_t *low, int16_t *high, int32_t *state1,
                           int32_t *state2);
void WebRtcSpl_SynthesisQMF(const int16_t *low, const int16_t *high, size_t band_length, int16_t *out,
                            int32_t *state1, int32_t *state2);

} // extern "C"

constexpr int AUDIO_QMF_STATE_WORDS = 6;

// The canceller's echo metrics (dB values: instant, average, max, min).
struct audio_aec_metrics {
    AecLevel rerl;
    AecLevel erl;
    AecLevel erle;
    AecLevel a_nlp;
};

// Reads the canceller's metrics. Library versions differ in how many fields
// follow the four levels, so the call writes into room with spare space and
// only the four levels are copied out.
int audio_aec_get_metrics(void *aec, audio_aec_metrics *metrics);
