// The compose's report, pane reports, location reports and usage.
#include <cstdarg>
#include <cstdio>

#include "media/media_common/media_clock/media_clock.h"
#include "media/video/compose/compose_internal.h"
#include "media/video/retiming_fifo/surface_retiming_fifo.h"

namespace {

// Appends into what is left of the buffer; returns the new length.
int put(char *buffer, int size, int used, const char *format, ...) __attribute__((format(printf, 4, 5)));
// vsnprintf either fits the text or truncates it. The returned length never passes size-1. For
// example, size 16, used 10 and a 12-character result give 10+min(12,5)=15, and any later call
// returns 15 unchanged.
int put(char *buffer, int size, int used, const char *format, ...)
{
    if (used >= size - 1)
        return used;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer + used, static_cast<size_t>(size - used), format, args);
    va_end(args);
    // An encoding error leaves the buffer and the length as they were.
    if (n < 0)
        return used;
    return used + (n < size - used ? n : size - used - 1);
}

} // namespace

// Writes the compose's statistics as "Name value" lines and returns the length written. It then
// resets the per-period counters, so each report covers only the time since the previous one.
int video_compose_report(video_compose *comp, char *buffer, int size)
{
    compose_check(comp);
    // A missing or empty buffer returns 0 without touching the counters.
    if (buffer == nullptr || size <= 0)
        return 0;
    buffer[0] = 0;
    uint64_t now_ms = media_clock_get_ms(comp->clock);
    int n = 0;
    // The period is in milliseconds since the last report or reset.
    n = put(buffer, size, n, "ReportPeriod %d\n", static_cast<int>(now_ms - comp->report_period_start_ms));
    n = put(buffer, size, n, "ComposeWidth %d\n", comp->out_width);
    n = put(buffer, size, n, "ComposeHeight %d\n", comp->out_height);
    n = put(buffer, size, n, "ComposePar %d %d %s\n", comp->out_par_num, comp->out_par_den,
            comp->aspect_made_up ? "*" : "");
    if (comp->resolution_changes != 0)
        n = put(buffer, size, n, "ComposeResolutionChanges %d\n", comp->resolution_changes);
    n = put(buffer, size, n, "ComposeFramePeriod %d\n", comp->last_output_period);
    n = put(buffer, size, n, "ComposeFramesOutput %d\n", comp->frames_output);
    // With no latency samples the divisor is 1, so the average prints as 0 rather than dividing by
    // zero.
    uint64_t count = comp->latency_count != 0 ? comp->latency_count : 1;
    // Latency is divided by 90, the same scaling used for lateness, which run.cpp keeps in 90 kHz
    // ticks.
    n = put(buffer, size, n, "ComposeAvgLatency %d\n", static_cast<int>(comp->latency_sum / count / 90));
    n = put(buffer, size, n, "ComposeMaxLatency %d\n", static_cast<int>(comp->latency_max / 90));
    n = put(buffer, size, n, "ComposeThrottle %d\n", comp->throttle_in_use);
    n = put(buffer, size, n, "ComposeLateness %d\n", static_cast<int>(comp->lateness / 90));
    n = put(buffer, size, n, "ComposeZeroDelay %d\n", comp->zero_delay);
    if (comp->bandwidth_optimisation)
        n = put(buffer, size, n, "ComposeOptimizedBandwidth %u\n", comp->optimised_bandwidth);
    // Only these counters restart. Throttle, lateness and the output size are current values and
    // are not reset.
    comp->report_period_start_ms = now_ms;
    comp->resolution_changes = 0;
    comp->latency_sum = 0;
    comp->latency_max = 0;
    comp->latency_count = 0;
    comp->frames_output = 0;
    return n;
}

// Returns -1 for an out-of-range slot and 0 for an empty or unconnected pane or a bad buffer.
// Otherwise it returns the length of the retiming fifo's jitter report, with "Blanked" appended
// while the pane is blanked.
int video_compose_pane_report(video_compose *comp, int slot, char *buffer, int size, int *input_index)
{
    compose_check(comp);
    if (slot < 0 || slot >= VIDEO_COMPOSE_MAX_PANES)
        return -1;
    compose_pane *p = comp->panes[slot];
    if (p == nullptr || p->input.connected_to == nullptr || buffer == nullptr || size <= 0)
        return 0;
    if (input_index != nullptr)
        *input_index = p->input_index;
    int n = surface_retiming_fifo_jitter_report(p->fifo, buffer, size);
    if (p->blanked)
        n = put(buffer, size, n, "Blanked\n");
    return n;
}

// Hands out a pane's location once per change. It returns 1 and clears the changed flag and the
// run count since the last report. It returns 0 when location reporting is off or nothing has
// changed, and -1 for a bad slot or a null out.
int video_compose_get_pane_location(video_compose *comp, int slot, const video_compose_location **out)
{
    compose_check(comp);
    if (slot < 0 || slot >= VIDEO_COMPOSE_MAX_PANES || out == nullptr)
        return -1;
    compose_pane *p = comp->panes[slot];
    if (p == nullptr || !p->location_report || !p->location_changed)
        return 0;
    *out = &p->location;
    p->location_changed = 0;
    p->runs_since_report = 0;
    return 1;
}

// Fills out with zeros first, so a null comp still yields a defined, empty usage.
void video_compose_get_usage(video_compose *comp, video_compose_usage *out)
{
    if (out == nullptr)
        return;
    *out = video_compose_usage{};
    if (comp == nullptr)
        return;
    out->active_pixels_from_hint = comp->active_pixels_from_hint;
    out->consumer_count_valid = comp->consumer_count_valid;
    // A period of 0 falls back to 3000 ticks of the 90 kHz clock, that is 30 frames per second.
    int period = comp->frame_period != 0 ? comp->frame_period : 3000;
    // For example, a period of 3000 and 1280x720 active pixels give 30 × 921600 = 27,648,000
    // pixels per second.
    out->pixels_per_second = 90000.0f / static_cast<float>(period) * static_cast<float>(comp->active_pixels);
    out->consumer_count = comp->consumer_count;
}
