#include "media/audio/signal_blocks/high_pass_filter.h"

#include "media/media_common/assert/wq_media_assert.h"

namespace {

// b0, b1, b2, -a1, -a2 in Q13 (b) and Q14 (a).
const int16_t COEFFICIENTS_8000[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t COEFFICIENTS_16000[5] = {4012, -8024, 4012, 8002, -3913};

constexpr int32_t OUTPUT_LIMIT = 134217727; // 2^27 - 1: the output fits 16 bits after the final shift

} // namespace

void webrtc_high_pass_filter_init(webrtc_high_pass_filter *state, int sampling_rate)
{
    wq_media_assert((sampling_rate == 8000) || (sampling_rate == 16000), "(sampling_rate==8000)||(sampling_rate==16000)");
    for (int16_t &y : state->y)
        y = 0;
    state->x[0] = 0;
    state->x[1] = 0;
    state->coefficients = sampling_rate == 8000 ? COEFFICIENTS_8000 : COEFFICIENTS_16000;
}

void webrtc_high_pass_filter_process(webrtc_high_pass_filter *state, int16_t *samples, int count)
{
    const int16_t *b = state->coefficients;
    int16_t *y = state->y;
    int16_t *x = state->x;
    for (int i = 0; i < count; ++i) {
        // The feedback in double precision: the high parts, plus the low
        // parts scaled back by 2^15.
        int32_t t = (static_cast<int32_t>(y[1]) * b[3] + static_cast<int32_t>(y[3]) * b[4]) >> 15;
        t += static_cast<int32_t>(y[0]) * b[3] + static_cast<int32_t>(y[2]) * b[4];
        t *= 2;
        t += static_cast<int32_t>(samples[i]) * b[0] + static_cast<int32_t>(x[0]) * b[1] +
             static_cast<int32_t>(x[1]) * b[2];

        x[1] = x[0];
        x[0] = samples[i];
        y[2] = y[0];
        y[3] = y[1];
        y[0] = static_cast<int16_t>(t >> 13);
        y[1] = static_cast<int16_t>((t & 0x1FFF) * 4);

        int32_t rounded = t + 2048;
        if (rounded > OUTPUT_LIMIT)
            rounded = OUTPUT_LIMIT;
        if (rounded < -OUTPUT_LIMIT - 1)
            rounded = -OUTPUT_LIMIT - 1;
        samples[i] = static_cast<int16_t>(rounded >> 12);
    }
}
