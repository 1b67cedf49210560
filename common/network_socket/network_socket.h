#pragma once

#include <cstdint>

#include "common/ip_address/ip_address.h"

class LoggingInterface;
class MemoryAllocator;

// The socket layer: every TCP, TLS and UDP byte of the program goes through
// a NetworkSocket. Sockets are made only by the network_socket_create_*
// factories below (and accept), belong to one thread at a time, and end with
// release(), never with delete. Sockets are blocking; wait on several with
// network_socket_select. Ports are in host order. No operation throws:
// integer operations answer the system result or -1, boolean ones false.
//
// The one cross-thread call allowed is shutdown() (TCP, TLS) or shutdown()
// of a UDP socket, which is how another thread breaks a blocked receive.

class NetworkSocket {
public:
    // Local port, or 0 when the system cannot tell.
    virtual uint16_t getLocalPort() = 0;
    // Local address into *address; false when the system cannot tell.
    virtual bool getLocalAddress(IpAddress *address) = 0;
    // TCP: shuts both directions down (TLS sends close-notify first). UDP:
    // shuts the handle down and makes every later operation fail; a receive
    // blocked in another thread returns. The handle is closed by release().
    virtual void shutdown() = 0;
    // Destroys the socket and returns its memory to the layer.
    virtual void release() = 0;
    // Sends length bytes; the bytes sent, or 0 / -1 as the system answers.
    virtual int32_t send(const void *data, uint32_t length) = 0;
    // Receives at most size bytes; the count, 0 at end of stream, -1 on error.
    virtual int32_t receive(void *buffer, uint32_t size) = 0;

    // The operations below answer false or -1 unless a class says otherwise.
    // Non-blocking mode of the handle (FIONBIO); prints
    // "NetworkSocketUdp::setNonBlocking(), ioctl_rc=%d\n".
    virtual bool setNonBlocking();
    // SO_SNDTIMEO / SO_RCVTIMEO in milliseconds (TCP, TLS).
    virtual bool setSendTimeout(uint32_t milliseconds);
    virtual bool setReceiveTimeout(uint32_t milliseconds);
    // SO_RCVBUF / SO_SNDBUF (UDP).
    virtual int32_t getReceiveBufferSize();
    virtual int32_t getSendBufferSize();
    virtual bool setReceiveBufferSize(uint32_t bytes);
    virtual bool setSendBufferSize(uint32_t bytes);
    // Path MTU: always -1 (unknown).
    virtual int32_t getMtu();
    // Reserved; always -1.
    virtual int32_t reservedOperation(uint32_t first, uint32_t second);
    // IP_TOS / IPV6_TCLASS = (dscp & 63) << 2; 0 on success, else the
    // system result (TCP, TLS, UDP).
    virtual int32_t setDscpIpv4(uint32_t dscp);
    virtual int32_t setDscpIpv6(uint32_t dscp);

    // The operating-system handle the layer's readiness waits watch; -1 when
    // there is none. Not for I/O by callers.
    virtual int getNativeHandle();

protected:
    virtual ~NetworkSocket() = default;
};

class NetworkSocketTcp : public NetworkSocket {
public:
    // Connects to address:port. Already connected to another peer: prints
    // "Already connected\n" and answers false, leaving the connection alone.
    // A failed connect prints "Connect failed %d\n" (errno) unless switched
    // off with network_socket_set_connect_logging.
    virtual bool connect(const IpAddress &address, uint16_t port) = 0;
    virtual bool listen(int32_t backlog) = 0;
    // Waits for a connection; fills the optional peer outputs; a new
    // connected socket of the same kind owned by the caller, or null.
    virtual NetworkSocketTcp *accept(IpAddress *peerAddress, uint16_t *peerPort) = 0;
};

class NetworkSocketUdp : public NetworkSocket {
public:
    // One datagram of at most size bytes with its sender; on a result of 0
    // or less the sender address is made invalid and the port 0.
    virtual int32_t receiveFrom(void *buffer, uint32_t size, IpAddress *from, uint16_t *fromPort) = 0;
    // One datagram to address:port with the send flags (MSG_*). The length
    // when it all went out, else the system result (logged, see the layer).
    virtual int32_t sendTo(const void *data, uint32_t length, const IpAddress &address, uint16_t port,
                           int32_t flags) = 0;
    // Fixes the default destination of send().
    virtual bool connect(const IpAddress &address, uint16_t port) = 0;
    // Forbids fragmentation (IP_MTU_DISCOVER / IPV6_DONTFRAG); the system
    // result, 0 = success; the flag is remembered only on success.
    virtual int32_t setDontFragment(bool enabled) = 0;
    // The plain UDP socket: itself, or the wrapped one of a debug wrapper.
    virtual NetworkSocketUdp *getUdpSocket() = 0;
    // Reserved; always -1.
    virtual int32_t reservedUdpOperation();
    // Records the usage-map port this socket owns (cleared at release);
    // -1 for none. Ignored by the debug wrapper.
    virtual void setAllocatedPort(int32_t port) = 0;
};

// A UDP socket that impairs its traffic for tests of the media path: drops
// (a count of next datagrams, a size limit, loss percentages after a lost
// and after a delivered datagram), a token-bucket rate limit and a send
// delay. receive() and send() without address pass through unimpaired on
// receive and impaired on send.
class NetworkSocketUdpDebug : public NetworkSocketUdp {
public:
    virtual void setSendDelay(uint32_t milliseconds) = 0;
    // Stored only; prints "Todo: RX delay on UDP debug socket\n".
    virtual void setReceiveDelay(uint32_t milliseconds) = 0;
    virtual void setSendLoss(uint8_t afterDeliveryPercent, uint8_t afterLossPercent) = 0;
    virtual void setReceiveLoss(uint8_t afterDeliveryPercent, uint8_t afterLossPercent) = 0;
    virtual void setSendRateLimit(uint32_t bitsPerSecond) = 0;
    virtual void setReceiveRateLimit(uint32_t bitsPerSecond) = 0;
    virtual void setSendDropNext(uint32_t count) = 0;
    virtual void setReceiveDropNext(uint32_t count) = 0;
    virtual void setSendMaximumSize(uint16_t bytes) = 0;
    virtual void setReceiveMaximumSize(uint16_t bytes) = 0;
};

// --- layer ------------------------------------------------------------------

// Pair allocation range of network_socket_allocate_udp_pair by default.
constexpr uint16_t NETWORK_SOCKET_UDP_PORT_LOW = 32768;
constexpr uint16_t NETWORK_SOCKET_UDP_PORT_HIGH = 65535;
// network_socket_select watches at most this many distinct handles.
constexpr uint32_t NETWORK_SOCKET_SELECT_MAX_HANDLES = 64;

// Sets the layer up: socket objects come from provider (start-up passes an
// advanced provider named "NetworkSocket"; null: the environment allocator),
// messages that need a logger go to logger (null: skipped, or standard
// output where said). Creates the usage map and the mutexes
// "network_socket_udp_port_usage_mutex" and
// "network_socket_configuration_mutex". Call once at start-up, before any
// socket is made; a later call changes only the provider and logger.
void network_socket_initialise(MemoryAllocator *provider, LoggingInterface *logger);

// A TCP socket bound to address:port (SO_REUSEADDR), not connected; null on
// failure ("bind() failed for TCP %I:%u\n").
NetworkSocketTcp *network_socket_create_tcp(uint16_t localPort, const IpAddress &localAddress);

// A UDP socket bound to address:port (0 = any); null on failure ("bind()
// failed for UDP %I:%u\n").
NetworkSocketUdp *network_socket_create_udp(uint16_t localPort, const IpAddress &localAddress);

// An RTP/RTCP pair on adjacent ports, even first, chosen by the system (up
// to 16 tries). True with both outputs set; false with neither usable.
bool network_socket_create_udp_pair(NetworkSocketUdp **even, NetworkSocketUdp **odd, const IpAddress &localAddress);

// The range and start of network_socket_allocate_udp_pair; with randomStart
// and at least two ports the cursor starts at a random even offset.
void network_socket_set_udp_port_range(uint16_t low, uint16_t high, bool randomStart);

// A pair from the range through the usage map, in cursor order, wrapping to
// low. True with both outputs set (their ports marked in the map until
// release); false when the range has no free pair.
bool network_socket_allocate_udp_pair(NetworkSocketUdp **even, NetworkSocketUdp **odd, const IpAddress &localAddress);

// Clears the port's bit in the usage map; 65536 and above are ignored.
void network_socket_release_udp_port(uint32_t port);

// Waits without time-out until at least one of the sockets is readable and
// writes the readable ones, in input order, into output (at most capacity).
// The same socket listed twice is watched once and reported twice; only the
// first NETWORK_SOCKET_SELECT_MAX_HANDLES distinct handles are watched.
// Returns the number written, -1 for a count of 0, or the negative system
// result. To wake a wait, send a datagram to a socket of the set.
int32_t network_socket_select(NetworkSocket *const *sockets, uint32_t count, NetworkSocket **output,
                              uint32_t capacity);

// The same with a time-out (milliseconds, negative: none) and no limit on
// the number of handles; 0 on time-out. For waits over many sockets (the
// resolver's per-query sockets).
int32_t network_socket_wait_readable(NetworkSocket *const *sockets, uint32_t count, int32_t timeoutMs,
                                     NetworkSocket **output, uint32_t capacity);

// An impairment wrapper that owns udp (also on failure: udp is released);
// null on failure.
NetworkSocketUdpDebug *network_socket_create_udp_debug(NetworkSocketUdp *udp);

// Handles wrapped and released since start; either output may be null.
void network_socket_get_counts(uint32_t *created, uint32_t *destroyed);

// Switches the "Connect failed %d\n" message (on at start).
void network_socket_set_connect_logging(bool enabled);

// When set, new IPv6 UDP sockets get IPV6_V6ONLY = 0 (dual stack); otherwise
// they get IPV6_V6ONLY = 1, as the default of the original platform.
void network_socket_set_v6only_off(bool enabled);

// Test seams of the debug wrapper: the millisecond clock (null:
// wq_time_get_ms) and the random source of the loss draws (null: rand).
typedef uint64_t (*NetworkSocketClockFunction)();
typedef uint32_t (*NetworkSocketRandomFunction)();
void network_socket_set_debug_sources(NetworkSocketClockFunction clock, NetworkSocketRandomFunction random);
