/*
 * Wraps a UDP socket it owns and impairs its traffic for testing, with separate settings for send
 * and for receiveFrom. Each datagram first goes through an Impairment filter: a forced drop count,
 * a size limit, a loss chance that depends on whether the previous datagram was lost, and a token
 * bucket rate limit. With a send delay, outgoing datagrams are copied into a pending list. That
 * list is flushed only from inside later send or sendTo calls, and the filter is applied when a
 * record leaves the list. release() releases the wrapped socket, then deletes the wrapper, which
 * discards any datagram still pending.
 */
#include <cstring>

#include "common/data_structures/linked_list.h"
#include "common/network_socket/network_socket.h"
#include "common/network_socket/private/layer.h"
#include "common/text_utils/wq_printf.h"

namespace {

// Largest datagram a delayed send can hold.
constexpr uint32_t PENDING_PAYLOAD_BYTES = 4096;
// Loss settings are percentages, compared against a random value reduced modulo 100 (0..99). A
// setting of 100 or more drops every datagram.
constexpr uint32_t PERCENT = 100;
// Token refill: bits per second times milliseconds over 8000 gives bytes.
constexpr uint64_t BITS_PER_BYTE_TIMES_MS_PER_S = 8000;
// The bucket holds at most 25 ms worth of the rate (bits / 8 / 40).
constexpr uint32_t TOKEN_CAP_DIVISOR = 40;

// One direction's impairment settings and state.
struct Impairment {
    uint32_t delayMs = 0;
    uint8_t afterLossPercent = 0;
    uint8_t afterDeliveryPercent = 0;
    uint32_t rateLimitBps = 0;
    // Number of upcoming datagrams to drop unconditionally; counted down once per dropped
    // datagram.
    uint32_t dropNext = 0;
    uint16_t maximumSize = 0;
    // Bytes currently available in the token bucket, refilled from the time elapsed since
    // lastRefillMs.
    uint32_t tokens = 0;
    uint64_t lastRefillMs = 0;
    // Whether the previous datagram that reached the loss draw was lost. It selects which of the
    // two loss percentages applies next.
    bool previousLost = false;

    // True when a datagram of length bytes survives.
    bool pass(uint32_t length)
    {
        // A forced drop comes first and does not touch previousLost or the token bucket.
        if (dropNext > 0) {
            dropNext--;
            return false;
        }
        if (maximumSize != 0 && length > maximumSize)
            return false;
        uint32_t r = network_socket_layer_random() % PERCENT;
        // Gives bursty loss: with afterDelivery 5 and afterLoss 50, a datagram has a 5% chance of
        // loss after a delivered one and 50% after a lost one.
        uint32_t lossPercent = previousLost ? afterLossPercent : afterDeliveryPercent;
        if (r < lossPercent) {
            previousLost = true;
            return false;
        }
        previousLost = false;
        if (rateLimitBps == 0)
            return true;
        uint64_t now = network_socket_layer_now_ms();
        // For example, at 64000 bits/s, 10 ms elapsed adds 10 * 64000 / 8000 = 80 bytes.
        uint64_t added = (now - lastRefillMs) * rateLimitBps / BITS_PER_BYTE_TIMES_MS_PER_S;
        // The bucket is capped at rateLimitBps / 40 bytes (64000 / 40 = 1600). A datagram longer
        // than the cap can therefore never pass.
        uint64_t cap = rateLimitBps / TOKEN_CAP_DIVISOR;
        uint64_t tokensNow = tokens + added;
        if (tokensNow > cap)
            tokensNow = cap;
        lastRefillMs = now;
        tokens = static_cast<uint32_t>(tokensNow);
        // An over-budget datagram is dropped without spending tokens, so the refill keeps
        // accumulating for later ones.
        if (tokens < length)
            return false;
        tokens -= length;
        return true;
    }
};

// A datagram waiting for its send delay.
struct UdpDebugPendingData {
    // The link records its owning record, which lets flush() get back to it through getOwner().
    UdpDebugPendingData() : link(this) {}
    LinkedListLink link;
    uint8_t payload[PENDING_PAYLOAD_BYTES];
    uint32_t length = 0;
    IpAddress address;
    uint16_t port = 0;
    uint64_t dueMs = 0;
};

class NetworkSocketUdpDebugImplementation final : public NetworkSocketUdpDebug {
public:
    explicit NetworkSocketUdpDebugImplementation(NetworkSocketUdp *wrapped) : m_wrapped(wrapped) {}

    // Pending datagrams are freed without being sent.
    ~NetworkSocketUdpDebugImplementation() override
    {
        while (!m_pending.isEmpty()) {
            UdpDebugPendingData *record = static_cast<UdpDebugPendingData *>(m_pending.popFirst());
            network_socket_layer_delete(record);
        }
    }

    uint16_t getLocalPort() override { return m_wrapped->getLocalPort(); }
    bool getLocalAddress(IpAddress *address) override { return m_wrapped->getLocalAddress(address); }
    void shutdown() override {}
    void release() override
    {
        m_wrapped->release();
        network_socket_layer_delete(this);
    }
    // An invalidated address makes deliver() use the wrapped socket's connected send instead of
    // sendTo.
    int32_t send(const void *data, uint32_t length) override
    {
        IpAddress none;
        ipAddressInvalidate(&none);
        return impairedSend(data, length, none, 0, 0);
    }
    // Passed straight through: only receiveFrom applies the receive impairments.
    int32_t receive(void *buffer, uint32_t size) override { return m_wrapped->receive(buffer, size); }
    int getNativeHandle() override { return m_wrapped->getNativeHandle(); }

    int32_t receiveFrom(void *buffer, uint32_t size, IpAddress *from, uint16_t *fromPort) override
    {
        // A datagram that fails the receive filter has already been read from the socket, so the
        // loop reads the next one. It returns the first datagram that passes, or any error or
        // empty result.
        for (;;) {
            int32_t rc = m_wrapped->receiveFrom(buffer, size, from, fromPort);
            if (rc <= 0 || m_receive.pass(static_cast<uint32_t>(rc)))
                return rc;
        }
    }
    int32_t sendTo(const void *data, uint32_t length, const IpAddress &address, uint16_t port,
                   int32_t flags) override
    {
        return impairedSend(data, length, address, port, flags);
    }
    bool connect(const IpAddress &address, uint16_t port) override { return m_wrapped->connect(address, port); }
    int32_t setDontFragment(bool enabled) override { return m_wrapped->setDontFragment(enabled); }
    NetworkSocketUdp *getUdpSocket() override { return m_wrapped; }
    void setAllocatedPort(int32_t) override {}

    void setSendDelay(uint32_t milliseconds) override { m_send.delayMs = milliseconds; }
    void setReceiveDelay(uint32_t milliseconds) override
    {
        m_receive.delayMs = milliseconds;
        wq_printf("Todo: RX delay on UDP debug socket\n");
    }
    void setSendLoss(uint8_t afterDelivery, uint8_t afterLoss) override
    {
        m_send.afterDeliveryPercent = afterDelivery;
        m_send.afterLossPercent = afterLoss;
    }
    void setReceiveLoss(uint8_t afterDelivery, uint8_t afterLoss) override
    {
        m_receive.afterDeliveryPercent = afterDelivery;
        m_receive.afterLossPercent = afterLoss;
    }
    void setSendRateLimit(uint32_t bitsPerSecond) override { m_send.rateLimitBps = bitsPerSecond; }
    void setReceiveRateLimit(uint32_t bitsPerSecond) override { m_receive.rateLimitBps = bitsPerSecond; }
    void setSendDropNext(uint32_t count) override { m_send.dropNext = count; }
    void setReceiveDropNext(uint32_t count) override { m_receive.dropNext = count; }
    void setSendMaximumSize(uint16_t bytes) override { m_send.maximumSize = bytes; }
    void setReceiveMaximumSize(uint16_t bytes) override { m_receive.maximumSize = bytes; }

private:
    int32_t deliver(const void *data, uint32_t length, const IpAddress &address, uint16_t port, int32_t flags)
    {
        // The address chooses the path: a valid one goes to sendTo with its port and flags, an
        // invalid one to the connected send.
        if (ipAddressIsValid(&address))
            return m_wrapped->sendTo(data, length, address, port, flags);
        return m_wrapped->send(data, length);
    }

    void flush()
    {
        uint64_t now = network_socket_layer_now_ms();
        // next is taken before the current record can be unlinked and freed, so removal does not
        // break the walk.
        LinkedListLink *link = m_pending.getFirst();
        while (link != nullptr) {
            LinkedListLink *next = link->getNext();
            UdpDebugPendingData *record = static_cast<UdpDebugPendingData *>(link->getOwner());
            // Records not yet due stay in the list. Due ones are removed whether or not they pass,
            // and the send filter is applied at this point, not when the datagram was queued.
            if (record->dueMs <= now) {
                if (m_send.pass(record->length))
                    deliver(record->payload, record->length, record->address, record->port, 0);
                link->remove();
                network_socket_layer_delete(record);
            }
            link = next;
        }
    }

    int32_t impairedSend(const void *data, uint32_t length, const IpAddress &address, uint16_t port, int32_t flags)
    {
        if (m_send.delayMs != 0) {
            // A datagram larger than the 4096-byte pending buffer is reported as sent in full but
            // is not queued.
            if (length > PENDING_PAYLOAD_BYTES) {
                wq_printf("debug udp socket: data too big for buffer\n");
                return static_cast<int32_t>(length);
            }
            UdpDebugPendingData *record = network_socket_layer_new<UdpDebugPendingData>("UdpDebugPendingData");
            if (record != nullptr) {
                std::memcpy(record->payload, data, length);
                record->length = length;
                record->address = address;
                record->port = port;
                // Due time is the current time plus the delay. For example, 200 ms of delay on a
                // send at 5000 ms gives dueMs 5200, and it leaves on the first send or sendTo made
                // at or after 5200.
                record->dueMs = network_socket_layer_now_ms() + m_send.delayMs;
                record->link.addAtEnd(&m_pending);
            }
            flush();
            // The delayed path reports the full length at once, even if the datagram is later
            // lost.
            return static_cast<int32_t>(length);
        }
        flush();
        // Records that have fallen due are flushed before the new datagram, so they leave first. A
        // dropped datagram reports 0 bytes sent.
        if (!m_send.pass(length))
            return 0;
        return deliver(data, length, address, port, flags);
    }

    NetworkSocketUdp *m_wrapped;
    LinkedList m_pending;
    Impairment m_send;
    Impairment m_receive;
};

} // namespace

NetworkSocketUdpDebug *network_socket_create_udp_debug(NetworkSocketUdp *udp)
{
    // The wrapper takes ownership of udp. If the wrapper cannot be allocated, udp is released here
    // and null is returned, so the caller must not use it again.
    if (udp == nullptr)
        return nullptr;
    NetworkSocketUdpDebugImplementation *debug =
        network_socket_layer_new<NetworkSocketUdpDebugImplementation>("NetworkSocketUdpDebug", udp);
    if (debug == nullptr)
        udp->release();
    return debug;
}
