#include "client_core/wq_control/lookups/branding_uri_lookup.h"

#include "client_core/wq_control/requests/request_sender.h"

namespace ClientCore {
namespace WqControl {

PendingLookups<BrandingUriLookup> &brandingLookups()
{
    // A mutex of its own (named like the URI lookups' one), kept for the process.
    static PendingLookups<BrandingUriLookup> *family = new PendingLookups<BrandingUriLookup>("uriLookupMutex");
    return *family;
}

BrandingUriLookup::BrandingUriLookup(BrandingUriRequestResponseHandler *handler, const char *server)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "brandingResourceLookupResponse"), PendingLookupState(server),
      handler(handler)
{
}

BrandingUriLookup *BrandingUriLookup::send(const WqGuid &roomlet, BrandingUriRequestResponseHandler *handler,
                                           Xmpp::CommonInterface *xmpp, const char *jid)
{
    WqManagementClientMessages::BrandingResourceLookupRequest request{};
    request.id = roomlet;
    request.type = WqManagementClientMessages::BRANDING_RESOURCE_TYPE_ROOMLET;
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeBrandingResourceLookup(payload, request);

    PendingLookups<BrandingUriLookup> &family = brandingLookups();
    BrandingUriLookup *lookup = new BrandingUriLookup(handler, jid);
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

void BrandingUriLookup::cancel(BrandingUriLookup *lookup)
{
    if (lookup == nullptr)
        return;
    PendingLookups<BrandingUriLookup> &family = brandingLookups();
    family.lock(__FILE__, __LINE__);
    if (family.leaveInFlight(lookup))
        lookup->cancelled = true;
    else if (family.forgetLookup(lookup))
        delete lookup;
    family.unlock(__FILE__, __LINE__);
}

void BrandingUriLookup::responseComplete()
{
    WqGuid session{};
    uint32_t status = answerStatus(getSession(&session));
    PendingLookups<BrandingUriLookup> &family = brandingLookups();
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

LookupCompletion completeBrandingLookup(const WqManagementClientMessages::BrandingResourceLookupResult &result,
                                        const char *sender)
{
    PendingLookups<BrandingUriLookup> &family = brandingLookups();
    family.lock(__FILE__, __LINE__);
    BrandingUriLookup *lookup = family.find(result.session);
    if (lookup == nullptr) {
        family.unlock(__FILE__, __LINE__);
        return LOOKUP_UNKNOWN_SESSION;
    }
    if (!lookup->sentBy(sender)) {
        family.unlock(__FILE__, __LINE__);
        return LOOKUP_WRONG_SENDER;
    }
    family.forget(result.session);
    if (lookup->handler != nullptr) {
        if (result.found)
            lookup->handler->found(result.location);
        else
            lookup->handler->notFound();
    }
    family.unlock(__FILE__, __LINE__);
    delete lookup;
    return LOOKUP_COMPLETED;
}

} // namespace WqControl
} // namespace ClientCore
