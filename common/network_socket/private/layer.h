#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "common/network_socket/network_socket.h"

// Layer state shared by the socket classes. Internal to the socket layer.

class MemoryAllocator;
class LoggingInterface;

// The provider socket objects come from (the environment allocator until
// network_socket_initialise names one). Never null.
MemoryAllocator *network_socket_layer_allocator();
// The layer's logger, or null.
LoggingInterface *network_socket_layer_logger();

void network_socket_layer_count_created();
void network_socket_layer_count_destroyed();
bool network_socket_layer_connect_logging();
bool network_socket_layer_v6only_off();
uint64_t network_socket_layer_now_ms();
uint32_t network_socket_layer_random();

// A new socket handle of type (SOCK_STREAM, SOCK_DGRAM) for the address's
// family bound to address:port, or -1 after printing
// "bind() failed for <kind> %I:%u\n" (kind "TCP", "TLS", "UDP"). Stream
// handles get SO_REUSEADDR; IPv6 datagram handles get IPV6_V6ONLY per the
// layer setting.
int network_socket_layer_open(int type, const IpAddress &address, uint16_t port, const char *kind);

// Connects handle to address:port; false with errno set on failure.
bool network_socket_layer_connect(int handle, const IpAddress &address, uint16_t port);

// Prints "Connect failed %d\n" with error when connect logging is on.
void network_socket_layer_report_connect_failure(int error);

// Objects of the layer are placed in blocks of the layer's allocator.
void *network_socket_layer_allocate(size_t size, const char *allocationName);
void network_socket_layer_free(void *block);

template <typename T, typename... Args>
T *network_socket_layer_new(const char *allocationName, Args &&...args)
{
    void *block = network_socket_layer_allocate(sizeof(T), allocationName);
    if (block == nullptr)
        return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}

template <typename T>
void network_socket_layer_delete(T *object)
{
    object->~T();
    network_socket_layer_free(object);
}
