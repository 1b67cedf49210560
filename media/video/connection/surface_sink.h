#pragma once
// A surface sink: a snapshot consumer the framework gives to an encoder or
// decoder node, handed every surface the node sees. A NULL surface tells the
// sink that its stream ends.
#include <cstdint>

struct videosurface;
struct surface_sink;

// Takes its own reference of what it keeps.
typedef void (*surface_sink_fn)(surface_sink *sink, videosurface *surface);

struct surface_sink {
    void *instance;   // the framework's context words
    uint32_t word;
    uint64_t handle;
    uint32_t width, height;
    uint8_t preserve_aspect;
    uint8_t crop[2];
    uint8_t connected;
    surface_sink_fn entry;
};

// Hands the surface on when the sink is connected.
void surface_sink_deliver(surface_sink *sink, videosurface *surface);
// Tells a connected sink that its stream ends.
void surface_sink_end(surface_sink *sink);
// Ends the current sink's stream, then takes the new one (NULL: none).
void surface_sink_replace(surface_sink *current, const surface_sink *replacement);
