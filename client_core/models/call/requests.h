#pragma once

#include <cstdint>
#include <string>

#include "client_core/wq_control/conference_join/conference_joiner.h"
#include "client_core/wq_control/operation_requests/conference_requests.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_parameters.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace Models {

// Every request a call sends. Each returns true when the request went
// out; on false a handler given is never called (the caller still owns
// it). Handlers are not owned and must stay valid until called. Called
// without the events mutex, on any thread.
class CallRequestsInterface {
public:
    virtual ~CallRequestsInterface() = default;

    // With answers (management server).
    virtual bool conferenceCreate(const WqManagementClientMessages::ConferenceParameters &conference,
                                  WqControl::CreateConferenceResponseHandler *handler) = 0;
    // uri, numericId and passcode: null or empty for none.
    virtual bool callConference(const WqGuid &configured, const char *uri, const char *passcode,
                                WqControl::JoinConferenceResponseHandler *handler) = 0;
    virtual bool callConferenceByNumericId(const WqGuid &configured, const char *numericId, const char *passcode,
                                           WqControl::JoinConferenceResponseHandler *handler) = 0;
    // type: 0 unknown, 1 xmpp, 2 sip, 3 phone, 4 email.
    virtual bool addConferenceParticipant(const WqGuid &instance, uint32_t type, const char *uri,
                                          WqControl::ParticipantInviteResponseHandler *handler) = 0;
    virtual bool conferenceInvite(const WqGuid &configured, const char *language,
                                  WqControl::ConferenceInviteRequestResponseHandler *handler) = 0;

    // Without answers (management server); the outcome is only logged.
    virtual bool removeConferenceParticipant(const WqGuid &participation) = 0;
    virtual bool deinstantiate(const WqGuid &instance) = 0;
    virtual bool conferenceDestroy(const WqGuid &configured) = 0;
    // participant null: clears the focus.
    virtual bool resourceSetFocus(const WqGuid &active, const WqGuid *participant) = 0;
    // video false: the audio form. participant: the other participant.
    virtual bool blockAllExceptSelf(const WqGuid &instance, bool video, bool block) = 0;
    virtual bool blockOther(const WqGuid &instance, const WqGuid &participant, bool video, bool block) = 0;
    virtual bool blockSelf(const WqGuid &instance, bool video, bool block) = 0;
    virtual bool presentWhiteboard(const WqGuid &instance, const WqGuid &whiteboard) = 0;
    virtual bool connectionConfigure(const WqGuid &connection,
                                     const WqManagementClientMessages::ConnectionParameters &parameters) = 0;

    // Fire-and-forget notices (control server).
    virtual bool resourceCancel(const WqGuid &resource) = 0;
    virtual bool resourceIgnore(const WqGuid &resource) = 0;
    virtual bool resourceRinging(const WqGuid &resource) = 0;
};

// Where the call's requests go: the XMPP client and the two servers the
// root keeps. Any thread; the texts are copies.
class CallServersInterface {
public:
    virtual ~CallServersInterface() = default;
    virtual Xmpp::CommonInterface *xmppClient() = 0;
    virtual std::string managementServer() = 0;
    virtual std::string controlServer() = 0;
};

// The requests through the control-protocol requesters. Nothing is sent
// while a server's address is still unknown.
class XmppCallRequests : public CallRequestsInterface {
public:
    explicit XmppCallRequests(CallServersInterface *servers) : m_servers(servers) {}

    bool conferenceCreate(const WqManagementClientMessages::ConferenceParameters &conference,
                          WqControl::CreateConferenceResponseHandler *handler) override;
    bool callConference(const WqGuid &configured, const char *uri, const char *passcode,
                        WqControl::JoinConferenceResponseHandler *handler) override;
    bool callConferenceByNumericId(const WqGuid &configured, const char *numericId, const char *passcode,
                                   WqControl::JoinConferenceResponseHandler *handler) override;
    bool addConferenceParticipant(const WqGuid &instance, uint32_t type, const char *uri,
                                  WqControl::ParticipantInviteResponseHandler *handler) override;
    bool conferenceInvite(const WqGuid &configured, const char *language,
                          WqControl::ConferenceInviteRequestResponseHandler *handler) override;
    bool removeConferenceParticipant(const WqGuid &participation) override;
    bool deinstantiate(const WqGuid &instance) override;
    bool conferenceDestroy(const WqGuid &configured) override;
    bool resourceSetFocus(const WqGuid &active, const WqGuid *participant) override;
    bool blockAllExceptSelf(const WqGuid &instance, bool video, bool block) override;
    bool blockOther(const WqGuid &instance, const WqGuid &participant, bool video, bool block) override;
    bool blockSelf(const WqGuid &instance, bool video, bool block) override;
    bool presentWhiteboard(const WqGuid &instance, const WqGuid &whiteboard) override;
    bool connectionConfigure(const WqGuid &connection,
                             const WqManagementClientMessages::ConnectionParameters &parameters) override;
    bool resourceCancel(const WqGuid &resource) override;
    bool resourceIgnore(const WqGuid &resource) override;
    bool resourceRinging(const WqGuid &resource) override;

private:
    CallServersInterface *const m_servers;
};

} // namespace Models
} // namespace ClientCore
