// Telephone-event de-duplication.

#include "media/audio/decoder_node/event_dedup.h"

// Clears everything: no last event, and the mode is undecided (0).
void event_dedup_init(event_dedup *d) { *d = event_dedup{}; }

namespace {

// The rule while the sender's stamping is not known yet; may decide it.
bool undecided(event_dedup *d, uint8_t event, uint16_t duration, uint32_t timestamp, uint32_t audio_clock,
               uint32_t event_clock)
{
    if (event != d->event)
        return true;
    // The same event under the same timestamp shows the sender keeps the start timestamp; the mode
    // is fixed, and this repeat is not new.
    if (timestamp == d->timestamp) {
        d->mode = EVENT_DEDUP_CONSTANT_TIMESTAMP;
        return false;
    }
    const int64_t dur = duration, last = d->duration;
    const int64_t step = static_cast<int32_t>(timestamp - d->timestamp);
    if (dur < last)
        return true;
    if (dur == last)
        return step < 0 || dur > step;
    if (step >= 0 && dur - last == step)
        return false;
    // The duration grew by the step scaled by the clock ratio. With audio at 48000 Hz, events at
    // 8000 Hz and +160 duration, a step of 960 fixes advancing mode.
    if (event_clock != 0 && static_cast<int64_t>(audio_clock) * (dur - last) / event_clock == step) {
        d->mode = EVENT_DEDUP_ADVANCING_TIMESTAMP;
        return false;
    }
    // A growth that fits within a forward step is the same event; a larger growth or a backward
    // step is new.
    return !(step >= 0 && dur - last <= step);
}

} // namespace

// The event is always remembered. Once the mode is fixed, constant mode calls any timestamp change
// new, and advancing mode calls new a different event or one whose step reaches the duration in
// audio ticks.
bool event_dedup_is_new(event_dedup *d, bool valid, uint8_t event, uint16_t duration, uint32_t timestamp,
                        uint32_t audio_clock, uint32_t event_clock)
{
    if (!valid) {
        event_dedup_init(d);
        return false;
    }
    bool is_new;
    if (!d->has_last) {
        is_new = true;
    } else if (d->mode == EVENT_DEDUP_CONSTANT_TIMESTAMP) {
        is_new = timestamp != d->timestamp;
    } else if (d->mode == EVENT_DEDUP_ADVANCING_TIMESTAMP) {
        const int64_t step = static_cast<int32_t>(timestamp - d->timestamp);
        is_new = event != d->event ||
                 (audio_clock != 0 && event_clock != 0 &&
                  step >= static_cast<int64_t>(audio_clock) * duration / event_clock);
    } else {
        is_new = undecided(d, event, duration, timestamp, audio_clock, event_clock);
    }
    d->has_last = true;
    d->event = event;
    d->duration = duration;
    d->timestamp = timestamp;
    return is_new;
}
