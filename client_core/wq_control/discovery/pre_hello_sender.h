#pragma once

// One run of management-server discovery: the base domain from the user's
// own XMPP server, a component lookup under it, a pre-hello to every
// component found, then the call-bridge choice (server_choice.h) once every
// answer is in, after up to 500 ms of round-trip measurements to the
// answering servers and their relays.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/discovery/base_domain_request.h"
#include "client_core/wq_control/discovery/server_choice.h"
#include "protocols/xmpp/services/component_lookup.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace Media {
class ProbeTargetTable;
}
namespace WqControl {

class ComponentFinder;
class ControlTimer;
class ControlTimers;

// Time the probes get to measure before a choice among several servers.
constexpr uint64_t PRE_HELLO_PROBE_WAIT_MS = 500;

// What a run reports: exactly one of the two, once, on an XMPP client
// thread or the timer thread, with no lock of the sender held.
class PreHelloResponseEventHandler {
public:
    virtual ~PreHelloResponseEventHandler() = default;
    // jid: the chosen server (terminated).
    virtual void serverChosen(const char *jid) = 0;
    // reason: a PreHelloFailure.
    virtual void failed(uint32_t reason) = 0;
};

class PreHelloRequest;

// One discovery run. The owner makes it, calls start() once and ends it
// with destroy() (never delete): requests still in flight keep it alive
// until their answers or time-outs have come, and after destroy() nothing
// more is reported.
//
// Answers arrive on the XMPP receive thread, time-outs on the XMPP timer
// thread, the probe wait on the timer thread: the counts, flags and
// candidates are guarded by the sender's own lock, which is never held
// while calling out (to the handler, the XMPP client or the timer).
class PreHelloSender : public Xmpp::ComponentLookupResponseHandler, public BaseDomainResponseCallback {
public:
    // None is owned; all outlive the run. targets null: the process-wide
    // table; random empty: wq_random_int. Clears every probe target.
    PreHelloSender(ControlTimers *timers, Xmpp::CommonInterface *xmpp, ComponentFinder *finder,
                   PreHelloResponseEventHandler *handler, Media::ProbeTargetTable *targets = nullptr,
                   ChoiceRandom random = ChoiceRandom());

    // Sends the base-domain request. False when it could not be sent
    // (nothing will be reported; the owner calls destroy()).
    bool start();
    // Ends the run: any thread, also from inside a report, but not with a
    // lock held that the handler takes. Once it returns nothing more is
    // reported.
    void destroy();

    // Xmpp::ComponentLookupResponseHandler
    void found(const char *jid, uint32_t length) override;
    void finished() override;
    void failed() override {}
    // BaseDomainResponseCallback
    void baseDomainReceived(const std::string &domain) override;
    void noBaseDomain() override;

    // A pre-hello answered (PreHelloRequest, answer threads).
    void preHelloAnswered(const char *jid, uint32_t status,
                          const WqManagementClientMessages::ClientPreHelloResponse &answer);

private:
    ~PreHelloSender() override;
    static void probeWaitEnded(void *argument);
    void startLookup(const char *domain);
    // m_mutex held: whether every answer is in and the choice may start.
    bool readyToDecideLocked();
    void decide();
    void choose();
    void report(bool chosen, const std::string &name, uint32_t reason);
    // Ends one pending activity; deletes the sender when it was the last
    // one after destroy().
    void settle(std::unique_lock<std::mutex> &lock);
    bool idleLocked() const;

    PreHelloResponseEventHandler *m_handler;
    Xmpp::CommonInterface *m_xmpp;
    ComponentFinder *m_finder;
    ControlTimers *m_timers;
    Media::ProbeTargetTable *m_targets;
    ChoiceRandom m_random;
    BaseDomainRequestSender m_baseDomain;
    std::unique_ptr<Xmpp::ComponentLookupInterface> m_lookup;
    ControlTimer *m_timer;

    // Held around every report and by destroy(), so that once destroy()
    // returns no report is under way on another thread (recursive: the
    // handler may call destroy() from inside its report). Taken before
    // m_mutex.
    std::recursive_mutex m_reportMutex;
    std::mutex m_mutex;
    bool m_baseDomainPending;
    bool m_lookupRunning;
    uint32_t m_outstanding;
    bool m_lookupFinished;
    bool m_sawDecline;
    bool m_sawNoResponse;
    bool m_decided;      // the decision was taken (once)
    bool m_waiting;      // the probe wait is armed
    uint32_t m_busy;     // threads inside the decision, the choice or a report
    bool m_destroyRequested;
    uint64_t m_decisionTimeMs;
    std::vector<ServerCandidate> m_candidates;
};

} // namespace WqControl
} // namespace ClientCore
