/*
 * Sends the management server's resource and connection requests: it creates, modifies and
 * destroys a resource, and creates, destroys and configures a connection. Each send first checks
 * the jid with addressKnown and returns false before building anything when the jid is null or
 * empty. Otherwise it writes the record into a resource-sized PayloadBuffer and hands a new
 * requester object to sendOwnedRequest. Create and connect derive from GuidAnswerRequest, so their
 * success text carries the GUID the answer returns through %G. The other four expect an empty
 * answer.
 */
#include "client_core/wq_control/media_requests/resource_requests.h"

#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/control_payload_values/namespaces.h"

namespace ClientCore {
namespace WqControl {

namespace {

// The null test comes first so that an absent jid is never read; an empty string counts as
// unknown, just like null.
bool addressKnown(const char *jid)
{
    return jid != nullptr && jid[0] != '\0';
}

} // namespace

// ResourceCreateAnswer maps getGuid to the configured GUID, and that GUID is what %G in the
// success text prints.
CreateRequester::CreateRequester(SipEndpointCreateResponseHandler *handler)
    : GuidAnswerRequest(WQ_NAMESPACE_MANAGEMENT_CLIENT, "creating", handler,
                        "Create resource succeeded with configured GUID %G\n", "Create resource failed\n")
{
}

bool CreateRequester::send(const WqManagementClientMessages::ResourceCreate &create,
                           SipEndpointCreateResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    // Only create and destroy log an unknown address. Modify, connect, disconnect and configure
    // return false without a log line.
    if (!addressKnown(jid)) {
        wq_printf("WQ Server address unknown; can't send resource create message\n");
        return false;
    }
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeResourceCreate(payload, create);
    return sendOwnedRequest(new CreateRequester(handler), xmpp, jid, payload);
}

// Modify gives only a success line; its failure text is null.
ModifyRequester::ModifyRequester(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Modify resource succeeded\n", nullptr)
{
}

bool ModifyRequester::send(const WqManagementClientMessages::ResourceModify &modify, RequestOutcomeHandler *handler,
                           Xmpp::CommonInterface *xmpp, const char *jid)
{
    if (!addressKnown(jid))
        return false;
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeResourceModify(payload, modify);
    return sendOwnedRequest(new ModifyRequester(handler), xmpp, jid, payload);
}

DestroyRequester::DestroyRequester(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Destroy resource succeeded\n", "Destroy resource failed\n")
{
}

bool DestroyRequester::send(const WqGuid &configuredGuid, RequestOutcomeHandler *handler,
                            Xmpp::CommonInterface *xmpp, const char *jid)
{
    // Logged before the address check, so a destroy with no known address still shows this line,
    // followed by the failure line.
    wq_printf("Sending resource destroy\n");
    if (!addressKnown(jid)) {
        wq_printf("WQ Server address unknown; can't send resource destroy message\n");
        return false;
    }
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeResourceDestroy(payload, configuredGuid);
    return sendOwnedRequest(new DestroyRequester(handler), xmpp, jid, payload);
}

// The handler is a GuidOutcomeHandler, so the new connection's GUID reaches the caller the same
// way the resource GUID does for create.
ConnectRequester::ConnectRequester(GuidOutcomeHandler *handler)
    : GuidAnswerRequest(WQ_NAMESPACE_MANAGEMENT_CLIENT, "connectionCreating", handler,
                        "Connect resource succeeded with GUID %G\n", "Connect resource failed\n")
{
}

bool ConnectRequester::send(const WqManagementClientMessages::ConnectionCreate &create, GuidOutcomeHandler *handler,
                            Xmpp::CommonInterface *xmpp, const char *jid)
{
    if (!addressKnown(jid))
        return false;
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeConnectionCreate(payload, create);
    return sendOwnedRequest(new ConnectRequester(handler), xmpp, jid, payload);
}

DisconnectRequester::DisconnectRequester(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Disconnect resource succeeded\n", "Disconnect resource failed\n")
{
}

bool DisconnectRequester::send(const WqGuid &connection, RequestOutcomeHandler *handler,
                               Xmpp::CommonInterface *xmpp, const char *jid)
{
    if (!addressKnown(jid))
        return false;
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeConnectionDestroy(payload, connection);
    return sendOwnedRequest(new DisconnectRequester(handler), xmpp, jid, payload);
}

ConfigureRequester::ConfigureRequester(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Configure resource succeeded\n", "Configure resource failed\n")
{
}

bool ConfigureRequester::send(const WqManagementClientMessages::ConnectionConfigure &configure,
                              RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    if (!addressKnown(jid))
        return false;
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    // The resource-connection configure writer matches the
    // ResourceConnectionConfigureResponseHandler that the class reads the answer with.
    WqManagementClientMessages::writeResourceConnectionConfigure(payload, configure);
    return sendOwnedRequest(new ConfigureRequester(handler), xmpp, jid, payload);
}

} // namespace WqControl
} // namespace ClientCore
