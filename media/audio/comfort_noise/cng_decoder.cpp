#include "media/audio/comfort_noise/cng_decoder.h"

#include <cstring>

#include "media/audio/comfort_noise/cng_spl.h"
#include "media/media_common/media_environment/media_environment.h"

const int32_t cng_level_table[94] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992,
    271562548, 215709799, 171344384, 136103682, 108110997, 85875618,
    68213428, 54183852, 43039763, 34187699, 27156255, 21570980,
    17134438, 13610368, 10811100, 8587562, 6821343, 5418385,
    4303976, 3418770, 2715625, 2157098, 1713444, 1361037,
    1081110, 858756, 682134, 541839, 430398, 341877,
    271563, 215710, 171344, 136104, 108111, 85876,
    68213, 54184, 43040, 34188, 27156, 21571,
    17134, 13610, 10811, 8588, 6821, 5418,
    4304, 3419, 2716, 2157, 1713, 1361,
    1081, 859, 682, 542, 430, 342,
    272, 216, 171, 136, 108, 86,
    68, 54, 43, 34, 27, 22,
    17, 14, 11, 9, 7, 5,
    4, 3, 3, 2, 2, 1,
    1, 1, 1, 1,
};

namespace {

constexpr int kMaxLevel = 93;
constexpr uint32_t kStartSeed = 7777;
constexpr int16_t kStartOrder = 5;

int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

} // namespace

int WebRtcCng_CreateDec(cng_decoder **state)
{
    if (!state)
        return -1;
    auto *s = static_cast<cng_decoder *>(wq_malloc(sizeof(cng_decoder), "cng decoder"));
    *state = s;
    if (!s)
        return -1;
    std::memset(s, 0, sizeof *s);
    s->error_code = 0;
    s->initialised = 0;
    return 0;
}

int WebRtcCng_InitDec(cng_decoder *state)
{
    std::memset(state, 0, sizeof *state);
    state->seed = kStartSeed;
    state->order = kStartOrder;
    state->initialised = 1;
    return 0;
}

int cng_update_sid(cng_decoder *state, const uint8_t *sid, int length)
{
    if (!state->initialised) {
        state->error_code = CNG_ERROR_NOT_INITIALISED;
        return -1;
    }
    if (!sid || length < 1)
        return 0;
    state->order = static_cast<int16_t>(length < CNG_MAX_ORDER + 2 ? length - 1 : CNG_MAX_ORDER);
    int level = sid[0] > kMaxLevel ? kMaxLevel : sid[0];
    int32_t half = cng_level_table[level] >> 1;
    state->target_energy = half + (half >> 2);
    // Every coefficient byte is centred on 127 (RFC 3389), twelve of them
    // as much as fewer: read without the offset, a full description would
    // turn into an unstable filter and a blast of noise. 255 stands for
    // +1.0, one step past the largest Q15 value.
    for (int i = 0; i < state->order; i++)
        state->target_refl[i] = saturate16(sid[i + 1] * 256 - 32512);
    for (int i = state->order; i < CNG_MAX_ORDER; i++)
        state->target_refl[i] = 0;
    return 0;
}

int cng_generate(cng_decoder *state, int16_t *out, int samples, bool new_period)
{
    if (samples > CNG_MAX_SAMPLES) {
        state->error_code = CNG_ERROR_TOO_MANY_SAMPLES;
        return -1;
    }
    if (samples <= 0)
        return 0;
    int16_t beta = 26214;  // 0.8 in Q15: keep most of the old description
    int16_t betac = 6553;  // 0.2
    if (new_period) {
        state->used_scale = state->target_scale;
        beta = 19661;  // 0.6
        betac = 13107; // 0.4
    }
    // 64-bit products: beta times a scale near full range passes 2^31.
    state->used_scale = static_cast<int16_t>(
        (((beta * (int64_t(state->used_scale) * 4)) >> 15) + ((betac * (int64_t(state->target_scale) * 4)) >> 15)) >>
        2);
    state->used_energy = (state->used_energy >> 1) + (state->target_energy >> 1);
    for (int i = 0; i < CNG_MAX_ORDER; i++)
        state->used_refl[i] = static_cast<int16_t>(((state->used_refl[i] * beta) >> 15) +
                                                   ((state->target_refl[i] * betac) >> 15));

    int16_t lpc[CNG_MAX_ORDER + 1];
    cng_spl_refl_to_lpc(state->used_refl, CNG_MAX_ORDER, lpc);

    // Energy left after the filter's prediction gain: prod (1 - k^2), Q13.
    int32_t en = 8192;
    for (int i = 0; i < CNG_MAX_ORDER; i++) {
        int32_t k2 = (int32_t(state->used_refl[i]) * state->used_refl[i]) >> 15;
        en = ((32767 - k2) * en) >> 15;
    }
    int16_t scale = static_cast<int16_t>(cng_spl_sqrt(en) << 6);
    scale = static_cast<int16_t>((scale * 3) >> 1); // 1.5 estimates sqrt(2)
    // Saturated: at the loudest levels the product no longer fits 16 bits,
    // and wrapping would turn loud noise into quiet noise of the wrong sign.
    state->used_scale = saturate16((int32_t(scale) * cng_spl_sqrt(state->used_energy)) >> 12);

    int16_t excitation[CNG_MAX_SAMPLES];
    cng_spl_randn(excitation, samples, &state->seed);
    for (int i = 0; i < samples; i++)
        excitation[i] = static_cast<int16_t>(excitation[i] >> 1);
    cng_spl_scale_vector(excitation, excitation, state->used_scale, samples, 13);
    cng_spl_filter_ar(lpc, CNG_MAX_ORDER, excitation, samples, state->filter_state, state->filter_state_low, out);
    return 0;
}

int cng_free_dec(cng_decoder *state)
{
    wq_free(state);
    return 0;
}
