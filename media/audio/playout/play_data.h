#pragma once

// The playout path: every render block of the device. The wrapper's two
// inputs are mixed into one 10 ms frame at the processing rate; when the
// device consumes faster than the clock says (a stall), the inputs skip the
// lag; the speaker gain climbs slowly and falls at once to keep peaks at
// 0.7 of full scale; the lowest band is the canceller's and gain control's
// far end; the mix is resampled to the device's rate and channel count.
// Runs on the render device's thread; processing_lock is taken for the
// re-initialisation, the split and the far-end feeding, never while
// reading the inputs.

#include <cstdint>

struct webrtc_io_wrapper;

constexpr float WEBRTC_IO_SPEAKER_LIMIT = 22937.6f; // 0.7 of full scale
constexpr float WEBRTC_IO_SPEAKER_GAIN_STEP = 0.0005f;

// The transport's NeedMorePlayData: fills samples (16-bit interleaved) with
// samples_per_sec / 100 samples per channel and sets num_samples_out; bad
// parameters and a missing splitter leave both untouched. Always 0.
int32_t webrtc_io_playout_process(webrtc_io_wrapper *wrapper, uint8_t bytes_per_sample, uint8_t num_channels,
                                  uint32_t samples_per_sec, void *samples, uint32_t &num_samples_out);
