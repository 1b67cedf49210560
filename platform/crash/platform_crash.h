#pragma once

// The process's failure hooks and its crash dump. Every failure path ends in
// one filter callback, run once, on the failing thread:
//  - fatal signals SIGSEGV, SIGBUS, SIGFPE and SIGILL (on an alternate
//    signal stack, so a stack overflow is caught too) with the exit message
//    "UNHANDLED_EXCEPTION";
//  - std::terminate ("TERMINATE_HANDLER"), a pure-virtual call
//    ("PURECALL_HANDLER"), a failed allocation ("NEW_HANDLER") and SIGABRT,
//    which a failed assertion raises ("SIGABRT_HANDLER"); these report
//    SIGABRT.
// After the filter the process ends by raising the signal again with its
// default action, so the exit status shows the signal.

#include <csignal>

// Called once per process with the exit message, the signal that ends the
// process, and the signal's information and machine context (the calling
// thread's own context for the handlers that are not signals; info is null
// then). Runs in signal context: keep to what is needed for the crash files.
typedef void (*PlatformCrashFilter)(const char *exitMessage, int signalNumber, const siginfo_t *info,
                                    const void *context);

// Installs all the hooks above with filter. A second call only replaces the
// filter. Main thread at start-up.
void platform_crash_install(PlatformCrashFilter filter);

// Writes the compact crash dump to path (created, replaced, mode 0600):
// signal, code and fault address, the registers of context, the backtrace of
// the calling thread (each address with its module and offset from the
// module's base, as addr2line takes it), the loaded modules, the threads and
// the memory map. signalNumber 0 and null info/context are allowed. False
// when the file cannot be written. Meant for the crash filter.
bool platform_crash_write_dump(const char *path, int signalNumber, const siginfo_t *info, const void *context);
