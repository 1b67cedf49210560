/*
 * Keeps a process-wide bitmap of UDP ports in use, guarded by a mutex, and hands out even/odd port
 * pairs from a configurable range. network_socket_ports_initialise must run first, because it
 * creates the mutex and attaches the bitmap storage. network_socket_allocate_udp_pair walks a
 * shared cursor through the range two ports at a time, marks a free pair and binds both sockets.
 * Those sockets clear their bits through network_socket_release_udp_port when they are released.
 * network_socket_create_udp_pair ignores the bitmap: it lets the system pick one port and then
 * tries to bind the neighbour that completes the pair.
 */
#include "common/network_socket/private/ports.h"

#include "common/data_structures/wq_bit_array.h"
#include "common/network_socket/network_socket.h"
#include "common/network_socket/private/layer.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"

namespace {

constexpr uint32_t PORT_COUNT = 65536;
constexpr uint32_t PAIR_CREATE_ATTEMPTS = 16;

WqMutex *g_usage_mutex = nullptr;
uint8_t g_usage_bits[WQ_BIT_ARRAY_BYTES(PORT_COUNT)];
// Empty until network_socket_ports_initialise attaches g_usage_bits, one bit per possible port
// number.
wq_bit_array g_usage = {nullptr, 0};
uint32_t g_low = NETWORK_SOCKET_UDP_PORT_LOW;
uint32_t g_high = NETWORK_SOCKET_UDP_PORT_HIGH;
uint32_t g_cursor = NETWORK_SOCKET_UDP_PORT_LOW;

} // namespace

void network_socket_ports_initialise()
{
    // A second call changes nothing, so the bitmap is not cleared again.
    if (g_usage_mutex != nullptr)
        return;
    g_usage_mutex = WQ_MUTEX_CREATE("network_socket_udp_port_usage_mutex");
    wq_bit_array_init(&g_usage, g_usage_bits, PORT_COUNT);
}

void network_socket_set_udp_port_range(uint16_t low, uint16_t high, bool randomStart)
{
    // g_usage_mutex exists only after network_socket_ports_initialise has run.
    WQ_LOCK(g_usage_mutex);
    g_low = low;
    g_high = high;
    g_cursor = low;
    // A random start keeps the cursor an even offset from low, so pairs start on low's parity. For
    // example, low 10000 and high 10010 give (10010 - 10000) / 2 = 5 and a cursor of 10000 + 2 *
    // (r % 5), which is one of 10000..10008. The division check avoids a modulo by zero when the
    // range is narrower than two ports.
    if (randomStart && high >= low + 1u && (high - low) / 2 != 0)
        g_cursor = low + 2 * (wq_random_32() % ((high - low) / 2u));
    WQ_UNLOCK(g_usage_mutex);
}

bool network_socket_allocate_udp_pair(NetworkSocketUdp **even, NetworkSocketUdp **odd, const IpAddress &localAddress)
{
    *even = nullptr;
    *odd = nullptr;
    WQ_LOCK(g_usage_mutex);
    uint32_t low = g_low;
    uint32_t high = g_high;
    WQ_UNLOCK(g_usage_mutex);
    if (high < low)
        return false;
    // One attempt per pair slot in the range. For example, 10000..10003 gives (3 + 2) / 2 = 2
    // attempts, covering the pairs starting at 10000 and 10002.
    uint32_t attempts = (high - low + 2) / 2;
    for (uint32_t attempt = 0; attempt < attempts; attempt++) {
        WQ_LOCK(g_usage_mutex);
        // An odd cursor is rounded up, so a candidate always starts on an even port. A pair is
        // usable only if both ports are within g_high and both bits are clear.
        uint32_t candidate = (g_cursor & 1) ? g_cursor + 1 : g_cursor;
        bool usable = candidate + 1 <= g_high && !wq_bit_array_check(&g_usage, candidate) &&
                      !wq_bit_array_check(&g_usage, candidate + 1);
        if (usable) {
            wq_bit_array_set(&g_usage, candidate);
            wq_bit_array_set(&g_usage, candidate + 1);
        }
        // The cursor moves past this slot whether or not it was usable, and wraps to g_low once
        // cursor + 2 would pass g_high.
        g_cursor = g_cursor + 2 > g_high ? g_low : g_cursor + 2;
        WQ_UNLOCK(g_usage_mutex);
        if (!usable)
            continue;

        NetworkSocketUdp *first = network_socket_create_udp(static_cast<uint16_t>(candidate), localAddress);
        NetworkSocketUdp *second = network_socket_create_udp(static_cast<uint16_t>(candidate + 1), localAddress);
        if (first != nullptr && second != nullptr) {
            // Recording the ports lets each socket clear its own bit when it is released.
            first->setAllocatedPort(static_cast<int32_t>(candidate));
            second->setAllocatedPort(static_cast<int32_t>(candidate + 1));
            *even = first;
            *odd = second;
            return true;
        }
        // The bits of a pair that failed to bind stay set, so that pair is
        // not offered again.
        if (first != nullptr)
            first->release();
        if (second != nullptr)
            second->release();
    }
    return false;
}

void network_socket_release_udp_port(uint32_t port)
{
    // Ignores ports outside the bitmap, and does nothing before the bitmap has been initialised.
    if (port >= PORT_COUNT || g_usage_mutex == nullptr)
        return;
    WQ_LOCK(g_usage_mutex);
    wq_bit_array_clear(&g_usage, port);
    WQ_UNLOCK(g_usage_mutex);
}

bool network_socket_create_udp_pair(NetworkSocketUdp **even, NetworkSocketUdp **odd, const IpAddress &localAddress)
{
    *even = nullptr;
    *odd = nullptr;
    for (uint32_t attempt = 0; attempt < PAIR_CREATE_ATTEMPTS; attempt++) {
        NetworkSocketUdp *first = network_socket_create_udp(0, localAddress);
        if (first == nullptr)
            return false;
        uint32_t port = first->getLocalPort();
        bool firstIsOdd = (port & 1) != 0;
        // An even port of 65534 has no odd neighbour, and port 0 none below.
        uint32_t neighbour = firstIsOdd ? port - 1 : port + 1;
        NetworkSocketUdp *second = nullptr;
        // Binding is attempted only when neither port is 0. For example, system port 40001 is odd,
        // so 40000 is bound as the even partner; port 1 would need port 0 and is skipped.
        if (port != 0 && neighbour != 0 && neighbour <= 65535)
            second = network_socket_create_udp(static_cast<uint16_t>(neighbour), localAddress);
        if (second != nullptr) {
            *even = firstIsOdd ? second : first;
            *odd = firstIsOdd ? first : second;
            return true;
        }
        // When the neighbour is busy, the first socket is given back and a new system-chosen port
        // is tried, up to 16 times.
        first->release();
    }
    return false;
}
