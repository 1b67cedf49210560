#pragma once

#include <cstddef>
#include <cstdint>

// The program's small pseudo-random source for transaction identifiers,
// sequence numbers and ports: the C library's generator seeded once with the
// time, plus a process-wide counter. Not for secrets or for values an
// attacker must not guess; use wq_random_secure_bytes for those.
//
// Every draw asserts that wq_random_initialise has run ("initialised").
// Draws may come from any thread.

// Seeds the generator with the current time in seconds and marks the module
// initialised. Call once at start-up, before other threads draw.
void wq_random_initialise();

// One C-library random number plus the counter (which starts at 1 and is then
// incremented atomically).
uint32_t wq_random_int();

// Fills length bytes, each the low 8 bits of one draw. buffer may be null
// only when length is 0.
void wq_random_bytes(void *buffer, size_t length);

// (first draw's low byte) x 256 + second draw's low byte.
uint16_t wq_random_16();

// Two 16-bit values, the first in the high half.
uint32_t wq_random_32();

// Two 32-bit values, the first in the high half.
uint64_t wq_random_64();

// Fills length bytes from the operating system's cryptographic generator.
// Needs no initialisation. Returns false (buffer contents undefined) when the
// system cannot supply them. Any thread.
bool wq_random_secure_bytes(void *buffer, size_t length);
