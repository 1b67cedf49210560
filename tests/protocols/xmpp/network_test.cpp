// The transport's send queue with its message groups, the outgoing check
// and zlib compression of both directions, against real zlib on the far side.
#include "protocols/xmpp/network.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/protocols/xmpp/test_engine.h"

namespace {

// Owner that records what the transport hands up: delivered bytes, how many deliveries there were,
// inflate failures and rejected outgoing texts; every other notification is ignored.
class ScriptOwner : public Xmpp::NetworkOwner {
public:
    void notifyConnecting() override {}
    void notifyCertificateStatus(int32_t, int32_t) override {}
    void notifyConnect() override {}
    // Appends each delivery and returns true every time; receiveCalls counts the deliveries, so a
    // test can see how many pieces the data came in.
    bool receiveData(const char *data, uint32_t length) override
    {
        received.append(data, length);
        ++receiveCalls;
        return true;
    }
    void notifyInflateFailure() override { ++inflateFailures; }
    void notifyConnectionDropped(uint32_t) override {}
    void restartStream() override {}
    void invalidOutgoingXml(const char *text) override { invalid.push_back(text); }
    void vlog(const char *, va_list) override {}
    Xmpp::NetworkLogger *trafficLogger() override { return nullptr; }

    std::string received;
    int receiveCalls = 0;
    int inflateFailures = 0;
    std::vector<std::string> invalid;
};

class QueueTest : public testing::Test {
protected:
    // The fake transport reports to m_owner; the second argument is null.
    QueueTest() : m_network(&m_owner, nullptr) {}

    // Takes one message (null text when nothing may go) and marks it sent.
    std::string takeOne()
    {
        const char *wire;
        uint32_t length;
        Xmpp::PendingMessage *message = m_network.takeNextMessage(&wire, &length);
        // "(none)" is the marker that tests compare against when the queue has nothing to give.
        if (message == nullptr)
            return "(none)";
        std::string text(wire, length);
        // Reports the whole taken length as written, as one full socket write would.
        m_network.messageSent(message, length);
        return text;
    }

    ScriptOwner m_owner;
    XmppTest::FakeNetwork m_network;
};

TEST_F(QueueTest, GroupPartsGoOutTogether)
{
    // A handle of zero would mean no group; the wrap test below shows zero is never handed out.
    uint32_t group = m_network.beginGroup("<iq>", 4, Xmpp::QUEUE_KIND_ORDINARY, false);
    ASSERT_NE(0u, group);
    ASSERT_TRUE(m_network.appendToGroup(group, "a", 1));
    // Queued while the group is still open, so it must wait behind the group's parts.
    ASSERT_TRUE(m_network.sendWhole("<other/>", 8, Xmpp::QUEUE_KIND_ORDINARY, false));
    EXPECT_EQ("<iq>", takeOne());
    EXPECT_EQ("a", takeOne());
    // The unrelated message waits for the group's complete part.
    EXPECT_EQ("(none)", takeOne());
    // Queued after the other message, but all earlier parts are on the wire:
    // it goes to the head.
    ASSERT_TRUE(m_network.appendToGroup(group, "b", 1));
    // After "b" is appended, the open group is both at the head of the queue and the one in
    // progress.
    Xmpp::ConnectionInfo info;
    m_network.getConnectionInfo(&info);
    EXPECT_EQ(group, info.headGroup);
    EXPECT_EQ(group, info.groupInProgress);
    EXPECT_EQ("b", takeOne());
    ASSERT_TRUE(m_network.endGroup(group, "</iq>", 5));
    EXPECT_EQ("</iq>", takeOne());
    EXPECT_EQ("<other/>", takeOne());
    EXPECT_EQ("(none)", takeOne());
    m_network.getConnectionInfo(&info);
    // Five messages went through: "<iq>", "a", "<other/>", "b" and "</iq>". The highest depth of 3
    // is reached by the first three, which all waited before the first take.
    EXPECT_EQ(1u, info.groupsBegun);
    EXPECT_EQ(1u, info.groupsEnded);
    EXPECT_EQ(5u, info.messagesQueued);
    EXPECT_EQ(5u, info.messagesTaken);
    EXPECT_EQ(group, info.lastCompletedGroup);
    EXPECT_EQ(0u, info.groupInProgress);
    EXPECT_EQ(3u, info.highestDepth);
}

TEST_F(QueueTest, LaterPartsFollowTheirGroupInTheQueue)
{
    uint32_t first = m_network.beginGroup("A1", 2, Xmpp::QUEUE_KIND_ORDINARY, false);
    ASSERT_TRUE(m_network.sendWhole("X", 1, Xmpp::QUEUE_KIND_ORDINARY, false));
    ASSERT_TRUE(m_network.appendToGroup(first, "A2", 2));
    ASSERT_TRUE(m_network.endGroup(first, "A3", 2));
    // Even though X was queued before A2 and A3, those later parts stay with their group, ahead of
    // X.
    std::string order;
    for (int i = 0; i < 4; ++i)
        order += takeOne() + ",";
    EXPECT_EQ("A1,A2,A3,X,", order);
}

TEST_F(QueueTest, HandleCounterSkipsZeroWhenItWraps)
{
    // The next handle is 0xffffffff, and the counter then wraps past zero to 1.
    m_network.setGroupHandleCounter(0xfffffffeu);
    EXPECT_EQ(0xffffffffu, m_network.beginGroup("a", 1, Xmpp::QUEUE_KIND_ORDINARY, false));
    // Closes the group before the next one is begun.
    m_network.endGroup(0xffffffffu, "b", 1);
    EXPECT_EQ(1u, m_network.beginGroup("c", 1, Xmpp::QUEUE_KIND_ORDINARY, false));
}

TEST_F(QueueTest, WriteFailurePutsTheMessageBack)
{
    ASSERT_TRUE(m_network.sendWhole("one", 3, Xmpp::QUEUE_KIND_ORDINARY, false));
    ASSERT_TRUE(m_network.sendWhole("two", 3, Xmpp::QUEUE_KIND_ORDINARY, false));
    const char *wire;
    uint32_t length;
    // Taken but not marked sent; putBack returns it to the head, so "one" still leaves before
    // "two".
    Xmpp::PendingMessage *message = m_network.takeNextMessage(&wire, &length);
    ASSERT_NE(nullptr, message);
    m_network.putBack(message);
    EXPECT_EQ("one", takeOne());
    EXPECT_EQ("two", takeOne());
}

TEST_F(QueueTest, OutgoingCheckReportsBadText)
{
    // The check is latched at connect; the fake latches through its base.
    class CheckingNetwork : public XmppTest::FakeNetwork {
    public:
        using XmppTest::FakeNetwork::FakeNetwork;
        // Connecting does nothing but latch the check; no socket is opened.
        void connect(bool, const char *) override { latchSendValidation(); }
    };
    CheckingNetwork network(&m_owner, nullptr);
    // Enabled before connect, because the setting is only read when connect latches it.
    network.setSendValidation(true);
    network.connect(false, "x");
    static const char kHeader[] = "<stream:stream xmlns:stream='http://etherx.jabber.org/streams'>";
    // The unclosed header is queued as the stream-header kind. Only the mismatched "<a></b>" is
    // expected in the report; the header and the presence pass.
    network.sendWhole(kHeader, sizeof(kHeader) - 1, Xmpp::QUEUE_KIND_STREAM_HEADER, false);
    network.sendWhole("<presence/>", 11, Xmpp::QUEUE_KIND_ORDINARY, false);
    network.sendWhole("<a></b>", 7, Xmpp::QUEUE_KIND_ORDINARY, false);
    // Draining sends everything in the queue, which runs the check on each message.
    network.drain();
    EXPECT_EQ((std::vector<std::string>{"<a></b>"}), m_owner.invalid);
}

// Feeds the whole input to the caller's inflate stream, so dictionary state carries over between
// calls. The loop goes on while input remains, or while the 4096-byte buffer came back full and
// more output may be waiting. Z_BUF_ERROR is accepted because a last call that makes no progress
// returns it.
std::string inflateAll(z_stream &stream, const std::string &input)
{
    std::string out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    char buffer[4096];
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        int result = inflate(&stream, Z_SYNC_FLUSH);
        EXPECT_TRUE(result == Z_OK || result == Z_BUF_ERROR) << result;
        out.append(buffer, sizeof(buffer) - stream.avail_out);
    } while (stream.avail_in != 0 || stream.avail_out == 0);
    return out;
}

// Incompressible-looking text, so that the deflated form exceeds the
// transport's 16384-byte compression buffer many times over.
std::string bigMessage(size_t size)
{
    // Builds a message of exactly size bytes. The loop stops at size - 17, and "</body></message>"
    // adds the last 17 bytes (7 + 10). Each character comes from a linear congruential step and
    // lands in '!'..'z' (33 + 0..89); '<' and '&' become '.' so the body stays plain XML text.
    std::string text = "<message to='a@b'><body>";
    uint32_t x = 12345;
    while (text.size() < size - 17) {
        x = x * 1103515245u + 12345u;
        text.push_back(static_cast<char>('!' + (x >> 16) % 90));
        if (text.back() == '<' || text.back() == '&')
            text.back() = '.';
    }
    return text + "</body></message>";
}

TEST_F(QueueTest, CompressionRoundTripOf100KilobyteMessages)
{
    // Started before anything is queued, so every outgoing message below is deflated.
    ASSERT_TRUE(m_network.startCompression());
    const std::string big = bigMessage(100 * 1024);
    // Zero-initialised, so zlib uses its default allocators.
    z_stream peerInflate{};
    ASSERT_EQ(Z_OK, inflateInit(&peerInflate));

    // Sending: the far side inflates exactly what was queued.
    ASSERT_TRUE(m_network.sendWhole("<presence/>", 11, Xmpp::QUEUE_KIND_ORDINARY, false));
    ASSERT_TRUE(m_network.sendWhole(big.data(), static_cast<uint32_t>(big.size()), Xmpp::QUEUE_KIND_ORDINARY, false));
    uint32_t group = m_network.beginGroup("<iq>", 4, Xmpp::QUEUE_KIND_ORDINARY, false);
    m_network.endGroup(group, "</iq>", 5);
    // Each taken message is inflated in order on the same stream, matching the order the transport
    // deflated them.
    std::string first = takeOne();
    EXPECT_EQ("<presence/>", inflateAll(peerInflate, first));
    std::string second = takeOne();
    EXPECT_GT(second.size(), 16384u);
    EXPECT_TRUE(big == inflateAll(peerInflate, second)) << "the 100 KB message differs after inflating";
    // A group part is not flushed on its own; the complete part flushes both.
    std::string partial = takeOne();
    std::string rest = takeOne();
    EXPECT_EQ("<iq></iq>", inflateAll(peerInflate, partial + rest));
    inflateEnd(&peerInflate);

    // Receiving: the far side deflates with sync flushes, delivered in
    // socket-sized reads.
    z_stream peerDeflate{};
    ASSERT_EQ(Z_OK, deflateInit(&peerDeflate, Z_DEFAULT_COMPRESSION));
    std::string wire;
    // Each text ends with a sync flush. A call that fills the 4096-byte buffer may still hold
    // output back, so the loop repeats until a call leaves room.
    for (const std::string &text : {std::string("<presence/>"), big}) {
        peerDeflate.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        peerDeflate.avail_in = static_cast<uInt>(text.size());
        char buffer[4096];
        do {
            peerDeflate.next_out = reinterpret_cast<Bytef *>(buffer);
            peerDeflate.avail_out = sizeof(buffer);
            ASSERT_NE(Z_STREAM_ERROR, deflate(&peerDeflate, Z_SYNC_FLUSH));
            wire.append(buffer, sizeof(buffer) - peerDeflate.avail_out);
        } while (peerDeflate.avail_out == 0);
    }
    deflateEnd(&peerDeflate);
    // Fed in 2048-byte reads; the last read takes only what is left, for example 500 bytes when
    // 500 remain.
    for (size_t at = 0; at < wire.size(); at += 2048)
        ASSERT_TRUE(m_network.receivePath(wire.data() + at, static_cast<uint32_t>(std::min<size_t>(2048, wire.size() - at))));
    EXPECT_TRUE("<presence/>" + big == m_owner.received) << "received " << m_owner.received.size() << " bytes";
    EXPECT_EQ(0, m_owner.inflateFailures);

    // Garbage fails the inflate and says so.
    EXPECT_FALSE(m_network.receivePath("\xff\xff\xff\xff garbage", 12));
    EXPECT_EQ(1, m_owner.inflateFailures);
}

TEST_F(QueueTest, UncompressedTextPassesUnchanged)
{
    // Compression was never started, so incoming text reaches the owner as it is.
    EXPECT_TRUE(m_network.receivePath("<a/>", 4));
    EXPECT_EQ("<a/>", m_owner.received);
    EXPECT_FALSE(m_network.isCompressionActive());
}

} // namespace
