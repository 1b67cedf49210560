// The probe-target table against a chooser that measures nothing, and the
// provider's drop of datagrams from sources it never probed.

#include "client_core/wq_control/server_chooser/probe_targets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_core/wq_control/server_chooser/server_chooser_provider.h"
#include "common/network_socket/network_socket.h"
#include "common/wq_random/wq_random.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/wq_control/server_chooser/fake_chooser.h"

using ClientCore::Media::PROBE_RTT_NONE;
using ClientCore::Media::ProbeTarget;
using ClientCore::Media::ProbeTargetTable;

namespace {

// Parses the text into an IpAddress. A parse failure is recorded as a test failure, but the helper
// still returns whatever the parser left in a.
IpAddress address(const char *text)
{
    IpAddress a;
    EXPECT_TRUE(ipAddressParse(&a, text, static_cast<uint32_t>(std::strlen(text))));
    return a;
}

// Builds a cleared GUID with only Data1 set. Equal n gives equal GUIDs, which lets guid(7) name
// the same relay twice.
WqGuid guid(uint8_t n)
{
    WqGuid g;
    wq_guid_clear(&g);
    g.Data1 = n;
    return g;
}

// Each test gets a fresh FakeChooser and a table bound to it. SetUp initialises the random source
// before any target is added, and addDirect gives each direct target its own GUID.
class ProbeTargetTableTest : public ::testing::Test {
protected:
    void SetUp() override { wq_random_initialise(); }
    ChooserFake::FakeChooser chooser;
    ProbeTargetTable table{&chooser};
};

TEST_F(ProbeTargetTableTest, ACandidatesDirectRttIsTheLowestMeasuredOfItsHosts)
{
    // Four addresses, three IPv4 and one IPv6, all belong to the one candidate name. b.example.net
    // is a second candidate, so its host must not affect a's result.
    const char *hosts[] = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "2001:db8::4"};
    for (const char *host : hosts)
        table.addDirect("a.example.net", address(host), 3478);
    table.addDirect("b.example.net", address("192.0.2.9"), 3478);
    // Each addDirect call adds one target, so there are five. The chooser's server list matching
    // that size shows the table hands every target to setServers.
    ASSERT_EQ(5u, table.count());
    // Each direct target got its own GUID and the formatted address.
    ProbeTarget first, fourth;
    ASSERT_TRUE(table.entry(0, &first));
    ASSERT_TRUE(table.entry(3, &fourth));
    EXPECT_STREQ("192.0.2.1", first.address);
    EXPECT_STREQ("2001:db8::4", fourth.address);
    // A freshly added direct target starts with state 0 and active 1.
    EXPECT_EQ(0, first.state);
    EXPECT_EQ(1, first.active);
    EXPECT_FALSE(wq_guid_equal(&first.guid, &fourth.guid));
    EXPECT_EQ(5u, chooser.m_servers.size());

    struct Row {
        const char *name;
        int rtts[4];
        int32_t expected;
    };
    // In the fake, RESOLVING and a missing key both read as still resolving, UNMEASURED reads as
    // resolved without an RTT, and any other value is an RTT in ms. The candidate's RTT is the
    // lowest reported one: {40, 12, 30, 25} gives 12, and {RESOLVING, RESOLVING, 90, RESOLVING}
    // gives 90.
    const Row rows[] = {
        {"all measured", {40, 12, 30, 25}, 12},
        {"unmeasured ignored", {ChooserFake::UNMEASURED, 50, ChooserFake::UNMEASURED, 70}, 50},
        {"still resolving ignored", {ChooserFake::RESOLVING, ChooserFake::RESOLVING, 90, ChooserFake::RESOLVING}, 90},
        {"nothing measured", {ChooserFake::UNMEASURED, ChooserFake::RESOLVING, ChooserFake::UNMEASURED,
                              ChooserFake::UNMEASURED},
         PROBE_RTT_NONE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < 4; ++i) {
            const std::string host = i == 3 ? "2001:db8::4" : std::string("192.0.2.") + std::to_string(i + 1);
            chooser.rtts[ChooserFake::FakeChooser::key(host.c_str(), 3478)] = row.rtts[i];
        }
        EXPECT_EQ(row.expected, table.candidateDirectRtt("a.example.net"));
    }
    EXPECT_EQ(PROBE_RTT_NONE, table.candidateDirectRtt("b.example.net")); // never answered
    EXPECT_EQ(PROBE_RTT_NONE, table.candidateDirectRtt("nobody.example.net"));
}

TEST_F(ProbeTargetTableTest, ARelayNamedTwiceIsOneTargetMeasuredOnce)
{
    // The same GUID, host and port named twice is added once, so with guid(8) the count is 2.
    table.addRelay(guid(7), "turn.example.net", 3478);
    table.addRelay(guid(7), "turn.example.net", 3478);
    table.addRelay(guid(8), "192.0.2.50", 3479);
    EXPECT_EQ(2u, table.count());
    chooser.rtts["turn.example.net:3478"] = 33;
    EXPECT_EQ(33, table.targetRtt(guid(7)));
    EXPECT_EQ(PROBE_RTT_NONE, table.targetRtt(guid(8))); // resolving
    EXPECT_EQ(PROBE_RTT_NONE, table.targetRtt(guid(99))); // not in the table
    // Relays are no candidate's direct targets.
    EXPECT_EQ(PROBE_RTT_NONE, table.candidateDirectRtt("turn.example.net"));
}

TEST_F(ProbeTargetTableTest, TheTableHoldsThirtyTwoAndClearHandsOverAnEmptyOne)
{
    // A 200-character host name is cut to 127 characters in the entry's address field.
    const std::string longName(200, 'r');
    table.addRelay(guid(1), longName.c_str(), 1);
    ProbeTarget relay;
    ASSERT_TRUE(table.entry(0, &relay));
    EXPECT_EQ(127u, std::strlen(relay.address));
    // Forty direct adds on distinct ports, after the one relay, fill the table at 32 entries: 1
    // relay and 31 direct. The remaining directs and the later relay are not added, and the
    // chooser still holds 32 servers.
    for (uint8_t i = 0; i < 40; ++i)
        table.addDirect("a.example.net", address("192.0.2.1"), static_cast<uint16_t>(1000 + i));
    EXPECT_EQ(32u, table.count());
    table.addRelay(guid(2), "late.example.net", 3478);
    EXPECT_EQ(32u, table.count());
    EXPECT_EQ(32u, chooser.m_servers.size());

    // clear empties the chooser's server list as well. An RTT set afterwards for a former target's
    // key is therefore not found, and the candidate reads as PROBE_RTT_NONE.
    table.clear();
    EXPECT_EQ(0u, table.count());
    EXPECT_TRUE(chooser.m_servers.empty());
    chooser.rtts["192.0.2.1:1000"] = 5;
    EXPECT_EQ(PROBE_RTT_NONE, table.candidateDirectRtt("a.example.net"));
}

// Sends from a loopback socket that was never a probe target to the process-wide provider's IPv4
// probe port. The test then polls the drop counter, because the datagram is handled off the test's
// thread.
TEST(ServerChooserProviderTest, DatagramsFromSourcesNeverProbedAreDropped)
{
    wq_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    ClientCore::Media::clearProbeTargets(); // makes the process-wide chooser
    ClientCore::Media::ServerChooserProvider *provider = ClientCore::Media::processServerChooserProvider();
    ASSERT_NE(nullptr, provider);
    // A non-zero probe port shows the provider has an IPv4 socket to send to.
    ASSERT_NE(0, provider->probePortV4());
    const uint8_t loopbackBytes[4] = {127, 0, 0, 1};
    IpAddress loopback;
    ipAddressInitV4(&loopback, loopbackBytes);
    NetworkSocketUdp *stranger = network_socket_create_udp(0, loopback);
    ASSERT_NE(nullptr, stranger);
    // The baseline is read before sending, so drops counted earlier do not satisfy the check.
    const uint32_t before = provider->droppedDatagrams();
    // A well-formed STUN success header: without the source check it would
    // reach the parser.
    const uint8_t datagram[20] = {0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
    // The array has 20 bytes: the eight listed and twelve zero-filled by aggregate initialisation.
    // sendTo returning 20 means the whole datagram went out.
    ASSERT_EQ(20, stranger->sendTo(datagram, sizeof datagram, loopback, provider->probePortV4(), 0));
    bool dropped = false;
    // The counter is polled up to 500 times, 10 ms apart, for about five seconds in all.
    for (int i = 0; i < 500 && !dropped; ++i) {
        dropped = provider->droppedDatagrams() > before;
        if (!dropped)
            platform_thread_sleep_ms(10);
    }
    EXPECT_TRUE(dropped);
    stranger->release();
}

} // namespace
