// The encoder node's report lines.

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "media/audio/encoder_node/audio_encoder_internal.h"
#include "media/media_common/media_clock/media_clock.h"

namespace {

constexpr float kNoisyEnergy = -44.0f; // a report period whose loudest packet was above this was noisy

struct Writer {
    char *buffer;
    size_t size;
    size_t used;
};

// Appends formatted text at w->used and always keeps the last byte for the terminator. vsnprintf
// cuts an overlong line and used is capped at size - 1. Example: size 16, used 10 and an
// 8-character line write 5 characters and set used to 15, so every later call returns at the first
// check.
void put(Writer *w, const char *format, ...)
{
    if (w->size == 0 || w->used + 1 >= w->size)
        return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(w->buffer + w->used, w->size - w->used, format, args);
    va_end(args);
    if (n > 0)
        w->used = std::min(w->used + static_cast<size_t>(n), w->size - 1);
}

} // namespace

// Returns the number of characters written, not counting the terminator; with size 0 nothing is
// written and 0 comes back.
size_t audio_encoder_report(audio_encoder *node, char *buffer, size_t size, bool reset)
{
    Writer w{buffer, size, 0};
    if (size > 0)
        buffer[0] = '\0';
    if (node->frames_wrong_rate != 0)
        put(&w, "FrameWrongSamplerate %d\n", node->frames_wrong_rate);
    if (node->input_not_used != 0)
        put(&w, "InputSamplesNotUsed %d\n", node->input_not_used);
    if (node->shared_hits != 0)
        put(&w, "SharedEncodeSuccess %u\n", node->shared_hits);
    put(&w, "RtpTimestampFrequency %u\n", node->rtp_clock_rate);
    put(&w, "EncodedMinEnergy %3.1f\n", static_cast<double>(node->min_energy));
    put(&w, "EncodedMaxEnergy %3.1f\n", static_cast<double>(node->max_energy));
    const uint64_t now = media_clock_get_ms(node->clock);
    // A period louder than kNoisyEnergy makes LastNoisy print 0; otherwise it prints the
    // milliseconds since the last noisy report.
    if (node->max_energy > kNoisyEnergy)
        node->last_noisy_ms = now;
    put(&w, "LastNoisy %u\n", static_cast<unsigned>(now - node->last_noisy_ms));
    // Only the wrong-rate, unused-input and energy figures restart; shared hits and the last noisy
    // time carry over.
    if (reset) {
        node->frames_wrong_rate = 0;
        node->input_not_used = 0;
        node->min_energy = 0.0f;
        node->max_energy = -100.0f;
    }
    return w.used;
}
