#pragma once

// Pieces every waveform backend shares: the periodic timer on the monotonic
// clock, the monotonic millisecond and counter readings, the fixed error
// texts, and the header flag bookkeeping of output and input handles alike.

#include <memory>

#include "platform/wave_out_in/wave_api.h"

// A timer that signals every period on the monotonic clock. Ticks that no
// wait took in time collapse into one, as an auto-reset event would.
std::unique_ptr<WaveTimer> wave_timer_create_monotonic();

// Milliseconds of the monotonic clock, wrapping at 32 bits.
uint32_t wave_monotonic_ms();

// Prepares a header: WAVE_INVALID_PARAMETER without header or data;
// otherwise clears WAVE_HEADER_DONE and sets WAVE_HEADER_PREPARED.
WaveResult wave_header_prepare(WaveHeader *header);
// Unprepares a header: WAVE_INVALID_PARAMETER without one,
// WAVE_STILL_PLAYING while it is queued.
WaveResult wave_header_unprepare(WaveHeader *header);
// Whether a header may be queued: WAVE_INVALID_PARAMETER without one,
// WAVE_UNPREPARED unless prepared, WAVE_OK otherwise.
WaveResult wave_header_check_queueable(const WaveHeader *header);
// Sets WAVE_HEADER_INQUEUE and clears WAVE_HEADER_DONE (the backend holds it).
void wave_header_mark_queued(WaveHeader *header);
// Clears WAVE_HEADER_INQUEUE and sets WAVE_HEADER_DONE (handed back).
void wave_header_mark_done(WaveHeader *header);
