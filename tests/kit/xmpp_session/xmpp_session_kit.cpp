/*
 * Helpers for tests that drive Xmpp::Client sessions against a prosody kit server. They cover a
 * once-per-process network and TLS set-up, two ways to start a server (one owned by the caller,
 * one shared by the process), a traffic log and an IQ answer collector that each build up text
 * under their own mutex, and a Session that connects, signs in and sends IQs. Session's connection
 * methods share one pattern: note the sizes of the event handler's lists, start the operation,
 * then wait on the shared WaitingEventHandler until a list grows. Probe and TrafficLog notify that
 * same handler, so a test blocked in waitFor re-checks its predicate when answers or bytes arrive.
 */
#include "tests/kit/xmpp_session/xmpp_session_kit.h"

#include <cstdio>
#include <cstring>
#include <stdlib.h>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"

namespace SessionKit {

// Each attribute becomes a leading space, the name, an equals sign and the value in single quotes.
// For example, a=1 and b=x give " a='1' b='x'", and a count of zero gives an empty string. Names
// and values are copied by their lengths, so they need no terminator.
std::string attributeText(const Xml::XmlAttribute *attributes, uint32_t count)
{
    std::string out;
    for (uint32_t i = 0; i < count; ++i)
        out += " " + std::string(attributes[i].name, attributes[i].nameLength) + "='" +
               std::string(attributes[i].value, attributes[i].valueLength) + "'";
    return out;
}

void initialiseNetwork()
{
    static std::once_flag once;
    // call_once makes concurrent first callers block until the one running set-up finishes, so
    // every caller returns with sockets and TLS ready.
    std::call_once(once, [] {
        wq_environment_initialise_multithreading(nullptr);
        wq_environment_winsock_startup();
        wq_time_initialise();
        wq_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        // mkdtemp rewrites the XXXXXX in place, so this must be a writable array and not a string
        // literal. If it fails, no identity folder is set, and wq_ssl_initialise still runs.
        char dir[] = "/tmp/halyard-session-identity-XXXXXX";
        if (mkdtemp(dir) != nullptr)
            wq_ssl_set_identity_folder(dir);
        wq_ssl_initialise(true);
    });
}

ProsodyKit::ProsodyServer *startServer(const ProsodyKit::ProsodyServer::Options &options, std::string *error)
{
    initialiseNetwork();
    // Ownership passes to the caller only on success.
    auto *server = new ProsodyKit::ProsodyServer;
    if (!server->start(options)) {
        // The error text is copied out before the delete, because it is read from the server
        // object itself.
        if (error != nullptr)
            *error = server->error();
        delete server;
        return nullptr;
    }
    return server;
}

ProsodyKit::ProsodyServer *processServer(const ProsodyKit::ProsodyServer::Options &options)
{
    // Destroyed at exit, which stops the server and removes its folder.
    static std::unique_ptr<ProsodyKit::ProsodyServer> server;
    static std::once_flag once;
    // The lambda captures options by reference, but call_once runs it before this call returns, so
    // the reference is only used while the options exist. Options passed on later calls are
    // ignored.
    std::call_once(once, [&] {
        std::string error;
        server.reset(startServer(options, &error));
        if (server == nullptr)
            std::fprintf(stderr, "prosody: %s\n", error.c_str());
    });
    // After a failed first start this stays null on every later call, so each caller must check
    // it.
    return server.get();
}

// --- TrafficLog -------------------------------------------------------------

void TrafficLog::log(const char *format, ...)
{
    // The format string is appended as it is, and the variadic arguments are never read.
    if (m_sides != ALL || format == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text += format;
    m_text += "\n";
}

// Reads are kept in both modes, which is what makes RECEIVED useful.
void TrafficLog::socketRead(const char *data, uint32_t length, uint32_t)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(data, length);
    }
    // Outside the own lock: a waiting test holds the events' lock while it
    // asks contains().
    if (WaitingEventHandler *events = m_events.load())
        events->notify();
}

void TrafficLog::socketSend(const char *data, uint32_t length, uint32_t)
{
    // Dropping sent bytes in RECEIVED mode means contains() can only match what the server
    // delivered.
    if (m_sides != ALL)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.append(data, length);
}

// The whole log is searched on each call. So a text that arrived split over several reads matches
// once all its parts are in.
bool TrafficLog::contains(const std::string &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text.find(text) != std::string::npos;
}

// The copy is taken under the lock, so the caller can read it while connections keep appending.
std::string TrafficLog::snapshot()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

// --- Probe ------------------------------------------------------------------

void Probe::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                         const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Namespace arguments are ignored, so a start tag comes out as, e.g., <item id='1'>, and all
    // parts of the answer end up in one string in document order.
    m_text += "<" + std::string(name, nameLength) + attributeText(attributes, attributeCount) + ">";
}

void Probe::characters(const char *data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.append(data, length);
}

void Probe::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text += "</" + std::string(name, nameLength) + ">";
}

void Probe::responseComplete()
{
    // The flag is set before notify, so a waiter woken by the notify sees it in its predicate.
    m_done = true;
    m_events->notify();
}

bool Probe::wait(int seconds)
{
    // The predicate reads only the atomic flag, so it does not take m_mutex.
    return m_events->waitFor([&] { return m_done.load(); }, seconds);
}

std::string Probe::text()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

// --- Session ----------------------------------------------------------------

Session::Session(const ProsodyKit::ProsodyServer &server, const char *user, const char *password)
    : client(new Xmpp::Client(&events, nullptr, 64)), bare(std::string(user) + "@" + server.domain())
{
    client->setLogger(nullptr);
    client->setClientType(Xmpp::CLIENT_TYPE_PC);
    client->setJid(bare.c_str());
    client->setPassword(password);
    // The client always dials the loopback address with the kit server's client port.
    client->setServerAddress("127.0.0.1", server.clientPort());
}

Session::~Session()
{
    // The stream is ended first, while events and client still exist, so its disconnection reason
    // is recorded. release() then takes the pointer out of the unique_ptr, so the client is not
    // also deleted by the unique_ptr.
    disconnect();
    // destroy() stops the transport's threads before the client goes.
    client.release()->destroy();
}

bool Session::goLive(bool useTls, bool requireTls)
{
    // Counted from here, so that a session may connect again after a drop.
    size_t failures = events.certificateFailures.size();
    size_t reasons = events.reasons.size();
    int connected = events.connectedCount;
    client->connect(useTls, requireTls);
    // The first wait ends on whichever comes first: a certificate failure, a new disconnection
    // reason, or a new connection. A false result means the wait timed out with none of them.
    if (!events.waitFor([&] {
            return events.certificateFailures.size() > failures || events.reasons.size() > reasons ||
                   events.connectedCount > connected;
        }))
        return false;
    // A certificate failure seen in the first wait is accepted here, and negotiation goes on to
    // the second wait.
    if (events.certificateFailures.size() > failures && !client->certificateDecision(true))
        return false;
    // The && makes a wake caused only by a new reason count as failure. For example,
    // connectedCount stays 1 while reasons grows from 0 to 1.
    return events.waitFor([&] { return events.connectedCount > connected || events.reasons.size() > reasons; }) &&
           events.connectedCount > connected;
}

bool Session::goLiveAvailable()
{
    // Uses the default TLS arguments, which are TLS on and required.
    if (!goLive())
        return false;
    client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);
    return true;
}

uint32_t Session::failureReason(bool useTls, bool requireTls)
{
    size_t failures = events.certificateFailures.size();
    size_t reasons = events.reasons.size();
    client->connect(useTls, requireTls);
    events.waitFor([&] { return events.certificateFailures.size() > failures || events.reasons.size() > reasons; });
    if (events.certificateFailures.size() > failures)
        client->certificateDecision(true);
    events.waitFor([&] { return events.reasons.size() > reasons; });
    // The waits' results are ignored. The answer is the first reason added since this call,
    // indexed by the count taken before it: with 2 older reasons it returns reasons[2].
    return events.reasons.size() > reasons ? events.reasons[reasons] : 999u;
}

void Session::disconnect()
{
    // With no active stream no reason would ever arrive, so waiting would only run into the
    // time-out.
    if (!client->isStreamActive())
        return;
    size_t reasons = events.reasons.size();
    client->disconnect();
    events.waitFor([&] { return events.reasons.size() > reasons; });
}

std::string Session::fullJid()
{
    char full[Xmpp::XMPP_JID_BYTES];
    uint32_t length = client->getFullJid(full, sizeof(full));
    // A length that fills or exceeds the buffer is treated as no JID and gives "".
    return std::string(full, length < sizeof(full) ? length : 0);
}

bool Session::sendIq(Probe &probe, const char *to, uint32_t type, const std::string &payload)
{
    char id[20];
    // Ids run kit1, kit2, … per session. Twenty bytes hold "kit", any uint32_t in decimal and the
    // terminator.
    std::snprintf(id, sizeof(id), "kit%u", ++m_ids);
    const uint32_t idLength = static_cast<uint32_t>(std::strlen(id));
    const uint32_t payloadLength = static_cast<uint32_t>(payload.size());
    if (to == nullptr)
        return client->sendIq(id, idLength, type, payload.data(), payloadLength, &probe, 0);
    return client->sendIqTo(to, static_cast<uint32_t>(std::strlen(to)), id, idLength, type, payload.data(),
                            payloadLength, &probe, 0);
}

bool Session::exchange(Probe &probe, const char *to, uint32_t type, const std::string &payload, bool *sent)
{
    *sent = sendIq(probe, to, type, payload);
    if (!*sent)
        return false;
    // wait() uses its default of 20 seconds.
    if (probe.wait())
        return true;
    // The probe lives on the caller's stack: it must outlive its answer,
    // also a late one (the client gives a request up after its time-out).
    probe.wait(60);
    return false;
}

bool Session::set(const std::string &payload, const char *to)
{
    Probe probe(&events);
    bool sent = false;
    // exchange only returns after the probe has finished or waited out its late-answer time, so
    // the stack probe is not left registered.
    if (!exchange(probe, to, Xmpp::IQ_TYPE_SET, payload, &sent)) {
        if (!sent)
            lastError = "not sent (session " + std::string(client->isSessionLive() ? "live" : "not live") + ", " +
                        std::to_string(events.reasons.size()) + " disconnections)";
        else
            lastError = "no answer";
        return false;
    }
    // An answer with a non-zero status is an error reply, and its status and text go into
    // lastError.
    if (probe.status() != 0) {
        lastError = std::to_string(probe.status()) + " " + probe.errorText();
        return false;
    }
    return true;
}

std::string Session::ask(const std::string &to, uint32_t type, const std::string &payload)
{
    Probe probe(&events);
    bool sent = false;
    if (!exchange(probe, to.c_str(), type, payload, &sent))
        return "(no answer)";
    // Only a zero status returns the answer's text. Any other status is reduced to its number.
    return probe.status() == 0 ? probe.text() : "(error " + std::to_string(probe.status()) + ")";
}

} // namespace SessionKit
