/*
 * Owns the sockets and the single receive thread through which the TURN chooser sends probes and
 * receives both answers and wake-ups. create opens up to four UDP sockets on system-chosen ports,
 * draws the wake-up token and starts receiveLoop. send records each destination in a bounded
 * source table before sending. The loop passes the chooser only datagrams from recorded sources,
 * or wake-ups that carry the token and come from the wake-up sender's port. ensureChooserStack
 * gives the ICE stack a timer system of its own when it has none.
 */
#include "client_core/wq_control/server_chooser/server_chooser_provider.h"

#include <cstring>
#include <mutex>
#include <new>

#include "common/memory_allocator/provider_basic.h"
#include "common/network_socket/network_socket.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_timer/wq_timer.h"
#include "platform/threads/platform_thread.h"
#include "protocols/ice/agent/stack.h"
#include "protocols/ice/timer_system.h"

namespace ClientCore {
namespace Media {

namespace {

IpAddress loopbackV4()
{
    const uint8_t bytes[4] = {127, 0, 0, 1};
    IpAddress address;
    ipAddressInitV4(&address, bytes);
    return address;
}

IpAddress anyAddress(IpAddress::Type type)
{
    IpAddress address;
    ipAddressInitAny(&address, type);
    return address;
}

} // namespace

ServerChooserProvider::ServerChooserProvider(Ice::TurnChooser *chooser)
    : m_chooser(chooser), m_wakeReceiver(nullptr), m_probeV4(nullptr), m_probeV6(nullptr), m_wakeSender(nullptr),
      m_wakeReceiverPort(0), m_wakeSenderPort(0), m_probePortV4(0), m_sourceCount(0), m_nextSource(0), m_dropped(0)
{
    std::memset(m_token, 0, sizeof m_token);
    std::memset(m_sources, 0, sizeof m_sources);
}

ServerChooserProvider *ServerChooserProvider::create(Ice::TurnChooser *chooser)
{
    ServerChooserProvider *provider = new (std::nothrow) ServerChooserProvider(chooser);
    if (provider == nullptr)
        return nullptr;
    // Only a datagram carrying this token wakes the chooser, so the secure source is tried first,
    // with ordinary random bytes used when it fails.
    if (!wq_random_secure_bytes(provider->m_token, sizeof provider->m_token))
        wq_random_bytes(provider->m_token, sizeof provider->m_token);
    const IpAddress loopback = loopbackV4();
    // Port 0 lets the system pick the port; a socket that fails stays null, and send, wake and
    // receiveLoop each skip a null socket.
    provider->m_wakeReceiver = network_socket_create_udp(0, loopback);
    provider->m_probeV4 = network_socket_create_udp(0, anyAddress(IpAddress::IP_ADDRESS_V4));
    provider->m_probeV6 = network_socket_create_udp(0, anyAddress(IpAddress::IP_ADDRESS_V6));
    provider->m_wakeSender = network_socket_create_udp(0, loopback);
    // The ports are read here, before the thread starts, and receiveLoop and wake() only read them
    // afterwards.
    if (provider->m_wakeReceiver != nullptr)
        provider->m_wakeReceiverPort = provider->m_wakeReceiver->getLocalPort();
    if (provider->m_wakeSender != nullptr)
        provider->m_wakeSenderPort = provider->m_wakeSender->getLocalPort();
    if (provider->m_probeV4 != nullptr)
        provider->m_probePortV4 = provider->m_probeV4->getLocalPort();
    // If the thread cannot start, every socket made is released and the provider deleted before
    // returning null.
    if (!platform_thread_start([provider] { provider->receiveLoop(); })) {
        NetworkSocketUdp *sockets[] = {provider->m_wakeReceiver, provider->m_probeV4, provider->m_probeV6,
                                       provider->m_wakeSender};
        for (NetworkSocketUdp *socket : sockets)
            if (socket != nullptr)
                socket->release();
        delete provider;
        return nullptr;
    }
    return provider;
}

bool ServerChooserProvider::send(const IpAddress &address, uint16_t port, const uint8_t *bytes, uint32_t length)
{
    // An address of neither family has no socket, and send then returns false.
    NetworkSocketUdp *socket = address.type == IpAddress::IP_ADDRESS_V4   ? m_probeV4
                               : address.type == IpAddress::IP_ADDRESS_V6 ? m_probeV6
                                                                          : nullptr;
    if (socket == nullptr)
        return false;
    // Remembered before sending, so that a fast answer finds its source.
    rememberSource(address, port);
    // A partial or failed send returns false, but the destination stays recorded as a source.
    return socket->sendTo(bytes, length, address, port, 0) == static_cast<int32_t>(length);
}

void ServerChooserProvider::wake()
{
    // Without a sender, or without a known receiver port, no wake-up could arrive, so nothing is
    // sent.
    if (m_wakeSender == nullptr || m_wakeReceiverPort == 0)
        return;
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakeSender->sendTo(m_token, sizeof m_token, loopbackV4(), m_wakeReceiverPort, 0);
}

void ServerChooserProvider::rememberSource(const IpAddress &address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    // A destination already recorded is not added twice, so repeated probes to one server use one
    // slot.
    for (uint32_t i = 0; i < m_sourceCount; ++i)
        if (m_sources[i].port == port && ipAddressEqual(&m_sources[i].address, &address))
            return;
    // Slots fill in order up to SERVER_CHOOSER_SOURCES_MAX, then are overwritten round-robin: the
    // 129th new destination replaces slot 0, the 130th replaces slot 1, and after slot 127 it
    // wraps to 0, after which answers from the replaced source are dropped.
    uint32_t slot = m_sourceCount;
    if (m_sourceCount < SERVER_CHOOSER_SOURCES_MAX) {
        ++m_sourceCount;
    } else {
        slot = m_nextSource;
        m_nextSource = (m_nextSource + 1) % SERVER_CHOOSER_SOURCES_MAX;
    }
    m_sources[slot].address = address;
    m_sources[slot].port = port;
}

bool ServerChooserProvider::knownSource(const IpAddress &address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    // A match needs both the same port and the same address.
    for (uint32_t i = 0; i < m_sourceCount; ++i)
        if (m_sources[i].port == port && ipAddressEqual(&m_sources[i].address, &address))
            return true;
    return false;
}

void ServerChooserProvider::receiveLoop()
{
    NetworkSocket *watched[3];
    uint32_t count = 0;
    NetworkSocketUdp *candidates[] = {m_wakeReceiver, m_probeV4, m_probeV6};
    for (NetworkSocketUdp *socket : candidates)
        if (socket != nullptr)
            watched[count++] = socket;
    // With no socket to watch, the thread ends at once.
    if (count == 0)
        return;
    const IpAddress loopback = loopbackV4();
    for (;;) {
        NetworkSocket *readable[3];
        // Blocks until at least one watched socket is readable; readable then holds at most three
        // of them.
        const int32_t ready = network_socket_select(watched, count, readable, 3);
        if (ready <= 0) {
            // A failing wait (not a time-out: it has none) must not spin.
            if (ready < 0)
                platform_thread_sleep_ms(10);
            continue;
        }
        for (int32_t i = 0; i < ready; ++i) {
            NetworkSocketUdp *socket = static_cast<NetworkSocketUdp *>(readable[i]);
            IpAddress from;
            uint16_t fromPort = 0;
            const int32_t received = socket->receiveFrom(m_buffer, sizeof m_buffer, &from, &fromPort);
            // A failed or empty receive is skipped and is not counted as dropped.
            if (received <= 0)
                continue;
            if (socket == m_wakeReceiver) {
                // A wake-up must pass four checks: exact token length, the sender's port, the
                // loopback source and the token bytes. process() then runs on this thread, the
                // same thread that delivers answers.
                if (received == static_cast<int32_t>(sizeof m_token) && fromPort == m_wakeSenderPort &&
                    ipAddressEqual(&from, &loopback) && std::memcmp(m_buffer, m_token, sizeof m_token) == 0)
                    m_chooser->process();
                else
                    m_dropped.fetch_add(1);
            } else if (knownSource(from, fromPort)) {
                // Only datagrams from a recorded destination and port reach the chooser's parser.
                m_chooser->receive(m_buffer, static_cast<uint32_t>(received));
            } else {
                m_dropped.fetch_add(1);
            }
        }
    }
}

bool ensureChooserStack()
{
    static bool ready = false;
    static std::once_flag once;
    // The outcome is fixed by the first call: a failed setup is not retried, and later callers get
    // the same result.
    std::call_once(once, [] {
        if (Ice::stackTimers() != nullptr) {
            ready = true;
            return;
        }
        // Nobody runs the ICE stack yet: the chooser gets a timer system of
        // its own, kept for the process like the chooser.
        MemoryAllocatorProviderBasic *allocator = MemoryAllocatorProviderBasic::create(16);
        WqTimerSystem *system = allocator != nullptr ? WqTimerSystem::Create(allocator) : nullptr;
        // When the allocator or the timer system cannot be made, ready stays false.
        if (system == nullptr)
            return;
        Ice::IceTimerSystem *timers = new (std::nothrow) Ice::IceTimerSystem(system);
        // ready becomes true only when the wrapper exists and Ice::initialise accepts it.
        ready = timers != nullptr && Ice::initialise(nullptr, timers, nullptr);
    });
    return ready;
}

} // namespace Media
} // namespace ClientCore
