/*
 * Waits for kernel address and link notifications on an rtnetlink socket, with a self-pipe so
 * another thread can interrupt the wait. Open binds the socket to the address and link multicast
 * groups and creates a non-blocking pipe. Wait polls both, checking the pipe first, and drains
 * whichever fired so the next wait starts clean. Wake writes one byte into the pipe, and close
 * releases the socket and both pipe ends.
 */
#include "platform/netif/platform_address_change.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

struct PlatformAddressChange {
    int netlink;
    int wakeRead;
    int wakeWrite;
};

namespace {

// One receive drains a burst of notifications; the messages themselves are
// not needed, only the fact that something changed.
constexpr size_t NETLINK_BUFFER_BYTES = 8192;

void drain_socket(int handle)
{
    char buffer[NETLINK_BUFFER_BYTES];
    // MSG_DONTWAIT makes recv return -1 once the queue is empty instead of blocking, so a whole
    // burst of events collapses into one CHANGED result.
    while (recv(handle, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

void drain_pipe(int handle)
{
    char buffer[64];
    // The pipe was opened O_NONBLOCK, so read returns -1 once it is empty rather than blocking the
    // waiter.
    while (read(handle, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

PlatformAddressChange *platform_address_change_open()
{
    int handle = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (handle < 0)
        return nullptr;
    struct sockaddr_nl local;
    std::memset(&local, 0, sizeof local);
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
    int pipe_handles[2];
    // A failing bind skips pipe2, and a failing pipe2 creates no pipe, so only the socket needs
    // closing on either path.
    if (bind(handle, reinterpret_cast<struct sockaddr *>(&local), sizeof local) != 0 ||
        pipe2(pipe_handles, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(handle);
        return nullptr;
    }
    PlatformAddressChange *subscription = new PlatformAddressChange{handle, pipe_handles[0], pipe_handles[1]};
    return subscription;
}

PlatformAddressChangeResult platform_address_change_wait(PlatformAddressChange *subscription, int32_t timeout_ms)
{
    struct pollfd fds[2] = {{subscription->netlink, POLLIN, 0}, {subscription->wakeRead, POLLIN, 0}};
    int rc;
    do {
        // A negative timeout such as -5 becomes -1, which poll treats as infinite. After EINTR the
        // wait restarts with the full timeout.
        rc = poll(fds, 2, timeout_ms < 0 ? -1 : timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return PLATFORM_ADDRESS_CHANGE_FAILED;
    if (rc == 0)
        return PLATFORM_ADDRESS_CHANGE_TIMED_OUT;
    // The pipe is checked first, so a wake that coincides with an event returns WOKEN and leaves
    // the netlink messages queued for the next wait.
    if (fds[1].revents != 0) {
        drain_pipe(subscription->wakeRead);
        return PLATFORM_ADDRESS_CHANGE_WOKEN;
    }
    if (fds[0].revents & (POLLERR | POLLNVAL))
        return PLATFORM_ADDRESS_CHANGE_FAILED;
    drain_socket(subscription->netlink);
    return PLATFORM_ADDRESS_CHANGE_CHANGED;
}

void platform_address_change_wake(PlatformAddressChange *subscription)
{
    char byte = 1;
    ssize_t written = write(subscription->wakeWrite, &byte, 1);
    (void)written; // a full pipe already holds a wake-up
}

void platform_address_change_close(PlatformAddressChange *subscription)
{
    if (subscription == nullptr)
        return;
    close(subscription->netlink);
    close(subscription->wakeRead);
    close(subscription->wakeWrite);
    delete subscription;
}
