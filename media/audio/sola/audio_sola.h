#pragma once

// SOLA (synchronised overlap-add) time scaling of 16-bit mono audio: shortens
// or lengthens a block by cross-fading two similar stretches of it, chosen
// where they correlate best, so pitch is kept and the seam is inaudible on
// periodic signals. The resync FIFO uses it to change its queue length by
// 10 ms at a time. Pure functions; any thread.

#include <cstdint>

struct audioframe;

// Removes num_to_remove samples: out must hold num_samples - num_to_remove.
// Fatal unless num_samples >= num_to_remove.
void audio_sola_shorten(const int16_t *src, int num_samples, int num_to_remove, int16_t *out);
// Adds num_to_add samples: out must hold num_samples + num_to_add. Fatal
// unless num_samples >= num_to_add.
void audio_sola_lengthen(const int16_t *src, int num_samples, int num_to_add, int16_t *out);

// Frame forms: ms * rate / 1000 samples (truncated) are removed or added.
// The frame is worked on as AS_S16 and converted back to its own type; the
// result has the input's metadata and rate, computed energy and duration and
// frame_type 2 (shortened) or 1 (lengthened). NULL when the frame is shorter
// than the change (shorten) or memory is exhausted.
audioframe *audio_sola_shorten_frame(audioframe *frame, float ms);
audioframe *audio_sola_lengthen_frame(audioframe *frame, float ms);
