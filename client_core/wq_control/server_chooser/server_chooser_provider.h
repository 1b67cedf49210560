#pragma once

// The sockets and the receive thread of the call-bridge measurements: the
// TURN server chooser sends its probes through this provider and gets back
// the answers and its wake-ups on the provider's one thread.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/ip_address/ip_address.h"
#include "protocols/ice/chooser/turn_chooser.h"

class NetworkSocketUdp;

namespace ClientCore {
namespace Media {

// Bytes of one received datagram at most (larger ones are cut, and then
// fail the STUN parser).
constexpr uint32_t SERVER_CHOOSER_DATAGRAM_BYTES = 1400;
// Destinations remembered as the sources answers may come from: four
// addresses for each of the 32 targets.
constexpr uint32_t SERVER_CHOOSER_SOURCES_MAX = 128;

// Four UDP sockets on system-chosen ports: the wake-up receiver and sender
// on 127.0.0.1, and one probe socket for each of IPv4 and IPv6 on the
// any-address. The thread waits on the receiver and the probe sockets and
// hands the chooser what arrives:
//  - a wake-up datagram runs the chooser's due work, but only when it comes
//    from the wake-up sender's port and carries this provider's random
//    token, so that nobody else can drive the chooser;
//  - a probe answer is given to the chooser only when its source address
//    and port is a destination the chooser sent a probe to; datagrams of
//    anybody else are dropped before the STUN parser sees them.
// Made once per process and never destroyed (its thread runs for ever).
class ServerChooserProvider final : public Ice::TurnChooserProvider {
public:
    // Creates the sockets (one that cannot be created is left out) and
    // starts the thread; null when the thread cannot start. chooser (not
    // owned) lives as long as the provider.
    static ServerChooserProvider *create(Ice::TurnChooser *chooser);

    // Sends through the probe socket of the destination's family; true only
    // when the whole datagram went out. Chooser's threads.
    bool send(const IpAddress &address, uint16_t port, const uint8_t *bytes, uint32_t length) override;
    // Sends the wake-up datagram; any thread.
    void wake() override;
    void reachabilityChanged() override {}

    // The local port of the IPv4 probe socket (0 without one).
    uint16_t probePortV4() const { return m_probePortV4; }
    // Datagrams dropped because of their source or token (tests).
    uint32_t droppedDatagrams() const { return m_dropped.load(); }

private:
    explicit ServerChooserProvider(Ice::TurnChooser *chooser);
    ~ServerChooserProvider() override = default;
    void receiveLoop();
    void rememberSource(const IpAddress &address, uint16_t port);
    bool knownSource(const IpAddress &address, uint16_t port);

    struct Source {
        IpAddress address;
        uint16_t port;
    };

    Ice::TurnChooser *m_chooser;
    NetworkSocketUdp *m_wakeReceiver;
    NetworkSocketUdp *m_probeV4;
    NetworkSocketUdp *m_probeV6;
    NetworkSocketUdp *m_wakeSender;
    uint16_t m_wakeReceiverPort;
    uint16_t m_wakeSenderPort;
    uint16_t m_probePortV4;
    uint8_t m_token[4];
    std::mutex m_wakeMutex; // the wake-up sender is used by any thread
    std::mutex m_sourcesMutex;
    Source m_sources[SERVER_CHOOSER_SOURCES_MAX];
    uint32_t m_sourceCount;
    uint32_t m_nextSource; // the slot replaced next once the table is full
    std::atomic<uint32_t> m_dropped;
    // Used by the receive thread alone.
    uint8_t m_buffer[SERVER_CHOOSER_DATAGRAM_BYTES];
};

// Makes sure the ICE stack has a clock and timers for the chooser: when
// nobody initialised it yet, it is initialised with a timer system of its
// own. True when the stack has timers. Any thread; once.
bool ensureChooserStack();

// The provider of the process-wide chooser (probe_targets.h), or null when
// it could not be made.
ServerChooserProvider *processServerChooserProvider();

} // namespace Media
} // namespace ClientCore
