/*
 * Drives a client engine through the negotiation callbacks until a session is live.
 * WaitingEventHandler stores connect, disconnect and certificate events under one mutex, and tests
 * block in waitFor until a predicate over its public fields holds. PeerClient sends a fresh header
 * at each streamStart and tracks element depth and text while parsing. At each closing features
 * element, featuresDone picks one next step in this order: STARTTLS, then PLAIN auth, then the
 * bind IQ. A proceed or success restarts the stream, and a closing iq after a bound jid reports
 * the session.
 */
#pragma once

// A stream engine with the smallest negotiation that reaches a live session
// on a real server: STARTTLS, SASL PLAIN, resource binding. Only for tests
// of the engine and transport against prosody.

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/text_utils/wq_base64.h"
#include "protocols/xmpp/common.h"
#include "protocols/xmpp/timer.h"

namespace XmppTest {

// Records connection events and lets a test wait for them.
class WaitingEventHandler : public Xmpp::CommonEventHandler {
public:
    void connected() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++connectedCount;
        m_changed.notify_all();
    }
    void disconnected(uint32_t reason) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reasons.push_back(reason);
        m_changed.notify_all();
    }
    void certificateFailure(int32_t hostname, int32_t status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        certificateFailures.push_back({hostname, status});
        m_changed.notify_all();
    }
    // Holds the mutex while checking the predicate, so the predicate may read the public fields.
    // Returns the predicate's last result: false if it still fails after the given seconds (20 by
    // default).
    template <typename Predicate> bool waitFor(Predicate predicate, int seconds = 20)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return predicate(); });
    }
    // Wakes waiters without changing any recorded state, for predicates that look at state kept
    // outside this handler.
    void notify()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    // Written only under the mutex by the handlers above; a test should read them inside a waitFor
    // predicate.
    int connectedCount = 0;
    std::vector<uint32_t> reasons;
    std::vector<std::pair<int32_t, int32_t>> certificateFailures;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

class PeerClient : public Xmpp::Common {
public:
    PeerClient(Xmpp::CommonEventHandler *events, const std::string &user, const std::string &domain,
               const std::string &password)
        : Xmpp::Common(events, nullptr, 64), m_user(user), m_domain(domain), m_password(password)
    {
    }
    // Takes this engine off the timer before the object goes away.
    ~PeerClient() override { Xmpp::xmppTimerRemoveEngine(this); }

    // These getters return 0 when the buffer cannot hold the text and its terminator.
    uint32_t getJid(char *buffer, uint32_t size) override { return copy(buffer, size, m_user + "@" + m_domain); }
    uint32_t getFullJid(char *buffer, uint32_t size) override
    {
        // m_resource stays empty until the bind is sent, so before that the full JID ends in a
        // bare "/".
        return copy(buffer, size, m_user + "@" + m_domain + "/" + m_resource);
    }
    uint32_t getDomain(char *buffer, uint32_t size) override { return copy(buffer, size, m_domain); }

    void start() { connectTransport(false, m_domain.c_str()); }

protected:
    void streamStart() override
    {
        // Reset for every new stream, because the server announces its features again after each
        // restart.
        m_starttlsOffered = m_plainOffered = m_bindOffered = false;
        std::string header = "<?xml version=\"1.0\"?><stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" "
                             "version=\"1.0\" xmlns=\"jabber:client\" to=\"" +
                             m_domain + "\">";
        sendRaw(header.data(), static_cast<uint32_t>(header.size()), true, false);
    }
    void resetNegotiation() override
    {
        // Clears the TLS and auth state along with the depth, so negotiation starts again from
        // plain text.
        m_tls = m_authenticated = false;
        m_depth = 0;
    }
    void negotiationElementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                 const Xml::XmlAttribute *, uint32_t) override
    {
        m_element.assign(name, nameLength);
        // Each new stream starts over at the root.
        m_depth = m_element == "stream" ? 1 : m_depth + 1;
        // Text is collected per element; it is cleared at each start, so at an end it holds the
        // text of the latest element.
        m_text.clear();
        if (m_element == "starttls")
            m_starttlsOffered = true;
        else if (m_element == "bind" && m_depth == 3)
            m_bindOffered = true;
        else if (m_element == "proceed") {
            m_tls = true;
            // TLS is started before the stream restart, so the new stream header goes over TLS.
            startTls();
            restartStream();
        } else if (m_element == "success") {
            m_authenticated = true;
            // After a successful auth, a new stream is needed, and its header is sent at once.
            restartStream();
            streamStart();
        } else if (m_element == "failure" && !m_tls) {
            handshakeFailed(Xmpp::DISCONNECT_REASON_TLS_FAILED);
        } else if (m_element == "failure") {
            handshakeFailed(Xmpp::DISCONNECT_REASON_AUTH_FAILED);
        }
    }
    void negotiationCharacters(const char *data, uint32_t length) override { m_text.append(data, length); }
    void negotiationElementEnd(const char *, uint32_t, const char *name, uint32_t nameLength) override
    {
        std::string element(name, nameLength);
        --m_depth;
        // PLAIN is only noticed when a mechanism element's whole text is exactly "PLAIN".
        if (element == "mechanism" && m_text == "PLAIN")
            m_plainOffered = true;
        else if (element == "jid")
            m_boundJid = m_text;
        else if (element == "features")
            featuresDone();
        else if (element == "iq" && !m_boundJid.empty())
            sessionEstablished();
    }

private:
    // Takes one step for each features element. STARTTLS comes first, then PLAIN auth on the next
    // stream, then the bind IQ once authenticated. If nothing matches, it sends nothing.
    void featuresDone()
    {
        if (m_starttlsOffered && !m_tls) {
            static const char STARTTLS[] = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
            sendRaw(STARTTLS, sizeof(STARTTLS) - 1, false, false);
        } else if (!m_authenticated && m_plainOffered) {
            // SASL PLAIN message with an empty authorisation identity: NUL, user, NUL, password.
            // For example, "alice" and "pw" give 9 bytes, which encode to 12 base64 characters.
            std::string plain = std::string(1, '\0') + m_user + std::string(1, '\0') + m_password;
            char encoded[512];
            uint32_t length = writeBase64ByteArray(encoded, sizeof(encoded), plain.data(),
                                                   static_cast<uint32_t>(plain.size()), false);
            std::string auth = "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" +
                               std::string(encoded, length) + "</auth>";
            sendRaw(auth.data(), static_cast<uint32_t>(auth.size()), false, true);
        } else if (m_authenticated && m_bindOffered) {
            static const char BIND[] =
                "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>kit</resource></bind>";
            sendIqUnchecked(nullptr, 0, nullptr, 0, "bind1", 5, Xmpp::IQ_TYPE_SET, BIND, sizeof(BIND) - 1, nullptr, 0);
            // The resource is recorded when the bind is sent, not taken from the server's reply.
            m_resource = "kit";
        }
    }
    // Copies the text and its terminator, or returns 0 when there is no room. For "kit", size 3
    // gives 0 and size 4 gives 3.
    static uint32_t copy(char *buffer, uint32_t size, const std::string &text)
    {
        if (text.size() + 1 > size)
            return 0;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<uint32_t>(text.size());
    }

    std::string m_user, m_domain, m_password, m_resource;
    std::string m_element, m_text, m_boundJid;
    int m_depth = 0;
    bool m_starttlsOffered = false, m_plainOffered = false, m_bindOffered = false;
    bool m_tls = false, m_authenticated = false;
};

} // namespace XmppTest
