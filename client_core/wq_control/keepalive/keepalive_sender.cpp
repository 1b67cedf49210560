/*
 * Sends periodic clientKeepalive IQs to the management server and reports their outcome to a
 * KeepaliveEventHandler. setInterval stores the interval, arms the periodic timer and sends one
 * keepalive at once; timerFired sends the rest, and each KeepaliveRequest feeds its answer status
 * back into keepaliveAnswered. State shares one process-wide WqMutex, while m_timerMutex wraps
 * every arming and cancelling of the timer and is always taken first. m_outstanding lets destroy
 * defer deletion until the last answer, and m_generation lets a quiet stop tell whether the
 * interval changed since.
 */
#include "client_core/wq_control/keepalive/keepalive_sender.h"

#include <mutex>
#include <new>

#include "client_core/wq_control/requests/payload_buffer.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "client_core/wq_control/timers/control_timers.h"
#include "common/wq_environment/mutex.h"
#include "protocols/wq_management_client_messages/client_keepalive_messages.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

namespace {

WqMutex *keepaliveMutex()
{
    static WqMutex *mutex = nullptr;
    static std::once_flag once;
    // call_once makes every sender share one mutex, created on first use by whichever thread gets
    // there first.
    std::call_once(once, [] { mutex = wq_mutex_create("keepaliveMutex", __FILE__, __LINE__); });
    return mutex;
}

} // namespace

// Holds "keepaliveMutex" for a scope.
class KeepaliveLock {
public:
    explicit KeepaliveLock(WqMutex *mutex) : m_mutex(mutex), m_held(true) { wq_lock(m_mutex, __FILE__, __LINE__); }
    ~KeepaliveLock() { unlock(); }
    // Lets a holder release the lock early without the destructor unlocking a second time.
    void unlock()
    {
        if (m_held)
            wq_unlock(m_mutex, __FILE__, __LINE__);
        m_held = false;
    }

private:
    WqMutex *m_mutex;
    bool m_held;
};

namespace {

// One keepalive in flight, with a handler of its own: answers (receive
// thread) and time-outs (timer thread) of several keepalives must not feed
// one handler at once.
class KeepaliveRequest : public WqManagementClientMessages::KeepaliveResponseHandler {
public:
    explicit KeepaliveRequest(KeepaliveSender *sender) : m_sender(sender) {}
    void responseComplete() override
    {
        // Copies the sender and the status before delete this, since neither member can be read
        // afterwards.
        KeepaliveSender *sender = m_sender;
        const uint32_t answerStatus = status();
        delete this;
        sender->keepaliveAnswered(answerStatus);
    }

private:
    KeepaliveSender *m_sender;
};

} // namespace

// Without timers there is no m_timer, and setInterval then sends only the single immediate
// keepalive.
KeepaliveSender::KeepaliveSender(KeepaliveEventHandler *handler, ControlTimers *timers, Xmpp::CommonInterface *xmpp)
    : m_handler(handler), m_timers(timers), m_xmpp(xmpp), m_timer(timers != nullptr ? timers->createTimer() : nullptr),
      m_mutex(keepaliveMutex()), m_intervalS(0), m_generation(0), m_hadSuccess(false), m_outstanding(0),
      m_destroyRequested(false)
{
}

KeepaliveSender::~KeepaliveSender()
{
    if (m_timer != nullptr)
        m_timer->destroy();
}

void KeepaliveSender::setServer(const char *jid)
{
    KeepaliveLock lock(m_mutex);
    m_serverJid = jid != nullptr ? jid : "";
    m_hadSuccess = false;
}

bool KeepaliveSender::setInterval(uint32_t n)
{
    // Held across the whole change, so that two setInterval calls, or one and destroy, cannot
    // interleave their arming and cancelling.
    std::lock_guard<std::mutex> timerLock(m_timerMutex);
    {
        KeepaliveLock lock(m_mutex);
        m_intervalS = n;
        // Raising the generation makes a pending stopTimerFor from an earlier unsupported answer
        // leave the new timer alone.
        ++m_generation;
    }
    if (m_timer == nullptr)
        return n == 0 ? true : sendKeepalive(2 * n);
    if (n == 0) {
        m_timer->cancel();
        return true;
    }
    // For example, n = 30 arms a 30000 ms period whose first firing is 30000 ms from now, and
    // every keepalive announces 60.
    const uint64_t periodMs = static_cast<uint64_t>(n) * 1000;
    m_timer->setPeriodic(m_timers->nowMs() + periodMs, periodMs, timerFired, this);
    return sendKeepalive(2 * n);
}

bool KeepaliveSender::sendKeepalive(uint32_t next)
{
    std::string jid;
    KeepaliveRequest *request = new (std::nothrow) KeepaliveRequest(this);
    if (request == nullptr)
        return false;
    {
        KeepaliveLock lock(m_mutex);
        // Counted before sending so that an answer on another thread cannot decrement first; the
        // JID is copied so the send needs no lock.
        ++m_outstanding;
        jid = m_serverJid;
    }
    PayloadBuffer<PAYLOAD_CAPACITY_SHORT> payload;
    WqManagementClientMessages::writeClientKeepalive(payload, next);
    if (sendRequest(m_xmpp, jid.c_str(), Xmpp::IQ_TYPE_GET, payload, request))
        return true;
    delete request;
    // The request never went out, so the count is undone and destroy is not left waiting for it.
    KeepaliveLock lock(m_mutex);
    --m_outstanding;
    return false;
}

void KeepaliveSender::timerFired(void *argument)
{
    KeepaliveSender *sender = static_cast<KeepaliveSender *>(argument);
    uint32_t interval;
    {
        KeepaliveLock lock(sender->m_mutex);
        interval = sender->m_intervalS;
    }
    // A zero interval means stopped, so a firing that raced with a stop sends nothing.
    if (interval != 0)
        sender->sendKeepalive(2 * interval);
}

void KeepaliveSender::destroy()
{
    {
        std::lock_guard<std::mutex> timerLock(m_timerMutex);
        // Cancelled before keepaliveMutex is taken, which keeps the lock order.
        if (m_timer != nullptr)
            m_timer->cancel();
    }
    KeepaliveLock lock(m_mutex);
    // A zero interval and a new generation make any late firing or pending quiet stop do nothing.
    m_intervalS = 0;
    ++m_generation;
    if (m_outstanding != 0) {
        // Deferred: the last answer's endOne deletes the sender, and reports are skipped from now
        // on.
        m_destroyRequested = true;
        return;
    }
    lock.unlock();
    delete this;
}

void KeepaliveSender::keepaliveAnswered(uint32_t status)
{
    KeepaliveLock lock(m_mutex);
    // Applies only before any success on the current server; setServer resets m_hadSuccess.
    if (status == Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED && !m_hadSuccess) {
        // The server takes no keepalives: stop without a report. A first
        // keepalive that went unanswered is not that: the server is lost.
        m_intervalS = 0;
        // Records which interval this stop belongs to, so stopTimerFor can detect a later
        // setInterval.
        const uint32_t generation = ++m_generation;
        const bool destroying = m_destroyRequested;
        if (!destroying && m_handler != nullptr)
            m_handler->stoppedUnsupported();
        // Unlocked before stopping the timer, because the timer lock must be taken before
        // keepaliveMutex.
        lock.unlock();
        // This keepalive still counts as outstanding here, so the sender
        // cannot be freed under the stop.
        if (!destroying)
            stopTimerFor(generation);
        KeepaliveLock relock(m_mutex);
        endOne(relock);
        return;
    }
    if (status == Xmpp::STANZA_ERROR_NONE) {
        m_hadSuccess = true;
        if (!m_destroyRequested && m_handler != nullptr)
            m_handler->succeeded();
    } else if (!m_destroyRequested && m_handler != nullptr)
        m_handler->failed();
    endOne(lock);
}

void KeepaliveSender::stopTimerFor(uint32_t generation)
{
    std::lock_guard<std::mutex> timerLock(m_timerMutex);
    {
        KeepaliveLock lock(m_mutex);
        // A later setInterval or destroy changed the generation, so this stop no longer applies.
        if (m_generation != generation)
            return;
    }
    if (m_timer != nullptr)
        m_timer->cancel();
}

void KeepaliveSender::endOne(KeepaliveLock &lock)
{
    // The count never goes below zero.
    if (m_outstanding != 0)
        --m_outstanding;
    // Deletes only when destroy() asked for it and this was the last request in flight.
    const bool deleteNow = m_outstanding == 0 && m_destroyRequested;
    lock.unlock();
    if (deleteNow)
        delete this;
}

uint32_t KeepaliveSender::interval()
{
    KeepaliveLock lock(m_mutex);
    return m_intervalS;
}

} // namespace WqControl
} // namespace ClientCore
