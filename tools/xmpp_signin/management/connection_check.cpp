/*
 * Checks a management server connection on a worker thread of its own. The handler structs receive
 * callbacks from the discovery, hello, TURN, keepalive, profile and status parts, copy the data
 * they need, and post lambdas to m_events; run executes these lambdas one at a time. The path runs
 * start, startDiscovery, then chosen or discoveryFailed, then sendHello, then helloAccepted, which
 * starts the keepalive, the TURN request and the status watch. Facts and flags gather in m_state
 * under m_mutex, and m_changed is notified after each change so waitFor wakes. serverLost resets
 * the flags and discovers again, and m_pendingRequests lets stop wait for hello runs and TURN
 * requests to end.
 */
#include "tools/xmpp_signin/management/connection_check.h"

#include <chrono>
#include <sstream>

#include "client_core/wq_control/discovery/server_choice.h"
#include "platform/threads/platform_thread.h"
#include "protocols/wq_management_client_messages/server_status_messages.h"
#include "protocols/xmpp/client/interface.h"

using namespace ClientCore::WqControl;

namespace SigninManagement {

struct ConnectionCheck::PreHelloEvents : PreHelloResponseEventHandler {
    explicit PreHelloEvents(ConnectionCheck *check) : m_check(check) {}
    void serverChosen(const char *jid) override
    {
        const std::string server(jid);
        // The jid is copied into a string so the posted lambda owns its own text rather than the
        // caller's pointer.
        m_check->post([this, server] { m_check->chosen(server); });
    }
    void failed(uint32_t reason) override
    {
        m_check->post([this, reason] { m_check->discoveryFailed(reason); });
    }
    ConnectionCheck *m_check;
};

struct ConnectionCheck::HelloEvents : HelloResponseEventHandler {
    explicit HelloEvents(ConnectionCheck *check) : m_check(check) {}
    void response(const char *jid, uint32_t length,
                  const WqManagementClientMessages::ClientHelloResponse &answer) override
    {
        const std::string server(jid, length);
        const std::string pubsubServer(answer.pubsubServer);
        const std::string pubsubNode(answer.pubsubNode);
        const bool expectProfile = answer.expectProfile;
        // Captures by value: every string and the flag are copies taken before the lambda runs on
        // the worker thread.
        m_check->post([=] { m_check->helloAccepted(server, pubsubServer, pubsubNode, expectProfile); });
    }
    void failed(uint32_t reason) override
    {
        m_check->post([this, reason] { m_check->helloFailed(reason); });
    }
    // Called directly, not posted. post drops events once stopping is set, and stop waits for
    // m_pendingRequests to reach zero, so a posted decrement would never be counted.
    void helloRunEnded() override { m_check->requestEnded(); }
    ConnectionCheck *m_check;
};

struct ConnectionCheck::TurnEvents : ClientCore::WqControl::TurnServerResponseHandler {
    explicit TurnEvents(ConnectionCheck *check) : m_check(check) {}
    void succeeded(const WqManagementClientMessages::TurnServerResponse &servers) override
    {
        // Addresses only: the credentials stay out of every line.
        std::vector<std::string> lines;
        for (uint32_t i = 0; i < servers.serverCount; ++i)
            lines.push_back(std::string("turn: ") + servers.servers[i].ip + ":" +
                            std::to_string(servers.servers[i].port));
        // With a count of zero, the fact list still gets exactly one line, "turn: none".
        if (lines.empty())
            lines.push_back("turn: none");
        m_check->post([this, lines] {
            for (const std::string &line : lines)
                m_check->addFact(line);
            std::lock_guard<std::mutex> lock(m_check->m_mutex);
            m_check->m_state.turnDone = true;
            m_check->updateOutcome();
        });
        // Counted directly for the same reason as helloRunEnded: stop's wait must see the request
        // end even when the posted lambda is dropped.
        m_check->requestEnded();
    }
    void failed(uint32_t status) override
    {
        m_check->post([this, status] {
            m_check->addFact("turn: failed " + std::to_string(status));
            std::lock_guard<std::mutex> lock(m_check->m_mutex);
            m_check->m_state.turnDone = true;
            m_check->updateOutcome();
        });
        m_check->requestEnded();
    }
    ConnectionCheck *m_check;
};

struct ConnectionCheck::KeepaliveEvents : KeepaliveEventHandler {
    explicit KeepaliveEvents(ConnectionCheck *check) : m_check(check) {}
    void failed() override
    {
        m_check->post([this] {
            {
                std::lock_guard<std::mutex> lock(m_check->m_mutex);
                ++m_check->m_state.keepaliveFailures;
            }
            m_check->serverLost("keepalive");
        });
    }
    // Example: with an interval of 30 seconds, the fact reads "keepalive: 30".
    void succeeded() override { m_check->post([this] { answered("keepalive: " + std::to_string(m_check->m_keepaliveIntervalS)); }); }
    void stoppedUnsupported() override { m_check->post([this] { answered("keepalive: unsupported"); }); }
    void answered(const std::string &fact)
    {
        {
            std::lock_guard<std::mutex> lock(m_check->m_mutex);
            // Only the first answer after an accepted hello counts. Answers that come before a
            // hello is accepted, or after serverLost has reset the flags, are ignored.
            if (m_check->m_state.keepaliveAnswered || !m_check->m_state.helloAccepted)
                return;
            m_check->m_state.keepaliveAnswered = true;
        }
        m_check->addFact(fact);
        // updateOutcome reads and writes m_state without locking, so each caller holds m_mutex
        // around it.
        std::lock_guard<std::mutex> lock(m_check->m_mutex);
        m_check->updateOutcome();
    }
    ConnectionCheck *m_check;
};

struct ConnectionCheck::ProfileEvents : UserProfileEventHandler {
    explicit ProfileEvents(ConnectionCheck *check) : m_check(check) {}
    void profileReceived(const WqManagementClientMessages::UserProfile &profile) override
    {
        const auto word = [](bool value) { return value ? "true" : "false"; };
        std::vector<std::string> lines = {
            std::string("profile: canCreateRoomlet=") + word(profile.canCreateRoomlet),
            std::string("profile: canCreateCall=") + word(profile.canCreateCall),
            std::string("profile: canUseExternalDevices=") + word(profile.canUseExternalDevices),
            std::string("profile: canCallPhones=") + word(profile.canCallPhones),
            std::string("profile: canChat=") + word(profile.canChat),
        };
        m_check->post([this, lines] {
            {
                std::lock_guard<std::mutex> lock(m_check->m_mutex);
                // Only the first profile adds facts; later profiles change nothing.
                if (m_check->m_state.profileReceived)
                    return;
                m_check->m_state.profileReceived = true;
            }
            for (const std::string &line : lines)
                m_check->addFact(line);
            std::lock_guard<std::mutex> lock(m_check->m_mutex);
            m_check->updateOutcome();
        });
    }
    ConnectionCheck *m_check;
};

struct ConnectionCheck::StatusEvents : ServerStatusEventHandler {
    explicit StatusEvents(ConnectionCheck *check) : m_check(check) {}
    void serverUp() override {}
    void serverDown(uint32_t reason) override
    {
        m_check->post([this, reason] {
            {
                std::lock_guard<std::mutex> lock(m_check->m_mutex);
                ++m_check->m_state.serverDowns;
            }
            // The reason is shown as the word that serverDownReasonWord gives for it.
            m_check->serverLost(std::string("server down ") + WqManagementClientMessages::serverDownReasonWord(reason));
        });
    }
    ConnectionCheck *m_check;
};

ConnectionCheck::ConnectionCheck(Xmpp::ClientInterface *client, Xmpp::ServiceDiscovery *discovery,
                                 WqTimerSystem *timers, uint32_t keepaliveIntervalS)
    : m_client(client), m_keepaliveIntervalS(keepaliveIntervalS), m_finder(client, discovery), m_timers(timers), m_preHelloEvents(new PreHelloEvents(this)),
      m_helloEvents(new HelloEvents(this)), m_turnEvents(new TurnEvents(this)),
      m_keepaliveEvents(new KeepaliveEvents(this)), m_profileEvents(new ProfileEvents(this)),
      m_statusEvents(new StatusEvents(this)), m_stopping(false), m_thread(nullptr), m_pendingRequests(0),
      m_preHello(nullptr), m_keepalive(nullptr), m_profile(nullptr)
{
}

ConnectionCheck::~ConnectionCheck()
{
    stop();
}

bool ConnectionCheck::start()
{
    // A second start, while the thread is running, does nothing and returns false.
    if (m_thread != nullptr)
        return false;
    // Keeps the server choice log so chosen can read it back through lastServerChoiceLog and turn
    // it into facts.
    keepServerChoiceLog(true);
    m_keepalive = new KeepaliveSender(m_keepaliveEvents.get(), &m_timers, m_client);
    m_profile = UserProfileInterface::create(m_profileEvents.get(), m_client);
    m_thread = platform_thread_start_joinable([this] { run(); });
    if (m_thread == nullptr)
        return false;
    post([this] { startDiscovery(); });
    return true;
}

void ConnectionCheck::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        // Queued lambdas are dropped and post refuses new ones from now on, so the thread sees
        // m_stopping and returns without running anything more.
        m_events.clear();
    }
    m_changed.notify_all();
    if (m_thread != nullptr)
        platform_thread_join(m_thread);
    m_thread = nullptr;
    // The thread has ended: the parts are this thread's now. Each of them
    // reports nothing more once ended.
    if (m_preHello != nullptr)
        m_preHello->destroy();
    m_preHello = nullptr;
    if (m_status != nullptr)
        m_status->unsubscribe();
    m_status.reset();
    if (m_profile != nullptr) {
        m_profile->suspend(true);
        delete m_profile;
    }
    m_profile = nullptr;
    if (m_keepalive != nullptr) {
        m_keepalive->setInterval(0);
        m_keepalive->destroy();
    }
    m_keepalive = nullptr;
    // Hello runs and TURN requests still call their handlers when they end.
    std::unique_lock<std::mutex> lock(m_mutex);
    // TURN and hello ends still arrive here after the join, through requestEnded; each wakes this
    // wait through m_changed.
    m_changed.wait(lock, [this] { return m_pendingRequests == 0; });
}

ConnectionCheck::State ConnectionCheck::state()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool ConnectionCheck::waitFor(const std::function<bool(const State &)> &predicate, int seconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false when the seconds pass with the predicate still false. The predicate sees
    // m_state with m_mutex held, so it must not call state().
    return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return predicate(m_state); });
}

void ConnectionCheck::post(std::function<void()> event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
}

void ConnectionCheck::run()
{
    for (;;) {
        std::function<void()> event;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_events.empty(); });
            // Stopping takes priority over queued events. Each event runs with the lock released,
            // so it can lock m_mutex and post further events itself.
            if (m_stopping)
                return;
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        event();
    }
}

void ConnectionCheck::addFact(const std::string &fact)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.facts.push_back(fact);
    }
    m_changed.notify_all();
}

void ConnectionCheck::updateOutcome()
{
    const State &s = m_state;
    // Example: once a hello is accepted, TURN is done and a keepalive has answered, the outcome
    // becomes READY, unless the server said a profile is coming and none has arrived yet. Any
    // outcome other than RUNNING stays as it is.
    if (s.outcome == CHECK_RUNNING && s.helloAccepted && s.turnDone && s.keepaliveAnswered &&
        (!s.expectProfile || s.profileReceived))
        m_state.outcome = CHECK_READY;
    m_changed.notify_all();
}

void ConnectionCheck::requestEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_pendingRequests;
    m_changed.notify_all();
}

void ConnectionCheck::startDiscovery()
{
    // A running discovery is destroyed before the new one begins, so at most one PreHelloSender
    // lives at a time.
    if (m_preHello != nullptr)
        m_preHello->destroy();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_state.discoveries;
    }
    m_changed.notify_all();
    m_preHello = new PreHelloSender(&m_timers, m_client, &m_finder, m_preHelloEvents.get());
    if (m_preHello->start())
        return;
    m_preHello->destroy();
    m_preHello = nullptr;
    // A sender that fails to start fails the whole check, and no new discovery is tried.
    addFact("failed: the base-domain request could not be sent");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.outcome = CHECK_FAILED;
    m_changed.notify_all();
}

void ConnectionCheck::chosen(const std::string &jid)
{
    if (m_preHello != nullptr)
        m_preHello->destroy();
    m_preHello = nullptr;
    for (const std::string &fact : choiceFacts(lastServerChoiceLog(), jid))
        addFact(fact);
    sendHello(jid);
}

void ConnectionCheck::discoveryFailed(uint32_t reason)
{
    if (m_preHello != nullptr)
        m_preHello->destroy();
    m_preHello = nullptr;
    // The empty jid makes sendHello use the finder-based HelloSender.
    if (reason == PRE_HELLO_NO_CALL_BRIDGE) {
        // No call bridge: the hello goes to whatever component a plain
        // lookup finds.
        sendHello(std::string());
        return;
    }
    // Every reason other than a decline, including a timeout, is reported as "no answer".
    addFact("management: none (" + std::string(reason == PRE_HELLO_DECLINED ? "declined" : "no answer") + ")");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a running check takes this outcome, so a check that already reached READY or FAILED
    // keeps it.
    if (m_state.outcome == CHECK_RUNNING)
        m_state.outcome = CHECK_NO_MANAGEMENT;
    m_changed.notify_all();
}

void ConnectionCheck::sendHello(const std::string &jid)
{
    HelloSender *hello = jid.empty() ? new HelloSender(m_client, &m_finder, m_helloEvents.get(), m_keepaliveIntervalS)
                                     : new HelloSender(m_client, m_helloEvents.get(), jid.c_str(), m_keepaliveIntervalS);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before sending. When send fails, requestEnded undoes the count, and the failure
        // is reported as no answer.
        ++m_pendingRequests;
    }
    if (hello->send())
        return;
    delete hello;
    requestEnded();
    helloFailed(HELLO_FAILED_NO_ANSWER);
}

void ConnectionCheck::helloAccepted(const std::string &jid, const std::string &pubsubServer,
                                    const std::string &pubsubNode, bool expectProfile)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A lookup that finds two accepting servers reports both: the first
        // one serves.
        if (m_state.helloAccepted)
            return;
        m_state.helloAccepted = true;
        m_state.expectProfile = expectProfile;
        m_state.server = jid;
    }
    addFact("hello: accepted");
    m_keepalive->setServer(jid.c_str());
    m_keepalive->setInterval(m_keepaliveIntervalS);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pendingRequests;
    }
    // A TURN request that cannot be sent still marks TURN as done, so readiness does not wait for
    // an answer that will never come.
    if (!requestTurnServer(m_turnEvents.get(), m_client, jid.c_str())) {
        requestEnded();
        addFact("turn: not sent");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.turnDone = true;
    }
    // The status watch starts only when the server gave both a pubsub server and a node.
    if (!pubsubServer.empty() && !pubsubNode.empty()) {
        m_status.reset(new ServerStatusMonitor(m_client, pubsubServer.c_str(), pubsubNode.c_str(),
                                               m_statusEvents.get()));
        addFact("status: " + pubsubServer + " " + pubsubNode);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    updateOutcome();
}

void ConnectionCheck::helloFailed(uint32_t reason)
{
    // Every reason other than HELLO_FAILED_NOT_ACCEPTABLE ends the check as NO_MANAGEMENT.
    CheckOutcome outcome = CHECK_NO_MANAGEMENT;
    if (reason == HELLO_FAILED_NOT_ACCEPTABLE) {
        addFact("hello: refused");
        outcome = CHECK_HELLO_REFUSED;
    } else {
        addFact(reason == HELLO_FAILED_NO_ANSWER ? "hello: no answer" : "hello: no management component");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.outcome == CHECK_RUNNING)
        m_state.outcome = outcome;
    m_changed.notify_all();
}

void ConnectionCheck::serverLost(const std::string &why)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keepalives in flight to a lost server fail one after another: the
        // first loss restarts discovery, the rest find nothing to lose.
        if (!m_state.helloAccepted)
            return;
        // The outcome is not reset: a check that reached READY stays READY through the new
        // discovery, and the flags cleared here must be earned again.
        m_state.helloAccepted = false;
        m_state.keepaliveAnswered = false;
        m_state.turnDone = false;
        m_state.server.clear();
    }
    addFact("lost: " + why);
    // An interval of 0 stops the keepalive until the next accepted hello sets it again.
    m_keepalive->setInterval(0);
    if (m_status != nullptr)
        m_status->unsubscribe();
    m_status.reset();
    startDiscovery();
}

// Scans the log one line at a time. Example: for the log " Server m1 12ms" followed by " Chosen
// best server m1 with RTT 12", with chosen "m1", the facts are "management: m1" and "chosen: m1
// rtt 12".
std::vector<std::string> choiceFacts(const std::string &log, const std::string &chosen)
{
    std::vector<std::string> facts;
    std::istringstream lines(log);
    std::string line;
    // Stays "-" when no line names the chosen server as the best.
    std::string rtt = "-";
    const std::string serverPrefix = " Server ";
    const std::string bestPrefix = " Chosen best server " + chosen + " with RTT ";
    while (std::getline(lines, line)) {
        if (line.compare(0, serverPrefix.size(), serverPrefix) == 0) {
            const std::string rest = line.substr(serverPrefix.size());
            // Keeps the text up to the first space after the prefix, or the whole rest of the line
            // when it has no space.
            facts.push_back("management: " + rest.substr(0, rest.find(' ')));
        } else if (line.compare(0, bestPrefix.size(), bestPrefix) == 0) {
            rtt = line.substr(bestPrefix.size());
        }
    }
    facts.push_back("chosen: " + chosen + " rtt " + rtt);
    return facts;
}

} // namespace SigninManagement
