#pragma once

#include <cstdint>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "protocols/wq_management_client_messages/lookups/uri_lookup_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// The caller's side of a conference URI lookup. Called at most once, on an
// XMPP client thread, with the URI lookups' mutex held: the handler may
// cancel lookups but must not block.
class ConferenceUriLookupResponseHandler {
public:
    virtual ~ConferenceUriLookupResponseHandler() = default;
    // The conference the term names (session, name, configured GUID).
    virtual void found(const WqManagementClientMessages::UriLookupResult &result) = 0;
    // Nothing found, the server failed, or the lookup itself failed.
    virtual void notFound() = 0;
};

// A two-step lookup of a conference by a typed URI or meeting id: the
// first answer (lookingUp) assigns a session, and the management server
// later sends uriLookupResult as a request of its own, which completes it.
class ConferenceUriLookup : public AnswerCheck<WqManagementClientMessages::ConferenceUriLookupResponseHandler>,
                            public PendingLookupState {
public:
    // Sends uriLookup with term (cut to 99 bytes) and type (UriLookupType)
    // as an IQ "get" to the management server jid. handler (not owned) must
    // stay valid until it is called or the lookup is cancelled. Returns the
    // lookup as a handle for cancel, or null when nothing was sent (the
    // handler is then never called). The returned handle may already be
    // finished: use it only with cancel.
    static ConferenceUriLookup *send(const char *term, uint32_t type, WqControl::ConferenceUriLookupResponseHandler *handler,
                                     Xmpp::CommonInterface *xmpp, const char *jid);
    // Withdraws the lookup: its handler is never called afterwards. Harmless
    // for a finished lookup (or null). Any thread, also from inside a
    // lookup handler.
    static void cancel(ConferenceUriLookup *lookup);

    void responseComplete() override;

    WqControl::ConferenceUriLookupResponseHandler *const handler;

private:
    ConferenceUriLookup(WqControl::ConferenceUriLookupResponseHandler *handler, const char *server);
};

// Completes the waiting lookup of result's session when sender (the from
// of the request) is the server it asked: reports found, or not found when
// the result says failed or names no conference, and frees it. Receive
// thread.
LookupCompletion completeUriLookup(const WqManagementClientMessages::UriLookupResult &result, const char *sender);

// The family's containers, for tests and the debug dump.
PendingLookups<ConferenceUriLookup> &uriLookups();

} // namespace WqControl
} // namespace ClientCore
