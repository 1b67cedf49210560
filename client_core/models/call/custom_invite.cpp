/*
 * Runs the request cycle for the conference's custom invitation text. get decides whether to send
 * a request and how long the shell should wait. textReceived and failureReceived move the state
 * when the answers are popped. From NOT_ATTEMPTED, a request moves the state to IN_PROGRESS, and
 * the answer then gives GOT_TEXT, FAILED or RETRY. Retries are timed on the monotonic clock, while
 * expiry is measured in calendar seconds, and both clocks come from the injected interface.
 */
#include "client_core/models/call/custom_invite.h"

#include "client_core/models/call/clock.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace Models {

CustomInvite::CustomInvite(const CallClockInterface *clock)
    : m_clock(clock), m_expiry(0), m_state(CUSTOM_INVITE_NOT_ATTEMPTED), m_retryTime(0)
{
}

std::string CustomInvite::get(bool haveServer, const Sender &send, uint64_t *waitMs, bool *final)
{
    // Returns before any state changes, so nothing is sent and *final is left unwritten.
    if (!haveServer) {
        *waitMs = CUSTOM_INVITE_NO_SERVER_WAIT_MS;
        return m_text;
    }
    // An expired text is asked for again. A request still out, or a busy
    // service's retry waiting for its time, already covers that.
    if (m_expiry != 0 && m_clock->calendarSeconds() > m_expiry &&
        (m_state == CUSTOM_INVITE_GOT_TEXT || m_state == CUSTOM_INVITE_FAILED))
        m_state = CUSTOM_INVITE_NOT_ATTEMPTED;
    // Example: with m_retryTime 5000 and nowMs 5200 a new request goes out; at nowMs 4800 the
    // state stays RETRY and *waitMs becomes 200 below.
    if (m_state == CUSTOM_INVITE_NOT_ATTEMPTED ||
        (m_state == CUSTOM_INVITE_RETRY && m_clock->nowMs() >= m_retryTime)) {
        m_state = CUSTOM_INVITE_IN_PROGRESS;
        // An unsent request would leave "in progress" with no answer ever
        // coming; try again as after a busy service.
        if (!send())
            scheduleRetry();
    }
    *waitMs = 0;
    if (m_state == CUSTOM_INVITE_RETRY) {
        uint64_t now = m_clock->nowMs();
        // Keeps the unsigned subtraction from wrapping if the clock has already passed
        // m_retryTime.
        if (m_retryTime > now)
            *waitMs = m_retryTime - now;
    }
    if (final != nullptr)
        *final = m_state == CUSTOM_INVITE_GOT_TEXT || m_state == CUSTOM_INVITE_FAILED;
    return m_text;
}

void CustomInvite::textReceived(const std::string &text, int64_t lifetimeSeconds)
{
    m_text = text;
    // The expiry is an absolute calendar time: a lifetime of 3600 at calendar second 1000 gives
    // 4600. A lifetime of 0 keeps the expiry at 0, which get treats as never expiring.
    m_expiry = lifetimeSeconds != 0 ? m_clock->calendarSeconds() + lifetimeSeconds : 0;
    m_state = CUSTOM_INVITE_GOT_TEXT;
}

void CustomInvite::failureReceived(uint32_t status)
{
    // Only resource-constraint is retried. FAILED is reopened by get only when m_expiry is set and
    // has passed; with an expiry of 0 it stays FAILED.
    if (status == Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT)
        scheduleRetry();
    else
        m_state = CUSTOM_INVITE_FAILED;
}

void CustomInvite::scheduleRetry()
{
    m_state = CUSTOM_INVITE_RETRY;
    // Example: at nowMs 2000 the next attempt becomes due at 3000.
    m_retryTime = m_clock->nowMs() + CUSTOM_INVITE_RETRY_MS;
}

void CustomInvite::writeDebug(TextWriter &writer) const
{
    switch (m_state) {
    case CUSTOM_INVITE_NOT_ATTEMPTED:
        writer.printf("  Custom invite not attempted\n");
        break;
    case CUSTOM_INVITE_IN_PROGRESS:
        writer.printf("  Custom invite request in progress\n");
        break;
    case CUSTOM_INVITE_GOT_TEXT:
        writer.printf("  Got custom invite; refresh in %d seconds\n",
                      static_cast<int>(m_expiry - m_clock->calendarSeconds()));
        break;
    case CUSTOM_INVITE_RETRY:
        // Signed arithmetic makes a retry that is already due print a negative count rather than a
        // huge unsigned one.
        writer.printf("  Custom invite will try again in %dms\n",
                      static_cast<int>(static_cast<int64_t>(m_retryTime) - static_cast<int64_t>(m_clock->nowMs())));
        break;
    case CUSTOM_INVITE_FAILED:
        writer.printf("  Custom invite failed; refresh in %d seconds\n",
                      static_cast<int>(m_expiry - m_clock->calendarSeconds()));
        break;
    default:
        break;
    }
}

} // namespace Models
} // namespace ClientCore
