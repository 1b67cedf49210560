#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "common/wq_environment/mutex.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace WqControl {

// What the server's result request found when it tried to complete a
// pending lookup.
enum LookupCompletion : uint32_t {
    LOOKUP_COMPLETED = 0,      // a waiting lookup took the result and reported it
    LOOKUP_UNKNOWN_SESSION = 1, // no lookup waits under the session (finished, cancelled, never ours)
    LOOKUP_WRONG_SENDER = 2,    // a lookup waits, but the result did not come from the server it asked
};

// The state a two-step lookup keeps besides its family's reader: the
// server it asked (only that server may deliver its result), the session
// its first answer assigned, and the flags of cancel and of delivery.
// Guarded by the family's mutex once the lookup has been sent.
struct PendingLookupState {
    explicit PendingLookupState(const char *server) : server(server != nullptr ? server : ""), session{} {}

    // True when sender (the from of a result request) is the server this
    // lookup was sent to (JIDs compared without regard to ASCII case).
    bool sentBy(const char *sender) const { return sender != nullptr && jidCompare(server.c_str(), sender) == 0; }

    const std::string server;
    WqGuid session;
    bool cancelled = false;  // its first answer (or the end of its delivery) frees it unreported
    bool delivering = false; // a result request is being delivered to it right now
};

// Session GUIDs ordered by their 16 bytes as unsigned bytes in memory order.
struct GuidBytesLess {
    bool operator()(const WqGuid &a, const WqGuid &b) const { return std::memcmp(&a, &b, sizeof(WqGuid)) < 0; }
};

// One family of two-step lookups: its mutex, the lookups whose first IQ is
// unanswered, and the waiting ones by session. Created once, never
// destroyed. Every operation but lock and unlock expects the mutex held;
// the mutex is recursive, so a handler called under it may cancel.
template <typename Lookup> class PendingLookups {
public:
    explicit PendingLookups(const char *mutexName) : m_mutex(wq_mutex_create(mutexName, __FILE__, __LINE__)) {}

    void lock(const char *file, uint32_t line) { wq_lock(m_mutex, file, line); }
    void unlock(const char *file, uint32_t line) { wq_unlock(m_mutex, file, line); }
    WqMutex *mutex() const { return m_mutex; }

    void enterInFlight(Lookup *lookup) { m_inFlight.insert(lookup); }
    // True when it was in flight (and is no longer).
    bool leaveInFlight(Lookup *lookup) { return m_inFlight.erase(lookup) != 0; }

    // Files a lookup under its session; false when the session is nil or
    // already taken by another lookup.
    bool file(Lookup *lookup, const WqGuid &session)
    {
        if (wq_guid_null(&session))
            return false;
        return m_sessions.emplace(session, lookup).second;
    }
    Lookup *find(const WqGuid &session) const
    {
        auto found = m_sessions.find(session);
        return found != m_sessions.end() ? found->second : nullptr;
    }
    void forget(const WqGuid &session) { m_sessions.erase(session); }
    // Removes the session entry of lookup (compared by address only, so a
    // lookup that has already gone is harmless); true when there was one.
    bool forgetLookup(const Lookup *lookup)
    {
        for (auto entry = m_sessions.begin(); entry != m_sessions.end(); ++entry) {
            if (entry->second == lookup) {
                m_sessions.erase(entry);
                return true;
            }
        }
        return false;
    }

    size_t inFlightCount() const { return m_inFlight.size(); }
    size_t waitingCount() const { return m_sessions.size(); }

private:
    WqMutex *const m_mutex;
    std::set<Lookup *> m_inFlight;
    std::map<WqGuid, Lookup *, GuidBytesLess> m_sessions;
};

// How a lookup's first answer leaves it.
enum FirstAnswer : uint32_t {
    FIRST_ANSWER_WAITING,   // filed under its session; it must not be touched any more
    FIRST_ANSWER_FAILED,    // report the failure, then delete it
    FIRST_ANSWER_CANCELLED, // delete it without a report
};

// The first answer of lookup with its status and session, family mutex
// held.
template <typename Lookup>
FirstAnswer takeFirstAnswer(PendingLookups<Lookup> &family, Lookup *lookup, uint32_t status, const WqGuid &session)
{
    if (lookup->cancelled)
        return FIRST_ANSWER_CANCELLED;
    family.leaveInFlight(lookup);
    if (status != 0)
        return FIRST_ANSWER_FAILED;
    lookup->session = session;
    return family.file(lookup, session) ? FIRST_ANSWER_WAITING : FIRST_ANSWER_FAILED;
}

} // namespace WqControl
} // namespace ClientCore
