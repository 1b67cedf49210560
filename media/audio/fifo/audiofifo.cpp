/*
 * Keeps queued audio frames in a doubly linked list between two sentinels, head on the newest side
 * and tail on the oldest, and link and unlink keep num_frames and queued_ms in step with it.
 * Frames enter through add_locked, from audiofifo_add or the audio_input callbacks; it measures
 * noise floor, loss and gaps, may fade concealment, and appends at the newest end.
 * audiofifo_get_frame takes from the oldest end, joining or splitting frames, and may cover an
 * underrun with zero frames whose length is owed and repaid by dropping later input. Entry points
 * lock through Locked, and the helpers expect the lock held.
 */
#include "media/audio/fifo/audiofifo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_util.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/audio/sola/audio_sola.h"

namespace {
// The environment's default clock (NULL environment: the global one).
media_clock *clock_of(media_environment *environment)
{
    media_environment_get(&environment);
    return environment->default_clock;
}

// fade_db is kept within -30..0 dB and moves 2 dB per frame.
constexpr float kFadeFloorDb = -30.0f;
constexpr float kFadeStepDb = 2.0f;
// Loss is worked out once per 2500 ms of added audio, and it stays zero until 3000 ms have been
// added in total.
constexpr float kLossWindowMs = 2500.0f;
constexpr float kLossSettleMs = 3000.0f;
// A frame is accepted if it leaves queued_ms no more than 20 ms above fifo_size_ms.
constexpr float kOverfillMs = 20.0f;
// For 150 ms after the last add, an empty queue still reports the last energy.
constexpr uint64_t kRecentAddMs = 150;

// Scoped hold on the FIFO's mutex; copying is deleted so each lock is paired with exactly one
// unlock.
class Locked {
public:
    explicit Locked(audiofifo *f) : m_lock(f->lock) { platform_mutex_lock(m_lock, nullptr); }
    ~Locked() { platform_mutex_unlock(m_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    PlatformMutex *m_lock;
};

uint64_t now_ms(audiofifo *f)
{
    return media_clock_get_ms(f->clock);
}

void check_markers(audiofifo *f)
{
    wq_media_marker_check(&f->marker, "audiofifo");
    wq_media_marker_check(&f->marker2, "audiofifo2");
}

// The queue is empty when the oldest-side sentinel points straight back to the newest-side
// sentinel.
bool empty(const audiofifo *f)
{
    return f->tail.prev == &f->head;
}

audiofifo_node *oldest(audiofifo *f)
{
    return empty(f) ? nullptr : f->tail.prev;
}

audiofifo_node *newest(audiofifo *f)
{
    return empty(f) ? nullptr : f->head.next;
}

// Links a frame (whose reference the FIFO now holds) at one end.
void link(audiofifo *f, audioframe *frame, bool at_oldest)
{
    auto *n = static_cast<audiofifo_node *>(wq_malloc(sizeof(audiofifo_node), "audiofifo node"));
    wq_media_assert(n != nullptr, "audiofifo node");
    n->marker = AUDIOFIFO_FRAME_MARKER_OK;
    n->frame = frame;
    // Inserts after `before`: with at_oldest the node goes between the current oldest frame and
    // tail and so becomes the oldest; otherwise it goes right after head and becomes the newest.
    audiofifo_node *before = at_oldest ? f->tail.prev : &f->head;
    n->prev = before;
    n->next = before->next;
    before->next->prev = n;
    before->next = n;
    f->num_frames++;
    // The frame's duration must already be set, since queued_ms is the sum of the queued
    // durations.
    f->queued_ms += frame->metadata.duration_ms;
}

// Unlinks a node and hands its frame reference to the caller.
audioframe *unlink(audiofifo *f, audiofifo_node *n)
{
    // The marker assertion rejects a node that was never linked or was already freed.
    wq_media_assert(n->marker == AUDIOFIFO_FRAME_MARKER_OK, "bad audiofifo frame marker %x", n->marker);
    n->prev->next = n->next;
    n->next->prev = n->prev;
    audioframe *frame = n->frame;
    f->num_frames--;
    f->queued_ms -= frame->metadata.duration_ms;
    if (f->num_frames == 0)
        f->queued_ms = 0.0f; // no rounding residue on an empty queue
    n->marker = AUDIOFIFO_FRAME_MARKER_FREED;
    wq_free(n);
    return frame;
}

void empty_queue(audiofifo *f)
{
    // Destroys each queued frame reference, oldest first, until the list is empty.
    while (audiofifo_node *n = oldest(f))
        audioframe_destroy(unlink(f, n));
}

// Fades runs of concealment frames down by 2 dB per frame after the second
// one, and brings real audio back up by 2 dB per frame.
audioframe *fade(audiofifo *f, audioframe *frame)
{
    // Only frame_type 0 counts as real; every other type counts as concealment.
    const bool real = frame->metadata.frame_type == 0;
    if (real) {
        // fade_state rises by 2 per real frame (capped at 3) and falls by 1 per concealment frame
        // (floor 0).
        f->fade_state = static_cast<int8_t>(std::min(f->fade_state + 2, 3));
        // Once the fade is back at 0 dB, real frames are queued by reference with no copy.
        if (f->fade_db == 0.0f)
            return audioframe_reference(frame);
    } else {
        f->fade_state = static_cast<int8_t>(std::max(f->fade_state - 1, 0));
    }
    // Example: after real audio the state is 3; concealment frames take it to 2, 1, 0, and only at
    // 0 does the level drop 2 dB per frame. From creation (-30 dB, state 0) the first real frame
    // keeps -30, the second ramps to -28, and full level comes on the sixteenth.
    float d = f->fade_state != 0 ? f->fade_db : f->fade_db - kFadeStepDb;
    if (f->fade_state == 3)
        d += kFadeStepDb;
    d = std::min(0.0f, std::max(kFadeFloorDb, d));
    audioframe *copy = audioframe_duplicate(frame);
    if (copy == nullptr)
        return nullptr;
    // The gain ramps from the previous level to the new one across the copy, so the level changes
    // smoothly inside the frame.
    audio_gain_ramp(copy->samples, copy->sample_type, copy->num_samples, audio_db_to_amplitude(f->fade_db),
                    audio_db_to_amplitude(d));
    f->fade_db = d;
    // While attenuated, the energy is cleared and computed again for the scaled samples, the frame
    // is flagged as extra, and it is counted as faded.
    if (d < 0.0f) {
        copy->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
        audioframe_update_metadata(copy, AUDIOFRAME_UPDATE_ENERGY);
        copy->metadata.flags |= AUDIOFRAME_METADATA_EXTRA;
        f->stats.concealment_faded++;
    }
    return copy;
}

void update_noise_floor(audiofifo *f, float energy)
{
    // Written as a negation so that NaN is also ignored; energies at or below -42 never move the
    // floor.
    if (!(energy > -42.0f))
        return;
    // A lower energy is taken at once. The first four updates also take a higher one directly.
    // After that the floor creeps up with weight 0.2 (updates 4..9), 0.01 (10..99), then 0.001;
    // e.g. floor -40, energy -30 at update 5 gives -38.
    if (energy < f->noise_floor) {
        f->noise_floor = energy;
    } else if (f->noise_floor_updates > 3) {
        const float k = f->noise_floor_updates <= 9 ? 0.2f : (f->noise_floor_updates >= 100 ? 0.001f : 0.01f);
        f->noise_floor += (energy - f->noise_floor) * k;
    } else {
        f->noise_floor = energy;
    }
    f->noise_floor_updates++;
    wq_media_assert(std::isfinite(f->noise_floor), "isfinite(f->noise_floor)");
}

void update_loss(audiofifo *f, const audioframe *frame)
{
    const float duration = frame->metadata.duration_ms;
    const bool real = frame->metadata.frame_type == 0;
    f->stats.frames_added++;
    if (!real)
        f->stats.concealment_added++;
    f->window_ms += duration;
    f->elapsed_ms += duration;
    if (real)
        f->window_real_ms += duration;
    if (f->window_ms >= kLossWindowMs) {
        // Example: a window of 2500 ms holding 2000 ms of real audio gives loss 0.2, reported as
        // the mean with the previous window's value. The window can overshoot 2500 by the last
        // frame's length.
        const float loss = f->elapsed_ms < kLossSettleMs ? 0.0f : (f->window_ms - f->window_real_ms) / f->window_ms;
        f->loss = (f->window_loss + loss) / 2.0f;
        f->window_loss = loss;
        f->window_ms = 0.0f;
        f->window_real_ms = 0.0f;
    }
}

void count_gap(audiofifo *f, bool real)
{
    const uint64_t now = now_ms(f);
    f->last_add_ms = now;
    if (real)
        f->last_real_ms = now;
    // A real frame makes the gap 0. Otherwise the gap is the time since the last real frame; e.g.
    // 120 ms counts in gaps_101_200.
    const uint64_t gap = f->last_add_ms - f->last_real_ms;
    if (gap <= 50)
        return;
    if (gap <= 100)
        f->stats.gaps_51_100++;
    else if (gap <= 200)
        f->stats.gaps_101_200++;
    else if (gap <= 500)
        f->stats.gaps_201_500++;
    else
        f->stats.gaps_over_500++;
}

bool add_locked(audiofifo *f, audioframe *frame)
{
    wq_media_assert(frame != nullptr, "frame!=0");
    audioframe_validate(frame, "audiofifo add");
    wq_media_assert(frame->metadata.sample_rate != 0, "frame->metadata.sample_rate!=0");
    // A change of type or rate discards everything queued, so the list only ever holds one format.
    if (frame->sample_type != f->sample_type || frame->metadata.sample_rate != f->sample_rate) {
        f->sample_type = frame->sample_type;
        f->sample_rate = frame->metadata.sample_rate;
        wq_debugout("audiofifo reset", f->sample_type, f->sample_rate);
        empty_queue(f);
    }
    // Duration and energy must be current before the payback test, the statistics and the size
    // check use them.
    audioframe_update_metadata(frame, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    const float duration = frame->metadata.duration_ms;
    // Zero data that covered an underrun is paid back by dropping real audio.
    if (f->zero_owed_ms >= duration && frame->metadata.frame_type != AUDIOFRAME_TYPE_ZERO_FILL) {
        f->zero_owed_ms -= duration;
        return true;
    }
    f->stats.samples_added += static_cast<uint32_t>(frame->num_samples);
    const float energy = frame->metadata.energy;
    wq_media_assert(std::isfinite(energy), "isfinite(energy)");
    update_noise_floor(f, energy);
    update_loss(f, frame);
    count_gap(f, frame->metadata.frame_type == 0);
    if (frame->metadata.frame_type == AUDIOFRAME_TYPE_ZERO_FILL)
        f->stats.zero_fill_frames++;

    // The caller keeps its own reference: the queue holds a new reference, or a faded copy; NULL
    // means the copy failed.
    audioframe *queued = f->fade_enabled ? fade(f, frame) : audioframe_reference(frame);
    if (queued == nullptr)
        return false;
    // Remembers the energy of a frame entering an empty queue, for audiofifo_get_oldest_energy.
    if (empty(f))
        f->last_energy = queued->metadata.energy;
    // Example: size 100 ms with 95 queued: a 20 ms frame fits (115 <= 120), a 30 ms frame is
    // refused and its reference is dropped.
    if (f->queued_ms + queued->metadata.duration_ms <= f->fifo_size_ms + kOverfillMs) {
        link(f, queued, false);
        return true;
    }
    f->stats.frames_refused++;
    audioframe_destroy(queued);
    return false;
}

bool add_zero_locked(audiofifo *f, float ms)
{
    // sample_rate stays 0 until a frame has set it, and without it no sample count can be derived.
    if (f->sample_rate == 0)
        return false;
    // Truncates toward zero, e.g. 10 ms at 48000 Hz gives 480 samples.
    const auto n = static_cast<int32_t>(static_cast<double>(f->sample_rate) * ms / 1000.0);
    audioframe *zero = audioframe_create_silence(f->afc, f->sample_type, n, f->sample_rate);
    if (zero == nullptr)
        return false;
    zero->metadata.frame_type = AUDIOFRAME_TYPE_ZERO_FILL;
    // The zero frame goes through the normal add path, so it is counted, faded and size-checked;
    // add_locked takes its own reference, so the local one is released.
    const bool added = add_locked(f, zero);
    audioframe_destroy(zero);
    return added;
}

// Takes at least ms of audio from one end as one frame (older samples
// first); NULL and nothing taken when the queue holds less.
audioframe *take_span(audiofifo *f, float ms, bool from_oldest)
{
    audioframe *joined = nullptr;
    // Frames are joined in time order: from the oldest end the new frame goes after the joined
    // audio, from the newest end before it. The assertion bounds the loop at 1000 frames.
    for (int cnt = 0;; ++cnt) {
        wq_media_assert(cnt < 1000, "cnt<1000");
        if (joined != nullptr && joined->metadata.duration_ms >= ms)
            return joined;
        audiofifo_node *n = from_oldest ? oldest(f) : newest(f);
        if (n == nullptr) {
            // The queue ran out first, so the audio taken so far goes back at the same end as one
            // frame and the span fails.
            if (joined != nullptr)
                link(f, joined, from_oldest);
            return nullptr;
        }
        audioframe *frame = unlink(f, n);
        audioframe *next = from_oldest ? audioframe_join(joined, frame) : audioframe_join(frame, joined);
        audioframe_destroy(frame);
        audioframe_destroy(joined);
        if (next == nullptr)
            return nullptr;
        audioframe_update_metadata(next, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
        joined = next;
    }
}

void count_time_scaling(audiofifo *f, const audioframe *result)
{
    // Only window_ms grows, not window_real_ms, so time-scaled audio counts as loss in the next
    // loss window.
    f->window_ms += result->metadata.duration_ms;
    f->stats.concealment_added++;
}

// The queue's input end.
float input_space_left(void *owner)
{
    auto *f = static_cast<audiofifo *>(owner);
    Locked held(f);
    // Owed zero time counts as free, since that much incoming real audio will be dropped; e.g.
    // size 100, queued 80, owed 10 gives 30.
    return f->fifo_size_ms - f->queued_ms + f->zero_owed_ms;
}

bool input_add(void *owner, audioframe *frame)
{
    auto *f = static_cast<audiofifo *>(owner);
    Locked held(f);
    return add_locked(f, frame);
}

void input_notify(void *owner, uint32_t code, uint32_t, uint32_t v1, uint32_t v2, uint32_t, uint32_t, uint32_t,
                  uint32_t)
{
    auto *f = static_cast<audiofifo *>(owner);
    // Only late notifications are kept, with both values truncated to 16 bits. Once 16 are stored,
    // later ones are dropped until audiofifo_take_late_notifications clears them.
    if (code != AUDIO_NOTIFY_LATE)
        return;
    Locked held(f);
    if (f->num_late_sample_notifications < AUDIOFIFO_MAX_LATE_NOTIFICATIONS)
        f->late[f->num_late_sample_notifications++] = {static_cast<uint16_t>(v1), static_cast<uint16_t>(v2)};
}

void input_format(void *owner, audio_format_descriptor *d)
{
    auto *f = static_cast<audiofifo *>(owner);
    Locked held(f);
    d->rate_valid = 1;
    // The rate is always reported as valid, but the type only while a producer is connected.
    d->type_valid = f->ai.connected_to != nullptr ? 1 : 0;
    d->sample_rate = f->announced_rate;
    d->sample_type = f->preferred_type;
}

void input_further(void *) {}
} // namespace

audiofifo *audiofifo_create(media_environment *environment, float fifo_size_ms, uint32_t sample_type,
                            bool fade_enabled)
{
    wq_media_assert(audio_sample_type_valid(sample_type), "audio_sample_type_valid(sample_type)");
    wq_media_assert(fifo_size_ms <= AUDIOFIFO_MAX_SIZE_MS, "fifo_size_ms<=2000");
    // Zeroed memory and placement new; audiofifo_destroy pairs this with an explicit destructor
    // call and wq_free.
    void *memory = wq_calloc(sizeof(audiofifo), "audiofifo");
    wq_media_assert(memory != nullptr, "f!=0");
    auto *f = new (memory) audiofifo();
    f->environment = environment;
    f->afc = audioframe_context_default();
    f->clock = clock_of(environment);
    wq_media_marker_set(&f->marker);
    wq_media_marker_set(&f->marker2);
    f->lock = platform_mutex_create();
    f->sample_type = sample_type;
    f->preferred_type = AS_S16;
    f->fifo_size_ms = fifo_size_ms;
    audio_input_init(&f->ai);
    f->ai.owner = f;
    f->ai.get_space_left_ms = input_space_left;
    f->ai.add_frame = input_add;
    f->ai.notify = input_notify;
    f->ai.format_query = input_format;
    f->ai.further = input_further;
    // Sentinels pointing at each other are the empty list that empty() tests for.
    f->head.next = &f->tail;
    f->tail.prev = &f->head;
    f->noise_floor = -44.0f;
    // Starting at the fade floor makes the first real audio fade in from -30 dB when fading is on.
    f->fade_db = kFadeFloorDb;
    f->level_gain = 1.0f;
    f->level_limit = 27852.8f;
    f->last_energy = AUDIOFRAME_SILENCE_ENERGY;
    f->fade_enabled = fade_enabled ? 1 : 0;
    return f;
}

void audiofifo_destroy(audiofifo *f)
{
    if (f == nullptr)
        return;
    {
        // The markers are checked and the frames freed under the lock; the mutex itself is
        // destroyed only after this scope releases it.
        Locked held(f);
        check_markers(f);
        wq_media_assert(f->ai.connected_to == nullptr, "destroy of audiofifo with connected input");
        empty_queue(f);
    }
    platform_mutex_destroy(f->lock);
    audio_input_destroy(&f->ai);
    wq_media_marker_destroy(&f->marker, "audiofifo");
    wq_media_marker_destroy(&f->marker2, "audiofifo2");
    f->~audiofifo();
    wq_free(f);
}

audio_input *audiofifo_get_input(audiofifo *f)
{
    return &f->ai;
}

bool audiofifo_add(audiofifo *f, audioframe *frame)
{
    Locked held(f);
    return add_locked(f, frame);
}

audioframe *audiofifo_get_frame(audiofifo *f, uint32_t sample_type, uint32_t sample_rate, uint32_t num_samples)
{
    wq_debugout("audiofifo get frame", sample_type, sample_rate, num_samples);
    // A zero rate returns before any division by it.
    if (sample_rate == 0)
        return nullptr;
    Locked held(f);
    const double wanted_ms = static_cast<double>(num_samples) * 1000.0 / sample_rate;
    // Tests wanted_ms > queued_ms without dividing. Each pass adds zero data up to the allowance
    // left. Example: allowance 40 ms, nothing owed, 20 ms wanted, 5 ms queued gives 20 ms of zeros
    // and 20 ms owed. With no allowance left, or the zero frame refused, NULL is returned and
    // nothing is taken.
    while (static_cast<double>(num_samples) * 1000.0 > static_cast<double>(sample_rate) * f->queued_ms) {
        f->stats.samples_missed += num_samples;
        const float allowance = f->max_zero_ms - f->zero_owed_ms;
        const float zero_ms = static_cast<float>(std::min(wanted_ms, static_cast<double>(allowance)));
        if (allowance <= 0.0f || zero_ms <= 0.0f || !add_zero_locked(f, zero_ms))
            return nullptr;
        f->zero_owed_ms += zero_ms;
    }
    audioframe *taken = nullptr;
    // Repeats until a frame of exactly num_samples is in hand; a frame that is too short is joined
    // with the next one and tried again.
    for (int cnt = 0; taken == nullptr;) {
        wq_media_assert(cnt++ < 2000, "cnt++<2000");
        audiofifo_node *n = oldest(f);
        if (n == nullptr) {
            wq_debugout("af get frame out of data");
            f->stats.samples_missed += num_samples;
            return nullptr;
        }
        if (n->frame->metadata.sample_rate != sample_rate) {
            wq_debugout("af get frame bad SR", n->frame->metadata.sample_rate, sample_rate);
            // Only the mismatching oldest frame is dropped; the call still returns NULL.
            audioframe_destroy(unlink(f, n));
            return nullptr;
        }
        wq_debugout("audiofifo extract", static_cast<uint32_t>(n->frame->num_samples), num_samples);
        const auto have = static_cast<uint32_t>(n->frame->num_samples);
        if (have < num_samples) {
            // prev leads toward the newer frames. Example: 480 samples wanted, oldest 320, next
            // 320: they join into 640 as the new oldest, and the next pass splits it into 480
            // returned and 160 kept.
            audiofifo_node *newer = n->prev;
            if (newer == &f->head) {
                wq_debugout("audiofifo no lpframe");
                return nullptr;
            }
            audioframe *a = unlink(f, n);
            audioframe *b = unlink(f, newer);
            audioframe *joined = audioframe_join(a, b);
            audioframe_destroy(a);
            audioframe_destroy(b);
            if (joined == nullptr)
                return nullptr;
            wq_debugout("done join", static_cast<uint32_t>(joined->num_samples));
            f->stats.joins++;
            link(f, joined, true);
        } else if (have == num_samples) {
            wq_debugout("done by reference");
            // An exact fit hands over the queue's own reference without copying.
            taken = unlink(f, n);
        } else {
            // Both parts are made before the original is unlinked, so a failure leaves the queue
            // unchanged.
            audioframe *head_part = audioframe_subframe(n->frame, 0, static_cast<int32_t>(num_samples));
            audioframe *rest = audioframe_subframe(n->frame, static_cast<int32_t>(num_samples),
                                                   static_cast<int32_t>(have - num_samples));
            if (head_part == nullptr || rest == nullptr) {
                audioframe_destroy(head_part);
                audioframe_destroy(rest);
                return nullptr;
            }
            audioframe_destroy(unlink(f, n));
            link(f, rest, true);
            f->stats.splits++;
            taken = head_part;
        }
    }
    wq_debugout("got frame", static_cast<uint32_t>(taken->num_samples));

    audioframe *converted;
    // The limiter only applies to float audio taken as 16-bit, and only when it is enabled.
    if (f->limiter_enabled && audio_sample_is_s16_type(sample_type) && audio_sample_is_float_type(taken->sample_type)) {
        const float peak = audio_peak(taken->samples, taken->sample_type, taken->num_samples);
        const float old_gain = f->level_gain;
        float new_gain = old_gain;
        // Example: gain 1, limit 1000, peak 1250: the gain drops to 0.8*1000/1250 = 0.64.
        // quiet_run counts frames whose scaled peak stays below 85% of the limit; a peak between
        // 85% and the limit restarts it.
        if (old_gain * peak > f->level_limit)
            new_gain = 0.8f * f->level_limit / peak;
        else if (old_gain * peak > 0.85f * f->level_limit)
            f->quiet_run = 0;
        else
            f->quiet_run++;
        // The conversion is given the old and the new gain, so a gain change spreads across the
        // frame.
        converted = audioframe_convert_and_scale(taken, sample_type, old_gain, new_gain);
        f->level_gain = new_gain;
        // From the 101st quiet frame on, the gain grows by 0.02% per frame, capped at 1.
        if (f->quiet_run >= 101)
            f->level_gain = std::min(1.0f, f->level_gain * 1.0002f);
    } else {
        audioframe_validate(taken, "audiofifo ret");
        converted = audioframe_convert(taken, sample_type);
    }
    audioframe_destroy(taken);
    if (converted == nullptr)
        return nullptr;
    audioframe_update_metadata(converted, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    // Splits and joins guarantee that the result holds exactly the requested count.
    wq_media_assert(converted->num_samples == static_cast<int32_t>(num_samples),
                      "converted->num_samples==(int)num_samples");
    return converted;
}

bool audiofifo_add_zero(audiofifo *f, float ms)
{
    Locked held(f);
    return add_zero_locked(f, ms);
}

bool audiofifo_shrink(audiofifo *f, float ms, bool from_oldest)
{
    wq_debugout("audiofifo shrink");
    Locked held(f);
    // Needs twice ms queued so SOLA has a span to work on; e.g. ms 10 with 15 ms queued is
    // refused.
    if (f->queued_ms < 2.0f * ms)
        return false;
    audioframe *span = take_span(f, 2.0f * ms, from_oldest);
    if (span == nullptr)
        return false;
    audioframe *shorter = audio_sola_shorten_frame(span, ms);
    if (shorter == nullptr) {
        // If SOLA fails, the span goes back unchanged at the same end, as one joined frame.
        link(f, span, from_oldest);
        return false;
    }
    audioframe_destroy(span);
    link(f, shorter, from_oldest);
    count_time_scaling(f, shorter);
    f->stats.shrinks++;
    return true;
}

bool audiofifo_stretch(audiofifo *f, float ms, bool from_oldest)
{
    wq_debugout("audiofifo stretch");
    Locked held(f);
    // With less than ms queued, the audio is not time-scaled and zero data is added instead.
    if (ms > f->queued_ms) {
        wq_debugout("audiofifo: add zero data");
    } else {
        // Uses a span of 2*ms when that much is queued, otherwise ms; e.g. ms 10 with 15 queued
        // gives a 10 ms span.
        const float span_ms = f->queued_ms >= 2.0f * ms ? 2.0f * ms : ms;
        audioframe *span = take_span(f, span_ms, from_oldest);
        if (span != nullptr) {
            audioframe *longer = audio_sola_lengthen_frame(span, ms);
            if (longer != nullptr) {
                audioframe_destroy(span);
                link(f, longer, from_oldest);
                count_time_scaling(f, longer);
                f->stats.stretches++;
                return true;
            }
            link(f, span, from_oldest);
        }
    }
    // Reached when SOLA fails or there is too little audio; the zero frame is added at the newest
    // end, whatever from_oldest says.
    return add_zero_locked(f, ms);
}

void audiofifo_reset(audiofifo *f)
{
    wq_debugout("audiofifo reset");
    {
        Locked held(f);
        // Restarts the noise-floor estimate and the loss warm-up, and sets both timestamps to now
        // so the ms-since queries read 0.
        f->noise_floor = -34.0f;
        f->noise_floor_updates = 0;
        f->elapsed_ms = 0.0f;
        f->last_add_ms = f->last_real_ms = now_ms(f);
        empty_queue(f);
        f->stats = audiofifo_statistics{};
    }
    wq_debugout("audiofifo reset ok");
}

float audiofifo_get_fill_ms(audiofifo *f)
{
    Locked held(f);
    // Owed zero time is subtracted because that much incoming real audio will be dropped; e.g. 30
    // queued, 20 owed gives 10.
    return f->queued_ms - f->zero_owed_ms;
}

float audiofifo_get_oldest_energy(audiofifo *f)
{
    Locked held(f);
    if (audiofifo_node *n = oldest(f)) {
        wq_media_assert((n->frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET) != 0,
                          "(l->frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET)!=0");
        return n->frame->metadata.energy;
    }
    // With the queue empty, last_energy is reported only within 150 ms of the last add; after that
    // it is reset to silence.
    if (now_ms(f) - f->last_add_ms > kRecentAddMs)
        f->last_energy = AUDIOFRAME_SILENCE_ENERGY;
    return f->last_energy;
}

float audiofifo_get_loss(audiofifo *f)
{
    Locked held(f);
    return f->loss;
}

float audiofifo_get_noise_floor(audiofifo *f)
{
    Locked held(f);
    return f->noise_floor;
}

uint32_t audiofifo_get_sample_type(audiofifo *f)
{
    Locked held(f);
    return f->sample_type;
}

bool audiofifo_has_real_frame(audiofifo *f)
{
    Locked held(f);
    audiofifo_node *n = oldest(f);
    // True only if the queue is non-empty and its oldest frame is real (frame_type 0).
    return f->queued_ms > 0.0f && n != nullptr && n->frame->metadata.frame_type == 0;
}

uint32_t audiofifo_ms_since_add(audiofifo *f)
{
    Locked held(f);
    // The difference is truncated to 32 bits.
    return static_cast<uint32_t>(now_ms(f) - f->last_add_ms);
}

uint32_t audiofifo_ms_since_real(audiofifo *f)
{
    Locked held(f);
    return static_cast<uint32_t>(now_ms(f) - f->last_real_ms);
}

audiofifo_statistics audiofifo_get_statistics(audiofifo *f)
{
    Locked held(f);
    return f->stats;
}

void audiofifo_clear_statistics(audiofifo *f)
{
    Locked held(f);
    f->stats = audiofifo_statistics{};
}

uint32_t audiofifo_take_late_notifications(audiofifo *f, audiofifo_late_notification *dest, uint32_t dest_size)
{
    Locked held(f);
    wq_media_assert(dest_size >= f->num_late_sample_notifications, "dest_size>=f->num_late_sample_notifications");
    const uint32_t n = f->num_late_sample_notifications;
    // Copies the stored notifications in arrival order, then clears them so the next call returns
    // only new ones.
    std::memcpy(dest, f->late, sizeof(audiofifo_late_notification) * n);
    f->num_late_sample_notifications = 0;
    return n;
}

void audiofifo_set_max_zero_ms(audiofifo *f, float ms)
{
    Locked held(f);
    // With an allowance of 0 (the value at creation), audiofifo_get_frame never covers an underrun
    // with zeros.
    f->max_zero_ms = ms;
}

void audiofifo_set_limiter(audiofifo *f, bool enabled, float limit)
{
    Locked held(f);
    f->limiter_enabled = enabled ? 1 : 0;
    f->level_limit = limit;
}

void audiofifo_set_announced_rate(audiofifo *f, uint32_t rate)
{
    Locked held(f);
    f->announced_rate = rate;
}

void audiofifo_set_preferred_type(audiofifo *f, uint32_t type)
{
    Locked held(f);
    f->preferred_type = type;
}

void audiofifo_set_owner_callback(audiofifo *f, audiofifo_owner_fn callback, void *user)
{
    Locked held(f);
    f->owner_callback = callback;
    f->owner_user = user;
}

bool audiofifo_get_owner_mapping(audiofifo *f, audiofifo_clock_mapping *mapping)
{
    audiofifo_owner_fn callback;
    void *user;
    {
        Locked held(f);
        // Callback and user are copied under the lock and called after it is released, so the
        // callback runs without the FIFO's lock held.
        callback = f->owner_callback;
        user = f->owner_user;
    }
    return callback != nullptr && callback(user, mapping);
}
