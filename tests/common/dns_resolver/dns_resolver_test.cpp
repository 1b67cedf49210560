#include "common/dns_resolver/async.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "tests/common/dns_resolver/dns_test_peer.h"

using namespace Dns;
using namespace DnsTestPeer;

namespace {

// Formats the address with ipAddressToString and keeps only the returned length of the buffer.
// Client results and dig results are then compared in one textual form.
std::string text_of(const IpAddress &address)
{
    char text[64];
    uint32_t length = ipAddressToString(text, sizeof text, &address);
    return std::string(text, length);
}

// Collects what the resolver reports and lets the test wait for the end.
class RecordingClient : public DnsClient {
public:
    // Reached from the resolver's side, so every member takes m_mutex. Addresses go into a set,
    // which merges repeats, while m_addressReports counts each call so a test can still spot a
    // repeated report.
    void onAddress(const IpAddress &address) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_addresses.insert(text_of(address));
        m_addressReports++;
    }
    int addressReports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_addressReports;
    }
    void onSrvRecord(const DnsSrvResult &result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_srv.push_back(result);
    }
    // Both endings go through finish; m_endings lets a test check that a lookup ended exactly
    // once.
    void onLookupComplete() override { finish(false); }
    void onLookupTimeout() override { finish(true); }

    // True when the lookup ended within timeoutMs.
    bool wait(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate guards against spurious wakeups and returns true at once if the lookup has
        // already ended, so the tests use wait(0) as a non-blocking poll.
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
    // m_done is set under the lock before notify_all, so a waiter checking the predicate cannot
    // miss the ending.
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
    int m_addressReports = 0;
    std::set<std::string> m_addresses;
    std::vector<DnsSrvResult> m_srv;
};

class DnsResolverTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the environment, time and socket layers are
    // initialised before SetUp creates any resolver.
    static void SetUpTestSuite()
    {
        wq_environment_initialise_multithreading(nullptr);
        wq_time_initialise();
        network_socket_initialise(nullptr, nullptr);
    }
    void SetUp() override
    {
        // Each test gets its own resolver, deleted in TearDown, so the lookups of one test cannot
        // report into the next.
        m_resolver = AsyncDnsResolver::create();
        ASSERT_NE(m_resolver, nullptr);
    }
    void TearDown() override { delete m_resolver; }

    // Addresses dig finds for name and type on the dnsmasq peer.
    static std::set<std::string> digAddresses(uint16_t port, const std::string &name, const std::string &type)
    {
        // +short prints one value per line, and +tries=1 +time=2 keep a failing dig from stalling
        // the test.
        std::string output =
            runCommand("dig @127.0.0.1 -p " + std::to_string(port) + " +short +tries=1 +time=2 " + name + " " + type);
        std::set<std::string> addresses;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            IpAddress address;
            // Lines that are not addresses fail to parse and are dropped, such as the CNAME target
            // dig prints first for alias.example.test. Parsed lines go through text_of so they
            // match the client's format.
            if (ipAddressParse(&address, line.c_str(), static_cast<uint32_t>(line.size())))
                addresses.insert(text_of(address));
        }
        return addresses;
    }

    AsyncDnsResolver *m_resolver = nullptr;
};

// dnsmasq options: two names with both address families, an IPv4-only name, SRV targets a, b and
// c, an alias of host, an SRV owner with no target and one TXT record.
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

// Adds nine SRV records for one owner, with ports 6000 to 6008, all priority 1 and weight 1, so
// more records are served than the eight the test expects back.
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
    // Lists the servers and the single port that this test's lookups are expected to query; it
    // stays in scope for the whole test.
    ResolverConfig config({"127.0.0.1"}, dnsmasq.port());

    struct Case {
        const char *name;
        uint32_t kind;
        const char *digType;
    };
    // Each name is looked up with one kind and compared with dig for the matching record types;
    // the alias cases must yield host's addresses through the CNAME.
    const std::vector<Case> cases = {
        {"host.example.test", DNS_LOOKUP_IPV4, "A"},
        {"host.example.test", DNS_LOOKUP_IPV6, "AAAA"},
        {"host.example.test", DNS_LOOKUP_BOTH, "A+AAAA"},
        {"alias.example.test", DNS_LOOKUP_BOTH, "A+AAAA"},
        {"alias.example.test", DNS_LOOKUP_IPV6, "AAAA"},
        {"alias.example.test", DNS_LOOKUP_IPV4, "A"},
        {"v4only.example.test", DNS_LOOKUP_IPV4, "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.digType);
        RecordingClient client;
        // The lookup times out after 3000 ms but the wait allows 5000 ms, so a hung lookup shows
        // up as a failed wait rather than a blocked test.
        ASSERT_NE(m_resolver->lookupAddress(&client, c.name, c.kind, 3000), nullptr);
        ASSERT_TRUE(client.wait(5000));
        EXPECT_FALSE(client.timedOut());
        std::set<std::string> expected;
        const std::string digType = c.digType;
        for (const char *type : {"A", "AAAA"})
            if (digType == type || digType == "A+AAAA")
                for (const std::string &address : digAddresses(dnsmasq.port(), c.name, type))
                    expected.insert(address);
        // An empty dig result would let the equality below pass for a lookup that found nothing,
        // so that case is ruled out first.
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
    // Each dig SRV line reads "priority weight port target", and only the first three words form
    // the key: "10 60 5222 a.example.test." becomes "10/60/5222".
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
        // Every result must already carry at least one address for its target.
        ASSERT_GE(record.addressCount, 1u);
        std::set<std::string> addresses;
        for (uint32_t i = 0; i < record.addressCount; i++)
            addresses.insert(text_of(record.addresses[i]));
        // Maps each port back to its target as configured in RECORDS: 5222 to a, 5223 to b and any
        // other to c. The addresses must equal dig's A and AAAA answers, so b has two and a and c
        // have one each.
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
    // Nine records are served, but only eight results reach the client.
    EXPECT_EQ(client.srv().size(), 8u);
}

TEST_F(DnsResolverTest, SrvTargetOfRootMeansNoService)
{
    Dnsmasq dnsmasq(RECORDS);
    ASSERT_TRUE(dnsmasq.start());
    ResolverConfig config({"127.0.0.1"}, dnsmasq.port());
    // Precondition: dig shows the record's target as the root ".". The lookup must then end
    // normally with no SRV result.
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
    // RecordingClient has no TXT callback, so only the ending is checked.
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
            // Destroys the probe and builds an unopened one in its place before first binds the
            // chosen port.
            probe.~ScriptedServer();
            new (&probe) ScriptedServer();
            if (first.open(loopbackAddress(2), port) && second.open(loopbackAddress(3), port))
                return true;
            // The port may be taken on 127.0.0.3. Both servers are rebuilt so that the next
            // attempt, up to 20 in all, starts from unopened objects.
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
    // Polls each server in 20 ms slices until the lookup ends, recording which server received
    // each query.
    while (!client.wait(0)) {
        ReceivedQuery query;
        if (servers.first.receive(&query, 20)) {
            order.push_back(1);
            // The id is the first two header bytes, high byte first, so bytes 0x12 0x34 read as
            // 0x1234.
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
    // The timeout is reported once, not once per server.
    EXPECT_EQ(client.endings(), 1);
}

// Wire form of a name written out in full.
std::vector<uint8_t> wire_name(const std::string &name)
{
    // Each label becomes its length byte followed by its characters, and a zero byte ends the
    // name. "t.example.test" gives 1 t 7 example 4 test 0, which is 16 bytes; a trailing dot adds
    // no empty label.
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
    // The reply has to answer this exact query, so the query is captured first.
    ASSERT_TRUE(servers.first.receive(&query, 2000));
    std::vector<std::vector<uint8_t>> records;
    const std::vector<uint8_t> target = wire_name("t.example.test");
    for (int i = 0; i < 9; i++) {
        uint16_t port = static_cast<uint16_t>(7000 + i);
        // One SRV answer record. The owner is 0xc0 0x0c, a compression pointer to offset 12 where
        // the question name starts. Then come type 33 (SRV), class 1, TTL 60, a data length of 6
        // plus the target's length, priority 1, weight 1, the port and the target. With the
        // 16-byte target the data length is 22.
        std::vector<uint8_t> record = {0xc0, 0x0c, 0, 33, 0, 1, 0, 0, 0, 60, 0,
                                       static_cast<uint8_t>(6 + target.size()), 0, 1, 0, 1,
                                       static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
        record.insert(record.end(), target.begin(), target.end());
        records.push_back(record);
    }
    std::vector<uint8_t> answer = makeAnswer(query.bytes, records);
    // One A record for the target goes in the additional section: type 1, class 1, TTL 60, then
    // four data bytes for 192.0.2.70. All nine records share this target, so this one record
    // serves all of them.
    std::vector<uint8_t> additional = target;
    const std::vector<uint8_t> a = {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 70};
    additional.insert(additional.end(), a.begin(), a.end());
    answer.insert(answer.end(), additional.begin(), additional.end());
    // Header byte 11 is the low byte of the additional-record count, set to 1 for the record
    // appended above.
    answer[11] = 1; // one additional record
    servers.first.reply(query, answer);
    ASSERT_TRUE(client.wait(3000));
    std::vector<uint16_t> ports;
    for (const DnsSrvResult &record : client.srv()) {
        ports.push_back(record.port);
        ASSERT_EQ(record.addressCount, 1u);
        EXPECT_EQ(text_of(record.addresses[0]), "192.0.2.70");
    }
    // All records share one priority and weight, and the first eight in wire order, 7000 to 7007,
    // are the ones kept; the ninth is dropped.
    EXPECT_EQ(ports, (std::vector<uint16_t>{7000, 7001, 7002, 7003, 7004, 7005, 7006, 7007}));
}

TEST_F(DnsResolverTest, RetransmissionReachesTheNextServerWhenTheFirstIsSilent)
{
    Dnsmasq dnsmasq(RECORDS);
    ASSERT_TRUE(dnsmasq.start());
    // A silent server on 127.0.0.2 with dnsmasq's port, listed first.
    ScriptedServer silent;
    // The silent server uses dnsmasq's port because the config has one port for both addresses.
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
    // The reply to the first server's copy is still accepted after the rotation.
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
    // Byte 12 is the first label's length and byte 13 its first character, so the question becomes
    // Xarget.example.test.
    otherQuery[13] = 'X';
    servers.first.reply(query, makeAnswer(otherQuery, {recordA(spoofed)}));
    // Another question type.
    std::vector<uint8_t> otherType(query.bytes);
    // The last four question bytes are the type and then the class. size - 3 is the type's low
    // byte, set here to 28 (AAAA) for this A query.
    otherType[otherType.size() - 3] = 28;
    servers.first.reply(query, makeAnswer(otherType, {recordA(spoofed)}));
    // Another id.
    std::vector<uint8_t> otherId(query.bytes);
    // Flips bits in the id's high byte.
    otherId[0] ^= 0x5a;
    servers.first.reply(query, makeAnswer(otherId, {recordA(spoofed)}));
    // The right answer from a server the query never went to.
    servers.second.reply(query, makeAnswer(query.bytes, {recordA(spoofed)}));
    // Two questions.
    std::vector<uint8_t> twoQuestions = makeAnswer(query.bytes, {recordA(spoofed)});
    // Header byte 5 is the low byte of the question count.
    twoQuestions[5] = 2;
    servers.first.reply(query, twoQuestions);
    // None of the five forged replies may end the lookup within 300 ms.
    EXPECT_FALSE(client.wait(300));

    const uint8_t genuine[4] = {192, 0, 2, 99};
    std::vector<uint8_t> sameNameOtherCase(query.bytes);
    // The first letter of the question name becomes T instead of t, and the answer must still
    // match.
    sameNameOtherCase[13] = static_cast<uint8_t>(std::toupper(sameNameOtherCase[13]));
    servers.first.reply(query, makeAnswer(sameNameOtherCase, {recordA(genuine)}));
    ASSERT_TRUE(client.wait(3000));
    EXPECT_EQ(client.addresses(), (std::set<std::string>{"192.0.2.99"}));
}

// Wire form of a dotted name, uncompressed.
std::vector<uint8_t> wireName(const std::string &text)
{
    // Uses the same encoding as wire_name: a length byte and the characters for each label, then a
    // zero byte.
    std::vector<uint8_t> name;
    size_t start = 0;
    while (start < text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos)
            dot = text.size();
        name.push_back(static_cast<uint8_t>(dot - start));
        name.insert(name.end(), text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    name.push_back(0);
    return name;
}

// One record of owner (uncompressed): A with 4 address bytes, AAAA with 16,
// CNAME with the target's text.
std::vector<uint8_t> record(const std::string &owner, uint16_t type, const std::vector<uint8_t> &data)
{
    // The owner name, type, class 1, TTL 60 and the big-endian data length come before the data,
    // so a 4-byte A record gets the length bytes 0 4.
    std::vector<uint8_t> bytes = wireName(owner);
    const uint8_t fixed[] = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 60,
                             static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    bytes.insert(bytes.end(), fixed, fixed + sizeof fixed);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::vector<uint8_t> cname(const std::string &owner, const std::string &target)
{
    // The CNAME data is the target's full uncompressed wire name.
    return record(owner, DNS_TYPE_CNAME, wireName(target));
}

// The question's name and type of a received query.
std::string queryName(const ReceivedQuery &query)
{
    std::string name;
    // Walks the labels from offset 12, just after the header, stepping by each length byte plus
    // one until the zero byte. Compression pointers are not followed.
    for (size_t at = 12; at < query.bytes.size() && query.bytes[at] != 0; at += query.bytes[at] + 1u) {
        if (!name.empty())
            name += '.';
        name.append(query.bytes.begin() + static_cast<long>(at) + 1,
                    query.bytes.begin() + static_cast<long>(at) + 1 + query.bytes[at]);
    }
    return name;
}

uint16_t queryType(const ReceivedQuery &query)
{
    // Reads the type from the fourth and third bytes from the end, so the question must be the
    // last part of the query.
    return static_cast<uint16_t>((query.bytes[query.bytes.size() - 4] << 8) | query.bytes[query.bytes.size() - 3]);
}

// A zone on a scripted server: answers every query from zone(name, type)
// until the lookup ends, then counts what else arrives for a moment. The
// queries answered, as "name type" lines.
std::vector<std::string> serveUntilDone(
    ScriptedServer &server, RecordingClient &client,
    const std::function<std::vector<std::vector<uint8_t>>(const std::string &, uint16_t)> &zone)
{
    std::vector<std::string> asked;
    // The 1000 cap bounds the loop if the resolver keeps asking, and the 200 ms receive lets the
    // done check run between queries.
    while (!client.wait(0) && asked.size() < 1000) {
        ReceivedQuery query;
        if (!server.receive(&query, 200))
            continue;
        asked.push_back(queryName(query) + " " + std::to_string(queryType(query)));
        // Each reply is built by makeAnswer over the received bytes, using the records the zone
        // function gives for the question's name and type.
        server.reply(query, makeAnswer(query.bytes, zone(queryName(query), queryType(query))));
    }
    ReceivedQuery late;
    // After the end, keeps reading while queries arrive within 200 ms and marks each one. The
    // returned count then includes any query sent after completion.
    while (server.receive(&late, 200) && asked.size() < 1000)
        asked.push_back(queryName(late) + " " + std::to_string(queryType(late)) + " (after the end)");
    return asked;
}

TEST_F(DnsResolverTest, CnameOnlyAnswerStartsQueriesForTheAlias)
{
    TwoServers servers;
    ASSERT_TRUE(servers.open());
    ResolverConfig config({"127.0.0.2"}, servers.first.port());
    RecordingClient client;
    ASSERT_NE(m_resolver->lookupAddress(&client, "www.example.test", DNS_LOOKUP_BOTH, 5000), nullptr);
    std::vector<std::string> asked =
        serveUntilDone(servers.first, client, [](const std::string &name, uint16_t type) {
            std::vector<std::vector<uint8_t>> records;
            if (name == "www.example.test")
                records.push_back(cname(name, "real.example.test"));
            else if (name == "real.example.test" && type == DNS_TYPE_A)
                records.push_back(record(name, DNS_TYPE_A, {192, 0, 2, 55}));
            return records;
        });
    // Both families are asked as A and AAAA (never ANY), then the alias.
    std::sort(asked.begin(), asked.end());
    // Types print as numbers, 1 for A and 28 for AAAA; sorting removes the order in which the
    // queries arrived.
    EXPECT_EQ(asked, (std::vector<std::string>{"real.example.test 1", "real.example.test 28", "www.example.test 1",
                                               "www.example.test 28"}));
    EXPECT_FALSE(client.timedOut());
    EXPECT_EQ(client.addresses(), (std::set<std::string>{"192.0.2.55"}));
}

TEST_F(DnsResolverTest, CnameChainsAreFollowedThroughTheAnswerWithAHopLimitAndNoLoops)
{
    TwoServers servers;
    ASSERT_TRUE(servers.open());
    ResolverConfig config({"127.0.0.2"}, servers.first.port());
    const std::vector<uint8_t> v4 = {192, 0, 2, 7};
    const std::vector<uint8_t> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    // A chain of n aliases c0 -> c1 -> ... -> cn in one answer, addresses at cn.
    auto chain = [&](uint32_t aliases, const std::string &name, uint16_t type) {
        // The asked name is ignored: every query gets the same chain starting at c0, ending in an
        // A record for A queries and an AAAA record for AAAA queries.
        std::vector<std::vector<uint8_t>> records;
        for (uint32_t i = 0; i < aliases; i++)
            records.push_back(cname("c" + std::to_string(i) + ".example.test", "c" + std::to_string(i + 1) + ".example.test"));
        std::string last = "c" + std::to_string(aliases) + ".example.test";
        if (type == DNS_TYPE_A)
            records.push_back(record(last, DNS_TYPE_A, v4));
        if (type == DNS_TYPE_AAAA)
            records.push_back(record(last, DNS_TYPE_AAAA, v6));
        (void)name;
        return records;
    };
    struct Case {
        const char *name;
        std::function<std::vector<std::vector<uint8_t>>(const std::string &, uint16_t)> zone;
        std::set<std::string> addresses;
        size_t queries; // every one answered; none after the end
    } const cases[] = {
        // Three aliases in the answer: no query per hop.
        {"chain in the answer", [&](const std::string &n, uint16_t t) { return chain(3, n, t); },
         {"192.0.2.7", "2001:db8::7"}, 2},
        // The longest chain followed, and one alias more, which is not.
        {"at the hop limit", [&](const std::string &n, uint16_t t) { return chain(BoringOldLookup::CNAME_HOPS_MAX, n, t); },
         {"192.0.2.7", "2001:db8::7"}, 2},
        {"past the hop limit",
         [&](const std::string &n, uint16_t t) { return chain(BoringOldLookup::CNAME_HOPS_MAX + 1, n, t); }, {}, 2},
        // c0 -> c1 -> c0 inside one answer.
        {"loop in the answer",
         [&](const std::string &, uint16_t) {
             return std::vector<std::vector<uint8_t>>{cname("c0.example.test", "c1.example.test"),
                                                      cname("c1.example.test", "c0.example.test")};
         },
         {}, 2},
        // c0 -> c1 in one answer, c1 -> c0 in the next: asked once each.
        {"loop across answers",
         [&](const std::string &n, uint16_t) {
             // Answers c0 with c0 -> c1 and any other name with c1 -> c0. The four queries are A
             // and AAAA for c0 and then for c1, and c0 is not asked again.
             return std::vector<std::vector<uint8_t>>{
                 cname(n, n == "c0.example.test" ? "c1.example.test" : "c0.example.test")};
         },
         {}, 4},
        // One address twice, of the name and its alias: reported once.
        {"an address twice",
         [&](const std::string &n, uint16_t t) {
             std::vector<std::vector<uint8_t>> records;
             if (t == DNS_TYPE_A)
                 records = {record(n, DNS_TYPE_A, v4), record(n, DNS_TYPE_A, v4)};
             return records;
         },
         {"192.0.2.7"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient client;
        // All cases share the servers. serveUntilDone also drains late queries, so none of them
        // leak into the next case.
        ASSERT_NE(m_resolver->lookupAddress(&client, "c0.example.test", DNS_LOOKUP_BOTH, 5000), nullptr);
        std::vector<std::string> asked = serveUntilDone(servers.first, client, c.zone);
        std::string all;
        for (const std::string &line : asked)
            all += line + "\n";
        // The count includes late queries, so 2 means only the A and AAAA queries for c0 were
        // sent.
        EXPECT_EQ(asked.size(), c.queries) << all;
        ASSERT_TRUE(client.wait(0));
        EXPECT_FALSE(client.timedOut());
        EXPECT_EQ(client.addresses(), c.addresses);
        // addressReports counts callbacks, so it catches a repeated report that the address set
        // would merge.
        EXPECT_EQ(client.addressReports(), static_cast<int>(c.addresses.size()));
    }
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
        // All eight lookups of the same name start before any query is read, so a shared port or
        // id would show up in the sets below.
        lookups.push_back(m_resolver->lookupAddress(&clients[i], "same.example.test", DNS_LOOKUP_IPV4, 0));
        ASSERT_NE(lookups.back(), nullptr);
    }
    std::set<uint16_t> ports;
    std::set<uint16_t> ids;
    for (int i = 0; i < LOOKUPS; i++) {
        ReceivedQuery query;
        ASSERT_TRUE(servers.first.receive(&query, 2000));
        ports.insert(query.sourcePort);
        // Reads the id as the first two header bytes, high byte first.
        ids.insert(static_cast<uint16_t>((query.bytes[0] << 8) | query.bytes[1]));
    }
    // Each query has a socket of its own; the system picks each port afresh.
    EXPECT_EQ(ports.size(), static_cast<size_t>(LOOKUPS));
    EXPECT_EQ(ids.size(), static_cast<size_t>(LOOKUPS));
    // Cancelled lookups report nothing.
    for (DnsLookup *lookup : lookups)
        m_resolver->cancel(lookup);
    // Checked right after the cancels: no client received a completion or a timeout.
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
    // cancel gets a handle whose lookup has already completed. The client must still show exactly
    // one ending and its one address.
    m_resolver->cancel(lookup);
    EXPECT_EQ(finished.endings(), 1);
    EXPECT_EQ(finished.addresses(), (std::set<std::string>{"192.0.2.10"}));
}

TEST_F(DnsResolverTest, LookupsWithoutServersOrWithBadNamesDoNotStart)
{
    // With no servers configured, the lookup is refused with nullptr.
    ResolverConfig config({}, 53);
    RecordingClient client;
    EXPECT_EQ(m_resolver->lookupAddress(&client, "host.example.test", DNS_LOOKUP_IPV4, 1000), nullptr);
    // Even with a server configured, a name with an empty label and a kind value outside the
    // accepted ones are each refused.
    ResolverConfig some({"127.0.0.2"}, 53);
    EXPECT_EQ(m_resolver->lookupAddress(&client, "bad..name", DNS_LOOKUP_IPV4, 1000), nullptr);
    EXPECT_EQ(m_resolver->lookupAddress(&client, "host.example.test", 7, 1000), nullptr);
    // Refused lookups call neither onLookupComplete nor onLookupTimeout.
    EXPECT_EQ(client.endings(), 0);
}

// The query bytes are well-formed DNS for an independent dissector.
TEST(DnsQueryDissectionTest, TsharkFindsNoMalformedField)
{
    uint8_t query[DNS_QUERY_MAX_BYTES];
    // Builds an SRV query with id 0xabcd in a buffer of the largest query size; a zero length
    // means the build failed.
    uint32_t length = dns_message_build_query(query, sizeof query, 0xabcd, "_xmpp-client._tcp.example.test",
                                              DNS_TYPE_SRV);
    ASSERT_GT(length, 0u);
    // mkdtemp replaces XXXXXX with a unique suffix in place and creates the directory.
    char dir[] = "/tmp/halyard-dns-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string hex = std::string(dir) + "/query.txt";
    std::string pcap = std::string(dir) + "/query.pcap";
    {
        std::ofstream out(hex);
        char line[8];
        // text2pcap reads an offset followed by space-separated hex bytes, so the whole query goes
        // on one line at offset 0000.
        out << "0000";
        for (uint32_t i = 0; i < length; i++) {
            std::snprintf(line, sizeof line, " %02x", query[i]);
            out << line;
        }
        out << "\n";
    }
    // -u 40000,53 wraps the bytes in UDP from port 40000 to port 53, which tshark dissects as DNS;
    // -q silences text2pcap.
    runCommand("text2pcap -q -u 40000,53 " + hex + " " + pcap + " 2>&1");
    std::string dissection = runCommand("tshark -r " + pcap + " -V 2>&1");
    // Checks that tshark finds no malformed field, decodes the question name, type and class, and
    // shows the id given to the builder.
    EXPECT_EQ(dissection.find("Malformed"), std::string::npos) << dissection;
    EXPECT_NE(dissection.find("_xmpp-client._tcp.example.test: type SRV, class IN"), std::string::npos)
        << dissection;
    EXPECT_NE(dissection.find("Transaction ID: 0xabcd"), std::string::npos) << dissection;
    runCommand("rm -rf " + std::string(dir));
}

} // namespace
