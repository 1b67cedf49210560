#pragma once

#include <cstdint>

// Detached native threads.

typedef void (*PlatformThreadFunction)(void *argument);

// Starts a detached thread with the default stack size running
// function(argument). The thread has an alternate signal stack of its own,
// so the crash handler runs even when the thread overflows its stack. Returns false when the thread could not be created;
// the function is then never called. Any thread.
bool platform_thread_start(PlatformThreadFunction function, void *argument);

// The kernel's identifier of the calling thread, cut to 32 bits. Distinct
// among live threads of the process. Any thread.
uint32_t platform_thread_current_id();

// Sleeps at least the given number of milliseconds. Any thread.
void platform_thread_sleep_ms(uint32_t milliseconds);
