#pragma once

// The connection sequence of the control protocol over a live XMPP
// session, as the sign-in tool's --management check runs it: discovery of
// the management servers with the call-bridge choice, the hello (through
// a plain component lookup when discovery found no call bridge), then the
// TURN server request, the server-status subscription, the keepalive and
// the user profile. A lost keepalive or a serverDown item starts discovery
// again. Every step's outcome is kept as one line of text ("fact").
//
// The callbacks of the sequence's parts arrive on the XMPP and timer
// threads; each one only queues an event for the check's own thread, which
// takes the next step, so no part is ever called back from inside its own
// report.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/discovery/component_finder.h"
#include "client_core/wq_control/discovery/pre_hello_sender.h"
#include "client_core/wq_control/hello/hello_sender.h"
#include "client_core/wq_control/keepalive/keepalive_sender.h"
#include "client_core/wq_control/profile/user_profile_receiver.h"
#include "client_core/wq_control/server_status/server_status_monitor.h"
#include "client_core/wq_control/timers/timer_system_timers.h"
#include "client_core/wq_control/turn_request/turn_request.h"

class WqTimerSystem;
struct PlatformJoinableThread;

namespace Xmpp {
class ClientInterface;
class ServiceDiscovery;
} // namespace Xmpp

namespace SigninManagement {

enum CheckOutcome : uint32_t {
    CHECK_RUNNING = 0,
    CHECK_READY = 1,         // hello accepted, TURN answered, first keepalive answered, profile (if expected)
    CHECK_NO_MANAGEMENT = 2, // no management component answered
    CHECK_HELLO_REFUSED = 3, // a server refused the hello as not acceptable
    CHECK_FAILED = 4,        // the sequence could not run (a send failed)
};

class ConnectionCheck {
public:
    // None is owned; the client's session is live and outlives the check.
    // timers: a timer system of the caller's, outliving the check.
    // keepaliveIntervalS: the keepalive interval after the hello (tests
    // shorten it).
    ConnectionCheck(Xmpp::ClientInterface *client, Xmpp::ServiceDiscovery *discovery, WqTimerSystem *timers,
                    uint32_t keepaliveIntervalS = ClientCore::WqControl::HELLO_KEEPALIVE_INTERVAL_S);
    ~ConnectionCheck();
    ConnectionCheck(const ConnectionCheck &) = delete;
    ConnectionCheck &operator=(const ConnectionCheck &) = delete;

    // Starts the check's thread and discovery; false when it cannot.
    bool start();
    // Ends the sequence and waits until nothing of it can call back: every
    // hello and TURN request it started has ended (answered, timed out, or
    // ended by a dropped stream). Idempotent.
    void stop();

    // What the check has seen.
    struct State {
        std::vector<std::string> facts;
        CheckOutcome outcome = CHECK_RUNNING;
        uint32_t discoveries = 0; // runs started
        bool helloAccepted = false;
        bool expectProfile = false;
        bool profileReceived = false;
        bool turnDone = false;
        bool keepaliveAnswered = false;
        uint32_t keepaliveFailures = 0;
        uint32_t serverDowns = 0;
        std::string server; // the management server in use
    };
    State state();
    // Waits until predicate (called with the check's lock held, on the
    // state) holds or seconds pass; its last value.
    bool waitFor(const std::function<bool(const State &)> &predicate, int seconds);

private:
    struct PreHelloEvents;
    struct HelloEvents;
    struct TurnEvents;
    struct KeepaliveEvents;
    struct ProfileEvents;
    struct StatusEvents;

    void post(std::function<void()> event);
    void run();
    void addFact(const std::string &fact);
    void updateOutcome(); // m_mutex held
    // Steps, on the check's thread.
    void startDiscovery();
    void chosen(const std::string &jid);
    void discoveryFailed(uint32_t reason);
    void helloAccepted(const std::string &jid, const std::string &pubsubServer, const std::string &pubsubNode,
                       bool expectProfile);
    void helloFailed(uint32_t reason);
    void serverLost(const std::string &why);
    void sendHello(const std::string &jid);
    void requestEnded();

    Xmpp::ClientInterface *m_client;
    const uint32_t m_keepaliveIntervalS;
    ClientCore::WqControl::DiscoveryComponentFinder m_finder;
    ClientCore::WqControl::TimerSystemTimers m_timers;
    std::unique_ptr<PreHelloEvents> m_preHelloEvents;
    std::unique_ptr<HelloEvents> m_helloEvents;
    std::unique_ptr<TurnEvents> m_turnEvents;
    std::unique_ptr<KeepaliveEvents> m_keepaliveEvents;
    std::unique_ptr<ProfileEvents> m_profileEvents;
    std::unique_ptr<StatusEvents> m_statusEvents;

    // The check's thread, its queue and the state.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_events;
    bool m_stopping;
    PlatformJoinableThread *m_thread;
    State m_state;
    uint32_t m_pendingRequests; // hello runs and TURN requests in flight

    // Used on the check's thread only (and by stop() after it ended).
    ClientCore::WqControl::PreHelloSender *m_preHello;
    ClientCore::WqControl::KeepaliveSender *m_keepalive;
    std::unique_ptr<ClientCore::WqControl::ServerStatusMonitor> m_status;
    ClientCore::WqControl::UserProfileInterface *m_profile;
};

// The facts of a finished choice taken from its log: "management: <jid>"
// for each server that answered and "chosen: <jid> rtt <ms>" ("rtt -" when
// chosen without a measure).
std::vector<std::string> choiceFacts(const std::string &log, const std::string &chosen);

} // namespace SigninManagement
