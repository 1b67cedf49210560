/*
 * Wraps one Speex resampler state in an audioframe_resampler record and uses it to convert whole
 * audioframes or 10 ms interleaved buffers between two sample rates. Every conversion path first
 * calls audio_resampler_set_rates, which creates, re-tunes or destroys the state so that it
 * matches the requested rates and channel count. The conversion then runs on that state, so filter
 * history carries over from one call to the next. When the rates are equal the state is dropped,
 * and the data is referenced or copied unchanged. The mixing helpers resample into a temporary and
 * then add the result into the caller's buffer.
 */
#include "media/audio/resampler/audioframe_resampler.h"

#include <speex/speex_resampler.h>

#include <cstring>
#include <vector>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {
// Returns the record's state pointer as the Speex state type that the library calls take.
SpeexResamplerState *speex(audioframe_resampler *r)
{
    return r->speex_resampler_state;
}

// Destroys any state and zeroes the rates and channels, so the next set_rates call finds no state
// and builds a fresh one. It runs on free, on equal rates, on a channel change and on a failed
// re-tune.
void drop_state(audioframe_resampler *r)
{
    if (r->speex_resampler_state != nullptr)
        speex_resampler_destroy(speex(r));
    r->speex_resampler_state = nullptr;
    r->in_rate = r->out_rate = r->channels = 0;
}

// This bound sizes the stack buffer in the float mix helper: 960 samples per channel times 4 is
// 3840 floats, and larger requests trip that helper's assert.
constexpr int kMaxTenMsValues = 96000 / 100 * 4; // 10 ms at 96 kHz, four channels
} // namespace

// The zeroed allocation leaves the state NULL and the rates and channels at 0, so the first
// conversion creates the state.
audioframe_resampler *audioframe_resampler_create(media_environment *environment)
{
    auto *r = static_cast<audioframe_resampler *>(wq_calloc(sizeof(audioframe_resampler), "audioframe resampler"));
    r->environment = environment;
    r->context = audioframe_context_default();
    return r;
}

void audioframe_resampler_free(audioframe_resampler *record)
{
    if (record == nullptr)
        return;
    drop_state(record);
    wq_free(record);
}

// Order matters here. Equal rates are handled before the zero-rate asserts, so 0 -> 0 only drops
// the state. A channel change destroys the state first, because the channel count is fixed at
// init. A rate change with the same channels re-tunes the existing state and keeps its filter
// history.
void audio_resampler_set_rates(audioframe_resampler *r, uint32_t in_rate, uint32_t out_rate, uint32_t channels)
{
    if (in_rate == out_rate) {
        drop_state(r);
        return;
    }
    wq_media_assert(in_rate != 0, "in_rate!=0");
    wq_media_assert(out_rate != 0, "out_rate!=0");
    if (r->speex_resampler_state != nullptr && channels != r->channels)
        drop_state(r);
    wq_debugout("audio_resampler_set_rates", in_rate, out_rate, channels);
    if (r->speex_resampler_state != nullptr) {
        // Nothing has changed, so the state and its history are kept.
        if (in_rate == r->in_rate && out_rate == r->out_rate)
            return;
        wq_debugout("resamp change rate", r->in_rate, r->out_rate, in_rate, out_rate);
        // A failed re-tune leaves no state, so the next call falls through to a fresh init.
        if (speex_resampler_set_rate(speex(r), in_rate, out_rate) == RESAMPLER_ERR_SUCCESS) {
            r->in_rate = in_rate;
            r->out_rate = out_rate;
        } else {
            wq_debugout("change rate failed", in_rate, out_rate);
            drop_state(r);
        }
        return;
    }
    int err = 0;
    SpeexResamplerState *state = speex_resampler_init(channels, in_rate, out_rate, AUDIO_RESAMPLER_QUALITY, &err);
    // On failure the record keeps no state; each later call tries init again.
    if (state == nullptr || err != RESAMPLER_ERR_SUCCESS) {
        if (state != nullptr)
            speex_resampler_destroy(state);
        r->in_rate = r->out_rate = 0;
        return;
    }
    r->speex_resampler_state = state;
    r->channels = channels;
    r->in_rate = in_rate;
    r->out_rate = out_rate;
}

// Each frame drives set_rates with its own rate and channel count, so interleaving frames of
// different formats through one record keeps resetting or re-tuning the state.
audioframe *audioframe_resampler_resample(audioframe_resampler *r, audioframe *frame, uint32_t out_rate)
{
    if (frame == nullptr)
        return nullptr;
    const uint32_t in_rate = frame->metadata.sample_rate;
    wq_media_assert(in_rate != 0, "in_sample_rate!=0");
    wq_media_assert(frame->sample_type != AS_BYTES, "byte frames are never resampled");
    const uint32_t channels = audio_sample_num_channels(frame->sample_type);
    audio_resampler_set_rates(r, in_rate, out_rate, channels);
    // This is checked after set_rates, so the equal rates have also dropped any state held from an
    // earlier conversion.
    if (in_rate == out_rate)
        return audioframe_reference(frame);
    if (r->speex_resampler_state == nullptr)
        return nullptr; // creation failed; the next frame tries again
    const uint64_t n = static_cast<uint64_t>(frame->num_samples);
    // The output capacity is the proportional count rounded down: 441 samples from 44100 Hz to
    // 48000 Hz gives 48000 * 441 / 44100 = 480. The 64-bit product keeps long frames at high rates
    // from overflowing.
    const auto room = static_cast<spx_uint32_t>(static_cast<uint64_t>(out_rate) * n / in_rate);
    // The frame is allocated two samples beyond room, but Speex is given out_len = room, so it
    // writes at most room samples.
    audioframe *out = audioframe_create(frame->context, frame->sample_type, static_cast<int32_t>(room + 2));
    if (out == nullptr)
        return nullptr;
    audioframe_copy_metadata(frame, out);
    out->metadata.sample_rate = out_rate;
    // Speex updates in_len and out_len to what it consumed and produced; out_len becomes the
    // frame's sample count and can be below room.
    spx_uint32_t in_len = static_cast<spx_uint32_t>(n);
    spx_uint32_t out_len = room;
    int err;
    if (audio_sample_is_float_type(frame->sample_type))
        err = speex_resampler_process_interleaved_float(speex(r), static_cast<const float *>(frame->samples), &in_len,
                                                        static_cast<float *>(out->samples), &out_len);
    else
        err = speex_resampler_process_interleaved_int(speex(r), static_cast<const spx_int16_t *>(frame->samples),
                                                      &in_len, static_cast<spx_int16_t *>(out->samples), &out_len);
    wq_media_assert(err == 0, "err==0");
    out->num_samples = static_cast<int32_t>(out_len);
    // The duration no longer matches the sample count exactly.
    out->metadata.flags &= ~AUDIOFRAME_METADATA_DURATION_SET;
    return out;
}

namespace {
// Shared body of the s16 and float 10 ms entry points; Process is the matching Speex interleaved
// function. Input and output are exactly rate / 100 samples per channel: 44100 -> 48000 reads 441
// and writes 480 per channel.
template <typename Sample, typename Process>
int resample_10ms(audioframe_resampler *r, const Sample *samples, uint32_t in_rate, Sample *out, uint32_t out_rate,
                  uint32_t channels, Process process)
{
    wq_media_assert(in_rate != 0, "in_sample_rate!=0");
    const uint32_t in_n = in_rate / 100;
    const uint32_t out_n = out_rate / 100;
    audio_resampler_set_rates(r, in_rate, out_rate, channels);
    if (in_rate == out_rate) {
        // With equal rates in_n equals out_n, so the copy fills exactly the output.
        std::memcpy(out, samples, sizeof(Sample) * in_n * channels);
        return static_cast<int>(out_n);
    }
    if (r->speex_resampler_state == nullptr) {
        // With no state (creation failed), silence of the full output length keeps the caller's 10
        // ms cadence.
        std::memset(out, 0, sizeof(Sample) * out_n * channels);
        return static_cast<int>(out_n);
    }
    spx_uint32_t in_len = in_n;
    spx_uint32_t out_len = out_n;
    const int err = process(speex(r), samples, &in_len, out, &out_len);
    wq_media_assert(err == 0, "err==0");
    // Speex may hold back a sample of latency; the caller always gets out_n.
    if (out_len < out_n)
        std::memset(out + out_len * channels, 0, sizeof(Sample) * (out_n - out_len) * channels);
    return static_cast<int>(out_n);
}
} // namespace

int audioframe_resampler_resample_s16_10ms(audioframe_resampler *r, const int16_t *samples, uint32_t in_rate,
                                           int16_t *out, uint32_t out_rate, uint32_t channels)
{
    return resample_10ms(r, samples, in_rate, out, out_rate, channels, speex_resampler_process_interleaved_int);
}

int audioframe_resampler_resample_float_10ms(audioframe_resampler *r, const float *samples, uint32_t in_rate,
                                             float *out, uint32_t out_rate, uint32_t channels)
{
    return resample_10ms(r, samples, in_rate, out, out_rate, channels, speex_resampler_process_interleaved_float);
}

// resampled may be NULL when conversion fails. Whatever came back, a new frame or a reference, is
// destroyed after it is accumulated.
void audioframe_resampler_resample_and_mix(audioframe_resampler *r, audioframe *frame, uint32_t out_rate,
                                           audioframe *mix_frame)
{
    wq_media_assert(frame->sample_type == mix_frame->sample_type, "frame->sample_type==mix_frame->sample_type");
    wq_debugout("resamp", frame->metadata.sample_rate, out_rate);
    audioframe *resampled = audioframe_resampler_resample(r, frame, out_rate);
    wq_debugout("ra mix", resampled != nullptr ? static_cast<uint32_t>(resampled->num_samples) : 0u,
                static_cast<uint32_t>(mix_frame->num_samples));
    audioframe_accumulate(mix_frame, resampled);
    audioframe_destroy(resampled);
}

void audioframe_resampler_mix_float_10ms(audioframe_resampler *r, const float *samples, uint32_t in_rate, float *mix,
                                         uint32_t out_rate, uint32_t channels)
{
    // Counts output values across all channels: 48000 Hz stereo gives 480 * 2 = 960, under the
    // 3840 limit.
    const uint32_t values = out_rate / 100 * channels;
    wq_media_assert(values <= static_cast<uint32_t>(kMaxTenMsValues) && channels >= 1,
                      "10 ms mix of %u values", values);
    // Only the first values entries of this stack buffer are written and summed.
    float temp[kMaxTenMsValues];
    audioframe_resampler_resample_float_10ms(r, samples, in_rate, temp, out_rate, channels);
    for (uint32_t i = 0; i < values; ++i)
        mix[i] += temp[i];
}
