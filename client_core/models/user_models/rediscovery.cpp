// Rediscovery after keepalive failures, with a back-off. A server that
// answers hellos but refuses every keepalive would otherwise have the
// client run discovery, hello and TURN again as fast as the answers come:
// the first rediscovery after a failure starts at once, each further one
// in a row waits twice as long as the one before (up to a longest wait),
// and a failure long after the last rediscovery starts the count again.
//
// The wait runs on the connection parts' timers. Its timer is made, armed
// and destroyed on the GUI thread without the events mutex; its callback
// (timer thread, timer lock held) takes the events mutex and queues one
// more KeepaliveFailureEvent, whose pop then rediscovers.

#include "client_core/models/user_models/user_models.h"

#include "client_core/models/user_models/connection_parts.h"
#include "client_core/wq_control/timers/control_timers.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Models {

namespace {

// Doublings beyond which the wait is the longest anyway.
constexpr uint32_t MAX_DOUBLINGS = 20;

uint64_t waitBefore(uint32_t rediscoveries)
{
    if (rediscoveries == 0)
        return 0;
    const uint32_t doublings = rediscoveries - 1 < MAX_DOUBLINGS ? rediscoveries - 1 : MAX_DOUBLINGS;
    const uint64_t wait = USER_MODELS_REDISCOVERY_FIRST_WAIT_MS << doublings;
    return wait < USER_MODELS_REDISCOVERY_LONGEST_WAIT_MS ? wait : USER_MODELS_REDISCOVERY_LONGEST_WAIT_MS;
}

} // namespace

void UserModels::rediscoverAfterKeepaliveFailure()
{
    WqControl::ControlTimers *timers = m_parts != nullptr ? m_parts->timers() : nullptr;
    const uint64_t now = timers != nullptr ? timers->nowMs() : 0;
    lock();
    if (m_disconnecting) {
        // A keepalive that failed after the sign-out starts nothing.
        unlock();
        return;
    }
    if (m_rediscoveryWaiting) {
        // Already waiting: this failure is part of the same outage.
        unlock();
        return;
    }
    const bool due = m_rediscoveryDue;
    m_rediscoveryDue = false;
    if (!due && m_rediscoveries != 0 && now - m_lastRediscoveryMs > USER_MODELS_REDISCOVERY_CALM_MS)
        m_rediscoveries = 0;
    const uint64_t wait = due ? 0 : waitBefore(m_rediscoveries);
    if (wait != 0 && timers != nullptr) {
        m_rediscoveryWaiting = true;
        unlock();
        if (m_rediscoveryTimer == nullptr)
            m_rediscoveryTimer = timers->createTimer();
        if (m_rediscoveryTimer != nullptr) {
            wq_printf("Keepalive failed again; discovery in %u ms\n", static_cast<unsigned>(wait));
            m_rediscoveryTimer->setOnce(now + wait, &UserModels::rediscoveryWaitEnded, this);
            return;
        }
        // No timer to wait on: rediscover at once rather than never.
        lock();
        m_rediscoveryWaiting = false;
    }
    if (m_rediscoveries < MAX_DOUBLINGS + 1)
        ++m_rediscoveries;
    m_lastRediscoveryMs = now;
    unlock();
    startDiscovery(true);
}

void UserModels::rediscoveryWaitEnded(void *argument)
{
    auto *root = static_cast<UserModels *>(argument);
    root->lock();
    root->m_rediscoveryWaiting = false;
    root->m_rediscoveryDue = true;
    root->queueRootEvent(new KeepaliveFailureEvent());
    root->unlock();
}

void UserModels::cancelRediscoveryWait()
{
    if (m_rediscoveryTimer != nullptr) {
        // Takes the timer lock: once it returns the callback is not running.
        m_rediscoveryTimer->destroy();
        m_rediscoveryTimer = nullptr;
    }
    lock();
    m_rediscoveryWaiting = false;
    m_rediscoveryDue = false;
    unlock();
}

} // namespace Models
} // namespace ClientCore
