// The mixer's per-entry report and input status.

#include <cstdio>

#include "media/audio/mixer/mixer_internal.h"
#include "media/audio/resync/audio_resync_fifo.h"

namespace {

// The entry at or after *cursor that passes keep, advancing *cursor past it.
template <typename Keep>
mixer_entry *next_entry(mixer *m, int *cursor, Keep keep)
{
    // Positions are counted from head.next, and *cursor holds a position, not an id. The first
    // passing entry at or beyond *cursor is returned, and *cursor is moved one past it. When none
    // passes, *cursor becomes the list length, so further calls keep returning nullptr.
    int i = 0;
    for (mixer_entry *e = m->head.next; e != nullptr; e = e->next, i++) {
        if (i < *cursor)
            continue;
        if (keep(e)) {
            *cursor = i + 1;
            return e;
        }
    }
    *cursor = i;
    return nullptr;
}

// Converts an snprintf result into the bytes actually stored. An error result or a zero size gives
// 0. A truncated result gives size - 1; for example, n = 20 with size = 16 gives 15.
size_t clipped(int n, size_t size)
{
    if (n < 0 || size == 0)
        return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

} // namespace

// Returns 0 once no later entry has a producer. The cursor advances even when size is 0.
size_t mixer_report(mixer *m, int *cursor, char *buffer, size_t size)
{
    if (size > 0)
        buffer[0] = '\0';
    mixer_entry *e =
        next_entry(m, cursor, [](mixer_entry *x) { return audio_resync_fifo_has_producer(x->fifo); });
    if (e == nullptr || size == 0)
        return 0;
    size_t used = clipped(std::snprintf(buffer, size, "Index %d\n", e->id), size);
    used += audio_resync_fifo_report(e->fifo, buffer + used, size - used);
    // The mix counters are appended only if the FIFO report left room in the buffer.
    if (used < size)
        used += clipped(std::snprintf(buffer + used, size - used, " Mix %u/%u/%u %d OR=%d sw %u/%u NF %u\n",
                                      e->delivered, e->delivered_total, e->refused, e->inputs_heard,
                                      static_cast<int>(e->output_rate), e->became_mixed, e->stopped_mixed,
                                      e->non_finite),
                        size - used);
    // delivered and the FIFO's report counters restart after each report, so those figures cover
    // the time since the last report, while delivered_total keeps growing.
    e->delivered = 0;
    audio_resync_fifo_reset_report(e->fifo, true);
    return used;
}

size_t mixer_input_status(mixer *m, int *cursor, char *buffer, size_t size)
{
    if (size > 0)
        buffer[0] = '\0';
    mixer_entry *e = next_entry(m, cursor, [](mixer_entry *x) {
        return x->muted || x->candidate || x->speaking > 0 || x->bad_audio;
    });
    if (e == nullptr || size == 0)
        return 0;
    const int n = std::snprintf(buffer, size, "Index %d\n%s%s%s%s\n", e->id, e->muted ? "IsMuted " : "",
                                e->mixed ? "IsMixed " : "", e->speaking > 0 && !e->muted ? "IsSpeaking " : "",
                                e->bad_audio ? "BadAudio " : "");
    // speaking is cleared after each status line, so IsSpeaking reflects speech heard since the
    // previous call.
    e->speaking = 0;
    return clipped(n, size);
}
