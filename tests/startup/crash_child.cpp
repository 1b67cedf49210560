// Test program for crash handling:  crash_child <brand> <mode>
// Sets up the user folders of the brand (with a traffic log to copy), a
// trace ring, the crash folder and handlers as main does, then fails in the
// way mode names: abort, terminate, purecall, newfail, segv, threadoverflow
// (a stack overflow on a worker thread), stdiolocked (a crash while another
// thread holds the stdio locks); "none" ends normally.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>

#include "client_core/os/client_core_os_user_folders.h"
#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_environment/wq_environment.h"
#include "startup/crash_callback.h"
#include "startup/crash_report.h"

// Kept out of line and with external linkage so that the dump's backtrace
// names them.
extern "C" {
__attribute__((noinline)) void crash_child_abort()
{
    std::abort();
}

__attribute__((noinline)) void crash_child_terminate()
{
    std::terminate();
}

__attribute__((noinline)) void crash_child_new_failure()
{
    // More than any allocator can give: the new handler runs.
    void *volatile block = ::operator new(static_cast<size_t>(1) << 62);
    std::printf("allocated %p\n", block);
}

// Recurses until the stack runs out; the frame's buffer is used after the
// call so that the recursion stays a real one.
volatile bool g_recursionEnds = false; // never set: the stack runs out first

__attribute__((noinline)) int crash_child_recurse(int depth)
{
    volatile char frame[1024];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (g_recursionEnds)
        return depth;
    return crash_child_recurse(depth + 1) + frame[(depth + 1) % sizeof frame];
}

void crash_child_overflow_thread(void *)
{
    std::printf("%d\n", crash_child_recurse(0));
}

volatile bool g_stdioHeld = false;

void crash_child_hold_stdio(void *)
{
    flockfile(stdout);
    flockfile(stderr);
    g_stdioHeld = true;
    for (;;)
        pause();
}

__attribute__((noinline)) void crash_child_segv()
{
    volatile int *volatile address = nullptr;
    *address = 1;
}
}

// External linkage, and a derived class that does something: otherwise the
// compiler sees every implementation and drops the call.
struct CrashChildBase;
void crash_child_call_pure(CrashChildBase *base);

// A pure-virtual call made from the base constructor, where the object is
// still a CrashChildBase.
struct CrashChildBase {
    CrashChildBase() { crash_child_call_pure(this); }
    virtual ~CrashChildBase() = default;
    virtual void pure() = 0;
};

struct CrashChildDerived : CrashChildBase {
    void pure() override { std::printf("derived\n"); }
};

#if defined(__clang__)
#define CRASH_CHILD_OPAQUE __attribute__((noinline))
#else
#define CRASH_CHILD_OPAQUE __attribute__((noinline, noipa))
#endif

CRASH_CHILD_OPAQUE void crash_child_call_pure(CrashChildBase *base)
{
    base->pure();
}

extern "C" __attribute__((noinline)) void crash_child_purecall()
{
    CrashChildDerived derived;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const char *brand = argv[1];
    const char *mode = argv[2];
    ClientCore::Os::initialiseUserFolders(brand, "client");
    char path[ClientCore::Os::USER_FOLDER_PATH_BYTES];
    ClientCore::Os::getUserFilePath(path, sizeof path, "xmppLog.txt", ClientCore::Os::USER_FOLDER_CLIENT);
    if (FILE *log = std::fopen(path, "w")) {
        std::fputs("<stream>traffic</stream>\n", log);
        std::fclose(log);
    }
    wq_debugout_register_thread("crash child main", wq_environment_get_allocator(), 16);
    wq_debugout("crash child mode", 1, 2, 3, 4);

    ClientCore::Os::getUserFilePath(path, sizeof path, "", ClientCore::Os::USER_FOLDER_CLIENT);
    CrashReport::setDumpFolder(path, brand);
    crash_callback_prepare();
    CrashReport::setCrashCallback(crash_callback, 0);
    CrashReport::installHandlers();
    std::printf("handlers installed\n");
    std::fflush(stdout);

    if (std::strcmp(mode, "abort") == 0)
        crash_child_abort();
    else if (std::strcmp(mode, "terminate") == 0)
        crash_child_terminate();
    else if (std::strcmp(mode, "purecall") == 0)
        crash_child_purecall();
    else if (std::strcmp(mode, "newfail") == 0)
        crash_child_new_failure();
    else if (std::strcmp(mode, "segv") == 0)
        crash_child_segv();
    else if (std::strcmp(mode, "stdiolocked") == 0) {
        // Another thread holds the locks of standard output and error when
        // the main thread crashes: a filter that used stdio would wait for
        // them for ever. The alarm ends such a wait with SIGALRM.
        if (!wq_thread_start(crash_child_hold_stdio, nullptr))
            return 3;
        while (!g_stdioHeld)
            usleep(1000);
        alarm(20);
        crash_child_segv();
    } else if (std::strcmp(mode, "threadoverflow") == 0) {
        // A worker thread, started as every thread is, overflows its stack;
        // the main thread waits for the end.
        if (!wq_thread_start(crash_child_overflow_thread, nullptr))
            return 3;
        for (;;)
            pause();
    }
    return 0;
}
