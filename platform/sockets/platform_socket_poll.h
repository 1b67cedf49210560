#pragma once

#include <cstdint>

// Readiness waits over socket handles, backed by poll(2) so that handles of
// any number can be watched (no fixed-size descriptor sets).

// Waits until at least one handle of handles[0 .. count) is readable (data,
// end of stream or an error condition all count), or until timeout_ms has
// passed; a negative timeout_ms waits without time-out. A handle below 0 is
// never readable. readable[i] is set to 1 or 0 for every i when the result
// is positive. Returns the number of readable handles, 0 on time-out, or -1
// on failure (errno set). A wait interrupted by a signal is resumed. Any
// thread.
int32_t platform_socket_poll_readable(const int *handles, uint32_t count, int32_t timeout_ms, uint8_t *readable);
