#include "platform/crash/platform_crash.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <new>
#include <exception>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr size_t kAlternateStackBytes = 256 * 1024; // room for the dump functions
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kPreloadFrames = 4;

std::atomic<PlatformCrashFilter> g_filter{nullptr};
std::atomic<bool> g_entered{false};
bool g_installed = false;
alignas(16) char g_alternateStack[kAlternateStackBytes];

[[noreturn]] void endWith(int signalNumber)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signalNumber);
    // A signal that does not end the process by default: end it anyway.
    _exit(128 + signalNumber);
}

[[noreturn]] void runFilter(const char *exitMessage, int signalNumber, const siginfo_t *info, const void *context)
{
    // Only the first failing thread writes the crash files; a second one
    // waits for the first to end the process.
    if (g_entered.exchange(true)) {
        for (;;)
            pause();
    }
    PlatformCrashFilter filter = g_filter.load();
    if (filter != nullptr)
        filter(exitMessage, signalNumber, info, context);
    endWith(signalNumber);
}

[[noreturn]] void handlerWithoutSignal(const char *exitMessage)
{
    ucontext_t context;
    getcontext(&context);
    runFilter(exitMessage, SIGABRT, nullptr, &context);
}

void fatalSignal(int signalNumber, siginfo_t *info, void *context)
{
    runFilter("UNHANDLED_EXCEPTION", signalNumber, info, context);
}

void abortSignal(int signalNumber, siginfo_t *info, void *context)
{
    runFilter("SIGABRT_HANDLER", signalNumber, info, context);
}

[[noreturn]] void terminateHandler()
{
    handlerWithoutSignal("TERMINATE_HANDLER");
}

void newHandler()
{
    handlerWithoutSignal("NEW_HANDLER");
}

void installSignal(int signalNumber, void (*handler)(int, siginfo_t *, void *))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

// Replaces the runtime's own handler (which would end in std::terminate) so
// that a pure-virtual call is reported under its own name.
extern "C" void __cxa_pure_virtual()
{
    handlerWithoutSignal("PURECALL_HANDLER");
}

void platform_crash_install(PlatformCrashFilter filter)
{
    g_filter.store(filter);
    if (g_installed)
        return;
    g_installed = true;
    // The first backtrace() loads the unwinder, which allocates; do that now
    // rather than in a crashed heap.
    void *frames[kPreloadFrames];
    backtrace(frames, kPreloadFrames);

    stack_t alternate;
    alternate.ss_sp = g_alternateStack;
    alternate.ss_size = sizeof g_alternateStack;
    alternate.ss_flags = 0;
    sigaltstack(&alternate, nullptr);

    std::set_terminate(terminateHandler);
    std::set_new_handler(newHandler);
    for (int signalNumber : kFatalSignals)
        installSignal(signalNumber, fatalSignal);
    installSignal(SIGABRT, abortSignal);
}
