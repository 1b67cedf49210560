/*
 * Runs one sign-in of xmpp-signin and reports each result as a line on the output stream.
 * SigninSession acts as the XMPP client's listener. Its callbacks arrive on the client's threads,
 * set flags and collect lines under m_mutex, then signal m_changed. run() waits on that condition
 * on the caller's thread, bounded by the option's time-out. It creates and configures the client
 * and connects. It then waits for a live or ended stream, runs the optional disco queries and
 * roster, and then at most one of the management check or the models watch. Finally it
 * disconnects, waits for the end and destroys the client.
 */
#include "tools/xmpp_signin/signin_session.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

#include "common/logging_hub/logging_interface.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "protocols/xmpp/iq_handlers.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/network_logger.h"
#include "common/memory_allocator/provider_basic.h"
#include "common/wq_timer/wq_timer.h"
#include "tools/xmpp_signin/management/connection_check.h"
#include "client_core/models/user_models/user_models.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "tools/models_driver/model_watch.h"
#include "tools/models_driver/root_driver.h"

namespace {

constexpr char NS_DISCO_INFO[] = "http://jabber.org/protocol/disco#info";
constexpr char NS_DISCO_ITEMS[] = "http://jabber.org/protocol/disco#items";
// Indexed by the roster's subscription value 0..3. itemUpdated shows any higher value as none.
const char *const SUBSCRIPTION_NAMES[] = {"none", "to", "from", "both"};

// Compares a length-counted name with a C string. Both length and bytes must match, and the length
// test comes first, so memcmp never reads past the shorter one.
bool is(const char *text, uint32_t length, const char *expected)
{
    size_t expectedLength = std::strlen(expected);
    return length == expectedLength && (length == 0 || std::memcmp(text, expected, length) == 0);
}

// Collects the feature vars of a disco#info answer or the item JIDs of a
// disco#items answer.
class QueryCollector : public Xmpp::IqResponseHandler {
public:
    QueryCollector(SigninSession *session, SigninSession::QueryResult *result, bool items)
        : m_session(session), m_result(result), m_items(items)
    {
    }
    // Called for each element of the answer. Only feature elements (disco#info) or item elements
    // (disco#items) count. Of those, only an attribute without a namespace named var or jid is
    // copied into m_values.
    void elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        const char *wanted = m_items ? "item" : "feature";
        const char *attribute = m_items ? "jid" : "var";
        if (!is(name, nameLength, wanted))
            return;
        for (uint32_t i = 0; i < attributeCount; ++i)
            if (attributes[i].uri == nullptr && is(attributes[i].name, attributes[i].nameLength, attribute))
                m_values.emplace_back(attributes[i].value, attributes[i].valueLength);
    }
    // Called when the request ends, whether by answer, time-out or drop. It copies the status and
    // values into the caller's result, marks it done and wakes runQuery's wait.
    void responseComplete() override
    {
        m_result->status = status();
        m_result->values = m_values;
        m_result->done = true;
        m_session->notifyQueryDone();
    }

private:
    SigninSession *m_session;
    SigninSession::QueryResult *m_result;
    bool m_items;
    std::vector<std::string> m_values;
};

// Engine lines go to standard error with --verbose and nowhere otherwise, so
// that standard output carries only the facts.
class ToolLogger : public LoggingInterface {
public:
    explicit ToolLogger(bool verbose) : m_verbose(verbose) {}
    // Formats into a fixed 512-byte buffer and adds a newline only when the engine's line lacks
    // one.
    void log(int32_t, int32_t, const char *format, va_list args) override
    {
        if (!m_verbose)
            return;
        char line[512];
        wq_vsnprintf(line, sizeof(line), format, args);
        size_t length = std::strlen(line);
        std::fprintf(stderr, "%s%s", line, length != 0 && line[length - 1] == '\n' ? "" : "\n");
    }

private:
    bool m_verbose;
};

// SIGINT or SIGTERM during --models: end the watch and shut down cleanly.
volatile std::sig_atomic_t g_stopModels = 0;
// The signal handler only sets the flag. The models loop polls it on each turn of the pump.
extern "C" void stopModels(int)
{
    g_stopModels = 1;
}

} // namespace

// m_client stays null until run() creates the client. certificateFailure uses it, so the client
// must exist before it connects.
SigninSession::SigninSession(const SigninOptions &options, FILE *out)
    : m_options(options),
      m_out(out),
      m_client(nullptr),
      m_live(false),
      m_ended(false),
      m_reason(0),
      m_certificateFailed(false),
      m_certificateRefused(false),
      m_hostnameResult(0),
      m_certificateStatus(0),
      m_rosterDone(false)
{
}

SigninSession::~SigninSession() = default;

// Waits on m_changed with the lock held until predicate holds or timeoutSeconds pass. It returns
// the predicate's last value, so false means a time-out. Predicates read the guarded fields under
// the lock.
template <typename Predicate> bool SigninSession::waitFor(Predicate predicate)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(m_options.timeoutSeconds), predicate);
}

// Flushes each line, so a reader on a pipe sees every fact as it happens.
void SigninSession::printLine(const std::string &line)
{
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
}

int SigninSession::runManagementCheck()
{
    // The concrete client is needed for its service discovery. Any other ClientInterface makes the
    // check report that it cannot run.
    Xmpp::Client *client = dynamic_cast<Xmpp::Client *>(m_client);
    // The timer system runs the keepalive and the probe wait; it is kept to
    // the end of the process, which ends without tearing anything down.
    static MemoryAllocatorProviderBasic *allocator = MemoryAllocatorProviderBasic::create(16);
    // Both statics are created on the first call only. If creation fails, every later call also
    // reports failure.
    static WqTimerSystem *timers = allocator != nullptr ? WqTimerSystem::Create(allocator) : nullptr;
    if (client == nullptr || timers == nullptr) {
        printLine("failed: the management check cannot run");
        return SIGNIN_EXIT_NEGOTIATION_FAILED;
    }
    SigninManagement::ConnectionCheck check(m_client, client->serviceDiscovery(), timers);
    if (!check.start()) {
        printLine("failed: the management check cannot run");
        return SIGNIN_EXIT_NEGOTIATION_FAILED;
    }
    size_t printed = 0;
    SigninManagement::CheckOutcome outcome = SigninManagement::CHECK_RUNNING;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.timeoutSeconds);
    // Each round waits at most one second for a new fact or an end. It then prints only the facts
    // past printed, so each fact appears once and in order. Example: with --timeout 30 and no
    // progress, the loop gives up after about 30 rounds with the outcome still running.
    while (outcome == SigninManagement::CHECK_RUNNING && std::chrono::steady_clock::now() < deadline) {
        check.waitFor([&](const SigninManagement::ConnectionCheck::State &state) {
            return state.outcome != SigninManagement::CHECK_RUNNING || state.facts.size() > printed;
        }, 1);
        const SigninManagement::ConnectionCheck::State state = check.state();
        for (; printed < state.facts.size(); ++printed)
            printLine(state.facts[printed]);
        outcome = state.outcome;
    }
    // Pending requests end with the stream: the session disconnects next.
    m_client->disconnect();
    // stop waits for every hello and TURN request to end. After the disconnect above, they end
    // with the stream rather than running to their own time-outs.
    check.stop();
    switch (outcome) {
    case SigninManagement::CHECK_READY:
        return SIGNIN_EXIT_LIVE;
    case SigninManagement::CHECK_NO_MANAGEMENT:
        return SIGNIN_EXIT_NO_MANAGEMENT;
    case SigninManagement::CHECK_HELLO_REFUSED:
        return SIGNIN_EXIT_HELLO_REFUSED;
    case SigninManagement::CHECK_FAILED:
        return SIGNIN_EXIT_NEGOTIATION_FAILED;
    // CHECK_RUNNING can only remain here when the deadline passed.
    default:
        printLine("failed: timeout: the management check did not finish within " +
                  std::to_string(m_options.timeoutSeconds) + " s");
        return SIGNIN_EXIT_TIMEOUT;
    }
}

int SigninSession::runModels()
{
    Xmpp::Client *client = dynamic_cast<Xmpp::Client *>(m_client);
    // Every root event counts as activity for the quiet period; with
    // --verbose it is also shown on standard error.
    std::atomic<bool> active{false};
    const bool verbose = m_options.verbose;
    // active is declared before the driver, so it is destroyed after the driver and outlives every
    // callback.
    ModelsDriver::RootDriver driver(m_client, client != nullptr ? client->serviceDiscovery() : nullptr,
                                    [&active, verbose](const std::string &line) {
                                        active = true;
                                        if (verbose)
                                            std::fprintf(stderr, "%s\n", line.c_str());
                                    });
    // Available, as the user's client is: the personal nodes the lists
    // follow send their items only to a session that announced its
    // interest with its presence.
    m_client->setPresence(Xmpp::PRESENCE_SHOW_AVAILABLE, nullptr);
    // Without the concrete client there is no service discovery, so the watch is not run.
    if (client == nullptr || !driver.start()) {
        printLine("failed: the models cannot run");
        return SIGNIN_EXIT_NEGOTIATION_FAILED;
    }
    struct sigaction action {};
    action.sa_handler = stopModels;
    sigemptyset(&action.sa_mask);
    // The previous handlers are saved and restored only after shutdown, so a signal during
    // shutdown still just sets the flag.
    struct sigaction oldInt {}, oldTerm {};
    // Cleared before the handlers go in, so a flag left by an earlier call does not end this watch
    // at once.
    g_stopModels = 0;
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    ModelsDriver::ModelWatch watch;
    auto lastChange = std::chrono::steady_clock::now();
    const auto quiet = std::chrono::seconds(m_options.quietSeconds);
    bool ended = false;
    while (!ended) {
        // The predicate prints each line the watch reports since its last update. It counts
        // printed lines, or an event flagged by the driver callback, as activity. exchange(false)
        // consumes the flag, so each event counts once. Example with --quiet 5: activity at t=10
        // and none after ends the watch at the first check at or after t=15. With --quiet 0, only
        // a signal or the stream's end stops it.
        driver.pumpUntil([&] {
            const std::vector<std::string> lines = watch.update(driver.root());
            for (const std::string &line : lines)
                printLine(line);
            const auto now = std::chrono::steady_clock::now();
            if (!lines.empty() || active.exchange(false))
                lastChange = now;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A stream that ended on its own stops the watch at once, without waiting out the
                // quiet period.
                if (m_ended) {
                    ended = true;
                    return true;
                }
            }
            if (g_stopModels != 0 || (m_options.quietSeconds != 0 && now - lastChange >= quiet))
                ended = true;
            return ended;
        }, 1);
    }
    // The dump is taken after the watch has ended but before shutdown, while the models still
    // exist.
    if (m_options.dump) {
        StringWriter dump;
        ClientCore::Models::UserModels::writeDebugAll(dump);
        printLine("dump:");
        std::fputs(dump.text.c_str(), m_out);
        std::fflush(m_out);
    }
    // The root signs out first, while the session is up, so that its
    // unsubscriptions still reach the server. What the lists and the
    // roster hold is let go with the session, and the root then drains to
    // its destruction.
    driver.beginShutdown();
    m_client->disconnect();
    waitFor([&] { return m_ended; });
    // finishShutdown gets the time-out in seconds. A root that does not drain in time only brings
    // a warning, and the exit code stays 0.
    const bool down = driver.finishShutdown(static_cast<int>(m_options.timeoutSeconds));
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    if (!down)
        printLine("warning: the models did not shut down in time");
    return SIGNIN_EXIT_LIVE;
}

// Maps the disconnect reason of a stream that never went live to an exit code, so a requested
// close counts as a connection failure. Example: AUTH_FAILED gives 5, and unlisted reasons such as
// PARSE_FAILED give 6.
int SigninSession::exitForReason(uint32_t reason)
{
    switch (reason) {
    case Xmpp::DISCONNECT_REASON_NO_NETWORK:
    case Xmpp::DISCONNECT_REASON_NO_RECORD:
    case Xmpp::DISCONNECT_REASON_CONNECTION_LOST:
    case Xmpp::DISCONNECT_REASON_REQUESTED:
        return SIGNIN_EXIT_CONNECTION_FAILED;
    case Xmpp::DISCONNECT_REASON_TLS_FAILED:
        return SIGNIN_EXIT_CERTIFICATE_REFUSED;
    case Xmpp::DISCONNECT_REASON_AUTH_FAILED:
        return SIGNIN_EXIT_AUTHENTICATION_REFUSED;
    default:
        return SIGNIN_EXIT_NEGOTIATION_FAILED;
    }
}

// The text for the failure line. Reasons not listed read as a stream error or negotiation failure.
static const char *reasonText(uint32_t reason)
{
    switch (reason) {
    case Xmpp::DISCONNECT_REASON_REQUESTED:
        return "connection closed";
    case Xmpp::DISCONNECT_REASON_NO_NETWORK:
        return "no network (DNS or socket failure)";
    case Xmpp::DISCONNECT_REASON_NO_RECORD:
        return "no server found for the domain";
    case Xmpp::DISCONNECT_REASON_CONNECTION_LOST:
        return "connection refused or lost";
    case Xmpp::DISCONNECT_REASON_TLS_FAILED:
        return "TLS failed, not offered, or certificate refused";
    case Xmpp::DISCONNECT_REASON_INFLATE_FAILED:
        return "decompression failed";
    case Xmpp::DISCONNECT_REASON_PARSE_FAILED:
        return "server sent malformed XML";
    case Xmpp::DISCONNECT_REASON_AUTH_FAILED:
        return "authentication refused";
    case Xmpp::DISCONNECT_REASON_SYSTEM_SHUTDOWN:
        return "server shutting down";
    default:
        return "stream error or negotiation failure";
    }
}

// Takes the lock before notifying, so the wake-up cannot fall between a waiter's check of its
// predicate and its wait.
void SigninSession::notifyQueryDone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void SigninSession::connected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live = true;
    m_changed.notify_all();
}

// Only the first reason is kept. A later disconnect callback leaves it unchanged, and m_ended
// stays set.
void SigninSession::disconnected(uint32_t reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ended)
        m_reason = reason;
    m_ended = true;
    m_changed.notify_all();
}

// Records the failure for run's report and refuses unless --accept-certificate was given. run
// reports the refusal only when the stream did not go live.
void SigninSession::certificateFailure(int32_t hostnameResult, int32_t certificateStatus)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_certificateFailed = true;
        m_certificateRefused = !m_options.acceptCertificate;
        m_hostnameResult = hostnameResult;
        m_certificateStatus = certificateStatus;
    }
    // The decision may be given from this thread (the transport waits for it).
    m_client->certificateDecision(m_options.acceptCertificate);
}

// Called for each roster item. Lines are held here until rosterReceived and printed later by run.
void SigninSession::itemUpdated(const char *jid, uint32_t length, uint32_t subscription, const char *const *,
                                uint32_t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const char *name = subscription < 4 ? SUBSCRIPTION_NAMES[subscription] : "none";
    m_rosterLines.push_back("roster: " + std::string(jid, length) + " " + name);
}

void SigninSession::rosterReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rosterDone = true;
    m_changed.notify_all();
}

// Ignored: run reports the reason that the disconnected callback carries.
void SigninSession::connectionDown(uint32_t) {}

// Sends an IQ get with an empty query of namespace ns to the JID's domain. It then blocks until
// the collector reports the end and returns true only for status 0. The wait has no time-out,
// because the engine ends every request.
bool SigninSession::runQuery(const char *ns, QueryResult &result)
{
    // Takes everything after the first '@'. For a JID without one, find gives npos, npos + 1 wraps
    // to 0, and the whole JID is used.
    std::string domain = m_options.jid.substr(m_options.jid.find('@') + 1);
    std::string payload = std::string("<query xmlns=\"") + ns + "\"/>";
    // The mode is chosen by pointer identity, so callers must pass the NS_DISCO_ITEMS constant
    // itself.
    QueryCollector collector(this, &result, ns == NS_DISCO_ITEMS);
    char id[Xmpp::XMPP_STANZA_ID_LENGTH];
    xmppRandomId(id, sizeof(id));
    if (!m_client->sendIqTo(domain.data(), static_cast<uint32_t>(domain.size()), id, sizeof(id), Xmpp::IQ_TYPE_GET,
                            payload.data(), static_cast<uint32_t>(payload.size()), &collector, 0))
        return false;
    // The engine ends every request (answer, time-out or drop) exactly once,
    // so the collector may go out of scope only after that.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return result.done; });
    return result.status == 0;
}

int SigninSession::run(const std::string &password)
{
    // logger, traffic and trafficFile live on this frame. They are detached from the client before
    // it is destroyed at the end.
    ToolLogger logger(m_options.verbose);
    std::unique_ptr<Xmpp::NetworkLogger> traffic;
    FILE *trafficFile = nullptr;
    m_client = Xmpp::createXmppClient(this);
    if (m_client == nullptr) {
        printLine("failed: cannot create the XMPP client");
        return SIGNIN_EXIT_CONNECTION_FAILED;
    }
    m_client->setLogger(&logger);
    if (!m_options.trafficLog.empty()) {
        trafficFile = Xmpp::xmppOpenTrafficLog(m_options.trafficLog.c_str());
        // A traffic log that cannot be opened exits with the usage code 2, after the client is
        // destroyed.
        if (trafficFile == nullptr) {
            printLine("failed: cannot open the traffic log " + m_options.trafficLog);
            m_client->destroy();
            return SIGNIN_EXIT_USAGE;
        }
        // The logger receives the address of trafficFile, not the handle. The file is closed only
        // after the client is gone.
        traffic.reset(new Xmpp::FileNetworkLogger(&trafficFile));
        m_client->setNetworkLogger(traffic.get());
    }
    m_client->setClientType(Xmpp::CLIENT_TYPE_SCRIPT);
    m_client->setJid(m_options.jid.c_str());
    m_client->setPassword(password.c_str());
    if (!m_options.host.empty())
        m_client->setServerAddress(m_options.host.c_str(), m_options.port);

    std::unique_ptr<Xmpp::RosterInterface> roster;
    // The roster is made before connect. Its rosterReceived callback is awaited only after the
    // stream is live.
    if (m_options.roster)
        roster.reset(m_client->createRoster(this));
    m_client->connect(true, true);

    int exitCode = SIGNIN_EXIT_LIVE;
    // false means neither connected nor disconnected arrived within timeoutSeconds.
    bool settled = waitFor([&] { return m_live || m_ended; });
    if (!settled) {
        printLine("failed: timeout: no live stream within " + std::to_string(m_options.timeoutSeconds) + " s");
        exitCode = SIGNIN_EXIT_TIMEOUT;
    } else if (!m_live) {
        // A refused certificate is reported in place of the disconnect reason, with both check
        // results as numbers.
        if (m_certificateRefused) {
            printLine("failed: certificate refused (hostname check " + std::to_string(m_hostnameResult) +
                      ", certificate status " + std::to_string(m_certificateStatus) + ")");
            exitCode = SIGNIN_EXIT_CERTIFICATE_REFUSED;
        } else {
            printLine("failed: " + std::string(reasonText(m_reason)) + " (reason " + std::to_string(m_reason) + ")");
            exitCode = exitForReason(m_reason);
        }
    } else {
        char full[Xmpp::XMPP_JID_BYTES * 4];
        m_client->getFullJid(full, sizeof(full));
        printLine(std::string("bound: ") + full);
        // A failed disco query only prints a warning, and the exit code stays 0.
        if (m_options.disco) {
            QueryResult info;
            if (runQuery(NS_DISCO_INFO, info))
                for (const std::string &feature : info.values)
                    printLine("feature: " + feature);
            else
                printLine("warning: disco#info of the server failed (status " + std::to_string(info.status) + ")");
            QueryResult items;
            if (runQuery(NS_DISCO_ITEMS, items))
                for (const std::string &item : items.values)
                    printLine("component: " + item);
            else
                printLine("warning: disco#items of the server failed (status " + std::to_string(items.status) + ")");
        }
        if (m_options.roster) {
            if (roster == nullptr) {
                printLine("warning: no roster could be made");
            } else if (waitFor([&] { return m_rosterDone || m_ended; }) && m_rosterDone) {
                std::vector<std::string> lines;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    lines = m_rosterLines;
                }
                for (const std::string &line : lines)
                    printLine(line);
            } else {
                printLine("warning: the roster did not arrive");
            }
        }
        // Last: it ends the stream to end its pending requests.
        if (m_options.management)
            exitCode = runManagementCheck();
        else if (m_options.models)
            exitCode = runModels();
    }

    // Runs on every path, even after the management check or models watch already disconnected.
    // The wait for the end gives up after the time-out.
    m_client->disconnect();
    waitFor([&] { return m_ended; });
    // Teardown order: the roster first, then the loggers are detached, then the client is
    // destroyed, and only then is the traffic file closed.
    roster.reset();
    m_client->setNetworkLogger(nullptr);
    m_client->setLogger(nullptr);
    m_client->destroy();
    m_client = nullptr;
    if (trafficFile != nullptr)
        std::fclose(trafficFile);
    return exitCode;
}
