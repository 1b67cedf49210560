#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TextWriter;

namespace ClientCore {
namespace Models {

class CallClockInterface;

enum CUSTOM_INVITE_STATE : int32_t {
    CUSTOM_INVITE_NOT_ATTEMPTED = 0,
    CUSTOM_INVITE_IN_PROGRESS = 1,
    CUSTOM_INVITE_GOT_TEXT = 2,
    CUSTOM_INVITE_RETRY = 3,
    CUSTOM_INVITE_FAILED = 4,
};

// How long a busy service (resource-constraint) is left alone before the
// text is asked for again, and how long the shell waits while no
// management server is known.
constexpr uint64_t CUSTOM_INVITE_RETRY_MS = 1000;
constexpr uint64_t CUSTOM_INVITE_NO_SERVER_WAIT_MS = 1000;

// The conference's custom invitation text (how to join it, in the user's
// language) and when to ask the service for it again. The text expires at
// a calendar time the service names; a busy service is asked again after
// a second; any other failure is final until an earlier text expires.
//
// Threads: the GUI thread only (get from the invitation panel, the
// answers when the call's events are popped).
class CustomInvite {
public:
    explicit CustomInvite(const CallClockInterface *clock);

    // Sends the request; false when it could not be sent.
    using Sender = std::function<bool()>;

    // The current text, asking for it again through send when it is due.
    // haveServer false (no management server yet): nothing is asked,
    // *waitMs = 1000 and *final is not written. Otherwise *waitMs is 0, or
    // the milliseconds until a waiting retry, and *final (may be null) tells
    // whether no further answer is coming (got the text, or failed for good).
    // A request that cannot be sent is retried like a busy service's answer.
    std::string get(bool haveServer, const Sender &send, uint64_t *waitMs, bool *final);

    // The answers, when their events are popped. lifetime 0: never expires.
    void textReceived(const std::string &text, int64_t lifetimeSeconds);
    void failureReceived(uint32_t status);

    // One line of the call's dump.
    void writeDebug(TextWriter &writer) const;

    int32_t state() const { return m_state; }
    const std::string &text() const { return m_text; }
    int64_t expiry() const { return m_expiry; }
    uint64_t retryTime() const { return m_retryTime; }

private:
    void scheduleRetry();

    const CallClockInterface *const m_clock;
    std::string m_text;
    int64_t m_expiry;      // calendar seconds; 0: never
    int32_t m_state;
    uint64_t m_retryTime;  // nowMs of the next attempt in CUSTOM_INVITE_RETRY
};

} // namespace Models
} // namespace ClientCore
