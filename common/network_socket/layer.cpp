/*
 * Holds the socket layer's process-wide settings and counters in atomics so that any thread may
 * read them. It supplies the socket classes with allocation, a clock, a random source, logging
 * switches, and the bind and connect steps on raw handles. It implements the two readiness waits
 * over NetworkSocket lists on top of the platform poll, and the base-class defaults. The allocator
 * and the clock fall back to the environment's own when none is set.
 */
#include "common/network_socket/private/layer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "common/network_socket/private/ports.h"
#include "common/text_utils/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "platform/sockets/platform_socket_poll.h"

namespace {

// Null until network_socket_initialise; readers then use the environment allocator.
std::atomic<MemoryAllocator *> g_allocator{nullptr};
std::atomic<LoggingInterface *> g_logger{nullptr};
std::atomic<uint32_t> g_created{0};
std::atomic<uint32_t> g_destroyed{0};
std::atomic<bool> g_connect_logging{true};
// Off at start, so IPv6 UDP sockets are made v6-only.
std::atomic<bool> g_v6only_off{false};
std::atomic<NetworkSocketClockFunction> g_clock{nullptr};
std::atomic<NetworkSocketRandomFunction> g_random{nullptr};
// Created by the first network_socket_initialise and kept by every later call.
WqMutex *g_configuration_mutex = nullptr;

} // namespace

void network_socket_initialise(MemoryAllocator *provider, LoggingInterface *logger)
{
    g_allocator.store(provider);
    g_logger.store(logger);
    if (g_configuration_mutex == nullptr)
        g_configuration_mutex = WQ_MUTEX_CREATE("network_socket_configuration_mutex");
    // Runs on every call, not only the first.
    network_socket_ports_initialise();
}

MemoryAllocator *network_socket_layer_allocator()
{
    MemoryAllocator *allocator = g_allocator.load();
    // The fallback allows sockets to be allocated before initialisation, or with a null provider.
    return allocator != nullptr ? allocator : wq_environment_get_allocator();
}

LoggingInterface *network_socket_layer_logger() { return g_logger.load(); }

void *network_socket_layer_allocate(size_t size, const char *allocationName)
{
    return network_socket_layer_allocator()->allocate(size, allocationName);
}

void network_socket_layer_free(void *block)
{
    // Goes to the allocator current at the time of the call. A provider changed while blocks are
    // out would receive blocks it did not hand out.
    network_socket_layer_allocator()->free(block);
}

void network_socket_layer_count_created() { g_created.fetch_add(1); }
void network_socket_layer_count_destroyed() { g_destroyed.fetch_add(1); }
bool network_socket_layer_connect_logging() { return g_connect_logging.load(); }
bool network_socket_layer_v6only_off() { return g_v6only_off.load(); }

uint64_t network_socket_layer_now_ms()
{
    NetworkSocketClockFunction clock = g_clock.load();
    // A test clock, when set, replaces the environment time.
    return clock != nullptr ? clock() : wq_time_get_ms();
}

uint32_t network_socket_layer_random()
{
    NetworkSocketRandomFunction random = g_random.load();
    return random != nullptr ? random() : static_cast<uint32_t>(std::rand());
}

void network_socket_get_counts(uint32_t *created, uint32_t *destroyed)
{
    if (created != nullptr)
        *created = g_created.load();
    if (destroyed != nullptr)
        *destroyed = g_destroyed.load();
}

void network_socket_set_connect_logging(bool enabled) { g_connect_logging.store(enabled); }
void network_socket_set_v6only_off(bool enabled) { g_v6only_off.store(enabled); }

void network_socket_set_debug_sources(NetworkSocketClockFunction clock, NetworkSocketRandomFunction random)
{
    g_clock.store(clock);
    g_random.store(random);
}

// Returns a handle bound to address:port, or -1 after the message. When ipAddressToSockaddr gives
// length 0, no socket is made. SOCK_CLOEXEC keeps the handle out of executed child programs.
int network_socket_layer_open(int type, const IpAddress &address, uint16_t port, const char *kind)
{
    struct sockaddr_storage local;
    uint32_t length = ipAddressToSockaddr(&local, &address, port);
    int handle = -1;
    if (length != 0)
        handle = ::socket(local.ss_family, type | SOCK_CLOEXEC, 0);
    if (handle >= 0) {
        int on = 1;
        // TCP only, so that a listener can rebind a port still held in TIME_WAIT.
        if (type == SOCK_STREAM)
            setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Set only on IPv6 UDP sockets; TCP sockets keep the system default.
        if (type == SOCK_DGRAM && local.ss_family == AF_INET6) {
            int v6only = network_socket_layer_v6only_off() ? 0 : 1;
            setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        }
        if (::bind(handle, reinterpret_cast<struct sockaddr *>(&local), length) == 0)
            return handle;
        ::close(handle);
    }
    wq_printf("bind() failed for %s %I:%u\n", kind, &address, static_cast<uint32_t>(port));
    return -1;
}

bool network_socket_layer_connect(int handle, const IpAddress &address, uint16_t port)
{
    struct sockaddr_storage remote;
    uint32_t length = ipAddressToSockaddr(&remote, &address, port);
    if (length == 0) {
        // Gives callers an errno to report, as they would for a failed connect.
        errno = EAFNOSUPPORT;
        return false;
    }
    int rc;
    do {
        rc = ::connect(handle, reinterpret_cast<struct sockaddr *>(&remote), length);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void network_socket_layer_report_connect_failure(int error)
{
    if (network_socket_layer_connect_logging())
        wq_printf("Connect failed %d\n", error);
}

int32_t network_socket_wait_readable(NetworkSocket *const *sockets, uint32_t count, int32_t timeoutMs,
                                     NetworkSocket **output, uint32_t capacity)
{
    if (count == 0)
        return -1;
    std::vector<int> handles(count);
    std::vector<uint8_t> readable(count, 0);
    for (uint32_t i = 0; i < count; i++)
        handles[i] = sockets[i] != nullptr ? sockets[i]->getNativeHandle() : -1;
    int32_t rc = platform_socket_poll_readable(handles.data(), count, timeoutMs, readable.data());
    // 0 is a time-out, and a negative result is passed through unchanged.
    if (rc <= 0)
        return rc;
    uint32_t written = 0;
    // Output follows input order and stops at capacity, so the result counts the sockets written,
    // not the readable ones.
    for (uint32_t i = 0; i < count && written < capacity; i++)
        if (readable[i])
            output[written++] = sockets[i];
    return static_cast<int32_t>(written);
}

int32_t network_socket_select(NetworkSocket *const *sockets, uint32_t count, NetworkSocket **output,
                              uint32_t capacity)
{
    if (count == 0)
        return -1;
    // Watch each distinct handle once, and only the first 64 of them.
    std::vector<int> handles;
    handles.reserve(NETWORK_SOCKET_SELECT_MAX_HANDLES);
    for (uint32_t i = 0; i < count; i++) {
        int handle = sockets[i] != nullptr ? sockets[i]->getNativeHandle() : -1;
        if (handle < 0)
            continue;
        bool known = false;
        // Linear duplicate check. Example: sockets A, B, A with handles 5, 7, 5 watch 5 and 7. If
        // 5 is readable, the output is A, A.
        for (int watched : handles)
            known = known || watched == handle;
        // A distinct handle beyond the 64th is never watched, so its socket is never reported.
        if (!known && handles.size() < NETWORK_SOCKET_SELECT_MAX_HANDLES)
            handles.push_back(handle);
    }
    if (handles.empty())
        return -1;
    std::vector<uint8_t> readable(handles.size(), 0);
    // -1 makes this a wait without time-out.
    int32_t rc = platform_socket_poll_readable(handles.data(), static_cast<uint32_t>(handles.size()), -1,
                                               readable.data());
    if (rc < 0)
        return rc;
    uint32_t written = 0;
    for (uint32_t i = 0; i < count && written < capacity; i++) {
        // Each socket is matched against the watched list again, which is how duplicates are
        // reported once per listing.
        int handle = sockets[i] != nullptr ? sockets[i]->getNativeHandle() : -1;
        for (size_t h = 0; h < handles.size(); h++)
            if (handles[h] == handle && readable[h]) {
                output[written++] = sockets[i];
                break;
            }
    }
    return static_cast<int32_t>(written);
}

// Defaults of the base class.
bool NetworkSocket::setNonBlocking() { return false; }
// Base defaults: each operation fails until a subclass overrides it.
bool NetworkSocket::setSendTimeout(uint32_t) { return false; }
bool NetworkSocket::setReceiveTimeout(uint32_t) { return false; }
int32_t NetworkSocket::getReceiveBufferSize() { return -1; }
int32_t NetworkSocket::getSendBufferSize() { return -1; }
bool NetworkSocket::setReceiveBufferSize(uint32_t) { return false; }
bool NetworkSocket::setSendBufferSize(uint32_t) { return false; }
int32_t NetworkSocket::getMtu() { return -1; }
int32_t NetworkSocket::reservedOperation(uint32_t, uint32_t) { return -1; }
int32_t NetworkSocket::setDscpIpv4(uint32_t) { return -1; }
int32_t NetworkSocket::setDscpIpv6(uint32_t) { return -1; }
int NetworkSocket::getNativeHandle() { return -1; }
int32_t NetworkSocketUdp::reservedUdpOperation() { return -1; }
