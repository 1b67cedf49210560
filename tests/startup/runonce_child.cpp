// Test program for the single-instance hand-over:
//   runonce_child <brand> <record file> <hand-overs> [arguments...]
// Prepares its arguments like main, calls runonce and, as the first
// instance, prints "ready", records each hand-over into the record file and
// exits 0 after the given number of hand-overs (3 after 30 s without them).
// As a later instance runonce sends the arguments and exits 0.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "startup/runonce.h"
#include "startup/start_arguments.h"

namespace {

constexpr int kWaitSeconds = 30;

std::mutex g_mutex;
std::condition_variable g_condition;
int g_handovers = 0;
FILE *g_record = nullptr;

void recordHandover(int count, char **arguments)
{
    std::fprintf(g_record, "count=%d\n", count);
    for (int i = 0; i < count; ++i)
        std::fprintf(g_record, "arg=%s\n", arguments[i]);
    std::fprintf(g_record, "end\n");
    std::fflush(g_record);
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_handovers;
    g_condition.notify_all();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const char *brand = argv[1];
    const int expected = std::atoi(argv[3]);
    // The program path followed by the extra arguments.
    char *userArguments[64];
    int userCount = 0;
    userArguments[userCount++] = argv[0];
    for (int i = 4; i < argc && userCount < 64; ++i)
        userArguments[userCount++] = argv[i];
    static char *array[START_ARGUMENT_SLOTS];
    const int count = start_arguments_prepare(userCount, userArguments, array);

    // Opened before runonce starts the server thread, which writes to it.
    g_record = std::fopen(argv[2], "w");
    if (g_record == nullptr)
        return 2;
    runonce_set_relaunch_handler(recordHandover);
    runonce(count, array, brand);

    std::printf("ready\n");
    std::fflush(stdout);
    std::unique_lock<std::mutex> lock(g_mutex);
    const bool done = g_condition.wait_for(lock, std::chrono::seconds(kWaitSeconds),
                                           [&] { return g_handovers >= expected; });
    return done ? 0 : 3;
}
