#include "client_core/wq_control/lookups/conference_uri_lookup.h"

#include "client_core/wq_control/requests/request_sender.h"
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

    PendingLookups<ConferenceUriLookup> &family = uriLookups();
    ConferenceUriLookup *lookup = new ConferenceUriLookup(handler, jid);
    // In flight before the IQ leaves, so that its answer always finds it.
    family.lock(__FILE__, __LINE__);
    family.enterInFlight(lookup);
    family.unlock(__FILE__, __LINE__);
    if (!sendRequest(xmpp, jid, Xmpp::IQ_TYPE_GET, payload, lookup)) {
        family.lock(__FILE__, __LINE__);
        family.leaveInFlight(lookup);
        family.unlock(__FILE__, __LINE__);
        delete lookup;
        return nullptr;
    }
    return lookup;
}

void ConferenceUriLookup::cancel(ConferenceUriLookup *lookup)
{
    if (lookup == nullptr)
        return;
    PendingLookups<ConferenceUriLookup> &family = uriLookups();
    family.lock(__FILE__, __LINE__);
    if (family.leaveInFlight(lookup))
        lookup->cancelled = true; // its first answer frees it
    else if (family.forgetLookup(lookup))
        delete lookup;
    family.unlock(__FILE__, __LINE__);
}

void ConferenceUriLookup::responseComplete()
{
    WqGuid session{};
    uint32_t status = answerStatus(getSessionId(&session));
    PendingLookups<ConferenceUriLookup> &family = uriLookups();
    family.lock(__FILE__, __LINE__);
    FirstAnswer outcome = takeFirstAnswer(family, this, status, session);
    if (outcome == FIRST_ANSWER_WAITING) {
        family.unlock(__FILE__, __LINE__);
        return;
    }
    if (outcome == FIRST_ANSWER_FAILED && handler != nullptr)
        handler->notFound();
    family.unlock(__FILE__, __LINE__);
    delete this;
}

LookupCompletion completeUriLookup(const WqManagementClientMessages::UriLookupResult &result, const char *sender)
{
    PendingLookups<ConferenceUriLookup> &family = uriLookups();
    family.lock(__FILE__, __LINE__);
    ConferenceUriLookup *lookup = family.find(result.sessionId);
    if (lookup == nullptr) {
        family.unlock(__FILE__, __LINE__);
        return LOOKUP_UNKNOWN_SESSION;
    }
    if (!lookup->sentBy(sender)) {
        family.unlock(__FILE__, __LINE__);
        return LOOKUP_WRONG_SENDER;
    }
    // Out of the map before the report: a cancel from inside the handler
    // then finds nothing to free.
    family.forget(result.sessionId);
    if (lookup->handler != nullptr) {
        if (result.failed || wq_guid_null(&result.configuredGuid))
            lookup->handler->notFound();
        else
            lookup->handler->found(result);
    }
    family.unlock(__FILE__, __LINE__);
    delete lookup;
    return LOOKUP_COMPLETED;
}

} // namespace WqControl
} // namespace ClientCore
