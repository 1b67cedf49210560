#pragma once

// Loopback capture from PulseAudio: a record stream on the monitor source
// of the server's default sink, at the sink's rate (one or two channels;
// more are mixed down to two by the server), with 10 ms fragments. Packets
// are the stream's fragments, taken without blocking.

#include "platform/loopback_capture/loopback_capture.h"

const loopback_capture_ops *loopback_capture_pulse_ops();
