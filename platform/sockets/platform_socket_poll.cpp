#include "platform/sockets/platform_socket_poll.h"

#include <poll.h>

#include <cerrno>
#include <vector>

int32_t platform_socket_poll_readable(const int *handles, uint32_t count, int32_t timeout_ms, uint8_t *readable)
{
    std::vector<struct pollfd> fds(count);
    for (uint32_t i = 0; i < count; i++) {
        fds[i].fd = handles[i];
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    int rc;
    do {
        rc = poll(fds.data(), count, timeout_ms < 0 ? -1 : timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return rc;
    int32_t ready = 0;
    for (uint32_t i = 0; i < count; i++) {
        // A hang-up or error makes the next read return at once, so it counts
        // as readable; POLLNVAL (a closed handle) does not.
        bool is_ready = handles[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        readable[i] = is_ready ? 1 : 0;
        if (is_ready)
            ready++;
    }
    return ready;
}
