/*
 * Implements the branding URI lookup on the shared pending-lookup steps. send writes a roomlet
 * brandingResourceLookup request and registers the lookup in one process-wide family, and the
 * first answer goes through takeLookupAnswer with a not-found path. completeBrandingLookup then
 * matches a brandingResourceLookupResult by session and sender and calls the handler. Every stage
 * goes through brandingLookups(), so all of them share its mutex.
 */
#include "client_core/wq_control/lookups/branding_uri_lookup.h"

#include "client_core/wq_control/lookups/lookup_steps.h"

namespace ClientCore {
namespace WqControl {

// A function-local static: the first call creates the family, and the language serialises
// concurrent first calls.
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
    // Value-initialised, so fields not set here are zero.
    WqManagementClientMessages::BrandingResourceLookupRequest request{};
    request.id = roomlet;
    request.type = WqManagementClientMessages::BRANDING_RESOURCE_TYPE_ROOMLET;
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeBrandingResourceLookup(payload, request);

    // The server jid is stored in the lookup, so that the later result is taken only from that
    // sender.
    return sendLookup(brandingLookups(), new BrandingUriLookup(handler, jid), xmpp, jid, payload);
}

void BrandingUriLookup::cancel(BrandingUriLookup *lookup)
{
    cancelLookup(brandingLookups(), lookup);
}

void BrandingUriLookup::responseComplete()
{
    WqGuid session{};
    uint32_t status = answerStatus(getSession(&session));
    // The lambda is the not-found path handed to takeLookupAnswer; a null handler makes it do
    // nothing.
    takeLookupAnswer(brandingLookups(), this, status, session, [this] {
        if (handler != nullptr)
            handler->notFound();
    });
}

LookupCompletion completeBrandingLookup(const WqManagementClientMessages::BrandingResourceLookupResult &result,
                                        const char *sender)
{
    return completeLookup(brandingLookups(), result.session, sender, [&result](BrandingUriLookup *lookup) {
        if (lookup->handler == nullptr)
            return;
        // found hands over the result's location; otherwise notFound is called.
        if (result.found)
            lookup->handler->found(result.location);
        else
            lookup->handler->notFound();
    });
}

} // namespace WqControl
} // namespace ClientCore
