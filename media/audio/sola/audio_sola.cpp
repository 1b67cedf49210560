/*
 * Changes the length of a run of 16-bit samples by a few samples while avoiding clicks. Shortening
 * removes a stretch by crossfading across it at the offset where the signal best matches itself a
 * short distance later. Lengthening repeats a middle stretch, crossfading into it and back out
 * where the match is best. The frame versions convert the frame to 16-bit samples and size a new
 * frame from the requested milliseconds. They then run the sample routine, copy the metadata, tag
 * the frame as shortened or lengthened, and convert it back to the original sample type with
 * energy and duration recomputed.
 */
#include "media/audio/sola/audio_sola.h"

#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/assert/wq_media_assert.h"

namespace {
// Sum of x[i] * y[i] weighted by the window t(1 - t), t = i / h.
double correlation(const int16_t *x, const int16_t *y, int h)
{
    // The window is zero at both ends and peaks at the middle, so the match is judged mostly on
    // the centre of the segment.
    double sum = 0.0;
    const double inv = 1.0 / h;
    for (int i = 0; i < h; ++i) {
        const double t = i * inv;
        sum += static_cast<double>(x[i]) * y[i] * t * (1.0 - t);
    }
    return sum;
}

// out[i] = a[i] * (1 - i/h) + b[i] * i/h, truncated.
void crossfade(const int16_t *a, const int16_t *b, int h, int16_t *out)
{
    const float inv = 1.0f / static_cast<float>(h);
    for (int i = 0; i < h; ++i) {
        const float t = static_cast<float>(i) * inv;
        out[i] = static_cast<int16_t>(static_cast<float>(a[i]) * (1.0f - t) + static_cast<float>(b[i]) * t);
    }
}

// Advances out past the copied samples so that successive calls append.
void copy(const int16_t *src, int n, int16_t *&out)
{
    std::memcpy(out, src, sizeof(int16_t) * static_cast<size_t>(n));
    out += n;
}
} // namespace

void audio_sola_shorten(const int16_t *src, int num_samples, int num_to_remove, int16_t *out)
{
    wq_debugout("solashrink fn", static_cast<uint32_t>(num_samples), static_cast<uint32_t>(num_to_remove));
    wq_media_assert(num_samples >= num_to_remove, "num_samples>=num_to_remove");
    const int n = num_samples;
    const int r = num_to_remove;
    const int h = r / 2;
    // Too short to search, or fewer than two samples to remove: the first n - r samples are kept
    // and the tail is dropped.
    if (n < 2 * r || h == 0) {
        std::memcpy(out, src, sizeof(int16_t) * static_cast<size_t>(n - r));
        return;
    }
    int best = 0;
    double best_c = 0.0; // only a positive correlation moves the seam
    // For example, n 320 and r 40 give h 20. Offsets 0 to 259 are tried, and the output is 320 -
    // 40 = 280 samples.
    for (int b = 0; b <= n - 3 * h - 1; ++b) {
        const double c = correlation(src + b, src + b + 2 * h, h);
        if (c > best_c) {
            best_c = c;
            best = b;
        }
    }
    // The output is src[0, best), then h crossfaded samples, then the samples from best + 3h
    // onward, for n - r samples in all.
    const int right_samples = n - best - h - r;
    wq_media_assert(right_samples >= 0, "right_samples>=0");
    int16_t *o = out;
    copy(src, best, o);
    crossfade(src + best, src + best + 2 * h, h, o);
    o += h;
    copy(src + best + 3 * h, right_samples, o);
}

void audio_sola_lengthen(const int16_t *src, int num_samples, int num_to_add, int16_t *out)
{
    wq_media_assert(num_samples >= num_to_add, "num_samples>=(num_to_add)");
    const int n = num_samples;
    const int a = num_to_add;
    const int h = a / 2;
    if (n < 2 * a || h == 0) {
        int16_t *o = out;
        copy(src, n, o);
        copy(src, a, o);
        return;
    }
    // The repeated stretch of a samples is centred in the frame. For example, n 320 and a 40 give
    // m at sample 140, and samples 140 to 179 are played twice.
    const int16_t *m = src + (n - a) / 2;
    int best = 0;
    double best_c = 0.0;
    for (int e = 0; e <= n - 2 * h - 1; ++e) {
        const double c = correlation(src + e, m - h, h) + correlation(src + h + e, m + a, h);
        // Offset 0 is always taken first, so a best match is chosen even when every correlation is
        // negative, unlike in shorten.
        if (e == 0 || c > best_c) {
            best_c = c;
            best = e;
        }
    }
    int16_t *o = out;
    copy(src, best, o);
    crossfade(src + best, m - h, h, o);
    o += h;
    copy(m, a, o);
    crossfade(m + a, src + h + best, h, o);
    o += h;
    // Totals best + h + a + h + (n - 2h - best), which is n + a samples.
    copy(src + 2 * h + best, n - 2 * h - best, o);
}

namespace {
// Takes ownership of s16_result and destroys it. The result is null when converting back to the
// frame's sample type fails.
audioframe *finish(audioframe *frame, audioframe *s16_result, int32_t frame_type)
{
    audioframe_copy_metadata(frame, s16_result);
    s16_result->metadata.flags &= ~(AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET);
    s16_result->metadata.frame_type = frame_type;
    audioframe *back = audioframe_convert(s16_result, frame->sample_type);
    audioframe_destroy(s16_result);
    if (back != nullptr) {
        back->metadata.flags &= ~(AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET);
        audioframe_update_metadata(back, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    }
    return back;
}

int32_t samples_for(const audioframe *frame, float ms)
{
    // Truncated. For example, 12.5 ms at 16000 Hz gives 200 samples.
    return static_cast<int32_t>(static_cast<double>(ms) * frame->metadata.sample_rate / 1000.0);
}
} // namespace

audioframe *audio_sola_shorten_frame(audioframe *frame, float ms)
{
    wq_debugout("sola shrink input", static_cast<uint32_t>(frame->num_samples));
    const int32_t remove = samples_for(frame, ms);
    // A negative request, or one longer than the frame, gives no frame.
    if (frame->num_samples < remove || remove < 0)
        return nullptr;
    audioframe *mono = audioframe_convert(frame, AS_S16);
    if (mono == nullptr)
        return nullptr;
    audioframe *out = audioframe_create(frame->context, AS_S16, mono->num_samples - remove);
    if (out != nullptr) {
        wq_debugout("sola shrink1", static_cast<uint32_t>(out->num_samples));
        audio_sola_shorten(static_cast<const int16_t *>(mono->samples), mono->num_samples, remove,
                           static_cast<int16_t *>(out->samples));
    }
    audioframe_destroy(mono);
    if (out == nullptr)
        return nullptr;
    wq_debugout("convert", out->sample_type, frame->sample_type);
    return finish(frame, out, AUDIOFRAME_TYPE_SHORTENED);
}

audioframe *audio_sola_lengthen_frame(audioframe *frame, float ms)
{
    const int32_t add = samples_for(frame, ms);
    if (frame->num_samples < add || add < 0)
        return nullptr;
    audioframe *mono = audioframe_convert(frame, AS_S16);
    if (mono == nullptr)
        return nullptr;
    audioframe *out = audioframe_create(frame->context, AS_S16, mono->num_samples + add);
    if (out != nullptr) {
        wq_debugout("sola stretch", static_cast<uint32_t>(mono->num_samples), static_cast<uint32_t>(add));
        audio_sola_lengthen(static_cast<const int16_t *>(mono->samples), mono->num_samples, add,
                            static_cast<int16_t *>(out->samples));
    }
    audioframe_destroy(mono);
    if (out == nullptr)
        return nullptr;
    return finish(frame, out, AUDIOFRAME_TYPE_LENGTHENED);
}
