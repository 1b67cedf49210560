/*
 * Plays a parsed WAV image through a media clock timer that re-arms itself. Create loads and
 * parses the file and arms the first step. Each step either idles while no output is connected, or
 * reads one frame at the current byte position, applies the gain, resamples when the header asks
 * for it and hands that one frame to every connected output. The step then reports progress,
 * decides whether the data has ended and whether to stop, and arms the next step unless it stops.
 * Destroy cancels the timers before freeing, since steps use the reader's fields.
 */
#include "media/audio/wav/wq_wav_file_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"

namespace {
// The environment's default clock (NULL environment: the global one).
media_clock *clock_of(media_environment *environment)
{
    media_environment_get(&environment);
    return environment->default_clock;
}

// Holds an output end's mutex for one scope, so the connection check and the add_frame call see
// the same consumer.
class OutputLock {
public:
    explicit OutputLock(audio_output *ao) : m_ao(ao) { platform_mutex_lock(m_ao->lock, nullptr); }
    ~OutputLock() { platform_mutex_unlock(m_ao->lock); }
    OutputLock(const OutputLock &) = delete;
    OutputLock &operator=(const OutputLock &) = delete;

private:
    audio_output *m_ao;
};

bool any_consumer(wq_wav_file_reader *r)
{
    for (audio_output &ao : r->outputs)
        if (audio_output_is_connected(&ao))
            return true;
    return false;
}

// The frame of this step, scaled by the gain; NULL at the end of the data.
audioframe *read_frame(wq_wav_file_reader *r, uint32_t samples_per_frame, uint32_t *samples)
{
    const wav_header &h = r->header;
    const uint32_t bytes_per_sample = 2u * h.channels;
    // Counts whole sample frames left; a trailing partial sample is dropped by the division. E.g.
    // 4000 data bytes, stereo, position 3840: 160 / 4 = 40 samples.
    const uint32_t remaining = (h.data_length - r->position) / bytes_per_sample;
    *samples = std::min(samples_per_frame, remaining);
    if (*samples == 0)
        return nullptr;
    // The data may sit at any byte offset in the file: copy, do not cast.
    audioframe *raw = audioframe_create(r->context, audio_sample_s16_type_for_channels(h.channels),
                                        static_cast<int32_t>(*samples));
    if (raw == nullptr)
        return nullptr;
    std::memcpy(raw->samples, h.data + r->position, static_cast<size_t>(*samples) * bytes_per_sample);
    raw->metadata.sample_rate = h.sample_rate;
    // Read once so the gain applied and the silence check below agree even if the owner changes it
    // mid-step.
    const float gain = r->gain.load();
    audioframe *frame = audioframe_gain(raw, gain);
    audioframe_destroy(raw);
    // At zero gain the frame is flagged silent with its energy preset, so consumers need not
    // measure it.
    if (frame != nullptr && gain == 0.0f) {
        frame->metadata.flags |= AUDIOFRAME_METADATA_SILENT | AUDIOFRAME_METADATA_ENERGY_SET;
        frame->metadata.energy = AUDIOFRAME_SILENCE_ENERGY;
    }
    return frame;
}

void step(void *user, uint64_t due_us)
{
    auto *r = static_cast<wq_wav_file_reader *>(user);
    // With no consumer the position stays put, and the check repeats 5 ms after this step's due
    // time.
    if (!any_consumer(r)) {
        media_clock_add_timer(r->clock, due_us + WAV_READER_IDLE_STEP_US, r, step, "wav reader callback");
        return;
    }
    const wav_header &h = r->header;
    // Samples per step: rate / 50 for 20 ms frames, rate / 100 otherwise; e.g. 48000 Hz at 10 ms
    // gives 480.
    const uint32_t f = h.sample_rate / (r->frame_ms == 20.0f ? 50u : 100u);
    const uint32_t before = r->position;
    uint32_t samples = 0;
    if (r->position < h.data_length) {
        audioframe *frame = read_frame(r, f, &samples);
        audioframe *delivered = nullptr;
        // A short tail of fewer than f samples is read but never delivered; its bytes still count
        // as played below.
        if (frame != nullptr && samples == f) {
            frame->metadata.duration_ms = r->frame_ms;
            frame->metadata.flags |= AUDIOFRAME_METADATA_DURATION_SET;
            // Resampled once per step: both outputs share the filter history.
            delivered = h.convert_rate != 0 ? audioframe_resampler_resample(r->resampler, frame, h.convert_rate)
                                            : audioframe_reference(frame);
        }
        for (audio_output &ao : r->outputs) {
            // The format is sent to both outputs on every step, before the lock and whether or not
            // they are connected.
            audio_output_send_format(&ao, h.sample_rate, h.channels);
            OutputLock held(&ao);
            if (ao.connected_to != nullptr && ao.add_frame != nullptr && delivered != nullptr)
                ao.add_frame(ao.consumer, delivered);
        }
        audioframe_destroy(delivered);
        audioframe_destroy(frame);
        // Position advances by whole samples: 480 stereo samples move it 1920 bytes.
        r->position += samples * h.channels * 2u;
        // played_us is never reset, so it keeps counting across loops; e.g. 480 samples at 48000
        // Hz add 10000 us.
        r->played_us += static_cast<uint64_t>(samples) * 1000000u / h.sample_rate;
    }
    // Judged from the position before this step: the step is the last when a full frame from there
    // would reach the end. With 4000 bytes, stereo and f = 480 (1920 bytes), steps start at 0,
    // 1920 and 3840, and only the third is ending.
    const bool ending = static_cast<uint64_t>(before) + static_cast<uint64_t>(f) * h.channels * 2u >= h.data_length;
    bool stop = false;
    if (r->progress != nullptr)
        r->progress(r->progress_user, static_cast<uint32_t>(r->played_us / 1000u), ending);
    if (!r->loop && ending)
        stop = true;
    // Counted from the due time, not from the current clock reading.
    uint64_t next_us = due_us + static_cast<uint64_t>(r->frame_ms * 1000.0f);
    // A 0 from the callback stops playback even when looping; either way the next step is due 5 ms
    // after this one instead of after frame_ms.
    if (r->continue_fn != nullptr) {
        if (r->continue_fn(r->continue_user, ending) == 0)
            stop = true;
        next_us = due_us + WAV_READER_IDLE_STEP_US;
    }
    // Rewound even when stopping, so position is 0 after the last step.
    if (ending)
        r->position = 0;
    if (stop) {
        // No timer is armed after this, so steps end here.
        r->stopped = true;
        return;
    }
    media_clock_add_timer(r->clock, next_us, r, step, "wav reader callback");
}

// Shared by failed create and by destroy; runs the destructor that create's placement new set up
// before releasing the calloc'd block.
void free_reader(wq_wav_file_reader *r)
{
    for (audio_output &ao : r->outputs)
        audio_output_destroy(&ao);
    wq_free(r->buf);
    audioframe_resampler_free(r->resampler);
    r->~wq_wav_file_reader();
    wq_free(r);
}
} // namespace

wq_wav_file_reader *wq_wav_file_reader_create(media_environment *environment, const char *path,
                                              wav_reader_progress_fn progress, void *progress_user,
                                              wav_reader_continue_fn continue_fn, void *continue_user)
{
    wq_debugout("wave reader create");
    // Zeroed memory plus placement new, so the atomics are constructed; free_reader undoes both.
    void *memory = wq_calloc(sizeof(wq_wav_file_reader), "wq wav file reader");
    auto *r = new (memory) wq_wav_file_reader();
    r->environment = environment;
    r->context = audioframe_context_default();
    r->clock = clock_of(environment);
    r->loop = 1;
    r->gain = 1.0f;
    r->frame_ms = 10.0f;
    r->progress = progress;
    r->progress_user = progress_user;
    r->continue_fn = continue_fn;
    r->continue_user = continue_user;
    r->resampler = audioframe_resampler_create(environment);
    for (audio_output &ao : r->outputs) {
        audio_output_init(&ao);
        ao.producer = r;
    }
    // The whole file stays in buf for the reader's life, because header.data points into it.
    r->buf = wq_load_file(path, &r->len);
    if (r->buf == nullptr || r->len == 0) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "Bad WAV reader file: cannot read\n");
        free_reader(r);
        return nullptr;
    }
    wav_file_parse(r->buf, r->len, r->header);
    if (!r->header.valid) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "Bad WAV reader file: error %d\n",
                     static_cast<int>(r->header.error));
        wq_debugout("bad wav reader", r->header.error);
        free_reader(r);
        return nullptr;
    }
    r->start_us = media_clock_get_us(r->clock);
    // The first step is due at once; from then on each step arms the next.
    media_clock_add_timer(r->clock, r->start_us, r, step, "wav reader callback");
    return r;
}

void wq_wav_file_reader_destroy(wq_wav_file_reader *r)
{
    if (r == nullptr)
        return;
    // Cancelled before freeing so no step runs against freed memory.
    media_clock_cancel_timers(r->clock, r);
    free_reader(r);
}

audio_output *wq_wav_file_reader_get_output(wq_wav_file_reader *r, uint32_t index)
{
    wq_debugout("wav reader get output", index);
    wq_media_assert(index < WAV_READER_MAX_OUTPUTS, "index<WAV_READER_MAX_OUTPUTS");
    return &r->outputs[index];
}

void wq_wav_file_reader_set_loop(wq_wav_file_reader *r, bool loop)
{
    r->loop = loop ? 1 : 0;
}

void wq_wav_file_reader_set_gain(wq_wav_file_reader *r, float gain)
{
    r->gain = gain;
}
