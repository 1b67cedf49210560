// The TURN server chooser probing a real coturn on 127.0.0.1 from a UDP
// socket, with the production timers: reachable after a probe cycle, and
// unreachable after the first cycle once coturn has stopped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "common/memory_allocator/provider_basic.h"
#include "common/wq_environment/time.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_timer/wq_timer.h"
#include "protocols/ice/agent/stack.h"
#include "protocols/ice/chooser/turn_chooser.h"
#include "protocols/ice/timer_system.h"
#include "tests/protocols/ice/coturn_peer.h"

namespace {

constexpr uint32_t kProbeIntervalMs = 1500;
constexpr uint32_t kCycleMs = 600;
// This bounds only how long waitForVerdict keeps polling before it gives up, so a verdict that
// arrives sooner returns at once, and raising this value slows only failing runs.
constexpr uint32_t kVerdictDeadlineMs = 8000;  // failure bound only
// This serves both as the poll timeout in loop and as the sleep in waitForVerdict, so it also
// bounds how long the destructor's join waits for the thread to notice m_stop.
constexpr int kPollMs = 50;

void startStack()
{
    static std::once_flag once;
    // call_once lets every test call startStack while initialising the stack once per process; the
    // allocator provider and the timer system are never freed, so they outlive every test.
    std::call_once(once, [] {
        wq_time_initialise();
        wq_random_initialise();
        MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(16);
        static Ice::IceTimerSystem *timers = new Ice::IceTimerSystem(WqTimerSystem::Create(provider));
        Ice::initialise(nullptr, timers, nullptr);
    });
}

// The chooser's thread: a probing socket and a wake event.
class SocketProvider final : public Ice::TurnChooserProvider {
public:
    explicit SocketProvider(Ice::TurnChooser *chooser) : m_chooser(chooser)
    {
        // The zeroed port lets the kernel pick an ephemeral loopback port, which is the address
        // coturn later reports back as the mapped address.
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        // Each wake adds one to the eventfd counter, and a single read in loop drains the whole
        // count, so several wakes before the loop runs lead to one process call.
        m_event = ::eventfd(0, EFD_NONBLOCK);
        // The thread starts last, so loop only ever sees the socket and the event already set up.
        m_thread = std::thread([this] { loop(); });
    }
    ~SocketProvider()
    {
        // The flag is set and the thread joined before either descriptor is closed, so loop never
        // polls a closed descriptor; the join can take up to kPollMs.
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
        ::close(m_event);
    }
    bool send(const IpAddress &address, uint16_t port, const uint8_t *bytes, uint32_t length) override
    {
        sockaddr_storage sa;
        // ipAddressToSockaddr returns the length of the filled address, and zero makes send fail
        // without sending; success also needs the whole datagram to be accepted.
        const uint32_t size = ipAddressToSockaddr(&sa, &address, port);
        return size != 0 && ::sendto(m_socket, bytes, length, 0, reinterpret_cast<sockaddr *>(&sa), size) ==
                                static_cast<ssize_t>(length);
    }
    void wake() override
    {
        const uint64_t one = 1;
        (void)!::write(m_event, &one, sizeof one);
    }
    // This stays empty because the test learns verdicts by polling getServers.
    void reachabilityChanged() override {}

private:
    // process and receive both run only on this thread, so the provider never drives the chooser
    // concurrently; a timeout or a poll error just rechecks m_stop.
    void loop()
    {
        uint8_t buffer[1400];
        while (!m_stop) {
            pollfd p[2] = {{m_socket, POLLIN, 0}, {m_event, POLLIN, 0}};
            if (::poll(p, 2, kPollMs) <= 0)
                continue;
            if (p[1].revents & POLLIN) {
                uint64_t count;
                (void)!::read(m_event, &count, sizeof count);
                // A pending wake is handled before a ready datagram in the same round.
                m_chooser->process();
            }
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
                if (n > 0)
                    m_chooser->receive(buffer, static_cast<uint32_t>(n));
            }
        }
    }

    Ice::TurnChooser *m_chooser;
    int m_socket = -1;
    int m_event = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// waitForVerdict polls every kPollMs until the server set is resolved with exactly one entry whose
// reachable flag matches, and returns false once kVerdictDeadlineMs has passed.
bool waitForVerdict(Ice::TurnChooser *chooser, const WqGuid &id, bool reachable)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVerdictDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline) {
        Ice::TurnServerSummary s[4];
        uint32_t n = 0;
        if (chooser->getServers(id, &n, s, 4) == Ice::TURN_CHOOSER_RESOLVED && n == 1 && s[0].reachable == reachable)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

TEST(TurnChooserCoturn, ProbedServerIsReachableUntilStopped)
{
    startStack();
    std::unique_ptr<IceTestKit::CoturnPeer> coturn(new IceTestKit::CoturnPeer());
    ASSERT_TRUE(coturn->start()) << coturn->error();
    Ice::TurnChooser *chooser = Ice::TurnChooser::create();
    ASSERT_NE(chooser, nullptr);
    chooser->setTimings(kProbeIntervalMs, kCycleMs);
    {
        SocketProvider provider(chooser);
        chooser->setProvider(&provider);
        Ice::TurnChooserServerConfig c;
        std::memset(&c, 0, sizeof c);
        c.identifier.Data1 = 7;
        c.turn = 1;
        std::snprintf(c.hostName, sizeof c.hostName, "127.0.0.1");
        c.port = coturn->serverPort();
        chooser->setServers(&c, 1);
        // The wake queues a process call on the provider thread so the chooser acts on the servers
        // just set.
        provider.wake();

        ASSERT_TRUE(waitForVerdict(chooser, c.identifier, true));
        WqGuid chosen;
        Ice::TurnServerSummary summary;
        ASSERT_TRUE(chooser->chooseBestServer(&chosen, &summary));
        EXPECT_EQ(chosen.Data1, 7u);
        EXPECT_TRUE(summary.hasRtt);
        EXPECT_TRUE(summary.hasMappedAddress);  // coturn reports our probing socket

        // Once the server is gone, later probes go unanswered, so reachable turns false after the
        // next cycle that has too few answers.
        coturn.reset();  // stop the server
        ASSERT_TRUE(waitForVerdict(chooser, c.identifier, false));
        EXPECT_FALSE(chooser->chooseBestServer(&chosen, &summary));
        chooser->setProvider(nullptr);
    }
    chooser->destroy();
}

}  // namespace
