#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/outcome.h"
#include "protocols/wq_management_client_messages/resources/resource_connection_messages.h"
#include "protocols/wq_management_client_messages/resources/resource_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// The media resources (SIP and RDP endpoints) and the media connections
// between server objects: IQs of type "set" to the management server jid.
// A null or empty jid (the address is not known before the first hello)
// sends nothing and returns false. Handlers as in media_requests.h.

class SipEndpointCreateResponseHandler : public GuidOutcomeHandler {
};

// The create answer's reader under the name the GUID requester reads.
class ResourceCreateAnswer : public WqManagementClientMessages::ResourceCreateResponseHandler {
public:
    uint32_t getGuid(WqGuid *guid) const { return getConfiguredGuid(guid); }
};

class CreateRequester : public GuidAnswerRequest<ResourceCreateAnswer> {
public:
    static bool send(const WqManagementClientMessages::ResourceCreate &create,
                     SipEndpointCreateResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit CreateRequester(SipEndpointCreateResponseHandler *handler);
};

class ModifyRequester : public EmptyAnswerRequest<WqManagementClientMessages::ResourceModifyResponseHandler> {
public:
    static bool send(const WqManagementClientMessages::ResourceModify &modify, RequestOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit ModifyRequester(RequestOutcomeHandler *handler);
};

class DestroyRequester : public EmptyAnswerRequest<WqManagementClientMessages::ResourceDestroyResponseHandler> {
public:
    static bool send(const WqGuid &configuredGuid, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit DestroyRequester(RequestOutcomeHandler *handler);
};

class ConnectRequester
    : public GuidAnswerRequest<WqManagementClientMessages::ResourceConnectionCreateResponseHandler> {
public:
    static bool send(const WqManagementClientMessages::ConnectionCreate &create, GuidOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit ConnectRequester(GuidOutcomeHandler *handler);
};

class DisconnectRequester
    : public EmptyAnswerRequest<WqManagementClientMessages::ResourceConnectionDestroyResponseHandler> {
public:
    static bool send(const WqGuid &connection, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit DisconnectRequester(RequestOutcomeHandler *handler);
};

class ConfigureRequester
    : public EmptyAnswerRequest<WqManagementClientMessages::ResourceConnectionConfigureResponseHandler> {
public:
    static bool send(const WqManagementClientMessages::ConnectionConfigure &configure,
                     RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit ConfigureRequester(RequestOutcomeHandler *handler);
};

} // namespace WqControl
} // namespace ClientCore
