#include "startup/runonce.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/text_utils/wq_printf.h"
#include "platform/single_instance/single_instance.h"
#include "platform/threads/platform_thread.h"

namespace {

constexpr uint32_t kListenRetryMs = 500;
constexpr size_t kCountBytes = 4;
// Room kept free at the end of the text area for the terminators.
constexpr size_t kTextReserveBytes = 8;

// Set by the shell once it exists, while the server thread may already run.
std::atomic<RunonceRelaunchHandler> g_handler{nullptr};
std::string g_pipeName;

// Receiver state, written only by the server thread.
int g_receivedCount;
char *g_table[RUNONCE_TABLE_ENTRIES];
char g_text[RUNONCE_TEXT_BYTES];

void encodeCount(int32_t count, unsigned char *bytes)
{
    const uint32_t value = static_cast<uint32_t>(count);
    for (size_t i = 0; i < kCountBytes; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

int32_t decodeCount(const unsigned char *bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < kCountBytes; ++i)
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return static_cast<int32_t>(value);
}

[[noreturn]] void sendAndExit(int argc, char **argv)
{
    const int descriptor = single_instance_connect(g_pipeName.c_str());
    if (descriptor < 0) {
        wq_printf("halyard run_once: Failed to open named pipe\n");
    } else {
        unsigned char count[kCountBytes];
        encodeCount(argc, count);
        if (single_instance_send(descriptor, count, sizeof count)) {
            for (int i = 0; i < argc; ++i) {
                if (!single_instance_send(descriptor, argv[i], std::strlen(argv[i])))
                    break;
            }
        }
        single_instance_close(descriptor);
    }
    std::fflush(stdout);
    std::exit(0);
}

void serverThread(int listener)
{
    while (listener < 0) {
        usleep(kListenRetryMs * 1000);
        listener = single_instance_listen(g_pipeName.c_str());
    }
    for (;;) {
        const int descriptor = single_instance_accept(listener, RUNONCE_RECEIVE_TIMEOUT_MS);
        if (descriptor < 0) {
            usleep(kListenRetryMs * 1000);
            continue;
        }
        g_receivedCount = runonce_receive(descriptor, g_table, g_text);
        single_instance_close(descriptor);
        wq_printf("halyard: calling processRelaunched with %d arguments\n", g_receivedCount);
        for (int i = 0; i < g_receivedCount; ++i)
            wq_printf("halyard: argv[%d]=%s\n", i, g_table[i]);
        if (RunonceRelaunchHandler handler = g_handler.load())
            handler(g_receivedCount, g_table);
    }
}

} // namespace

void runonce_set_relaunch_handler(RunonceRelaunchHandler handler)
{
    g_handler.store(handler);
}

int runonce_receive(int descriptor, char **table, char *text)
{
    unsigned char countBytes[kCountBytes];
    if (single_instance_receive(descriptor, countBytes, sizeof countBytes) != static_cast<long>(kCountBytes))
        return 0;
    const int32_t sent = decodeCount(countBytes);
    const int count = sent < 0 ? 0 : (sent > RUNONCE_TABLE_ENTRIES ? RUNONCE_TABLE_ENTRIES : sent);
    static char empty[1] = "";
    for (int i = 0; i < count; ++i)
        table[i] = empty;
    size_t used = 0;
    int i = 0;
    for (; i < count; ++i) {
        const size_t room = used + kTextReserveBytes < RUNONCE_TEXT_BYTES ? RUNONCE_TEXT_BYTES - used - kTextReserveBytes : 0;
        const long received = single_instance_receive(descriptor, text + used, room);
        if (received < 0)
            return count;
        // A full area leaves no room for a terminator: even an empty
        // argument then keeps the shared empty entry.
        if (room == 0)
            continue;
        table[i] = text + used;
        text[used + static_cast<size_t>(received)] = '\0';
        used += static_cast<size_t>(received) + 1;
    }
    // The sender's further arguments do not fit the table; take them off the
    // channel so the sender completes.
    char scratch[RUNONCE_TEXT_BYTES];
    const int messages = sent > RUNONCE_MESSAGES_MAX ? RUNONCE_MESSAGES_MAX : sent;
    for (; i < messages; ++i) {
        if (single_instance_receive(descriptor, scratch, sizeof scratch) < 0)
            break;
    }
    return count;
}

void runonce(int argc, char **argv, const char *brand)
{
    const std::string suffix = brand != nullptr ? brand : "";
    const std::string guardName = "WqSemaphore" + suffix;
    g_pipeName = "WQnamedpipe" + suffix;
    const int role = single_instance_acquire(guardName.c_str());
    if (role == SINGLE_INSTANCE_LATER)
        sendAndExit(argc, argv);
    if (role != SINGLE_INSTANCE_FIRST)
        return;
    // Listening before returning lets a later instance connect as soon as
    // this one runs; the thread retries when the channel cannot be made yet.
    const int listener = single_instance_listen(g_pipeName.c_str());
    static int s_listener;
    s_listener = listener;
    if (!platform_thread_start([](void *argument) { serverThread(*static_cast<int *>(argument)); }, &s_listener))
        wq_printf("halyard run_once: could not start the hand-over thread\n");
}
