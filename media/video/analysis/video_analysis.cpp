/*
 * Pairs source frames with the frames that came back decoded, and gathers quality and timing
 * statistics from each pair. Source surfaces are queued as references in fifo 0; each decoded
 * surface is matched against that queue by the frame number read from its picture. compare then
 * records PSNR, latency, coded size and frame-type counts into fixed-capacity series. Source
 * frames passed over before a match are recorded as skipped. get_summary turns the series into
 * min, max, mean, deviation and 5 % / 95 % values, and print formats that summary into a caller's
 * buffer. reset restarts the counters and the clock without touching the queued surfaces.
 */
#include "media/video/analysis/video_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/video/analysis/snr.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Indices into video_analysis::series; SERIES is their count, 8. The first three series get a
// sample for every source frame, the rest only for encoded ones.
enum { ALL_Y, ALL_U, ALL_V, ENC_Y, ENC_U, ENC_V, LATENCY, FRAME_BITS, SERIES };

// A queue of referenced surfaces plus the rtp timestamp of the last surface accepted on that
// input, used to drop repeats.
struct fifo {
    videosurface *surfaces[VIDEO_ANALYSIS_FIFO_DEPTH];
    int count;
    uint64_t last_time;
    bool have_time;
};

} // namespace

// The series pointers all point into one allocation whose start is series[0]. Only fifos[0] ever
// holds surfaces; fifos[1] keeps just its last timestamp.
struct video_analysis {
    fifo fifos[VIDEO_ANALYSIS_FIFOS];
    float *series[SERIES];
    int capacity;
    int samples, encoded_samples;
    uint32_t skips[VIDEO_ANALYSIS_SKIP_BINS];
    int discardable, intra, long_term, sp, frame_number_errors;
    uint64_t start_ms;
    media_clock *clock;
};

namespace {

// The frame number is kept in the surface's pane frame-number word.
uint32_t &frame_number(videosurface *s) { return s->metadata.pane_frame_number; }

void compare(video_analysis *va, videosurface *decoded, videosurface *source, bool skipped)
{
    float py = 0, pu = 0, pv = 0;
    videosurface_psnr(decoded, source, &py, &pu, &pv, false);
    wq_media_assert((decoded->metadata.flags & VIDEOSURFACE_SOURCE_CREATION_TIME_SET) != 0,
                    "(s->metadata.flags & VIDEOSURFACE_SOURCE_CREATION_TIME_SET)!=0");
    wq_media_assert((source->metadata.flags & VIDEOSURFACE_SOURCE_CREATION_TIME_SET) != 0,
                    "(t->metadata.flags & VIDEOSURFACE_SOURCE_CREATION_TIME_SET)!=0");
    // creation_time counts 90 kHz ticks, so dividing by 90 gives milliseconds (a 9000-tick gap is
    // 100 ms). The signed cast keeps a decoded-before-source difference negative.
    const float latency =
        static_cast<float>(static_cast<int64_t>(decoded->metadata.creation_time - source->metadata.creation_time)) / 90.0f;
    // Once capacity is reached, samples stop being stored, but the frame-type counters below keep
    // counting.
    if (va->samples < va->capacity) {
        va->series[ALL_Y][va->samples] = py;
        va->series[ALL_U][va->samples] = pu;
        va->series[ALL_V][va->samples] = pv;
        va->samples++;
    }
    // A skipped source frame adds only to the all-frames series; latency, size and frame type
    // describe the frame that was actually encoded.
    if (skipped)
        return;
    if (va->encoded_samples < va->capacity) {
        const int i = va->encoded_samples++;
        va->series[ENC_Y][i] = py;
        va->series[ENC_U][i] = pu;
        va->series[ENC_V][i] = pv;
        va->series[LATENCY][i] = latency;
        va->series[FRAME_BITS][i] = static_cast<float>(decoded->metadata.coded_size);
    }
    const uint32_t f = decoded->metadata.flags;
    va->discardable += (f & VIDEOSURFACE_FLAG_DISCARDABLE) != 0;
    va->intra += (f & VIDEOSURFACE_FLAG_INTRA) != 0;
    va->long_term += (f & VIDEOSURFACE_FLAG_LTR) != 0;
    // Super-P and repair frames share one counter.
    va->sp += (f & (VIDEOSURFACE_FLAG_SUPER_P | VIDEOSURFACE_FLAG_REPAIR)) != 0;
}

void match(video_analysis *va, videosurface *decoded)
{
    fifo &src = va->fifos[0];
    int k = 0;
    // The scan stops at the first source with a larger number, so sources are taken to be queued
    // in rising frame-number order.
    while (k < src.count && frame_number(src.surfaces[k]) <= frame_number(decoded))
        k++;
    // A decoded frame numbered before every queued source matches nothing and is simply not
    // counted.
    if (k == 0)
        return;
    // Bin k - 1 counts how many sources were passed over before this match, clamped to the last
    // bin. For example, sources 5, 6, 7, 9 and decoded frame 7 give k = 3: bin 2 is incremented, 5
    // and 6 are compared as skipped, 7 as encoded, and 9 is moved to the front.
    va->skips[std::min(k - 1, VIDEO_ANALYSIS_SKIP_BINS - 1)]++;
    for (int i = 0; i < k; i++) {
        compare(va, decoded, src.surfaces[i], i + 1 < k);
        videosurface_destroy(src.surfaces[i]);
    }
    // Matched entries have already been destroyed; the rest slide to the front, keeping their
    // order.
    std::move(src.surfaces + k, src.surfaces + src.count, src.surfaces);
    src.count -= k;
}

video_analysis_statistics statistics(const float *values, int n)
{
    video_analysis_statistics s{};
    s.count = n;
    if (n <= 0)
        return s;
    std::vector<float> sorted(values, values + n);
    std::sort(sorted.begin(), sorted.end());
    // Percentile positions are rounded down: n = 100 takes entries 5 and 95, and n = 10 takes
    // entries 0 and 9.
    s.h5 = sorted[static_cast<size_t>(n / 20)];
    s.h95 = sorted[static_cast<size_t>(n * 95 / 100)];
    s.minimum = sorted.front();
    s.maximum = sorted.back();
    double sum = 0;
    for (int i = 0; i < n; i++)
        sum += values[i];
    s.sum = static_cast<float>(sum);
    const double mean = sum / n;
    s.mean = static_cast<float>(mean);
    double var = 0;
    for (int i = 0; i < n; i++)
        var += (values[i] - mean) * (values[i] - mean);
    // Population deviation (divided by n, not n - 1); the sums run in double to limit rounding
    // over long runs.
    s.deviation = static_cast<float>(std::sqrt(var / n));
    return s;
}

// Appends formatted text to a fixed buffer. at is never more than size - 1, so a truncated write
// still leaves the buffer zero-terminated, and later writes then add nothing.
struct writer {
    char *buffer;
    size_t size, at;
    void put(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (at >= size)
            return;
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(buffer + at, size - at, format, args);
        va_end(args);
        if (n > 0)
            at = std::min(size - 1, at + static_cast<size_t>(n));
    }
};

} // namespace

video_analysis *video_analysis_create(media_clock *clock, int capacity)
{
    video_analysis *va = static_cast<video_analysis *>(wq_calloc(sizeof(video_analysis), "video analysis"));
    // A negative capacity becomes 0.
    va->capacity = std::max(capacity, 0);
    // At least one float per series is allocated, so every series pointer is valid even with
    // capacity 0; the block is zeroed.
    float *block = static_cast<float *>(
        wq_calloc(sizeof(float) * static_cast<size_t>(SERIES) * static_cast<size_t>(std::max(va->capacity, 1)),
                  "video analysis samples"));
    for (int i = 0; i < SERIES; i++)
        va->series[i] = block + static_cast<size_t>(i) * static_cast<size_t>(std::max(va->capacity, 1));
    // Without a clock the environment's default clock is used, so durations are measured on it.
    va->clock = clock != nullptr ? clock : media_environment_get_default_clock();
    video_analysis_reset(va);
    return va;
}

void video_analysis_reset(video_analysis *va)
{
    // Queued source surfaces and the last timestamps in each fifo are kept; only the statistics
    // and the start time restart.
    va->samples = va->encoded_samples = 0;
    va->start_ms = media_clock_get_ms(va->clock);
    for (uint32_t &s : va->skips)
        s = 0;
    va->discardable = va->intra = va->long_term = va->sp = va->frame_number_errors = 0;
}

void video_analysis_destroy(video_analysis *va)
{
    if (va == nullptr)
        return;
    for (fifo &f : va->fifos)
        for (int i = 0; i < f.count; i++)
            videosurface_destroy(f.surfaces[i]);
    // series[0] is the start of the single sample block, so freeing it releases every series.
    wq_free(va->series[0]);
    wq_free(va);
}

void video_analysis_add(video_analysis *va, int index, videosurface *s)
{
    // A null surface is ignored before any check on va or index.
    if (s == nullptr)
        return;
    wq_media_assert(va != nullptr, "va!=0");
    wq_media_assert((index >= 0) && (index < VIDEO_ANALYSIS_FIFOS), "(index>=0)&&(index<NUM_FIFO)");
    const int number = videosurface_read_frame_number(s);
    // A failed read is counted and reported, and the result is still stored as the surface's frame
    // number.
    if (number < 0) {
        printf("video_analysis: surface frame number read error\n");
        va->frame_number_errors++;
    }
    frame_number(s) = static_cast<uint32_t>(number);
    fifo &f = va->fifos[index];
    const uint64_t time = s->metadata.rtp_timestamp;
    // A surface carrying the same rtp timestamp as the previous one on this input is dropped, but
    // its frame number has already been written above.
    if (f.have_time && time == f.last_time)
        return;
    f.have_time = true;
    f.last_time = time;
    // Source surfaces are held by reference until a decoded frame matches them or the object is
    // destroyed; when 32 are queued, further ones are dropped with a message.
    if (index == 0) {
        if (f.count < VIDEO_ANALYSIS_FIFO_DEPTH)
            f.surfaces[f.count++] = videosurface_reference(s);
        else
            printf("video_analysis: fifo overflow\n");
        return;
    }
    match(va, s);
}

void video_analysis_get_summary(video_analysis *va, video_analysis_summary *out)
{
    *out = video_analysis_summary{};
    // Milliseconds since create or the last reset.
    const float duration = static_cast<float>(media_clock_get_ms(va->clock) - va->start_ms);
    out->duration_ms = duration;
    const int counts[SERIES] = {va->samples,         va->samples,         va->samples,         va->encoded_samples,
                                va->encoded_samples, va->encoded_samples, va->encoded_samples, va->encoded_samples};
    // The summary lists frame bits before latency.
    const int order[8] = {ALL_Y, ALL_U, ALL_V, ENC_Y, ENC_U, ENC_V, FRAME_BITS, LATENCY};
    for (int i = 0; i < 8; i++)
        out->series[i] = statistics(va->series[order[i]], counts[order[i]]);
    // Total coded bits times 1000 over milliseconds gives bits per second: 500000 bits in 2000 ms
    // gives 250000.
    out->bit_rate = duration > 0 ? out->series[6].sum * 1000.0f / duration : 0;
    uint32_t total = 0;
    for (uint32_t s : va->skips)
        total += s;
    for (int i = 0; i < VIDEO_ANALYSIS_SKIP_BINS; i++)
        out->skip_percent[i] = total ? static_cast<float>(va->skips[i]) * 100.0f / static_cast<float>(total) : 0;
    out->samples = va->samples;
    out->encoded_samples = va->encoded_samples;
    out->discardable = va->discardable;
    out->intra = va->intra;
    // Source frames compared minus those compared as encoded; these are the frames counted as
    // skipped.
    out->skipped = va->samples - va->encoded_samples;
    out->long_term = va->long_term;
    out->sp = va->sp;
    out->frame_number_errors = va->frame_number_errors;
}

int video_analysis_print(char *buffer, size_t size, const video_analysis_summary *s)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = 0;
    writer w{buffer, size, 0};
    w.put("%24s %f\n", "Time ms", static_cast<double>(s->duration_ms));
    const char *names[8] = {"PSNR_Y",      "PSNR_U",      "PSNR_V",     "PSNR_Y (ns)",
                            "PSNR_U (ns)", "PSNR_V (ns)", "Frame bits", "Latency"};
    for (int i = 0; i < 8; i++) {
        const video_analysis_statistics &st = s->series[i];
        w.put("%18s %7.3f->%7.3f M %7.3f SD %7.3f H5 %7.3f H95 %7.3f\n", names[i], static_cast<double>(st.minimum),
              static_cast<double>(st.maximum), static_cast<double>(st.mean), static_cast<double>(st.deviation),
              static_cast<double>(st.h5), static_cast<double>(st.h95));
    }
    w.put("%18s %f\n", "Bitrate", static_cast<double>(s->bit_rate));
    for (int i = 0; i < VIDEO_ANALYSIS_SKIP_BINS; i++)
        w.put("%18s %d %f%%\n", "Skip", i, static_cast<double>(s->skip_percent[i]));
    // A zero duration is replaced by 1 to avoid dividing by zero; the rates are per second because
    // the duration is in milliseconds.
    const double seconds = s->duration_ms > 0 ? s->duration_ms : 1;
    w.put("%18s %4.1f\n", "Original framerate", s->samples * 1000.0 / seconds);
    w.put("%18s %4.1f\n", "Encoded framerate", s->encoded_samples * 1000.0 / seconds);
    w.put("%18s %d\n", "Encoded Frames", s->encoded_samples);
    w.put("%18s %d\n", "Skipped Frames", s->skipped);
    w.put("%18s %d\n", "Discardable frames", s->discardable);
    w.put("%18s %d\n", "Intra frames", s->intra);
    w.put("%18s %d\n", "LTR frames", s->long_term);
    w.put("%18s %d\n", "SP frames", s->sp);
    w.put("%18s %d\n", "FrameNum errors", s->frame_number_errors);
    // The returned count excludes the terminating zero and never exceeds size - 1.
    return static_cast<int>(w.at);
}
