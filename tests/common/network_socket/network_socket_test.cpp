/*
 * Exercises the network socket layer over loopback: TCP connect, chunked send, accept and error
 * messages; UDP send and receive, shutdown, and pair allocation inside a port range; select's
 * handle limit; and the debug UDP wrapper's impairment rules. Every fixture re-initialises the
 * layer in SetUp. Tests that change global settings (send hook, logger, port range, connect
 * logging, debug clock and random source) put them back afterwards. TcpPair builds a connected
 * pair and freePortBlock finds free ports. Captured stdout pins the exact messages the layer
 * prints.
 */
#include "common/network_socket/network_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/logging_hub/logging_interface.h"
#include "platform/sockets/platform_socket_send.h"

namespace {

IpAddress loopback()
{
    const uint8_t bytes[4] = {127, 0, 0, 1};
    IpAddress address;
    ipAddressInitV4(&address, bytes);
    return address;
}

class NetworkSocketTest : public ::testing::Test {
protected:
    // Calls initialise with null for both arguments before each test, so a logger installed by an
    // earlier test does not carry over.
    void SetUp() override { network_socket_initialise(nullptr, nullptr); }
};

// Records the length of every system send on stream sockets.
std::mutex g_sends_mutex;
// Lengths seen by recording_send. Every access, including the clear and the comparison in the
// test, takes g_sends_mutex.
std::vector<size_t> g_sends;

// Installed as the send hook. It records the requested length, then forwards to the system send so
// the bytes still reach the peer and the received data can be checked.
ssize_t recording_send(int handle, const void *data, size_t length)
{
    {
        std::lock_guard<std::mutex> lock(g_sends_mutex);
        g_sends.push_back(length);
    }
    // The system send's result goes back unchanged, so the layer sees any real partial send.
    return platform_socket_send_system(handle, data, length);
}

// A connected client/server pair of TCP sockets on loopback.
struct TcpPair {
    // Fields stay null until open() reaches them; the destructor skips null entries.
    NetworkSocketTcp *listener = nullptr;
    NetworkSocketTcp *client = nullptr;
    NetworkSocketTcp *server = nullptr;
    uint16_t port = 0;

    // Listens with a backlog of 4 and reads the port the system chose for bind port 0. The
    // client's connect completes against that backlog, so the later accept on the same thread does
    // not block. Returns false at the first failing step.
    bool open()
    {
        listener = network_socket_create_tcp(0, loopback());
        if (listener == nullptr || !listener->listen(4))
            return false;
        port = listener->getLocalPort();
        client = network_socket_create_tcp(0, loopback());
        if (client == nullptr || !client->connect(loopback(), port))
            return false;
        server = listener->accept(nullptr, nullptr);
        return server != nullptr;
    }
    ~TcpPair()
    {
        // Releases in reverse order of creation.
        for (NetworkSocketTcp *socket : {server, client, listener})
            if (socket != nullptr)
                socket->release();
    }
};

TEST_F(NetworkSocketTest, TcpSendIsSplitIntoChunksOfAThousandBytes)
{
    TcpPair pair;
    ASSERT_TRUE(pair.open());
    // 2500 bytes split as 1000 + 1000 + 500. The i * 7 byte pattern makes reordered or repeated
    // chunks show up in the final comparison.
    std::vector<char> data(2500);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7);

    {
        std::lock_guard<std::mutex> lock(g_sends_mutex);
        g_sends.clear();
    }
    // The hook is active only around the send, so the server's receive below and other tests
    // record nothing.
    platform_socket_set_send_hook(recording_send);
    int32_t rc = pair.client->send(data.data(), static_cast<uint32_t>(data.size()));
    platform_socket_set_send_hook(nullptr);
    // The result is the total of all chunks, not the 500 of the last system send.
    EXPECT_EQ(rc, 2500);
    {
        std::lock_guard<std::mutex> lock(g_sends_mutex);
        EXPECT_EQ(g_sends, (std::vector<size_t>{1000, 1000, 500}));
    }

    std::vector<char> received;
    char buffer[4096];
    // Loops because one TCP receive can return fewer bytes than were sent. ASSERT_GT stops the
    // test on close or error instead of spinning.
    while (received.size() < data.size()) {
        int32_t n = pair.server->receive(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.insert(received.end(), buffer, buffer + n);
    }
    EXPECT_EQ(received, data);
}

TEST_F(NetworkSocketTest, TcpSendWithoutConnectionFails)
{
    NetworkSocketTcp *tcp = network_socket_create_tcp(0, loopback());
    ASSERT_NE(tcp, nullptr);
    testing::internal::CaptureStdout();
    // An unconnected TCP socket returns -1 from send and prints a one-line message.
    EXPECT_EQ(tcp->send("x", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Socket not yet connected for send\n");
    tcp->release();
}

TEST_F(NetworkSocketTest, ConnectToAnotherPeerWhileConnectedIsRefused)
{
    TcpPair pair;
    ASSERT_TRUE(pair.open());
    NetworkSocketTcp *other = network_socket_create_tcp(0, loopback());
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->listen(1));

    testing::internal::CaptureStdout();
    // A second connect on an already connected client returns false. The ping below shows the
    // first connection still carries data.
    EXPECT_FALSE(pair.client->connect(loopback(), other->getLocalPort()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already connected\n");
    // The first connection is untouched.
    EXPECT_EQ(pair.client->send("ping", 4), 4);
    char buffer[8];
    EXPECT_EQ(pair.server->receive(buffer, sizeof buffer), 4);
    other->release();
}

TEST_F(NetworkSocketTest, AcceptReportsThePeer)
{
    NetworkSocketTcp *listener = network_socket_create_tcp(0, loopback());
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(listener->listen(1));
    NetworkSocketTcp *client = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(client->connect(loopback(), listener->getLocalPort()));
    IpAddress peer;
    uint16_t peerPort = 0;
    NetworkSocketTcp *server = listener->accept(&peer, &peerPort);
    ASSERT_NE(server, nullptr);
    IpAddress expected = loopback();
    EXPECT_TRUE(ipAddressEqual(&peer, &expected));
    // Both ends are on loopback, so the accepted peer's port equals the client's local port.
    EXPECT_EQ(peerPort, client->getLocalPort());
    for (NetworkSocketTcp *socket : {server, client, listener})
        socket->release();
}

TEST_F(NetworkSocketTest, FailedConnectIsReported)
{
    // A bound but not listening port refuses connections.
    NetworkSocketTcp *closed = network_socket_create_tcp(0, loopback());
    // The socket is bound but never listens, so its port refuses connections.
    uint16_t port = closed->getLocalPort();
    NetworkSocketTcp *client = network_socket_create_tcp(0, loopback());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client->connect(loopback(), port));
    // The message carries the error code reported by the failed connect.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Connect failed 111\n");
    // The setting is global, so it is switched back on before the test ends. With it off, connect
    // still fails but prints nothing.
    network_socket_set_connect_logging(false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client->connect(loopback(), port));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    network_socket_set_connect_logging(true);
    client->release();
    closed->release();
}

TEST_F(NetworkSocketTest, BindFailureIsReportedAndAnswersNone)
{
    NetworkSocketUdp *first = network_socket_create_udp(0, loopback());
    ASSERT_NE(first, nullptr);
    uint16_t port = first->getLocalPort();
    testing::internal::CaptureStdout();
    // Binding a second UDP socket to a port already held returns nullptr and prints the address
    // and port that failed.
    EXPECT_EQ(network_socket_create_udp(port, loopback()), nullptr);
    std::string expected = "bind() failed for UDP 127.0.0.1:" + std::to_string(port) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    first->release();
}

TEST_F(NetworkSocketTest, HandleCountersFollowCreateAndRelease)
{
    uint32_t created0 = 0, destroyed0 = 0;
    // The counters are cumulative across tests, so only differences from this snapshot are
    // checked. Two creates raise created by 2, and destroyed moves only on release.
    network_socket_get_counts(&created0, &destroyed0);
    NetworkSocketUdp *udp = network_socket_create_udp(0, loopback());
    NetworkSocketTcp *tcp = network_socket_create_tcp(0, loopback());
    uint32_t created1 = 0, destroyed1 = 0;
    network_socket_get_counts(&created1, &destroyed1);
    EXPECT_EQ(created1 - created0, 2u);
    EXPECT_EQ(destroyed1, destroyed0);
    udp->release();
    tcp->release();
    network_socket_get_counts(&created1, &destroyed1);
    EXPECT_EQ(destroyed1 - destroyed0, 2u);
}

TEST_F(NetworkSocketTest, UdpSendToAndReceiveFrom)
{
    NetworkSocketUdp *a = network_socket_create_udp(0, loopback());
    NetworkSocketUdp *b = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(a->sendTo("hello", 5, loopback(), b->getLocalPort(), 0), 5);
    char buffer[16];
    IpAddress from;
    uint16_t fromPort = 0;
    EXPECT_EQ(b->receiveFrom(buffer, sizeof buffer, &from, &fromPort), 5);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
    // receiveFrom reports the sender's own local port as the source.
    EXPECT_EQ(fromPort, a->getLocalPort());
    // Connected form: send() goes to the fixed destination.
    ASSERT_TRUE(b->connect(loopback(), a->getLocalPort()));
    EXPECT_EQ(b->send("back", 4), 4);
    EXPECT_EQ(a->receive(buffer, sizeof buffer), 4);
    a->release();
    b->release();
}

TEST_F(NetworkSocketTest, UdpShutdownWakesABlockedReceive)
{
    NetworkSocketUdp *udp = network_socket_create_udp(0, loopback());
    ASSERT_NE(udp, nullptr);
    // Starts at 1 so that a value of 0 or below can only come from receiveFrom returning after the
    // shutdown.
    std::atomic<int32_t> result{1};
    std::thread receiver([&] {
        char buffer[16];
        IpAddress from;
        uint16_t port = 1;
        result = udp->receiveFrom(buffer, sizeof buffer, &from, &port);
    });
    // Give the receiver a moment to block; the shutdown must wake it either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    udp->shutdown();
    receiver.join();
    EXPECT_LE(result.load(), 0);
    char buffer[4];
    // After shutdown, a plain receive returns -1 at once instead of blocking.
    EXPECT_EQ(udp->receive(buffer, sizeof buffer), -1);
    udp->release();
}

// Counts log lines of the layer.
class CountingLogger : public LoggingInterface {
public:
    // Ignores every argument and just counts calls. The counter is atomic and is read with load().
    void log(int32_t, int32_t, const char *, va_list) override { m_lines++; }
    std::atomic<int> m_lines{0};
};

TEST_F(NetworkSocketTest, MessageTooLongIsSilentOnlyWithDontFragment)
{
    CountingLogger logger;
    network_socket_initialise(nullptr, &logger);
    NetworkSocketUdp *udp = network_socket_create_udp(0, loopback());
    ASSERT_NE(udp, nullptr);
    std::vector<char> huge(70000, 'x'); // above the largest IPv4 datagram
    // Port 9 on loopback is only a destination. The oversized sendTo fails and logs exactly one
    // line.
    EXPECT_LT(udp->sendTo(huge.data(), static_cast<uint32_t>(huge.size()), loopback(), 9, 0), 0);
    EXPECT_EQ(logger.m_lines.load(), 1);
    // With don't-fragment on, the same failure adds no log line, so the count stays at 1.
    ASSERT_EQ(udp->setDontFragment(true), 0);
    EXPECT_LT(udp->sendTo(huge.data(), static_cast<uint32_t>(huge.size()), loopback(), 9, 0), 0);
    EXPECT_EQ(logger.m_lines.load(), 1);
    udp->release();
    // Drops the counting logger before it goes out of scope.
    network_socket_initialise(nullptr, nullptr);
}

TEST_F(NetworkSocketTest, SystemChosenPairIsEvenThenOdd)
{
    // Eight rounds make an even port followed by its odd neighbour unlikely to pass by chance.
    for (int round = 0; round < 8; round++) {
        NetworkSocketUdp *even = nullptr;
        NetworkSocketUdp *odd = nullptr;
        ASSERT_TRUE(network_socket_create_udp_pair(&even, &odd, loopback()));
        EXPECT_EQ(even->getLocalPort() % 2, 0);
        EXPECT_EQ(odd->getLocalPort(), even->getLocalPort() + 1);
        even->release();
        odd->release();
    }
}

// Five free ports starting at a multiple of 4 near a system-chosen one, or 0.
uint16_t freePortBlock()
{
    // Stays 0 if all 20 attempts fail; a failed probe returns 0 at once.
    uint16_t base = 0;
    for (int attempt = 0; attempt < 20 && base == 0; attempt++) {
        NetworkSocketUdp *probe = network_socket_create_udp(0, loopback());
        if (probe == nullptr)
            return 0;
        // Rounds the probed port down to a multiple of 4, then flips bit 3, which moves it 8 up or
        // down. For example, 40005 becomes 40004 and then 40012, which is near but not the port
        // just released.
        uint16_t candidate = static_cast<uint16_t>((probe->getLocalPort() & ~3u) ^ 8u);
        probe->release();
        // Capping at 65530 keeps candidate + 4 at or below 65534, so every port in the block fits
        // in 16 bits.
        if (candidate > 65530)
            continue;
        std::vector<NetworkSocketUdp *> held;
        // Binding a taken port prints a bind() failure line. Capturing swallows those lines, and
        // the captured text is discarded.
        testing::internal::CaptureStdout();
        for (uint32_t port = candidate; port <= candidate + 4u; port++)
            held.push_back(network_socket_create_udp(static_cast<uint16_t>(port), loopback()));
        testing::internal::GetCapturedStdout();
        bool allFree = true;
        // Every probe socket is released. A block counts only if all five ports were bound.
        for (NetworkSocketUdp *socket : held) {
            allFree = allFree && socket != nullptr;
            if (socket != nullptr)
                socket->release();
        }
        if (allFree)
            base = candidate;
    }
    return base;
}

// Pair allocation: the tests use a narrow range of their own, far from the
// ports other tests bind, so that the sequence is deterministic.
TEST_F(NetworkSocketTest, AllocatedPairsFollowTheCursorAndWrap)
{
    const uint16_t base = freePortBlock();
    ASSERT_NE(base, 0);
    // Range base..base+4. Pairs start at base, then base+2; base+4 has no odd partner inside the
    // range.
    network_socket_set_udp_port_range(base, static_cast<uint16_t>(base + 4), false);

    // Range base..base+4: pairs base, base+2, then base+4 has no odd partner
    // within the range (an even high port is never offered), so it wraps.
    std::vector<NetworkSocketUdp *> held;
    NetworkSocketUdp *even = nullptr;
    NetworkSocketUdp *odd = nullptr;
    ASSERT_TRUE(network_socket_allocate_udp_pair(&even, &odd, loopback()));
    EXPECT_EQ(even->getLocalPort(), base);
    EXPECT_EQ(odd->getLocalPort(), base + 1);
    held.push_back(even);
    held.push_back(odd);
    ASSERT_TRUE(network_socket_allocate_udp_pair(&even, &odd, loopback()));
    EXPECT_EQ(even->getLocalPort(), base + 2);
    EXPECT_EQ(odd->getLocalPort(), base + 3);
    held.push_back(even);
    held.push_back(odd);
    // Both pairs in use: nothing left.
    EXPECT_FALSE(network_socket_allocate_udp_pair(&even, &odd, loopback()));
    // A failed allocation leaves the even output at nullptr.
    EXPECT_EQ(even, nullptr);
    // Releasing the first pair frees its bits; the wrapped cursor finds it.
    held[0]->release();
    held[1]->release();
    // The cursor wraps past base+4 and finds base free again once the first pair is released.
    ASSERT_TRUE(network_socket_allocate_udp_pair(&even, &odd, loopback()));
    EXPECT_EQ(even->getLocalPort(), base);
    held[0] = even;
    held[1] = odd;
    for (NetworkSocketUdp *socket : held)
        socket->release();
    // Restores the default range so later tests see the usual ports.
    network_socket_set_udp_port_range(NETWORK_SOCKET_UDP_PORT_LOW, NETWORK_SOCKET_UDP_PORT_HIGH, false);
}

// Numbers past the port map change nothing: a held pair stays held, also
// against its own port plus 65536, which a cut to 16 bits would free.
TEST_F(NetworkSocketTest, ReleasingAPortOutsideTheMapIsIgnored)
{
    const uint16_t base = freePortBlock();
    ASSERT_NE(base, 0);
    // A range of base..base+1 holds exactly one pair, so any second allocation must fail while it
    // is held.
    network_socket_set_udp_port_range(base, static_cast<uint16_t>(base + 1), false);
    NetworkSocketUdp *even = nullptr;
    NetworkSocketUdp *odd = nullptr;
    ASSERT_TRUE(network_socket_allocate_udp_pair(&even, &odd, loopback()));
    // Includes 65536 + base and 65536 + base + 1, which become base and base+1 if cut to 16 bits,
    // and the largest 32-bit value.
    for (uint32_t port : {65536u, 65536u + base, 65536u + base + 1u, 0xffffffffu})
        network_socket_release_udp_port(port);
    NetworkSocketUdp *again = nullptr;
    NetworkSocketUdp *againOdd = nullptr;
    // Still fails, so none of the out-of-range numbers freed the held pair.
    EXPECT_FALSE(network_socket_allocate_udp_pair(&again, &againOdd, loopback()));
    // Releasing the pair itself frees its ports for the next allocation.
    even->release();
    odd->release();
    ASSERT_TRUE(network_socket_allocate_udp_pair(&again, &againOdd, loopback()));
    EXPECT_EQ(again->getLocalPort(), base);
    again->release();
    againOdd->release();
    network_socket_set_udp_port_range(NETWORK_SOCKET_UDP_PORT_LOW, NETWORK_SOCKET_UDP_PORT_HIGH, false);
}

TEST_F(NetworkSocketTest, SelectReportsADuplicatedSocketTwice)
{
    NetworkSocketUdp *a = network_socket_create_udp(0, loopback());
    NetworkSocketUdp *b = network_socket_create_udp(0, loopback());
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_EQ(b->sendTo("x", 1, loopback(), a->getLocalPort(), 0), 1);
    // a appears twice and only a has a datagram. Select reports a once for each entry, giving 2,
    // and places both entries in ready.
    NetworkSocket *set[3] = {a, b, a};
    NetworkSocket *ready[3] = {};
    EXPECT_EQ(network_socket_select(set, 3, ready, 3), 2);
    EXPECT_EQ(ready[0], a);
    EXPECT_EQ(ready[1], a);
    // A set count of 0 returns -1.
    EXPECT_EQ(network_socket_select(set, 0, ready, 3), -1);
    a->release();
    b->release();
}

TEST_F(NetworkSocketTest, SelectWatchesOnlyTheFirstSixtyFourHandles)
{
    constexpr uint32_t SOCKETS = 70;
    std::vector<NetworkSocketUdp *> sockets;
    for (uint32_t i = 0; i < SOCKETS; i++) {
        sockets.push_back(network_socket_create_udp(0, loopback()));
        ASSERT_NE(sockets.back(), nullptr);
    }
    NetworkSocketUdp *sender = network_socket_create_udp(0, loopback());
    // Datagrams for one watched and one unwatched socket; loopback delivers
    // before sendTo returns.
    ASSERT_EQ(sender->sendTo("x", 1, loopback(), sockets[66]->getLocalPort(), 0), 1);
    // sockets[3] lies inside the first 64 handles, while sockets[66] lies beyond them.
    ASSERT_EQ(sender->sendTo("x", 1, loopback(), sockets[3]->getLocalPort(), 0), 1);
    std::vector<NetworkSocket *> set(sockets.begin(), sockets.end());
    std::vector<NetworkSocket *> ready(SOCKETS);
    // Only the datagram for index 3 is reported, because index 66 is past the first sixty-four
    // handles select watches.
    EXPECT_EQ(network_socket_select(set.data(), SOCKETS, ready.data(), SOCKETS), 1);
    EXPECT_EQ(ready[0], sockets[3]);
    // The unlimited wait sees both.
    EXPECT_EQ(network_socket_wait_readable(set.data(), SOCKETS, 0, ready.data(), SOCKETS), 2);
    for (NetworkSocketUdp *socket : sockets)
        socket->release();
    sender->release();
}

// Injected clock and random source for the impairment rules.
std::atomic<uint64_t> g_now_ms{0};
// Defaults to 99. By the rule the loss test shows (a value below the percentage means lost, 50
// against 50 passes), 99 lets sends through unless a test lowers it.
std::atomic<uint32_t> g_random_value{99};
uint64_t fake_clock() { return g_now_ms.load(); }
uint32_t fake_random() { return g_random_value.load(); }

class UdpDebugTest : public NetworkSocketTest {
protected:
    void SetUp() override
    {
        NetworkSocketTest::SetUp();
        // Installed before the debug socket is created. TearDown clears both sources with nullptr.
        network_socket_set_debug_sources(fake_clock, fake_random);
        g_now_ms = 1000;
        g_random_value = 99;
        receiver = network_socket_create_udp(0, loopback());
        // The debug socket wraps a fresh UDP socket. The receiver is non-blocking, so drain()
        // stops when nothing is waiting instead of hanging.
        debug = network_socket_create_udp_debug(network_socket_create_udp(0, loopback()));
        ASSERT_TRUE(receiver != nullptr && debug != nullptr);
        receiver->setNonBlocking();
    }
    void TearDown() override
    {
        debug->release();
        receiver->release();
        network_socket_set_debug_sources(nullptr, nullptr);
    }
    int32_t sendBytes(uint32_t length)
    {
        std::vector<char> data(length, 'd');
        // A result of 0 means the impairment swallowed the datagram; otherwise it is the length
        // sent.
        return debug->sendTo(data.data(), length, loopback(), receiver->getLocalPort(), 0);
    }
    // Datagrams waiting at the receiver.
    int drain()
    {
        // Counts datagrams until the non-blocking receive returns 0 or less.
        int count = 0;
        char buffer[8192];
        while (receiver->receive(buffer, sizeof buffer) > 0)
            count++;
        return count;
    }
    NetworkSocketUdp *receiver = nullptr;
    NetworkSocketUdpDebug *debug = nullptr;
};

TEST_F(UdpDebugTest, DropNextAndMaximumSize)
{
    debug->setSendDropNext(2);
    EXPECT_EQ(sendBytes(10), 0);
    EXPECT_EQ(sendBytes(10), 0);
    EXPECT_EQ(sendBytes(10), 10);
    debug->setSendMaximumSize(100);
    EXPECT_EQ(sendBytes(101), 0);
    EXPECT_EQ(sendBytes(100), 100);
    // The third 10-byte send and the 100-byte send arrive. The two dropped sends and the 101-byte
    // one do not.
    EXPECT_EQ(drain(), 2);
}

TEST_F(UdpDebugTest, LossPercentageDependsOnThePreviousPacket)
{
    // Trace: 49 < 50 is lost. After a loss 10 applies and 49 passes. After that delivery 50
    // applies and 49 is lost. Then 50 is not below 50, so it passes.
    debug->setSendLoss(50, 10); // 50 % after a delivery, 10 % after a loss
    g_random_value = 49;        // below 50: lost
    EXPECT_EQ(sendBytes(10), 0);
    EXPECT_EQ(sendBytes(10), 10); // after a loss only 10 % apply: 49 passes
    EXPECT_EQ(sendBytes(10), 0);  // after a delivery 50 % apply again
    g_random_value = 50;
    EXPECT_EQ(sendBytes(10), 10);
}

TEST_F(UdpDebugTest, RateLimitBucketHoldsTwentyFiveMilliseconds)
{
    // Trace: 2000 empties the bucket and a 1-byte send then gets 0. 100 ms adds 1000. 1001 is
    // refused and 1000 still passes, so a refused send takes nothing from the bucket. 10 s idle
    // refills only up to 2000.
    debug->setSendRateLimit(80000); // 10000 bytes/s: the bucket caps at 2000
    EXPECT_EQ(sendBytes(2000), 2000);
    EXPECT_EQ(sendBytes(1), 0); // empty
    g_now_ms += 100;            // 100 ms refill 1000 bytes
    EXPECT_EQ(sendBytes(1001), 0);
    EXPECT_EQ(sendBytes(1000), 1000);
    g_now_ms += 10000; // long idle still caps at 2000
    EXPECT_EQ(sendBytes(2001), 0);
    EXPECT_EQ(sendBytes(2000), 2000);
}

TEST_F(UdpDebugTest, DelayedSendsGoOutWhenDueAtTheNextSend)
{
    debug->setSendDelay(50);
    // The send reports 10 bytes, but the datagram is held back, so the receiver sees nothing yet.
    EXPECT_EQ(sendBytes(10), 10);
    EXPECT_EQ(drain(), 0);
    testing::internal::CaptureStdout();
    // The 4097-byte send still reports 4097 while the wrapper prints that the data is too big for
    // its buffer.
    EXPECT_EQ(sendBytes(4097), 4097);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "debug udp socket: data too big for buffer\n");
    g_now_ms += 50;
    // 50 ms later the held datagram is due and goes out on this send, while the 20-byte one is
    // queued. drain() therefore sees one datagram.
    EXPECT_EQ(sendBytes(20), 20); // flushes the first, queues this one
    EXPECT_EQ(drain(), 1);
}

TEST_F(UdpDebugTest, ReceiveImpairmentSkipsDroppedDatagrams)
{
    NetworkSocketUdp *sender = network_socket_create_udp(0, loopback());
    debug->setReceiveDropNext(1);
    ASSERT_EQ(sender->sendTo("first", 5, loopback(), debug->getLocalPort(), 0), 5);
    ASSERT_EQ(sender->sendTo("second", 6, loopback(), debug->getLocalPort(), 0), 6);
    char buffer[16];
    // The dropped "first" is consumed inside receiveFrom, which returns "second" in the same call.
    // Null source pointers are accepted.
    EXPECT_EQ(debug->receiveFrom(buffer, sizeof buffer, nullptr, nullptr), 6);
    EXPECT_EQ(std::memcmp(buffer, "second", 6), 0);
    // The wrapper reports the local port of the UDP socket it wraps.
    EXPECT_EQ(debug->getUdpSocket()->getLocalPort(), debug->getLocalPort());
    sender->release();
}

} // namespace
