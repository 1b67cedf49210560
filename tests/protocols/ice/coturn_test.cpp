// TURN allocations against a real coturn on 127.0.0.1, carried over plain
// UDP sockets of the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "protocols/ice/turn/allocation.h"
#include "protocols/demux/packet_demux.h"
#include "protocols/ice/stun/message.h"
#include "tests/protocols/ice/coturn_peer.h"
#include "tests/protocols/ice/kit/fake_component.h"
#include "tests/protocols/ice/kit/test_address.h"

using namespace Ice;
using IceTestKit::CoturnPeer;
using IceTestKit::FakeComponent;
using IceTestKit::makeAddress;

namespace {

// Default time limit for pumpUntil, in milliseconds.
constexpr int kAnswerWaitMs = 2000;

// One component on one UDP socket of its own, talking to coturn.
class Client {
public:
    explicit Client(uint32_t componentId = 1) : component(componentId)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        // Every datagram the component sends through its owner goes out on this socket. The lambda
        // captures this, so the Client must stay at its address while the component sends.
        component.sink.wire = [this](const IceTestKit::SentDatagram &d) { return sendTo(d.bytes, d.toPort); };
    }
    ~Client() { close(m_fd); }

    bool sendTo(const std::vector<uint8_t> &bytes, uint16_t toPort)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(toPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // True only when the kernel accepted the whole datagram.
        return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }

    Allocation *allocation(uint16_t serverPort, const char *password = "secret")
    {
        // The default password matches the user=alice:secret line CoturnPeer writes. The component
        // owns the allocation it returns and destroys it in its destructor.
        LocalBase base = FakeComponent::makeBase("127.0.0.1", port, "127.0.0.1", serverPort, "alice", password);
        return component.addAllocation(base);
    }

    // Receives and dispatches datagrams until done() holds or the wait ends.
    bool pumpUntil(const std::function<bool()> &done, int waitMs = kAnswerWaitMs)
    {
        // The deadline is fixed once. done() is checked before each wait, so an already satisfied
        // condition returns true at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            // A timeout or poll error loops back and recomputes the time left, ending with false
            // once it runs out.
            if (poll(&p, 1, static_cast<int>(left.count())) != 1)
                continue;
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (n <= 0)
                continue;
            IpAddress source;
            // Zeroing first leaves every byte of IpAddress defined beyond the four copied.
            std::memset(&source, 0, sizeof source);
            source.type = IpAddress::IP_ADDRESS_V4;
            std::memcpy(source.address, &from.sin_addr, 4);
            // STUN answers go through the component's dispatch and then its due work; every other
            // datagram, such as a ChannelData echo, is kept raw in channelData.
            if (packetIsStun(buffer, static_cast<uint32_t>(n))) {
                component.receive(buffer, static_cast<uint32_t>(n), source, ntohs(from.sin_port));
                component.process();
            } else {
                channelData.emplace_back(buffer, buffer + n);
            }
        }
        return true;
    }

    FakeComponent component;
    uint16_t port = 0;
    std::vector<std::vector<uint8_t>> channelData;

private:
    int m_fd = -1;
};

class CoturnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nonces expire after 1 s so a test can provoke a stale nonce, and lifetimes are capped at
        // 60 s. GTEST_FAIL ends SetUp with the reason when coturn cannot start.
        if (!coturn.start("stale-nonce=1\nmax-allocate-lifetime=60\n"))
            GTEST_FAIL() << coturn.error();
    }

    bool allocate(Client &client, Allocation *a)
    {
        if (!a->start())
            return false;
        // True once the allocation is either in refresh pending or destroyed, so callers must
        // check which; false when neither happens within kAnswerWaitMs.
        return client.pumpUntil([&] { return a->state() == ALLOCATION_REFRESH_PENDING || a->state() == ALLOCATION_DESTROYED; });
    }

    CoturnPeer coturn;
};

TEST_F(CoturnTest, AllocateAfterUnauthorizedThenChannelEchoRefreshAndRelease)
{
    Client client;
    // Asks for 60 s, the same cap the server configuration sets.
    client.component.settings.allocationLifetimeS = 60;
    Allocation *a = client.allocation(coturn.serverPort());
    ASSERT_TRUE(allocate(client, a)) << coturn.log();
    ASSERT_EQ(ALLOCATION_REFRESH_PENDING, a->state()) << coturn.log();
    AllocationInformation info;
    a->getInformation(&info);
    ASSERT_TRUE(info.hasRelayed);
    EXPECT_TRUE(info.hasMapped);
    EXPECT_EQ(client.port, info.mappedPort);
    EXPECT_TRUE(a->lifetimeSet());
    EXPECT_LE(a->lifetimeS(), 60u);

    // The refresh sent on entering state 5 is answered and the lifetime
    // the server granted drives the next one.
    const size_t refreshSends = client.component.sink.sent.size();
    ASSERT_TRUE(client.pumpUntil([&] { return client.component.transactions.count() == 0; }));
    const uint64_t now = client.component.clock.nowMs();
    uint64_t due = 0;
    ASSERT_TRUE(client.component.clock.nextDue(&due));
    const uint32_t lifetime = a->lifetimeS();
    // The refresh is due at half the lifetime when it is 60 s or less, and otherwise 60 s before
    // the end. For example, 60 s gives 30000 ms and 600 s gives 540000 ms.
    EXPECT_EQ((lifetime <= 60 ? lifetime / 2 : lifetime - 60) * 1000ull, due - now);
    // Firing the manual clock's timer must send exactly one more refresh.
    client.component.runUntil(due);
    ASSERT_EQ(refreshSends + 1, client.component.sink.sent.size());
    ASSERT_TRUE(client.pumpUntil([&] { return client.component.transactions.count() == 0; }));
    EXPECT_EQ(ALLOCATION_REFRESH_PENDING, a->state());

    // Channel to the echo peer; data through the channel comes back.
    Allocation::Channel *channel = a->createChannel(makeAddress("127.0.0.1"), coturn.peerPort());
    ASSERT_NE(nullptr, channel);
    ASSERT_TRUE(a->bindChannel(channel));
    ASSERT_TRUE(client.pumpUntil([&] { return channel->isBound(); })) << coturn.log();
    EXPECT_EQ(1u, client.component.sink.channelsBound);
    // A raw ChannelData frame: a two-byte big-endian channel number, a two-byte length of 8, then
    // the 8 payload bytes. Channel 0x4000 starts 0x40 0x00 0x00 0x08.
    const std::vector<uint8_t> frame = {static_cast<uint8_t>(channel->number >> 8),
                                        static_cast<uint8_t>(channel->number), 0, 8, 'h', 'a', 'l', 'y', 'a', 'r',
                                        'd', '!'};
    ASSERT_TRUE(client.sendTo(frame, coturn.serverPort()));
    // The echo peer returns the payload, and coturn sends it back on the same channel.
    ASSERT_TRUE(client.pumpUntil([&] { return !client.channelData.empty(); })) << coturn.log();
    const std::vector<uint8_t> &echo = client.channelData.front();
    TurnChannelDataFrame parsed{};
    ASSERT_TRUE(packetParseTurnChannelData(echo.data(), static_cast<uint32_t>(echo.size()), &parsed));
    EXPECT_FALSE(parsed.truncated);
    EXPECT_EQ(channel->number, parsed.channel);
    ASSERT_EQ(8u, parsed.dataLength);
    EXPECT_EQ(0, std::memcmp(echo.data() + 4, "halyard!", 8));

    // Release.
    ASSERT_TRUE(a->disconnect());
    EXPECT_EQ(ALLOCATION_DESTROY_SENT, a->state());
    ASSERT_TRUE(client.pumpUntil([&] { return a->state() == ALLOCATION_DESTROYED; })) << coturn.log();
    // releaseChecks counts calls to checkAllocationsReleased, here exactly one.
    EXPECT_EQ(1u, client.component.releaseChecks);
}

TEST_F(CoturnTest, WrongPasswordEndsWithUnauthorized)
{
    Client client;
    Allocation *a = client.allocation(coturn.serverPort(), "not-the-password");
    ASSERT_TRUE(allocate(client, a));
    EXPECT_EQ(ALLOCATION_DESTROYED, a->state());
    // Exactly one failure is reported, and it is the unauthorized one.
    EXPECT_EQ((std::vector<uint32_t>{TURN_FAILURE_UNAUTHORIZED}), client.component.failures);
}

TEST_F(CoturnTest, StaleNonceOnRefreshIsRetried)
{
    Client client;
    Allocation *a = client.allocation(coturn.serverPort());
    ASSERT_TRUE(allocate(client, a));
    ASSERT_EQ(ALLOCATION_REFRESH_PENDING, a->state());
    ASSERT_TRUE(client.pumpUntil([&] { return client.component.transactions.count() == 0; }));
    // The server's nonces live 1 s (checked on a coarse clock); only real time can age one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    const size_t before = client.component.sink.sent.size();
    a->sendRefresh();
    ASSERT_TRUE(client.pumpUntil([&] { return client.component.transactions.count() == 0; })) << coturn.log();
    // The first refresh met 438 and was sent again with the new nonce.
    ASSERT_EQ(before + 2, client.component.sink.sent.size()) << coturn.log();
    EXPECT_EQ(ALLOCATION_REFRESH_PENDING, a->state());
    StunMessage first, second;
    ASSERT_TRUE(first.parse(client.component.sink.sent[before].bytes.data(),
                            static_cast<uint32_t>(client.component.sink.sent[before].bytes.size())));
    ASSERT_TRUE(second.parse(client.component.sink.sent[before + 1].bytes.data(),
                             static_cast<uint32_t>(client.component.sink.sent[before + 1].bytes.size())));
    uint8_t n1[128] = {}, n2[128] = {};
    const uint32_t l1 = first.getBytes(STUN_ATTR_NONCE, n1, sizeof n1);
    const uint32_t l2 = second.getBytes(STUN_ATTR_NONCE, n2, sizeof n2);
    // The retry must carry a different nonce, either by length or by content.
    EXPECT_TRUE(l1 != l2 || std::memcmp(n1, n2, l1) != 0);
    ASSERT_TRUE(a->disconnect());
    // The result is ignored because this only cleans up.
    client.pumpUntil([&] { return a->state() == ALLOCATION_DESTROYED; });
}

TEST_F(CoturnTest, EvenPortReservationGoesToSecondComponent)
{
    // Components 1 and 2 are linked through other so that findOtherComponentAllocation can reach
    // the partner.
    Client rtp(1), rtcp(2);
    rtp.component.other = &rtcp.component;
    rtcp.component.other = &rtp.component;
    for (Client *c : {&rtp, &rtcp}) {
        c->component.settings.reservePortPair = true;
        c->component.settings.componentCount = 2;
    }
    rtp.component.settings.isPortPairRequester = true;
    Allocation *a1 = rtp.allocation(coturn.serverPort());
    Allocation *a2 = rtcp.allocation(coturn.serverPort());
    // The second component finds its allocation by base address only.
    ASSERT_TRUE(a2->start());
    // The second component waits for a reservation token and sends nothing yet.
    EXPECT_EQ(ALLOCATION_WAITING_FOR_RESERVATION_TOKEN, a2->state());
    ASSERT_TRUE(allocate(rtp, a1)) << coturn.log();
    ASSERT_EQ(ALLOCATION_REFRESH_PENDING, a1->state());
    // The first allocation's success moves the second one on, and its answers then arrive on
    // rtcp's own socket.
    ASSERT_EQ(ALLOCATION_CREDENTIAL_PENDING, a2->state());
    ASSERT_TRUE(rtcp.pumpUntil([&] { return a2->state() == ALLOCATION_REFRESH_PENDING; })) << coturn.log();
    AllocationInformation i1, i2;
    a1->getInformation(&i1);
    a2->getInformation(&i2);
    ASSERT_TRUE(i1.hasRelayed);
    ASSERT_TRUE(i2.hasRelayed);
    EXPECT_EQ(0, i1.relayedPort % 2);
    // The first relayed port is even and the second is the next port up.
    EXPECT_EQ(i1.relayedPort + 1, i2.relayedPort);
    // Unlinked so neither component points at the other while they are destroyed in reverse order.
    rtp.component.other = nullptr;
    rtcp.component.other = nullptr;
}

}  // namespace
