/*
 * Test double for the XMPP stream engine. TestEngine derives from Xmpp::Common and gets its
 * transport from makeFakeNetwork, so network() is always a FakeNetwork. FakeNetwork keeps the base
 * Network's send queue, counts the control calls it receives, and hands the queued wire text to
 * the test through drain(). RecordingEventHandler and CapturingLogger only record what the engine
 * reports. A test builds a TestEngine, calls goLive() once, and then alternates feed() for inbound
 * text with fake().drain() for outbound text.
 */
#pragma once

// A stream engine over a fake transport for tests: the transport keeps the
// real send queue, and the test drains what the engine wrote.

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "common/logging_hub/logging_interface.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/common.h"
#include "protocols/xmpp/network.h"
#include "protocols/xmpp/timer.h"

namespace XmppTest {

class FakeNetwork : public Xmpp::Network {
public:
    FakeNetwork(Xmpp::NetworkOwner *owner, MemoryAllocator *provider) : Xmpp::Network(owner, provider) {}

    // destroy() deletes the object itself, so a FakeNetwork must be heap-allocated, which
    // makeFakeNetwork does.
    void destroy() override { delete this; }
    void connect(bool, const char *) override { ++connects; }
    void requestTls() override { ++tlsRequests; }
    void certificateDecision(bool accept) override { decisions.push_back(accept); }
    X509 *getPeerCertificate() override { return nullptr; }
    void abort() override { ++aborts; }
    void shutdownConnection() override { ++shutdowns; }
    void setServerAddress(const char *, uint16_t) override {}
    void setServerSrv(const char *, uint32_t) override {}
    void setDscp(uint32_t, uint32_t) override {}
    // Only the port is written, as 0; the address is left as the caller passed it.
    void getServerAddress(IpAddress *, uint16_t *port) override { *port = 0; }
    void wakeSender() override {}
    bool isTlsActive() override { return tls; }

    // Everything the sender may take now, as it would go on the wire.
    std::string drain()
    {
        std::string out;
        const char *wire;
        uint32_t length;
        // Loops until takeNextMessage returns null. Each message is reported as sent with its
        // whole length before the next one is taken, so one call empties everything the sender may
        // take at that moment.
        while (Xmpp::PendingMessage *message = takeNextMessage(&wire, &length)) {
            out.append(wire, length);
            messageSent(message, length);
        }
        return out;
    }

    bool tls = false;
    int connects = 0;
    int tlsRequests = 0;
    int aborts = 0;
    int shutdowns = 0;
    std::vector<bool> decisions;
};

// Collects the engine's log lines.
class CapturingLogger : public LoggingInterface {
public:
    // Level and category are ignored. The line is formatted into 1024 bytes, so longer messages
    // are cut at that size.
    void log(int32_t, int32_t, const char *format, va_list args) override
    {
        char line[1024];
        wq_vsnprintf(line, sizeof(line), format, args);
        lines.push_back(line);
    }

    // Counts lines, not occurrences: a line that contains part twice still adds one.
    int count(const std::string &part) const
    {
        int n = 0;
        for (const std::string &line : lines)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    std::vector<std::string> lines;
};

// Records the engine's callbacks so tests can check both how many there were and in what order.
// reasons grows by one entry for each disconnect.
class RecordingEventHandler : public Xmpp::CommonEventHandler {
public:
    void connected() override { ++connectedCount; }
    void disconnected(uint32_t reason) override { reasons.push_back(reason); }
    void certificateFailure(int32_t hostname, int32_t status) override
    {
        certificateFailures.push_back({hostname, status});
    }
    int connectedCount = 0;
    std::vector<uint32_t> reasons;
    std::vector<std::pair<int32_t, int32_t>> certificateFailures;
};

// Matches the engine's network factory signature. The third argument is ignored, and each call
// returns a new FakeNetwork that later frees itself in destroy().
inline Xmpp::Network *makeFakeNetwork(Xmpp::NetworkOwner *owner, MemoryAllocator *provider, void *)
{
    return new FakeNetwork(owner, provider);
}

constexpr char kOwnBareJid[] = "juliet@im.example.com";
constexpr char kOwnFullJid[] = "juliet@im.example.com/balcony";
constexpr char kOwnDomain[] = "im.example.com";
// The server's opening stream header, which goLive feeds to move the engine past stream start.
constexpr char kServerStreamHeader[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "from='im.example.com' id='t7AMCin9zjMNwQKDnplntZPIDEI=' version='1.0'>";

// Attributes that fill an element up to the parser's attribute limit, so
// that an attribute written after them is the limit's first one too many.
inline std::string fillerAttributes()
{
    // Produces " x0='0' x1='1' ..." up to index XML_MAX_ATTRIBUTES-1, giving exactly the limit's
    // number of attributes.
    std::string text;
    for (uint32_t i = 0; i < Xml::XML_MAX_ATTRIBUTES; ++i)
        text += " x" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return text;
}

// The derived client of the tests: a fixed account, no negotiation.
class TestEngine : public Xmpp::Common {
public:
    // requests is passed on unchanged to Common, with 64 as its default; the two null arguments
    // are passed as they stand.
    explicit TestEngine(Xmpp::CommonEventHandler *events, uint32_t requests = 64)
        : Xmpp::Common(events, nullptr, requests, &makeFakeNetwork, nullptr)
    {
    }
    // Takes the engine off the timer before the Common base is torn down.
    ~TestEngine() override { Xmpp::xmppTimerRemoveEngine(this); }

    // The static_cast holds because the constructor always supplies makeFakeNetwork as the
    // factory.
    FakeNetwork &fake() { return *static_cast<FakeNetwork *>(network()); }

    // copy returns 0 when the text and its terminator do not fit. For example, kOwnBareJid has 21
    // characters, so it needs a size of at least 22.
    uint32_t getJid(char *buffer, uint32_t size) override { return copy(buffer, size, kOwnBareJid); }
    uint32_t getFullJid(char *buffer, uint32_t size) override { return copy(buffer, size, kOwnFullJid); }
    uint32_t getDomain(char *buffer, uint32_t size) override { return copy(buffer, size, kOwnDomain); }

    // Connect, receive the server's stream header and go live.
    void goLive()
    {
        // Steps run in connection order: connecting, connected, server header, then session. The
        // final drain discards what the engine wrote during setup, so a test's first drain holds
        // only its own traffic.
        notifyConnecting();
        notifyConnect();
        feed(kServerStreamHeader);
        sessionEstablished();
        fake().drain();
    }

    // Passes the text in one chunk and returns receiveData's result unchanged.
    bool feed(const std::string &text) { return receiveData(text.data(), static_cast<uint32_t>(text.size())); }

    // Counters raised by the negotiation overrides below; nothing else in the class reads them.
    int streamStarts = 0;
    int negotiationResets = 0;
    int negotiationElements = 0;

protected:
    void streamStart() override { ++streamStarts; }
    void resetNegotiation() override { ++negotiationResets; }
    void negotiationElementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *,
                                 uint32_t) override
    {
        ++negotiationElements;
    }

private:
    static uint32_t copy(char *buffer, uint32_t size, const char *text)
    {
        uint32_t length = static_cast<uint32_t>(std::strlen(text));
        if (length + 1 > size)
            return 0;
        std::memcpy(buffer, text, length + 1);
        return length;
    }
};

} // namespace XmppTest
