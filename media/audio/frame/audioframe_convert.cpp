// Frame-level conversions built on the sample kernels.

#include <algorithm>

#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_util.h"
#include "media/media_common/assert/wq_media_assert.h"

// Both checks must pass before anything is allocated: the input must be a float type, and the
// target must be one of the four 16-bit types.
audioframe *audioframe_convert_and_scale(audioframe *frame, uint32_t s16_type, float g0, float g1)
{
    audioframe_validate(frame, "convert and scale");
    wq_media_assert(audio_sample_is_float_type(frame->sample_type),
                      "audio_sample_is_float_type(frame->sample_type)");
    wq_media_assert(audio_sample_is_s16_type(s16_type), "audio_sample_is_s16_type(type)");
    // Channel folding happens in float, to the float type that has the target's channel count. For
    // example, an AS_FLOAT_LCRA frame with an AS_S16_STEREO target goes through AS_FLOAT_STEREO,
    // with A already mixed in, before any 16-bit rounding.
    audioframe *folded =
        audioframe_convert(frame, audio_sample_float_type_for_channels(audio_sample_num_channels(s16_type)));
    if (folded == nullptr)
        return nullptr;
    wq_media_assert(audio_sample_num_channels(s16_type) == audio_sample_num_channels(folded->sample_type),
                      "audio_sample_num_channels(type)==audio_sample_num_channels(frame1->sample_type)");
    audioframe *out = audioframe_create(frame->context, s16_type, folded->num_samples);
    if (out != nullptr) {
        audioframe_copy_metadata(folded, out);
        // The ramp steps per interleaved value, not per sample. With stereo, 2 samples, g0 = 0 and
        // g1 = 1, the four values get gains 0, 0.25, 0.5 and 0.75, so L and R of one sample differ
        // slightly.
        audio_float_to_s16_ramp(static_cast<const float *>(folded->samples), static_cast<int16_t *>(out->samples),
                                folded->num_samples * static_cast<int>(audio_sample_num_channels(s16_type)), g0, g1);
    }
    // The intermediate is released whether or not the output was created, so the caller owns only
    // the returned frame, which is nullptr on failure.
    audioframe_destroy(folded);
    return out;
}

audioframe *audioframe_limit_channels_s16(audioframe *frame, uint32_t n)
{
    // n only lowers the count. A stereo frame with n = 1 becomes AS_S16 mono, and n = 0 also maps
    // to AS_S16 through the type table. The result is 16-bit even when the input was float.
    const uint32_t channels = std::min(n, audio_sample_num_channels(frame->sample_type));
    return audioframe_convert(frame, audio_sample_s16_type_for_channels(channels));
}

audioframe *audioframe_lcra_extract(audioframe *frame, int usage)
{
    // Usage 0 extracts nothing and hands back a reference to the input, whatever its type.
    if (usage == 0)
        return audioframe_reference(frame);
    wq_media_assert(frame->sample_type == AS_FLOAT_LCRA, "frame->sample_type==AS_FLOAT_LCRA");
    wq_media_assert(usage >= 1 && usage <= 5, "lcra usage %d", usage);
    audioframe *out = audioframe_create(frame->context, AS_FLOAT, frame->num_samples);
    if (out == nullptr)
        return nullptr;
    audioframe_copy_metadata(frame, out);
    const float *s = static_cast<const float *>(frame->samples);
    float *d = static_cast<float *>(out->samples);
    for (int32_t i = 0; i < frame->num_samples; ++i) {
        const float *lcra = s + 4 * i;
        // Usage 1..4 selects L, C, R or A; usage 5 sums L, C and R but not A. For {100, 200, 300,
        // 50}, usage 5 gives 600 and usage 2 gives 200.
        d[i] = usage == 5 ? lcra[0] + lcra[1] + lcra[2] : lcra[usage - 1];
    }
    return out;
}

audioframe *audioframe_lcra_place(audioframe *frame, int usage)
{
    if (usage == 0)
        return audioframe_reference(frame);
    wq_media_assert(frame->sample_type == AS_S16, "frame->sample_type==AS_S16");
    wq_media_assert(usage >= 1 && usage <= 5, "lcra usage %d", usage);
    audioframe *out = audioframe_create(frame->context, AS_FLOAT_LCRA, frame->num_samples);
    if (out == nullptr)
        return nullptr;
    audioframe_copy_metadata(frame, out);
    const int16_t *s = static_cast<const int16_t *>(frame->samples);
    float *d = static_cast<float *>(out->samples);
    for (int32_t i = 0; i < frame->num_samples; ++i) {
        float *lcra = d + 4 * i;
        // All four slots are zeroed first because the branch below writes only one or three of
        // them.
        lcra[0] = lcra[1] = lcra[2] = lcra[3] = 0.0f;
        const float x = static_cast<float>(s[i]);
        // Usage 5 spreads the mono value over L, C and R at 0.3333 each, so 300 becomes 99.99 in
        // each, which audioframe_lcra_extract with usage 5 sums back to 299.97.
        if (usage == 5)
            lcra[0] = lcra[1] = lcra[2] = x * 0.3333f;
        else
            lcra[usage - 1] = x;
    }
    return out;
}

audioframe *audioframe_gain(audioframe *frame, float g)
{
    // A unity gain returns a reference to the input instead of a scaled duplicate.
    if (g == 1.0f)
        return audioframe_reference(frame);
    audioframe *copy = audioframe_duplicate(frame);
    // The duplicate is scaled in place; audio_gain leaves AS_BYTES untouched because that type is
    // neither float nor 16-bit. A failed duplicate yields nullptr.
    if (copy != nullptr)
        audio_gain(copy->samples, copy->sample_type, copy->num_samples, g);
    return copy;
}
