/*
 * Runs the conference URI lookup family on the shared two-step lookup steps. send encodes a
 * uriLookup request and puts the lookup in flight. Its first answer files it under a session or
 * reports notFound, and completeUriLookup hands the server's later result to the handler. Every
 * step goes through the one PendingLookups container returned by uriLookups(), and its mutex
 * guards each change of a lookup's state.
 */
#include "client_core/wq_control/lookups/conference_uri_lookup.h"

#include "client_core/wq_control/lookups/lookup_steps.h"
#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore {
namespace WqControl {

PendingLookups<ConferenceUriLookup> &uriLookups()
{
    // Created on first use and kept for the process: lookups may complete
    // on XMPP threads up to the very end.
    static PendingLookups<ConferenceUriLookup> *family = new PendingLookups<ConferenceUriLookup>("uriLookupMutex");
    return *family;
}

ConferenceUriLookup::ConferenceUriLookup(WqControl::ConferenceUriLookupResponseHandler *handler, const char *server)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "lookingUp"), PendingLookupState(server), handler(handler)
{
}

ConferenceUriLookup *ConferenceUriLookup::send(const char *term, uint32_t type,
                                               WqControl::ConferenceUriLookupResponseHandler *handler,
                                               Xmpp::CommonInterface *xmpp, const char *jid)
{
    WqManagementClientMessages::UriLookupRequest request{};
    copyTextField(request.term, term);
    request.type = type;
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqManagementClientMessages::writeUriLookup(payload, request);

    // The lookup records jid as its server, so only a result whose sender matches jid can complete
    // it. When the send fails, sendLookup deletes the lookup and returns null.
    return sendLookup(uriLookups(), new ConferenceUriLookup(handler, jid), xmpp, jid, payload);
}

void ConferenceUriLookup::cancel(ConferenceUriLookup *lookup)
{
    cancelLookup(uriLookups(), lookup);
}

void ConferenceUriLookup::responseComplete()
{
    WqGuid session{};
    // A nonzero status, or a session that is nil or already filed, makes takeLookupAnswer run the
    // lambda under the family mutex, so notFound is reported. A cancelled lookup is deleted
    // without any report.
    uint32_t status = answerStatus(getSessionId(&session));
    takeLookupAnswer(uriLookups(), this, status, session, [this] {
        if (handler != nullptr)
            handler->notFound();
    });
}

LookupCompletion completeUriLookup(const WqManagementClientMessages::UriLookupResult &result, const char *sender)
{
    return completeLookup(uriLookups(), result.sessionId, sender, [&result](ConferenceUriLookup *lookup) {
        if (lookup->handler == nullptr)
            return;
        // A result not flagged failed but naming the nil configured GUID still counts as not
        // found, so found only sees a result with a non-nil configured GUID.
        if (result.failed || wq_guid_null(&result.configuredGuid))
            lookup->handler->notFound();
        else
            lookup->handler->found(result);
    });
}

} // namespace WqControl
} // namespace ClientCore
