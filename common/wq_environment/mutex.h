#pragma once

// WqMutex: the named mutex of the program's own code, with optional tracking.
//
// Every mutex has a name and the file and line of its creator; every lock and
// unlock names the caller's file and line (use the WQ_* macros below).
// Underneath is a recursive native mutex. With tracking on
// (wq_mutex_set_debug(true) at start-up, before any mutex is used) each step
// is checked and recorded: which thread holds or waits for which mutex
// where, the order in which mutexes are taken (a potential deadlock is
// reported when two mutexes are taken in both orders), whether an unlock
// releases the most recent lock, and whether the record was overwritten.
// Reports are lines on standard error (invalid states, recursion, potential
// deadlocks) or standard output (verbose traces, unlock order, long locks).
// Nothing stops the program except the optional assert-on-deadlock.
//
// All functions may be called from any thread. The tracking structures are
// guarded by the environment mutex, which is innermost of all locks.

#include <cstdint>

struct WqMutex;

enum WqMutexStatus {
    WqMutexStatus_Unknown = 0,            // tracking off
    WqMutexStatus_DefinitelyLocked = 1,   // the calling thread holds or waits for it
    WqMutexStatus_DefinitelyNotLocked = 2,
};

// A new mutex; null when memory or the native mutex cannot be had. name is
// not copied (pass a literal); file likewise.
WqMutex *wq_mutex_create(const char *name, const char *file, uint32_t line);

// Destroys the mutex; reports lockers still on it. Always true.
bool wq_mutex_destroy(WqMutex *mutex, const char *file, uint32_t line);

// Blocks until granted; true.
bool wq_lock(WqMutex *mutex, const char *file, uint32_t line);

// True when granted without waiting.
bool wq_trylock(WqMutex *mutex, const char *file, uint32_t line);

// Releases one lock of the calling thread; true, or false after "mutex
// unlock failure at <file>:<line>\n" (the mutex then stays as it was).
bool wq_unlock(WqMutex *mutex, const char *file, uint32_t line);

// Whether the calling thread has a lock (granted or pending) on the mutex;
// WqMutexStatus_Unknown when tracking is off.
WqMutexStatus wq_mutex_get_status(WqMutex *mutex);

// Switches tracking. Not guarded: set it once at start-up, before any
// mutex is used.
void wq_mutex_set_debug(bool enabled);
bool wq_mutex_get_debug();

// Switches lock-order checking (on at start). False when asked to switch it
// on while tracking is off. Switching it off frees every order record.
bool wq_mutex_set_order_checking(bool enabled);
bool wq_mutex_get_order_checking();

// When on, a potential deadlock report is followed by an assertion failure.
void wq_mutex_set_assert_on_deadlock(bool enabled);

// Traces every lock step of this mutex on standard output.
void wq_mutex_set_verbose(WqMutex *mutex, bool verbose);

// Two values stored by the holder for dumps; cleared at unlock.
void wq_mutex_set_context(WqMutex *mutex, uint32_t context0, uint32_t context1);

// Sets the tracking clock used to stamp lock times (no lock taken).
void wq_mutex_set_clock(uint64_t clock);

// For every locked mutex whose lock time is below report_before (when not 0)
// writes "mutex \"<name>\" long lock by <file>:<line>\n" on standard output.
// True when some mutex is locked and the oldest lock time is below limit.
bool wq_mutex_report_long_locks(uint64_t limit, uint64_t report_before);

// Called once per locker in the process, in creation order, with the
// environment mutex held: the callback must not lock a WqMutex.
typedef void (*WqMutexEnumerateCallback)(void *user, WqMutex *mutex, const char *name,
                                         const char *create_file, uint32_t create_line,
                                         uint32_t context0, uint32_t context1, uint32_t sequence,
                                         uint32_t thread, bool granted, uint64_t lock_time,
                                         const char *file, uint32_t line);
void wq_mutex_enumerate(WqMutexEnumerateCallback callback, void *user);

// Call-site forms that pass the caller's file and line.
#define WQ_MUTEX_CREATE(name) wq_mutex_create((name), __FILE__, __LINE__)
#define WQ_MUTEX_DESTROY(mutex) wq_mutex_destroy((mutex), __FILE__, __LINE__)
#define WQ_LOCK(mutex) wq_lock((mutex), __FILE__, __LINE__)
#define WQ_TRYLOCK(mutex) wq_trylock((mutex), __FILE__, __LINE__)
#define WQ_UNLOCK(mutex) wq_unlock((mutex), __FILE__, __LINE__)
