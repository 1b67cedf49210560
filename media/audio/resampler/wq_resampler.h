#pragma once

// wq_resampler: a pipeline node that converts every frame a producer adds to
// a fixed output rate before handing it to the connected consumer, and
// passes the consumer's answers (space left, format, notices) back to the
// producer. Producers connect their output end to the node's input end; the
// node's output end is connected once to its owner's queue. With output
// rate 0 the node passes frames through at their own rate.
//
// The producer's thread enters through the input-end callbacks; the output
// end's lock guards the connection and the rates, and resampling itself runs
// outside the lock.

#include <cstdint>

#include "media/audio/connection/audio_connection.h"

struct audioframe_context;
struct audioframe_resampler;
struct media_environment;

struct wq_resampler {
    media_environment *environment;
    audioframe_context *context;
    uint32_t marker;
    const char *name;
    audio_input ai;
    audio_output ao;
    uint8_t passthrough;       // 1 while the output rate is 0
    uint32_t input_rate;       // rate of the last added frame (8000 at creation)
    uint32_t output_rate;
    uint32_t dropped_samples;  // lost to failed resampling or refusal
    audioframe_resampler *resampler;
};

// A node converting to out_rate (0: pass through); NULL when out of memory.
// name must outlive the node.
wq_resampler *wq_resampler_create(media_environment *environment, uint32_t out_rate, const char *name);
// Both ends must be disconnected ("ai->connected_to==0", "ao->connected_to==0").
void wq_resampler_destroy(wq_resampler *node);
audio_input *wq_resampler_get_input(wq_resampler *node);
audio_output *wq_resampler_get_output(wq_resampler *node);
// 0 for NULL.
uint32_t wq_resampler_get_input_rate(wq_resampler *node);
void wq_resampler_set_output_rate(wq_resampler *node, uint32_t rate);
uint32_t wq_resampler_get_dropped_samples(wq_resampler *node);
