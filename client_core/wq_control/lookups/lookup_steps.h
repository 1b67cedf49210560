#pragma once

// The steps every two-step lookup family takes the same way: sending the
// first IQ, cancelling, taking the first answer and claiming the waiting
// lookup for a result request. Each family supplies its container, its
// payload and what it reports.

#include <cstdint>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

// Sends lookup's first IQ (a "get" to jid): the lookup is in flight before
// the IQ leaves, so that its answer always finds it. When the send fails
// it leaves the set again and is deleted: null, and its handler is never
// called. Family mutex not held.
template <typename Lookup, uint32_t Inline>
Lookup *sendLookup(PendingLookups<Lookup> &family, Lookup *lookup, Xmpp::CommonInterface *xmpp, const char *jid,
                   const PayloadBuffer<Inline> &payload)
{
    family.lock(__FILE__, __LINE__);
    family.enterInFlight(lookup);
    family.unlock(__FILE__, __LINE__);
    if (sendRequest(xmpp, jid, Xmpp::IQ_TYPE_GET, payload, lookup))
        return lookup;
    family.lock(__FILE__, __LINE__);
    family.leaveInFlight(lookup);
    family.unlock(__FILE__, __LINE__);
    delete lookup;
    return nullptr;
}

// Withdraws lookup: one in flight is marked (its first answer frees it);
// a waiting one is forgotten and freed, unless a delivery is using it
// right now, which then frees it. A finished lookup (or null) is harmless.
template <typename Lookup> void cancelLookup(PendingLookups<Lookup> &family, Lookup *lookup)
{
    if (lookup == nullptr)
        return;
    family.lock(__FILE__, __LINE__);
    if (family.leaveInFlight(lookup)) {
        lookup->cancelled = true;
    } else if (family.forgetLookup(lookup)) {
        if (lookup->delivering)
            lookup->cancelled = true;
        else
            delete lookup;
    }
    family.unlock(__FILE__, __LINE__);
}

// The first answer of lookup: filed under its session it waits; otherwise
// reportFailure() runs (not for a cancelled lookup), with the family's
// mutex held, and the lookup is deleted. Family mutex not held.
template <typename Lookup, typename ReportFailure>
void takeLookupAnswer(PendingLookups<Lookup> &family, Lookup *lookup, uint32_t status, const WqGuid &session,
                      ReportFailure reportFailure)
{
    family.lock(__FILE__, __LINE__);
    FirstAnswer outcome = takeFirstAnswer(family, lookup, status, session);
    if (outcome == FIRST_ANSWER_WAITING) {
        family.unlock(__FILE__, __LINE__);
        return;
    }
    if (outcome == FIRST_ANSWER_FAILED)
        reportFailure();
    family.unlock(__FILE__, __LINE__);
    delete lookup;
}

// A result request for session from sender: takes the waiting lookup out
// of the session map and calls report(lookup) with the family's mutex
// held (so that a cancel from inside the report finds nothing to free),
// then deletes it. Family mutex not held.
template <typename Lookup, typename Report>
LookupCompletion completeLookup(PendingLookups<Lookup> &family, const WqGuid &session, const char *sender,
                                Report report)
{
    family.lock(__FILE__, __LINE__);
    Lookup *lookup = family.find(session);
    if (lookup == nullptr) {
        family.unlock(__FILE__, __LINE__);
        return LOOKUP_UNKNOWN_SESSION;
    }
    if (!lookup->sentBy(sender)) {
        family.unlock(__FILE__, __LINE__);
        return LOOKUP_WRONG_SENDER;
    }
    family.forget(session);
    report(lookup);
    family.unlock(__FILE__, __LINE__);
    delete lookup;
    return LOOKUP_COMPLETED;
}

} // namespace WqControl
} // namespace ClientCore
