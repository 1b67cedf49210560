/*
 * Keeps one process-wide handler and its user pointer under a mutex. platform_message_box_fatal
 * copies both out, then either calls the handler without the lock or prints to standard error and
 * answers Cancel.
 */
#include "platform/message_box/message_box.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_handlerMutex;
PlatformMessageBoxHandler g_handler = nullptr;
void *g_handlerUser = nullptr;

// Without a GUI nobody can press Retry, so the safe answer is Cancel.
PlatformMessageBoxAnswer askOnStandardError(const char *caption, const char *text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    return PLATFORM_MESSAGE_BOX_CANCEL;
}

} // namespace

void platform_message_box_set_handler(PlatformMessageBoxHandler handler, void *user)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_handler = handler;
    // Clearing user along with a null handler means the stored pair is never a stale pointer
    // without its handler.
    g_handlerUser = handler != nullptr ? user : nullptr;
}

PlatformMessageBoxAnswer platform_message_box_fatal(const char *caption, const char *text)
{
    if (caption == nullptr)
        caption = "";
    if (text == nullptr)
        text = "";
    PlatformMessageBoxHandler handler;
    void *user;
    {
        // Called outside the lock: the handler waits for the user.
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        handler = g_handler;
        user = g_handlerUser;
    }
    if (handler == nullptr)
        return askOnStandardError(caption, text);
    // Any value other than RETRY that a handler returns is reported as CANCEL.
    return handler(user, caption, text) == PLATFORM_MESSAGE_BOX_RETRY ? PLATFORM_MESSAGE_BOX_RETRY
                                                                      : PLATFORM_MESSAGE_BOX_CANCEL;
}
