#include "client_core/wq_control/discovery/pre_hello_sender.h"

#include <new>

#include "client_core/wq_control/discovery/component_finder.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "client_core/wq_control/requests/payload_buffer.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "client_core/wq_control/server_chooser/probe_targets.h"
#include "client_core/wq_control/timers/control_timers.h"
#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

// One pre-hello in flight. Each request has a handler of its own: answers
// come on the receive thread while time-outs come on the timer thread, and
// one handler shared by several requests would be fed by both at once.
class PreHelloRequest : public AnswerCheck<WqManagementClientMessages::PreHelloResponseHandler> {
public:
    PreHelloRequest(PreHelloSender *sender, Xmpp::CommonInterface *xmpp, const char *jid, uint32_t length)
        : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "clientPreHelloResponse"), m_sender(sender), m_xmpp(xmpp),
          m_jid(jid, length)
    {
    }

    void responseComplete() override
    {
        std::unique_ptr<WqManagementClientMessages::ClientPreHelloResponse> answer(
            new WqManagementClientMessages::ClientPreHelloResponse());
        const uint32_t status = answerStatus(getClientPreHelloResponse(answer.get()));
        // The candidate is named by the answer's sender; the JID asked
        // stands in when the XMPP client cannot tell it.
        std::string name = m_jid;
        if (status == Xmpp::STANZA_ERROR_NONE) {
            const char *from = nullptr;
            uint32_t fromLength = 0;
            m_xmpp->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (from != nullptr && fromLength != 0)
                name.assign(from, fromLength);
        }
        PreHelloSender *sender = m_sender;
        delete this;
        sender->preHelloAnswered(name.c_str(), status, *answer);
    }

    const std::string &jid() const { return m_jid; }

private:
    PreHelloSender *m_sender;
    Xmpp::CommonInterface *m_xmpp;
    std::string m_jid;
};

PreHelloSender::PreHelloSender(ControlTimers *timers, Xmpp::CommonInterface *xmpp, ComponentFinder *finder,
                               PreHelloResponseEventHandler *handler, Media::ProbeTargetTable *targets,
                               ChoiceRandom random)
    : m_handler(handler), m_xmpp(xmpp), m_finder(finder), m_timers(timers),
      m_targets(targets != nullptr ? targets : Media::processProbeTargets()),
      m_random(random ? random : ChoiceRandom(wq_random_int)), m_baseDomain(xmpp, this), m_timer(nullptr),
      m_baseDomainPending(false), m_lookupRunning(false), m_outstanding(0), m_lookupFinished(false),
      m_sawDecline(false), m_sawNoResponse(false), m_decided(false), m_waiting(false), m_busy(0),
      m_destroyRequested(false), m_decisionTimeMs(0)
{
    m_targets->clear();
    if (m_timers != nullptr)
        m_timer = m_timers->createTimer();
}

PreHelloSender::~PreHelloSender()
{
    if (m_timer != nullptr)
        m_timer->destroy();
    m_targets->clear();
}

bool PreHelloSender::start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_baseDomainPending = true;
    }
    if (m_baseDomain.send())
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_baseDomainPending = false;
    return false;
}

void PreHelloSender::destroy()
{
    {
        std::lock_guard<std::recursive_mutex> reports(m_reportMutex);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_destroyRequested = true;
        // Counted busy, so that a firing probe wait does not free the
        // sender while this call still runs.
        ++m_busy;
    }
    // Outside both locks, since a firing probe wait takes them. Once
    // cancel() returns the callback is neither running nor due, and no new
    // wait is armed after the destroy request.
    if (m_timer != nullptr)
        m_timer->cancel();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting = false;
    --m_busy;
    settle(lock);
}

bool PreHelloSender::idleLocked() const
{
    return !m_baseDomainPending && !m_lookupRunning && m_outstanding == 0 && !m_waiting && m_busy == 0;
}

void PreHelloSender::settle(std::unique_lock<std::mutex> &lock)
{
    if (m_destroyRequested && idleLocked()) {
        lock.unlock();
        delete this;
    }
}

void PreHelloSender::baseDomainReceived(const std::string &domain)
{
    startLookup(domain.c_str());
}

void PreHelloSender::noBaseDomain()
{
    startLookup(nullptr);
}

void PreHelloSender::startLookup(const char *domain)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_destroyRequested || m_lookup != nullptr) {
        m_baseDomainPending = false;
        settle(lock);
        return;
    }
    m_lookup.reset(m_finder != nullptr ? m_finder->lookupComponent(this, domain) : nullptr);
    // Running before the base-domain request counts as ended, so the sender
    // never looks idle in between; and before start(), whose answers may
    // come at once.
    m_lookupRunning = m_lookup != nullptr;
    m_baseDomainPending = false;
    lock.unlock();
    if (m_lookup != nullptr && m_lookup->start())
        return;
    lock.lock();
    m_lookupRunning = false;
    if (m_decided || m_destroyRequested) {
        settle(lock);
        return;
    }
    // The run ends here.
    m_decided = true;
    ++m_busy;
    lock.unlock();
    report(false, std::string(), PRE_HELLO_NO_ANSWER);
    lock.lock();
    --m_busy;
    settle(lock);
}

void PreHelloSender::found(const char *jid, uint32_t length)
{
    if (jid == nullptr || length == 0)
        return;
    PreHelloRequest *request = new (std::nothrow) PreHelloRequest(this, m_xmpp, jid, length);
    if (request == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_destroyRequested || m_decided) {
            delete request;
            return;
        }
        ++m_outstanding;
    }
    PayloadBuffer<PAYLOAD_CAPACITY_SHORT> payload;
    WqManagementClientMessages::writeClientPreHello(payload);
    const std::string to = request->jid();
    if (sendRequest(m_xmpp, to.c_str(), Xmpp::IQ_TYPE_GET, payload, request))
        return;
    delete request;
    std::unique_lock<std::mutex> lock(m_mutex);
    --m_outstanding;
    // found() runs inside the lookup, so the lookup has not finished and no
    // decision can be due here.
    settle(lock);
}

void PreHelloSender::finished()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_lookupRunning = false;
    m_lookupFinished = true;
    if (!readyToDecideLocked()) {
        settle(lock);
        return;
    }
    m_decided = true;
    ++m_busy;
    lock.unlock();
    decide();
}

void PreHelloSender::preHelloAnswered(const char *jid, uint32_t status,
                                      const WqManagementClientMessages::ClientPreHelloResponse &answer)
{
    bool destroying;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        destroying = m_destroyRequested;
    }
    const bool candidate = status == Xmpp::STANZA_ERROR_NONE && !answer.neverChoose;
    if (candidate && !destroying) {
        // Registered before the answer is counted, so that the targets are
        // in the table when the choice can start.
        const uint32_t hosts = answer.hostCount < WqManagementClientMessages::PRE_HELLO_MAX_HOSTS
                                   ? answer.hostCount
                                   : WqManagementClientMessages::PRE_HELLO_MAX_HOSTS;
        for (uint32_t i = 0; i < hosts; ++i)
            if (ipAddressIsValid(&answer.hosts[i].address))
                m_targets->addDirect(jid, answer.hosts[i].address, answer.hosts[i].port);
        const uint32_t relays = answer.turnServerCount < WqManagementClientMessages::PRE_HELLO_MAX_TURN_SERVERS
                                    ? answer.turnServerCount
                                    : WqManagementClientMessages::PRE_HELLO_MAX_TURN_SERVERS;
        for (uint32_t i = 0; i < relays; ++i)
            m_targets->addRelay(answer.turnServers[i].id, answer.turnServers[i].address, answer.turnServers[i].port);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_outstanding != 0)
        --m_outstanding;
    if (status == Xmpp::STANZA_ERROR_NONE) {
        if (answer.neverChoose)
            m_sawDecline = true;
        else
            m_candidates.push_back({jid, answer});
    } else if (status == Xmpp::STANZA_ERROR_NO_RESPONSE) {
        m_sawNoResponse = true;
    }
    if (!readyToDecideLocked()) {
        settle(lock);
        return;
    }
    m_decided = true;
    ++m_busy;
    lock.unlock();
    decide();
}

bool PreHelloSender::readyToDecideLocked()
{
    return m_lookupFinished && m_outstanding == 0 && !m_decided && !m_destroyRequested;
}

void PreHelloSender::decide()
{
    // m_busy was raised by the caller and is lowered here.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_decisionTimeMs = m_timers != nullptr ? m_timers->nowMs() : 0;
    bool immediate = m_candidates.size() < 2 || m_timer == nullptr;
    for (const ServerCandidate &candidate : m_candidates)
        immediate = immediate || candidate.answer.alwaysChoose;
    if (!immediate) {
        // Armed outside the lock: the callback takes it with the timer
        // system's lock held. A destroy() that came meanwhile may have
        // cancelled before the arming, so the wait is disarmed again then.
        if (m_destroyRequested) {
            --m_busy;
            settle(lock);
            return;
        }
        m_waiting = true;
        lock.unlock();
        m_timer->setOnce(m_decisionTimeMs + PRE_HELLO_PROBE_WAIT_MS, probeWaitEnded, this);
        lock.lock();
        if (m_destroyRequested) {
            lock.unlock();
            m_timer->cancel();
            lock.lock();
            m_waiting = false;
        }
        --m_busy;
        settle(lock);
        return;
    }
    lock.unlock();
    choose();
    lock.lock();
    --m_busy;
    settle(lock);
}

void PreHelloSender::probeWaitEnded(void *argument)
{
    PreHelloSender *sender = static_cast<PreHelloSender *>(argument);
    std::unique_lock<std::mutex> lock(sender->m_mutex);
    sender->m_waiting = false;
    if (sender->m_destroyRequested) {
        sender->settle(lock);
        return;
    }
    ++sender->m_busy;
    lock.unlock();
    sender->choose();
    lock.lock();
    --sender->m_busy;
    sender->settle(lock);
}

void PreHelloSender::choose()
{
    bool sawNoResponse;
    bool sawDecline;
    uint64_t elapsedMs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sawNoResponse = m_sawNoResponse;
        sawDecline = m_sawDecline;
        const uint64_t now = m_timers != nullptr ? m_timers->nowMs() : 0;
        elapsedMs = now >= m_decisionTimeMs ? now - m_decisionTimeMs : 0;
    }
    // The candidates no longer change: every answer is in and found() takes
    // no new server once the decision was taken.
    const ServerChoice choice = chooseServer(m_candidates, *m_targets, m_random, elapsedMs, sawNoResponse, sawDecline);
    report(choice.chosen, choice.name, choice.failure);
}

void PreHelloSender::report(bool chosen, const std::string &name, uint32_t reason)
{
    std::lock_guard<std::recursive_mutex> reports(m_reportMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_destroyRequested)
            return;
    }
    if (m_handler == nullptr)
        return;
    if (chosen)
        m_handler->serverChosen(name.c_str());
    else
        m_handler->failed(reason);
}

} // namespace WqControl
} // namespace ClientCore
