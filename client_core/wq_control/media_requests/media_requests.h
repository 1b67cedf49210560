#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/outcome.h"
#include "protocols/wq_control_messages/wq_media_messages_records.h"
#include "protocols/wq_control_messages/wq_media_messages_session.h"
#include "protocols/wq_media_messages_v2/records.h"
#include "protocols/wq_media_messages_v2/session.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// The IQ requests of a media session, sent to the session's media server
// (the service's control server) as IQs of type "set". Each send function
// returns true when the XMPP client took the request; on false nothing was
// sent and the handler is never called. A handler (not owned, may be null:
// the outcome is only logged) is called once, on an XMPP thread.

// The protocol numbers this client speaks: 0 and 1 select the "/media"
// messages, 2 the "/mediav2" messages.
constexpr uint32_t MEDIA_PROTOCOL_HIGHEST = 2;

// The protocol a server's announced number is spoken as: a number above the
// highest known one (a newer server) is spoken as the highest, logged once
// per call. The announced number comes from the network, so it must never
// be able to stop the client.
uint32_t clampMediaProtocolVersion(uint32_t announced);

class SessionOfferResponseHandler : public RequestOutcomeHandler {
};
class AdvertiseMediaResponseHandler : public RequestOutcomeHandler {
};
class RequestMediaResponseHandler : public RequestOutcomeHandler {
};
class ConfigureMediaResponseHandler : public RequestOutcomeHandler {
};

// sessionOffer, in "/media" (protocol 0 or 1) or "/mediav2" (protocol 2;
// a higher number is clamped). An offer whose description does not fit the
// nominal buffer grows it rather than being cut; one past the road's bound
// is not sent.
class SessionOfferer : public EmptyAnswerRequest<WqMediaMessages::SessionOfferResponseHandler> {
public:
    static bool send(const WqMediaMessages::SessionOffer &offer, uint32_t protocolVersion,
                     ClientCore::WqControl::SessionOfferResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit SessionOfferer(ClientCore::WqControl::SessionOfferResponseHandler *handler);
};

class SessionOffererV2 : public EmptyAnswerRequest<WqMediaMessagesV2::SessionOfferResponseHandler> {
private:
    friend class SessionOfferer;
    explicit SessionOffererV2(ClientCore::WqControl::SessionOfferResponseHandler *handler);
};

// streamAdvertisement (version 1 or 2) and backChannelStreamAdvertisement.
class StreamAdvertiseRequester
    : public EmptyAnswerRequest<WqMediaMessages::ClientStreamAdvertisementResponseHandler> {
public:
    static bool send(const WqMediaMessages::ClientStreamAdvertisement &advertisement,
                     AdvertiseMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);
    static bool sendV2(const WqMediaMessagesV2::StreamAdvertisement &advertisement,
                       AdvertiseMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);
    static bool sendBackChannel(const WqMediaMessagesV2::BackChannelStreamAdvertisement &advertisement,
                                AdvertiseMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                                const char *jid);

private:
    explicit StreamAdvertiseRequester(AdvertiseMediaResponseHandler *handler);
};

// streamSelection (version 1 or 2).
class StreamSelectionRequester : public EmptyAnswerRequest<WqMediaMessages::StreamSelectionResponseHandler> {
public:
    static bool send(const WqMediaMessages::StreamSelection &selection, RequestMediaResponseHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);
    static bool sendV2(const WqMediaMessagesV2::StreamSelection &selection, RequestMediaResponseHandler *handler,
                       Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit StreamSelectionRequester(RequestMediaResponseHandler *handler);
};

// streamConfiguration ("/media").
class StreamConfigurationRequester
    : public EmptyAnswerRequest<WqMediaMessages::StreamConfigurationResponseHandler> {
public:
    static bool send(const WqMediaMessages::StreamConfiguration &configuration,
                     ConfigureMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit StreamConfigurationRequester(ConfigureMediaResponseHandler *handler);
};

// Fire-and-forget notices (the answer is dropped): sessionStatus and
// dtmfData. True when sent.
bool sendSessionStatus(const WqMediaMessages::SessionStatus &status, Xmpp::CommonInterface *xmpp, const char *jid);
bool sendDtmfData(const WqMediaMessages::DtmfData &dtmf, Xmpp::CommonInterface *xmpp, const char *jid);

} // namespace WqControl
} // namespace ClientCore
