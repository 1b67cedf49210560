/*
 * Sets up live sessions against a local prosody server for receiver tests. initialiseNetwork
 * prepares the process-wide libraries once. A Session wraps a real Xmpp::Client: it is
 * constructed, goLive signs it in, set sends IQ sets and blocks on an Answer, and the destructor
 * disconnects and waits for that to finish. TrafficLog, PresenceLog and Answer record what the
 * client reports, and PresenceLog and Answer wake the session's WaitingEventHandler so waitFor
 * predicates can recheck. The logs guard their contents with mutexes so that the test can query
 * them while the client keeps adding to them.
 */
#pragma once

// Helpers of the receiver peer tests: a signed-in Xmpp::Client session of
// one prosody account with a waitable event log, raw IQ sets, and logs of
// the received traffic and of presences.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "protocols/xmpp/xmpp_event_handlers.h"
#include "protocols/xmpp/xmpp_network_logger.h"
#include "protocols/xmpp/xmpp_types.h"
#include "tests/kit/prosody/prosody_kit.h"
#include "tests/protocols/xmpp/xmpp_peer_client.h"

namespace ReceiverPeer {

using XmppTest::WaitingEventHandler;

inline void initialiseNetwork()
{
    // The static flag makes every call after the first return immediately.
    static bool done = false;
    if (done)
        return;
    done = true;
    wq_environment_initialise_multithreading(nullptr);
    wq_environment_winsock_startup();
    wq_time_initialise();
    wq_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. If mkdtemp
    // fails, no identity folder is set, but SSL is still initialised.
    char dir[] = "/tmp/halyard-receivers-identity-XXXXXX";
    if (mkdtemp(dir) != nullptr)
        wq_ssl_set_identity_folder(dir);
    wq_ssl_initialise(true);
}

// Captures the received traffic in memory.
class TrafficLog : public Xmpp::NetworkLogger {
public:
    void log(const char *, ...) override {}
    // Only bytes read from the socket are kept; log and socketSend discard theirs, so contains()
    // searches incoming traffic alone.
    void socketRead(const char *data, uint32_t length, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(data, length);
    }
    void socketSend(const char *, uint32_t, uint32_t) override {}
    // Does a substring search over everything read so far, so a match can span several reads.
    bool contains(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text.find(text) != std::string::npos;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

// Subscription requests and presences seen by a session.
class PresenceLog : public Xmpp::PresenceEventHandler {
public:
    explicit PresenceLog(WaitingEventHandler *events) : m_events(events) {}
    // Each line has the form "subscribe <jid>" or "presence <bare jid>", and has() compares whole
    // lines exactly.
    void subscriptionRequest(const char *from, uint32_t fromLength, const char *, uint32_t) override
    {
        add("subscribe " + std::string(from, fromLength));
    }
    void presence(const char *bareJid, uint32_t bareLength, const char *, uint32_t, const Xmpp::PresenceInfo &,
                  const Xmpp::CapsInfo &) override
    {
        add("presence " + std::string(bareJid, bareLength));
    }
    bool has(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string &l : m_lines)
            if (l == line)
                return true;
        return false;
    }

private:
    // The inner scope releases the lock before notify, so a woken waiter calling has() does not
    // find the mutex still held.
    void add(const std::string &line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }
        m_events->notify();
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    WaitingEventHandler *m_events;
};

// Waits for the answer of one IQ.
class Answer : public Xmpp::IqResponseHandler {
public:
    explicit Answer(WaitingEventHandler *events) : m_events(events) {}
    void responseComplete() override
    {
        // done is set before notify so that the waiter's predicate sees it once it wakes.
        done = true;
        m_events->notify();
    }
    std::atomic<bool> done{false};

private:
    WaitingEventHandler *m_events;
};

// A client of one account; accepts the kit's self-signed certificate.
class Session {
public:
    // events is declared before client, so it is built first and outlives the client that reports
    // to it. The JID is the user name joined to the kit's domain.
    Session(const ProsodyKit::ProsodyServer &server, const char *user, const char *password)
        : client(new Xmpp::Client(&events, nullptr, 64)), jid(std::string(user) + "@" + server.domain())
    {
        client->setLogger(nullptr);
        client->setClientType(Xmpp::CLIENT_TYPE_PC);
        client->setJid(jid.c_str());
        client->setPassword(password);
        // The client connects to the loopback address at the kit's client port.
        client->setServerAddress("127.0.0.1", server.clientPort());
    }
    // Only an active stream is disconnected, and the destructor then waits for a disconnection
    // reason. release() hands the client to its own destroy() instead of letting unique_ptr delete
    // it.
    ~Session()
    {
        if (client->isStreamActive()) {
            client->disconnect();
            events.waitFor([&] { return !events.reasons.empty(); });
        }
        client.release()->destroy();
    }
    bool goLive()
    {
        // The first wait succeeds only on a certificate failure or a disconnection. The failure is
        // accepted through certificateDecision(true), then the code waits for connected. Any
        // timeout or disconnection returns false, and available presence is set only after
        // connecting.
        client->connect(true, true);
        if (!events.waitFor([&] { return !events.certificateFailures.empty() || !events.reasons.empty(); }))
            return false;
        if (!events.certificateFailures.empty() && !client->certificateDecision(true))
            return false;
        if (!events.waitFor([&] { return events.connectedCount > 0 || !events.reasons.empty(); }) ||
            events.connectedCount == 0)
            return false;
        client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);
        return true;
    }
    // One IQ set to to (null: the own account); true when answered with a
    // result, otherwise lastError tells why.
    bool set(const std::string &payload, const char *to = nullptr)
    {
        Answer answer(&events);
        // Twelve bytes hold "q" plus the longest 32-bit counter and the terminator: q4294967295 is
        // 11 characters.
        char id[12];
        snprintf(id, sizeof(id), "q%u", ++m_ids);
        // A null to sends with sendIq, addressed to the own account. Otherwise the IQ goes to the
        // given address through sendIqTo.
        bool sent = to != nullptr ? client->sendIqTo(to, static_cast<uint32_t>(strlen(to)), id,
                                                     static_cast<uint32_t>(strlen(id)), Xmpp::IQ_TYPE_SET,
                                                     payload.data(), static_cast<uint32_t>(payload.size()), &answer, 0)
                                  : client->sendIq(id, static_cast<uint32_t>(strlen(id)), Xmpp::IQ_TYPE_SET,
                                                   payload.data(), static_cast<uint32_t>(payload.size()), &answer, 0);
        if (!sent) {
            // Gives text such as "not sent (session live, 0 disconnections)".
            lastError = "not sent (session " + std::string(client->isSessionLive() ? "live" : "not live") + ", " +
                        std::to_string(events.reasons.size()) + " disconnections)";
            return false;
        }
        // The handler must outlive its answer, also a late one.
        bool answered = events.waitFor([&] { return answer.done.load(); });
        // A second wait of up to 60 keeps the local answer alive for a late reply. answered stays
        // false, so a late reply still counts as a failure.
        if (!answered)
            events.waitFor([&] { return answer.done.load(); }, 60);
        // A nonzero status means an error reply, and lastError becomes "<status> <error text>".
        if (answered && answer.status() != 0)
            lastError = std::to_string(answer.status()) + " " + answer.errorText();
        return answered && answer.status() == 0;
    }
    WaitingEventHandler events;
    std::unique_ptr<Xmpp::Client> client;
    std::string jid;
    // Counts the IQs sent by this session, so the ids run q1, q2 and so on.
    unsigned m_ids = 0;
    std::string lastError;
};

// Repeats publish until done() holds (a server learns a session's +notify
// interest only after its capabilities query has been answered).
template <typename Publish, typename Done> bool publishUntil(WaitingEventHandler &events, Publish publish, Done done)
{
    // Makes up to 10 attempts, each waiting up to 3 for done. A publish that fails ends the loop
    // at once with false.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!publish())
            return false;
        if (events.waitFor(done, 3))
            return true;
    }
    return false;
}

} // namespace ReceiverPeer
