/*
 * Forwards surfaces to a snapshot consumer's entry only while the sink is connected and has an
 * entry. A NULL surface marks the end of the stream.
 */
#include "media/video/connection/surface_sink.h"

#include <cstring>

void surface_sink_deliver(surface_sink *sink, videosurface *surface)
{
    if (sink->connected && sink->entry != nullptr)
        sink->entry(sink, surface);
}

void surface_sink_end(surface_sink *sink) { surface_sink_deliver(sink, nullptr); }

void surface_sink_replace(surface_sink *current, const surface_sink *replacement)
{
    // The old consumer is told its stream ends before its fields are overwritten or zeroed.
    surface_sink_end(current);
    if (replacement != nullptr)
        *current = *replacement;
    else
        memset(current, 0, sizeof *current);
}
