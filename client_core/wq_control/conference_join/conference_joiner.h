#pragma once

#include <cstdint>

#include "client_core/wq_control/requests/answer_check.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/calls.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// The caller's side of a conference join. Called once, on an XMPP client
// thread, with no lock of this module held.
class JoinConferenceResponseHandler {
public:
    virtual ~JoinConferenceResponseHandler() = default;
    // The GUID of the user's new participation in the conference.
    virtual void succeeded(const WqGuid &participant) = 0;
    // status: 1 no answer, 2 unreadable answer (also one without a
    // participant), 3..24 the error condition.
    virtual void failed(uint32_t status) = 0;
};

// One callConference in flight; deletes itself after reporting.
class ConferenceJoiner : public AnswerCheck<WqManagementClientMessages::CallConferenceResponseHandler> {
public:
    // Joins the configured conference by its URI (null or empty: none) with
    // an optional passcode (null or empty: none); each text is cut to 199
    // bytes. Sends an IQ "get" to the management server jid. handler (not
    // owned; null: the outcome is dropped) must stay valid until called.
    // True when sent; false when not, and then handler is never called.
    static bool send(const WqGuid &configuredGuid, const char *uri, const char *passcode,
                     JoinConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);
    // The same by the conference's numeric id.
    static bool sendByNumericId(const WqGuid &configuredGuid, const char *numericId, const char *passcode,
                                JoinConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

    void responseComplete() override;

private:
    explicit ConferenceJoiner(JoinConferenceResponseHandler *handler);
    static bool sendRecord(const WqManagementClientMessages::CallConference &record,
                           JoinConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

    JoinConferenceResponseHandler *const m_handler;
};

} // namespace WqControl
} // namespace ClientCore
