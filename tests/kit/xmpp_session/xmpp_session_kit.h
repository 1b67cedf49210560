#pragma once

// Signed-in Xmpp::Client sessions of prosody accounts for peer tests and
// benchmarks: the process's network set-up, a session that accepts the
// prosody kit's self-signed certificate and lets a test wait for its
// events, IQs with their answers written back as text, a memory log of the
// traffic, the "<node>+notify" feature, and publishing until the server's
// events arrive. GoogleTest fixtures over a kit server are in peer_suite.h.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "protocols/xmpp/client/xmpp_client.h"
#include "protocols/xmpp/services/service_discovery.h"
#include "protocols/xmpp/iq_handlers.h"
#include "protocols/xmpp/network_logger.h"
#include "tests/kit/prosody/prosody_kit.h"
#include "tests/protocols/xmpp/peer_client.h"

namespace SessionKit {

using XmppTest::WaitingEventHandler;

// Threads, time, randomness, sockets and TLS (with a fresh identity folder
// under /tmp), set up once per process; later calls do nothing.
void initialiseNetwork();

// initialiseNetwork, then a prosody started with options; the caller owns
// it. Null with *error set when it did not start.
ProsodyKit::ProsodyServer *startServer(const ProsodyKit::ProsodyServer::Options &options, std::string *error);

// One server for the whole process (benchmarks): started by the first call
// with its options, stopped at exit. Null, with the reason on stderr, when
// it did not start; later calls do not try again.
ProsodyKit::ProsodyServer *processServer(const ProsodyKit::ProsodyServer::Options &options);

// Attributes as " name='value'" each, for payloads written back as text.
std::string attributeText(const Xml::XmlAttribute *attributes, uint32_t count);

// The traffic of the connections that log here, kept in memory. RECEIVED
// keeps only the bytes read from the server, so a test can tell that a
// stanza did arrive even when its own session sent the same text; ALL also
// keeps the bytes sent and the log lines (their format texts).
class TrafficLog : public Xmpp::NetworkLogger {
public:
    enum Sides { RECEIVED, ALL };
    explicit TrafficLog(Sides sides = RECEIVED) : m_sides(sides) {}

    void log(const char *format, ...) override;
    void socketRead(const char *data, uint32_t length, uint32_t) override;
    void socketSend(const char *data, uint32_t length, uint32_t) override;

    bool contains(const std::string &text);
    std::string snapshot();
    // While set, every read is told to events, so a wait on contains()
    // wakes when the text arrives (null: nobody).
    void notifyOnRead(WaitingEventHandler *events) { m_events = events; }

private:
    const Sides m_sides;
    std::atomic<WaitingEventHandler *> m_events{nullptr};
    std::mutex m_mutex;
    std::string m_text;
};

// One IQ answer: its status, and its payload written back as text
// (attributes in single quotes, namespaces left out).
class Probe : public Xmpp::IqResponseHandler {
public:
    explicit Probe(WaitingEventHandler *events) : m_events(events) {}

    void elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength) override;
    void responseComplete() override;

    bool done() const { return m_done.load(); }
    // True once answered (or given up by the client) within seconds.
    bool wait(int seconds = 20);
    std::string text();

private:
    WaitingEventHandler *m_events;
    std::atomic<bool> m_done{false};
    std::mutex m_mutex;
    std::string m_text;
};

// A client of one account on a kit server with its connection events;
// accepts the kit's self-signed certificate. Ends the stream orderly and
// destroys the client when it goes.
class Session {
public:
    Session(const ProsodyKit::ProsodyServer &server, const char *user, const char *password);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Connects (again); true once this connection is live.
    bool goLive(bool useTls = true, bool requireTls = true);
    // goLive, then available presence.
    bool goLiveAvailable();
    // Connects; the reason this negotiation ended with (999: it did not end).
    uint32_t failureReason(bool useTls = true, bool requireTls = true);
    // Ends an active stream and waits until it has ended.
    void disconnect();

    // The bound full JID ("" before binding).
    std::string fullJid();

    // Sends an IQ whose answer goes to probe; to null addresses the own
    // account (no to attribute). Does not wait.
    bool sendIq(Probe &probe, const char *to, uint32_t type, const std::string &payload);
    bool sendIq(Probe &probe, const std::string &to, uint32_t type, const std::string &payload)
    {
        return sendIq(probe, to.c_str(), type, payload);
    }
    // One IQ set (to null: the own account); true when answered with a
    // result, otherwise lastError tells why.
    bool set(const std::string &payload, const char *to = nullptr);
    // One IQ to to; the answer's text, or "(no answer)" / "(error N)".
    std::string ask(const std::string &to, uint32_t type, const std::string &payload);

    WaitingEventHandler events;
    std::unique_ptr<Xmpp::Client> client;
    // The account's bare JID.
    std::string bare;
    std::string lastError;

private:
    // Sends and waits for the answer; false when not sent (*sent false) or
    // not answered in time.
    bool exchange(Probe &probe, const char *to, uint32_t type, const std::string &payload, bool *sent);

    uint32_t m_ids = 0;
};

// Announces "<node>+notify" so that a PEP service sends the node's events
// to the session.
class NotifyFeature : public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    explicit NotifyFeature(const std::string &node) : m_feature(node + "+notify") {}
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override
    {
        discovery->addFeature(m_feature.c_str(), context);
    }

private:
    std::string m_feature;
};

// Repeats publish until done() holds (a server learns a session's +notify
// interest only after its capabilities query has been answered); false
// when a publish fails or ten rounds of three seconds pass.
template <typename Publish, typename Done> bool publishUntil(WaitingEventHandler &events, Publish publish, Done done)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!publish())
            return false;
        if (events.waitFor(done, 3))
            return true;
    }
    return false;
}

} // namespace SessionKit
