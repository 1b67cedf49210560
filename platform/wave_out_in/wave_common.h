#pragma once

// Pieces every waveform backend shares: the periodic timer on the monotonic
// clock, the monotonic millisecond and counter readings, the fixed error
// texts.

#include <memory>

#include "platform/wave_out_in/wave_api.h"

// A timer that signals every period on the monotonic clock. Ticks that no
// wait took in time collapse into one, as an auto-reset event would.
std::unique_ptr<WaveTimer> wave_timer_create_monotonic();

// Milliseconds of the monotonic clock, wrapping at 32 bits.
uint32_t wave_monotonic_ms();
