// Every message kind the ICE code builds is written to a capture file and
// decoded by tshark, which must find no malformed packet and the fields we
// put in.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/ice/turn/allocation.h"
#include "protocols/ice/stun/message.h"
#include "protocols/ice/turn/transaction.h"
#include "tests/kit/peer/missing.h"
#include "tests/protocols/ice/kit/fake_component.h"
#include "tests/protocols/ice/kit/test_address.h"
#include "tests/protocols/ice/turn_answers.h"

using namespace Ice;
using IceTestKit::FakeComponent;
using IceTestKit::makeAddress;

namespace {

// Used as both UDP source and destination port of every record, and named in tshark's decode-as
// rule so each record is decoded as STUN.
constexpr uint16_t kTurnPort = 3478;

// Classic pcap, LINKTYPE_RAW: each record is an IPv4 header, a UDP header
// and the datagram.
class PcapWriter {
public:
    // The header words are written in host byte order; readers recognise the order from the magic
    // value.
    explicit PcapWriter(const std::string &path) : m_file(std::fopen(path.c_str(), "wb"))
    {
        const uint32_t header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};
        std::fwrite(header, sizeof header, 1, m_file);
    }
    ~PcapWriter() { close(); }
    // m_file is nulled after fclose, so a second close (from the destructor after an explicit
    // close) does nothing.
    void close()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
        m_file = nullptr;
    }

    // Each record gets the next whole second as its timestamp and zero microseconds. Captured and
    // original length are both total: 28 header bytes plus the payload, for example 36 for an
    // 8-byte ChannelData.
    void add(const std::vector<uint8_t> &payload)
    {
        const uint32_t total = 28 + static_cast<uint32_t>(payload.size());
        const uint32_t record[] = {++m_seconds, 0, total, total};
        std::fwrite(record, sizeof record, 1, m_file);
        // IPv4: version 4, IHL 5, total length, TTL 64, protocol 17,
        // 10.0.0.1 -> 10.0.0.9; UDP 3478 -> 3478, checksum 0 (none).
        uint8_t ip[28] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0, 0, 0x40, 0,
                          64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 9};
        // IPv4 header checksum: add the ten 16-bit words of the 20-byte header with the checksum
        // field still zero, fold the carries back in, and store the one's complement.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (ip[i] << 8) | ip[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = static_cast<uint8_t>(~sum >> 8);
        ip[11] = static_cast<uint8_t>(~sum);
        // The UDP length covers the 8-byte UDP header and the payload; a zero UDP checksum means
        // none over IPv4.
        const uint32_t udpLength = 8 + static_cast<uint32_t>(payload.size());
        const uint8_t udp[8] = {kTurnPort >> 8, kTurnPort & 0xFF, kTurnPort >> 8, kTurnPort & 0xFF,
                                static_cast<uint8_t>(udpLength >> 8), static_cast<uint8_t>(udpLength), 0, 0};
        // The UDP header fills bytes 20 to 27, right after the 20-byte IP header.
        std::memcpy(ip + 20, udp, 8);
        std::fwrite(ip, sizeof ip, 1, m_file);
        std::fwrite(payload.data(), payload.size(), 1, m_file);
    }

private:
    std::FILE *m_file;
    uint32_t m_seconds = 0;
};

// Runs command through the shell and returns all it wrote to stdout until EOF, or an empty string
// if popen fails.
std::string run(const std::string &command)
{
    std::string out;
    std::FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// The search restarts one character past each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(TsharkDecodeTest, EveryBuiltMessageDecodesCleanly)
{
    if (!PeerKit::commandExists("tshark"))
        PEER_MISSING("tshark", "tshark");
    std::vector<std::vector<uint8_t>> packets;

    // A TURN exchange: initial Allocate, 401, credential Allocate with
    // EVEN-PORT, success with a reservation token, Refresh, ChannelBind and
    // its answer, CreatePermission, ChannelData, release.
    FakeComponent c;
    // A reserved port pair as requester with two components; these settings are what put EVEN-PORT
    // into the credential Allocate.
    c.settings.reservePortPair = true;
    c.settings.isPortPairRequester = true;
    c.settings.componentCount = 2;
    LocalBase base = FakeComponent::makeBase("10.0.0.1", kTurnPort, "10.0.0.9", kTurnPort, "alice", "secret");
    Allocation *a = c.addAllocation(base);
    // Records the request sent last and the scripted reply, then feeds the reply back so the
    // allocation sends its next request. Each call answers whatever c.sink.sent.back() holds at
    // that moment, so the order of calls matters.
    const auto answer = [&](uint32_t cls, const std::function<void(StunMessage &)> &add, bool sign) {
        packets.push_back(c.sink.sent.back().bytes);
        const auto reply = TurnAnswers::answer(c.sink.sent.back().bytes, cls, add, sign);
        packets.push_back(reply);
        c.receive(reply.data(), static_cast<uint32_t>(reply.size()), makeAddress("10.0.0.9"), kTurnPort);
    };
    ASSERT_TRUE(a->start());
    // The unsigned 401 carries realm and nonce, so the next Allocate goes out with credentials.
    answer(STUN_CLASS_ERROR, TurnAnswers::error(401), false);
    const uint8_t token[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The success carries relayed and mapped addresses, lifetime and reservation token. The
    // allocation then sends the Refresh that the next call answers.
    answer(STUN_CLASS_SUCCESS, [&](StunMessage &m) {
        m.addXorAddress(STUN_ATTR_XOR_RELAYED_ADDRESS, makeAddress("10.0.0.9"), 50000);
        m.addXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, makeAddress("192.0.2.5"), 40000);
        m.addUint32(STUN_ATTR_LIFETIME, 600);
        m.addBytes(STUN_ATTR_RESERVATION_TOKEN, token, 8);
    }, true);
    answer(STUN_CLASS_SUCCESS, [](StunMessage &m) { m.addUint32(STUN_ATTR_LIFETIME, 600); }, true);  // refresh
    Allocation::Channel *channel = a->createChannel(makeAddress("198.51.100.7"), 7000);
    ASSERT_TRUE(a->bindChannel(channel));
    answer(STUN_CLASS_SUCCESS, nullptr, true);
    // The permission request is recorded but never answered.
    ASSERT_NE(nullptr, c.transactions.createPermission(a, makeAddress("198.51.100.8")));
    packets.push_back(c.sink.sent.back().bytes);
    // Hand-made ChannelData: channel 0x4000, length 4, payload "data".
    packets.push_back({0x40, 0x00, 0x00, 0x04, 'd', 'a', 't', 'a'});
    // The release is expected to decode as a Refresh with "Lifetime: 0".
    ASSERT_TRUE(a->disconnect());
    packets.push_back(c.sink.sent.back().bytes);

    // ICE: a connectivity check, its answer and a keepalive indication.
    ConnectivityCheckParams check{};
    int pair = 0;
    check.pair = &pair;
    check.remoteUfrag = "RUFR";
    check.localUfrag = "LUFR";
    check.remotePassword = "remote-password";
    check.priority = 1845501695;
    check.controlling = true;
    check.tieBreaker = 0x0102030405060708ull;
    check.useCandidate = true;
    Transaction *t = c.transactions.createConnectivityCheck(check, makeAddress("10.0.0.9"), kTurnPort, base.address,
                                                            base.port);
    ASSERT_NE(nullptr, t);
    packets.push_back(c.sink.sent.back().bytes);
    // The check's answer is built here from its transaction id, with an IPv6 mapped address so
    // that form is decoded too.
    StunMessage response;
    response.begin(STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, t->message().getTransactionIdBytes());
    response.addXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, makeAddress("2001:db8::5"), 40001);
    response.addMessageIntegrity(reinterpret_cast<const uint8_t *>("local"), 5);
    response.addFingerprint();
    response.finish();
    packets.emplace_back(response.getData(), response.getData() + response.getSize());
    // The keepalive bytes are taken from the transaction's own message.
    Transaction *keepalive = c.transactions.createBindingIndicationKeepalive(makeAddress("10.0.0.9"), kTurnPort, 0);
    packets.emplace_back(keepalive->message().getData(), keepalive->message().getData() + keepalive->message().getSize());

    // The Microsoft form of the initial Allocate.
    FakeComponent edge;
    LocalBase edgeBase = base;
    edgeBase.microsoftEdge = 1;
    Allocation *e = edge.addAllocation(edgeBase);
    ASSERT_TRUE(e->start());
    packets.push_back(edge.sink.sent.back().bytes);

    // mkdtemp replaces the X characters in place, so pattern then names the new directory.
    char pattern[] = "/tmp/halyard-tshark-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string path = std::string(pattern) + "/stun.pcap";
    {
        PcapWriter writer(path);
        for (const auto &p : packets)
            writer.add(p);
    }
    // -n skips name lookups, -V prints every field, -d decodes UDP 3478 as STUN. 2>&1 puts
    // tshark's own warnings into text as well.
    const std::string text = run("tshark -n -r '" + path + "' -V -d udp.port==3478,stun 2>&1");
    // With KEEP_PCAP set, the capture is left on disk for inspection.
    if (std::getenv("KEEP_PCAP") == nullptr) {
        std::remove(path.c_str());
        rmdir(pattern);
    }

    EXPECT_EQ(0u, occurrences(text, "Malformed")) << text;
    EXPECT_EQ(0u, occurrences(text, "[Expert Info (Error")) << text;
    const char *expected[] = {
        "Allocate Request",
        "Allocate Error Response",
        "Allocate Success Response",
        "Refresh Request",
        "Refresh Success Response",
        "Channel-Bind Request",
        "Channel-Bind Success Response",
        "CreatePermission Request",
        "Binding Request",
        "Binding Success Response",
        "Binding Indication",
        "XOR-RELAYED-ADDRESS: 10.0.0.9:50000",
        "XOR-MAPPED-ADDRESS: 192.0.2.5:40000",
        "XOR-MAPPED-ADDRESS: 2001:db8::5:40001",
        "XOR-PEER-ADDRESS: 198.51.100.7:7000",
        "Channel Number: 0x4000",
        "EVEN-PORT",
        "RESERVATION-TOKEN",
        "REQUESTED-TRANSPORT",
        "PRIORITY",
        "USE-CANDIDATE",
        "ICE-CONTROLLING",
        "MESSAGE-INTEGRITY",
        "FINGERPRINT",
        "Lifetime: 0",
        "ERROR-CODE 401",
        "USERNAME: RUFR:LUFR",
        "REALM: test",
    };
    for (const char *field : expected)
        EXPECT_NE(std::string::npos, text.find(field)) << field;
    // Each record, ChannelData included, must be decoded as exactly one STUN message.
    EXPECT_EQ(packets.size(), occurrences(text, "Session Traversal Utilities for NAT")) << text;
}

}  // namespace
