#pragma once

#include <cstdint>
#include <functional>

// Native threads: every thread of the program starts here, so per-thread
// set-up (signal stacks, names) has one place.

typedef void (*PlatformThreadFunction)(void *argument);

// Starts a detached thread with the default stack size running
// function(argument). The thread has an alternate signal stack of its own,
// so the crash handler runs even when the thread overflows its stack. Returns false when the thread could not be created;
// the function is then never called. Any thread.
bool platform_thread_start(PlatformThreadFunction function, void *argument);

// The same for a callable: a detached thread running body(). Returns false
// when the thread could not be created; body is then never run. Any thread.
bool platform_thread_start(std::function<void()> body);

// A thread its starter waits for at the end.
struct PlatformJoinableThread;

// Starts a thread running body() that must be ended with
// platform_thread_join or platform_thread_detach. Returns nullptr when the
// thread could not be created; body is then never run. Any thread.
PlatformJoinableThread *platform_thread_start_joinable(std::function<void()> body);

// True when called on that thread itself (it can then only be detached).
bool platform_thread_is_current(const PlatformJoinableThread *thread);

// Waits until the thread has returned, then frees the handle. Never on the
// thread itself.
void platform_thread_join(PlatformJoinableThread *thread);

// Lets the thread run on by itself and frees the handle.
void platform_thread_detach(PlatformJoinableThread *thread);

// The kernel's identifier of the calling thread, cut to 32 bits. Distinct
// among live threads of the process. Any thread.
uint32_t platform_thread_current_id();

// Sleeps at least the given number of milliseconds. Any thread.
void platform_thread_sleep_ms(uint32_t milliseconds);
