#include "common/dns_resolver/dns_resolver_async.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "tests/common/dns_resolver/dns_test_peer.h"

using namespace Dns;
using namespace DnsTestPeer;

namespace {

std::string text_of(const IpAddress &address)
{
    char text[64];
    uint32_t length = ipAddressToString(text, sizeof text, &address);
    return std::string(text, length);
}

// Collects what the resolver reports and lets the test wait for the end.
class RecordingClient : public DnsClient {
public:
    void onAddress(const IpAddress &address) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_addresses.insert(text_of(address));
    }
    void onSrvRecord(const DnsSrvResult &result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_srv.push_back(result);
    }
    void onLookupComplete() override { finish(false); }
    void onLookupTimeout() override { finish(true); }

    // True when the lookup ended within timeoutMs.
    bool wait(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
    }
    bool timedOut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timedOut;
    }
    int endings()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_endings;
    }
    std::set<std::string> addresses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_addresses;
    }
    std::vector<DnsSrvResult> srv()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_srv;
    }

private:
    void finish(bool timedOut)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_timedOut = timedOut;
        m_endings++;
        m_done_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_done_cv;
    bool m_done = false;
    bool m_timedOut = false;
    int m_endings = 0;
    std::set<std::string> m_addresses;
    std::vector<DnsSrvResult> m_srv;
};

class DnsResolverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wq_environment_initialise_multithreading(nullptr);
        wq_time_initialise();
        network_socket_initialise(nullptr, nullptr);
    }
    void SetUp() override
    {
        m_resolver = AsyncDnsResolver::create();
        ASSERT_NE(m_resolver, nullptr);
    }
    void TearDown() override { delete m_resolver; }

    // Addresses dig finds for name and type on the dnsmasq peer.
    static std::set<std::string> digAddresses(uint16_t port, const std::string &name, const std::string &type)
    {
        std::string output =
            runCommand("dig @127.0.0.1 -p " + std::to_string(port) + " +short +tries=1 +time=2 " + name + " " + type);
        std::set<std::string> addresses;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            IpAddress address;
            if (ipAddressParse(&address, line.c_str(), static_cast<uint32_t>(line.size())))
                addresses.insert(text_of(address));
        }
        return addresses;
    }

    AsyncDnsResolver *m_resolver = nullptr;
};

const std::vector<std::string> RECORDS = {
    "--host-record=host.example.test,192.0.2.10,2001:db8::10",
    "--host-record=v4only.example.test,192.0.2.20",
    "--host-record=a.example.test,192.0.2.31",
    "--host-record=b.example.test,192.0.2.32,2001:db8::32",
    "--host-record=c.example.test,192.0.2.33",
    "--cname=alias.example.test,host.example.test",
    "--srv-host=_xmpp-client._tcp.example.test,a.example.test,5222,10,60",
    "--srv-host=_xmpp-client._tcp.example.test,b.example.test,5223,10,40",
    "--srv-host=_xmpp-client._tcp.example.test,c.example.test,5224,20,0",
    "--srv-host=_none._tcp.example.test",
    "--txt-record=note.example.test,hello",
};

std::vector<std::string> with_nine_srv_records()
{
    std::vector<std::string> records = RECORDS;
    for (int i = 0; i < 9; i++)
        records.push_back("--srv-host=_nine._tcp.example.test,a.example.test," + std::to_string(6000 + i) + ",1,1");
    return records;
}

TEST_F(DnsResolverTest, AddressLookupsAgreeWithDig)
{
    Dnsmasq dnsmasq(RECORDS);
    ASSERT_TRUE(dnsmasq.start());
    ResolverConfig config({"127.0.0.1"}, dnsmasq.port());

    struct Case {
        const char *name;
        uint32_t kind;
        const char *digType;
    };
    const std::vector<Case> cases = {
        {"host.example.test", DNS_LOOKUP_IPV4, "A"},
        {"host.example.test", DNS_LOOKUP_IPV6, "AAAA"},
        {"host.example.test", DNS_LOOKUP_BOTH, "ANY"},
        {"alias.example.test", DNS_LOOKUP_BOTH, "ANY"},
        {"alias.example.test", DNS_LOOKUP_IPV4, "A"},
        {"v4only.example.test", DNS_LOOKUP_IPV4, "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.digType);
        RecordingClient client;
        ASSERT_NE(m_resolver->lookupAddress(&client, c.name, c.kind, 3000), nullptr);
        ASSERT_TRUE(client.wait(5000));
        EXPECT_FALSE(client.timedOut());
        std::set<std::string> expected = digAddresses(dnsmasq.port(), c.name, c.digType);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(client.addresses(), expected);
    }
    // A name the server does not know ends without addresses.
    RecordingClient unknown;
    ASSERT_NE(m_resolver->lookupAddress(&unknown, "nothing.example.test", DNS_LOOKUP_IPV4, 3000), nullptr);
    ASSERT_TRUE(unknown.wait(5000));
    EXPECT_TRUE(unknown.addresses().empty());
}

TEST_F(DnsResolverTest, SrvTargetsResolveFromTheAdditionalSection)
{
    Dnsmasq dnsmasq(RECORDS);
    ASSERT_TRUE(dnsmasq.start());
    ResolverConfig config({"127.0.0.1"}, dnsmasq.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupSrv(&client, "_xmpp-client._tcp", "example.test", 3, 3000), nullptr);
    ASSERT_TRUE(client.wait(5000));
    EXPECT_FALSE(client.timedOut());
    std::vector<DnsSrvResult> records = client.srv();
    ASSERT_EQ(records.size(), 3u);

    // Cross-check priority, weight and port with dig.
    std::string output =
        runCommand("dig @127.0.0.1 -p " + std::to_string(dnsmasq.port()) + " +short _xmpp-client._tcp.example.test SRV");
    std::set<std::string> expected;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string priority, weight, port;
        words >> priority >> weight >> port;
        expected.insert(priority + "/" + weight + "/" + port);
    }
    std::set<std::string> seen;
    for (const DnsSrvResult &record : records) {
        seen.insert(std::to_string(record.priority) + "/" + std::to_string(record.weight) + "/" +
                    std::to_string(record.port));
        ASSERT_GE(record.addressCount, 1u);
        std::set<std::string> addresses;
        for (uint32_t i = 0; i < record.addressCount; i++)
            addresses.insert(text_of(record.addresses[i]));
        const char *target = record.port == 5222 ? "a.example.test" : record.port == 5223 ? "b.example.test"
                                                                                           : "c.example.test";
        std::set<std::string> digA = digAddresses(dnsmasq.port(), target, "A");
        std::set<std::string> digAaaa = digAddresses(dnsmasq.port(), target, "AAAA");
        digA.insert(digAaaa.begin(), digAaaa.end());
        EXPECT_EQ(addresses, digA) << target;
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(DnsResolverTest, NineSrvRecordsKeepTheFirstEight)
{
    Dnsmasq dnsmasq(with_nine_srv_records());
    ASSERT_TRUE(dnsmasq.start());
    ResolverConfig config({"127.0.0.1"}, dnsmasq.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupSrv(&client, "_nine._tcp", "example.test", 1, 3000), nullptr);
    ASSERT_TRUE(client.wait(5000));
    EXPECT_EQ(client.srv().size(), 8u);
}

TEST_F(DnsResolverTest, SrvTargetOfRootMeansNoService)
{
    Dnsmasq dnsmasq(RECORDS);
    ASSERT_TRUE(dnsmasq.start());
    ResolverConfig config({"127.0.0.1"}, dnsmasq.port());
    ASSERT_NE(runCommand("dig @127.0.0.1 -p " + std::to_string(dnsmasq.port()) + " +short _none._tcp.example.test SRV")
                  .find(" ."),
              std::string::npos);
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupSrv(&client, "_none._tcp", "example.test", 3, 3000), nullptr);
    ASSERT_TRUE(client.wait(5000));
    EXPECT_FALSE(client.timedOut());
    EXPECT_TRUE(client.srv().empty());
}

TEST_F(DnsResolverTest, TxtLookupCompletes)
{
    Dnsmasq dnsmasq(RECORDS);
    ASSERT_TRUE(dnsmasq.start());
    ResolverConfig config({"127.0.0.1"}, dnsmasq.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupTxt(&client, "note", "example.test", "kept", 3000), nullptr);
    ASSERT_TRUE(client.wait(5000));
    EXPECT_FALSE(client.timedOut());
}

// Two scripted servers on 127.0.0.2 and 127.0.0.3 with one common port.
struct TwoServers {
    ScriptedServer first;
    ScriptedServer second;
    bool open()
    {
        for (int attempt = 0; attempt < 20; attempt++) {
            ScriptedServer probe;
            if (!probe.open(loopbackAddress(2), 0))
                continue;
            uint16_t port = probe.port();
            probe.~ScriptedServer();
            new (&probe) ScriptedServer();
            if (first.open(loopbackAddress(2), port) && second.open(loopbackAddress(3), port))
                return true;
            first.~ScriptedServer();
            new (&first) ScriptedServer();
            second.~ScriptedServer();
            new (&second) ScriptedServer();
        }
        return false;
    }
};

TEST_F(DnsResolverTest, RetransmissionsRotateOverTheServersUntilTheTimeOut)
{
    TwoServers servers;
    ASSERT_TRUE(servers.open());
    ResolverConfig config({"127.0.0.2", "127.0.0.3"}, servers.first.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupAddress(&client, "silent.example.test", DNS_LOOKUP_IPV4, 3000), nullptr);
    std::vector<int> order;
    std::vector<uint16_t> ids;
    while (!client.wait(0)) {
        ReceivedQuery query;
        if (servers.first.receive(&query, 20)) {
            order.push_back(1);
            ids.push_back(static_cast<uint16_t>((query.bytes[0] << 8) | query.bytes[1]));
        }
        if (servers.second.receive(&query, 20)) {
            order.push_back(2);
            ids.push_back(static_cast<uint16_t>((query.bytes[0] << 8) | query.bytes[1]));
        }
    }
    EXPECT_TRUE(client.timedOut());
    EXPECT_GE(order.size(), 5u);
    EXPECT_LE(order.size(), 6u);
    for (size_t i = 0; i < order.size(); i++)
        EXPECT_EQ(order[i], i % 2 == 0 ? 1 : 2) << i;
    // Every retransmission repeats the query, id included.
    for (uint16_t id : ids)
        EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(client.endings(), 1);
}

// Wire form of a name written out in full.
std::vector<uint8_t> wire_name(const std::string &name)
{
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        for (size_t i = start; i < dot; i++)
            out.push_back(static_cast<uint8_t>(name[i]));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

TEST_F(DnsResolverTest, NineSrvRecordsInWireOrderKeepTheFirstEight)
{
    TwoServers servers;
    ASSERT_TRUE(servers.open());
    ResolverConfig config({"127.0.0.2"}, servers.first.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupSrv(&client, "_sip._udp", "example.test", 1, 3000), nullptr);
    ReceivedQuery query;
    ASSERT_TRUE(servers.first.receive(&query, 2000));
    std::vector<std::vector<uint8_t>> records;
    const std::vector<uint8_t> target = wire_name("t.example.test");
    for (int i = 0; i < 9; i++) {
        uint16_t port = static_cast<uint16_t>(7000 + i);
        std::vector<uint8_t> record = {0xc0, 0x0c, 0, 33, 0, 1, 0, 0, 0, 60, 0,
                                       static_cast<uint8_t>(6 + target.size()), 0, 1, 0, 1,
                                       static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
        record.insert(record.end(), target.begin(), target.end());
        records.push_back(record);
    }
    std::vector<uint8_t> answer = makeAnswer(query.bytes, records);
    std::vector<uint8_t> additional = target;
    const std::vector<uint8_t> a = {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 70};
    additional.insert(additional.end(), a.begin(), a.end());
    answer.insert(answer.end(), additional.begin(), additional.end());
    answer[11] = 1; // one additional record
    servers.first.reply(query, answer);
    ASSERT_TRUE(client.wait(3000));
    std::vector<uint16_t> ports;
    for (const DnsSrvResult &record : client.srv()) {
        ports.push_back(record.port);
        ASSERT_EQ(record.addressCount, 1u);
        EXPECT_EQ(text_of(record.addresses[0]), "192.0.2.70");
    }
    EXPECT_EQ(ports, (std::vector<uint16_t>{7000, 7001, 7002, 7003, 7004, 7005, 7006, 7007}));
}

TEST_F(DnsResolverTest, RetransmissionReachesTheNextServerWhenTheFirstIsSilent)
{
    Dnsmasq dnsmasq(RECORDS);
    ASSERT_TRUE(dnsmasq.start());
    // A silent server on 127.0.0.2 with dnsmasq's port, listed first.
    ScriptedServer silent;
    ASSERT_TRUE(silent.open(loopbackAddress(2), dnsmasq.port()));
    ResolverConfig config({"127.0.0.2", "127.0.0.1"}, dnsmasq.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupAddress(&client, "host.example.test", DNS_LOOKUP_IPV4, 3000), nullptr);
    ReceivedQuery query;
    ASSERT_TRUE(silent.receive(&query, 2000));
    ASSERT_TRUE(client.wait(3000));
    EXPECT_FALSE(client.timedOut());
    EXPECT_EQ(client.addresses(), (std::set<std::string>{"192.0.2.10"}));
}

TEST_F(DnsResolverTest, LateAnswerOfTheFirstServerIsAcceptedAfterRotation)
{
    TwoServers servers;
    ASSERT_TRUE(servers.open());
    ResolverConfig config({"127.0.0.2", "127.0.0.3"}, servers.first.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupAddress(&client, "slow.example.test", DNS_LOOKUP_IPV4, 5000), nullptr);
    ReceivedQuery firstQuery;
    ASSERT_TRUE(servers.first.receive(&firstQuery, 2000));
    ReceivedQuery secondQuery;
    ASSERT_TRUE(servers.second.receive(&secondQuery, 2000));
    const uint8_t address[4] = {198, 51, 100, 7};
    servers.first.reply(firstQuery, makeAnswer(firstQuery.bytes, {recordA(address)}));
    ASSERT_TRUE(client.wait(3000));
    EXPECT_FALSE(client.timedOut());
    EXPECT_EQ(client.addresses(), (std::set<std::string>{"198.51.100.7"}));
}

TEST_F(DnsResolverTest, AnswersThatDoNotMatchTheQueryAreIgnored)
{
    TwoServers servers;
    ASSERT_TRUE(servers.open());
    ResolverConfig config({"127.0.0.2"}, servers.first.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupAddress(&client, "target.example.test", DNS_LOOKUP_IPV4, 5000), nullptr);
    ReceivedQuery query;
    ASSERT_TRUE(servers.first.receive(&query, 2000));
    const uint8_t spoofed[4] = {203, 0, 113, 66};

    // Same id, another question name.
    std::vector<uint8_t> otherQuery(query.bytes);
    otherQuery[13] = 'X';
    servers.first.reply(query, makeAnswer(otherQuery, {recordA(spoofed)}));
    // Another question type.
    std::vector<uint8_t> otherType(query.bytes);
    otherType[otherType.size() - 3] = 28;
    servers.first.reply(query, makeAnswer(otherType, {recordA(spoofed)}));
    // Another id.
    std::vector<uint8_t> otherId(query.bytes);
    otherId[0] ^= 0x5a;
    servers.first.reply(query, makeAnswer(otherId, {recordA(spoofed)}));
    // The right answer from a server the query never went to.
    servers.second.reply(query, makeAnswer(query.bytes, {recordA(spoofed)}));
    // Two questions.
    std::vector<uint8_t> twoQuestions = makeAnswer(query.bytes, {recordA(spoofed)});
    twoQuestions[5] = 2;
    servers.first.reply(query, twoQuestions);
    EXPECT_FALSE(client.wait(300));

    const uint8_t genuine[4] = {192, 0, 2, 99};
    std::vector<uint8_t> sameNameOtherCase(query.bytes);
    sameNameOtherCase[13] = static_cast<uint8_t>(std::toupper(sameNameOtherCase[13]));
    servers.first.reply(query, makeAnswer(sameNameOtherCase, {recordA(genuine)}));
    ASSERT_TRUE(client.wait(3000));
    EXPECT_EQ(client.addresses(), (std::set<std::string>{"192.0.2.99"}));
}

TEST_F(DnsResolverTest, CnameOnlyAnswerStartsQueriesForTheAlias)
{
    TwoServers servers;
    ASSERT_TRUE(servers.open());
    ResolverConfig config({"127.0.0.2"}, servers.first.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupAddress(&client, "www.example.test", DNS_LOOKUP_BOTH, 5000), nullptr);
    ReceivedQuery query;
    ASSERT_TRUE(servers.first.receive(&query, 2000));
    servers.first.reply(query, makeAnswer(query.bytes, {recordCname("real.example.test")}));

    // An A and an AAAA query for the alias follow (retransmissions of the
    // first query may come in between).
    std::set<uint16_t> types;
    const uint8_t address[4] = {192, 0, 2, 55};
    for (int i = 0; i < 10 && types.size() < 2; i++) {
        ReceivedQuery followUp;
        ASSERT_TRUE(servers.first.receive(&followUp, 2000));
        if (followUp.bytes.size() < 13 + 19 || followUp.bytes[13] != 'r')
            continue;
        uint16_t type = static_cast<uint16_t>((followUp.bytes[followUp.bytes.size() - 4] << 8) |
                                              followUp.bytes[followUp.bytes.size() - 3]);
        types.insert(type);
        EXPECT_FALSE(client.wait(0)) << "complete before both follow-ups were answered";
        if (type == DNS_TYPE_A)
            servers.first.reply(followUp, makeAnswer(followUp.bytes, {recordA(address)}));
        else
            servers.first.reply(followUp, makeAnswer(followUp.bytes, {}));
    }
    EXPECT_EQ(types, (std::set<uint16_t>{DNS_TYPE_A, DNS_TYPE_AAAA}));
    ASSERT_TRUE(client.wait(3000));
    EXPECT_FALSE(client.timedOut());
    EXPECT_EQ(client.addresses(), (std::set<std::string>{"192.0.2.55"}));
}

TEST_F(DnsResolverTest, QueriesUseDistinctSourcePortsAndIds)
{
    TwoServers servers;
    ASSERT_TRUE(servers.open());
    ResolverConfig config({"127.0.0.2"}, servers.first.port());
    constexpr int LOOKUPS = 8;
    RecordingClient clients[LOOKUPS];
    std::vector<DnsLookup *> lookups;
    for (int i = 0; i < LOOKUPS; i++) {
        lookups.push_back(m_resolver->lookupAddress(&clients[i], "same.example.test", DNS_LOOKUP_IPV4, 0));
        ASSERT_NE(lookups.back(), nullptr);
    }
    std::set<uint16_t> ports;
    std::set<uint16_t> ids;
    for (int i = 0; i < LOOKUPS; i++) {
        ReceivedQuery query;
        ASSERT_TRUE(servers.first.receive(&query, 2000));
        ports.insert(query.sourcePort);
        ids.insert(static_cast<uint16_t>((query.bytes[0] << 8) | query.bytes[1]));
    }
    // Each query has a socket of its own; the system picks each port afresh.
    EXPECT_EQ(ports.size(), static_cast<size_t>(LOOKUPS));
    EXPECT_EQ(ids.size(), static_cast<size_t>(LOOKUPS));
    // Cancelled lookups report nothing.
    for (DnsLookup *lookup : lookups)
        m_resolver->cancel(lookup);
    for (RecordingClient &client : clients)
        EXPECT_EQ(client.endings(), 0);
}

TEST_F(DnsResolverTest, CancelAfterCompletionLeavesTheFinishedLookupAlone)
{
    // A client that took its handle before the completion raced it cancels
    // a lookup the resolver has already deleted.
    Dnsmasq dnsmasq(RECORDS);
    ASSERT_TRUE(dnsmasq.start());
    ResolverConfig config({"127.0.0.1"}, dnsmasq.port());
    RecordingClient finished;
    DnsLookup *lookup = m_resolver->lookupAddress(&finished, "host.example.test", DNS_LOOKUP_IPV4, 5000);
    ASSERT_NE(lookup, nullptr);
    ASSERT_TRUE(finished.wait(5000));
    m_resolver->cancel(lookup);
    EXPECT_EQ(finished.endings(), 1);
    EXPECT_EQ(finished.addresses(), (std::set<std::string>{"192.0.2.10"}));
}

TEST_F(DnsResolverTest, LookupsWithoutServersOrWithBadNamesDoNotStart)
{
    ResolverConfig config({}, 53);
    RecordingClient client;
    EXPECT_EQ(m_resolver->lookupAddress(&client, "host.example.test", DNS_LOOKUP_IPV4, 1000), nullptr);
    ResolverConfig some({"127.0.0.2"}, 53);
    EXPECT_EQ(m_resolver->lookupAddress(&client, "bad..name", DNS_LOOKUP_IPV4, 1000), nullptr);
    EXPECT_EQ(m_resolver->lookupAddress(&client, "host.example.test", 7, 1000), nullptr);
    EXPECT_EQ(client.endings(), 0);
}

// The query bytes are well-formed DNS for an independent dissector.
TEST(DnsQueryDissectionTest, TsharkFindsNoMalformedField)
{
    uint8_t query[DNS_QUERY_MAX_BYTES];
    uint32_t length = dns_message_build_query(query, sizeof query, 0xabcd, "_xmpp-client._tcp.example.test",
                                              DNS_TYPE_SRV);
    ASSERT_GT(length, 0u);
    char dir[] = "/tmp/halyard-dns-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string hex = std::string(dir) + "/query.txt";
    std::string pcap = std::string(dir) + "/query.pcap";
    {
        std::ofstream out(hex);
        char line[8];
        out << "0000";
        for (uint32_t i = 0; i < length; i++) {
            std::snprintf(line, sizeof line, " %02x", query[i]);
            out << line;
        }
        out << "\n";
    }
    runCommand("text2pcap -q -u 40000,53 " + hex + " " + pcap + " 2>&1");
    std::string dissection = runCommand("tshark -r " + pcap + " -V 2>&1");
    EXPECT_EQ(dissection.find("Malformed"), std::string::npos) << dissection;
    EXPECT_NE(dissection.find("_xmpp-client._tcp.example.test: type SRV, class IN"), std::string::npos)
        << dissection;
    EXPECT_NE(dissection.find("Transaction ID: 0xabcd"), std::string::npos) << dissection;
    runCommand("rm -rf " + std::string(dir));
}

} // namespace
