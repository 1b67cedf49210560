#pragma once

#include <cstdint>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "protocols/wq_management_client_messages/lookups/branding_resource_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// The caller's side of a branding lookup. Called at most once, on an XMPP
// client thread, with the branding lookups' mutex held.
class BrandingUriRequestResponseHandler {
public:
    virtual ~BrandingUriRequestResponseHandler() = default;
    // Where the roomlet's branding resource lives (terminated text).
    virtual void found(const char *location) = 0;
    virtual void notFound() = 0;
};

// A two-step lookup of where a roomlet's branding resource lives: the
// first answer assigns a session and the management server later sends
// brandingResourceLookupResult, which completes it.
class BrandingUriLookup : public AnswerCheck<WqManagementClientMessages::BrandingResourceLocationLookupResponseHandler>,
                          public PendingLookupState {
public:
    // Sends brandingResourceLookup (type "roomlet", id roomlet) as an IQ
    // "get" to the management server jid. handler (not owned) must stay
    // valid until it is called or the lookup is cancelled. The lookup as a
    // handle for cancel, or null when nothing was sent.
    static BrandingUriLookup *send(const WqGuid &roomlet, BrandingUriRequestResponseHandler *handler,
                                   Xmpp::CommonInterface *xmpp, const char *jid);
    // Withdraws the lookup, so that an owner that goes away before the
    // result arrives is never called. Harmless for a finished lookup.
    static void cancel(BrandingUriLookup *lookup);

    void responseComplete() override;

    BrandingUriRequestResponseHandler *const handler;

private:
    BrandingUriLookup(BrandingUriRequestResponseHandler *handler, const char *server);
};

// Completes the waiting lookup of result's session when sender is the
// server it asked: found with the location, or not found. Receive thread.
LookupCompletion completeBrandingLookup(const WqManagementClientMessages::BrandingResourceLookupResult &result,
                                        const char *sender);

PendingLookups<BrandingUriLookup> &brandingLookups();

} // namespace WqControl
} // namespace ClientCore
