/*
 * Routes every stream send through an atomic function pointer: an installed hook is called in its
 * place, otherwise send runs with MSG_NOSIGNAL. Release on store and acquire on load make a hook
 * stored by one thread visible, along with its earlier writes, to senders that load it.
 */
#include "platform/sockets/platform_socket_send.h"

#include <sys/socket.h>

#include <atomic>

static std::atomic<PlatformSocketSendFunction> g_send_hook{nullptr};

ssize_t platform_socket_send_system(int handle, const void *data, size_t length)
{
    // MSG_NOSIGNAL: a peer that went away is an EPIPE error, not a signal.
    return send(handle, data, length, MSG_NOSIGNAL);
}

ssize_t platform_socket_send(int handle, const void *data, size_t length)
{
    PlatformSocketSendFunction hook = g_send_hook.load(std::memory_order_acquire);
    if (hook != nullptr)
        return hook(handle, data, length);
    return platform_socket_send_system(handle, data, length);
}

void platform_socket_set_send_hook(PlatformSocketSendFunction hook)
{
    g_send_hook.store(hook, std::memory_order_release);
}
