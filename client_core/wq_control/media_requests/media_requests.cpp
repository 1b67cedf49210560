/*
 * Builds the media session's IQ payloads and sends them to the media server. Each requester's send
 * writes its record into a stack PayloadBuffer with the protocol writer for its message family. It
 * then passes a newly made requester object, its handler and the payload to sendOwnedRequest,
 * whose result is the send's result. Only the offer picks its family from a number, through
 * clampMediaProtocolVersion; for advertisements and selections the caller picks send or sendV2.
 * Session status and DTMF go through sendNotice with no requester object, so nothing reads their
 * answer.
 */
#include "client_core/wq_control/media_requests/media_requests.h"

#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/wq_control_messages/wq_media_messages_status.h"
#include "protocols/wq_control_messages/wq_media_messages_stream_configuration.h"
#include "protocols/wq_control_messages/wq_media_messages_streams.h"
#include "protocols/wq_media_messages_v2/back_channel.h"
#include "protocols/wq_media_messages_v2/stream_advertisement.h"
#include "protocols/wq_media_messages_v2/stream_selection.h"

namespace ClientCore {
namespace WqControl {

namespace {

// Nominal buffer of an offer: a description with many candidates is long.
constexpr uint32_t PAYLOAD_CAPACITY_OFFER = 16384;

// Log lines handed to the advertisement and selection requesters for success and failure. The
// offer and stream configuration requesters pass null in their place.
const char ADVERTISE_SUCCEEDED[] = "Client stream advertisement succeeded\n";
const char ADVERTISE_FAILED[] = "Client stream advertisement failed\n";
const char SELECTION_SUCCEEDED[] = "Stream selection succeeded\n";
const char SELECTION_FAILED[] = "Stream selection failed\n";

} // namespace

// A known number is returned as it is, so 0, 1 and 2 pass unchanged. Anything larger, for example
// 7, is logged and spoken as 2. No number is rejected, since the value is read from the server.
uint32_t clampMediaProtocolVersion(uint32_t announced)
{
    if (announced <= MEDIA_PROTOCOL_HIGHEST)
        return announced;
    wq_printf("Media protocol version %u is not known; speaking version %u\n", announced, MEDIA_PROTOCOL_HIGHEST);
    return MEDIA_PROTOCOL_HIGHEST;
}

// Success and failure texts are null here, as for the V2 offerer and the configuration requester.
SessionOfferer::SessionOfferer(ClientCore::WqControl::SessionOfferResponseHandler *handler) : EmptyAnswerRequest(handler, nullptr, nullptr)
{
}

// Takes the same handler type as SessionOfferer but reads the answer with the "/mediav2" response
// reader. Only SessionOfferer, its friend, can make one.
SessionOffererV2::SessionOffererV2(ClientCore::WqControl::SessionOfferResponseHandler *handler)
    : EmptyAnswerRequest(handler, nullptr, nullptr)
{
}

bool SessionOfferer::send(const WqMediaMessages::SessionOffer &offer, uint32_t protocolVersion,
                          ClientCore::WqControl::SessionOfferResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_OFFER> payload;
    // The clamped number decides the family: 2, or any larger announced number, writes and sends
    // the "/mediav2" offer, and 0 and 1 fall through to "/media". The object made must match the
    // writer, so that the answer is read with the same family's reader.
    if (clampMediaProtocolVersion(protocolVersion) == 2) {
        WqMediaMessagesV2::writeSessionOffer(payload, offer);
        return sendOwnedRequest(new SessionOffererV2(handler), xmpp, jid, payload);
    }
    WqMediaMessages::writeSessionOffer(payload, offer);
    return sendOwnedRequest(new SessionOfferer(handler), xmpp, jid, payload);
}

StreamAdvertiseRequester::StreamAdvertiseRequester(AdvertiseMediaResponseHandler *handler)
    : EmptyAnswerRequest(handler, ADVERTISE_SUCCEEDED, ADVERTISE_FAILED)
{
}

bool StreamAdvertiseRequester::send(const WqMediaMessages::ClientStreamAdvertisement &advertisement,
                                    AdvertiseMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                                    const char *jid)
{
    // Stream messages share the streams-sized buffer; only the offer uses the larger offer
    // capacity.
    PayloadBuffer<PAYLOAD_CAPACITY_STREAMS> payload;
    WqMediaMessages::writeClientStreamAdvertisement(payload, advertisement);
    return sendOwnedRequest(new StreamAdvertiseRequester(handler), xmpp, jid, payload);
}

bool StreamAdvertiseRequester::sendV2(const WqMediaMessagesV2::StreamAdvertisement &advertisement,
                                      AdvertiseMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                                      const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_STREAMS> payload;
    // Uses the same requester class as send, so the answer of either version is read through the
    // "/media" advertisement response reader type the class derives from.
    WqMediaMessagesV2::writeStreamAdvertisement(payload, advertisement);
    return sendOwnedRequest(new StreamAdvertiseRequester(handler), xmpp, jid, payload);
}

bool StreamAdvertiseRequester::sendBackChannel(const WqMediaMessagesV2::BackChannelStreamAdvertisement &advertisement,
                                               AdvertiseMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                                               const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_STREAMS> payload;
    WqMediaMessagesV2::writeBackChannelStreamAdvertisement(payload, advertisement);
    // The back-channel advertisement also reuses that requester, with the same log lines and
    // handler type.
    return sendOwnedRequest(new StreamAdvertiseRequester(handler), xmpp, jid, payload);
}

StreamSelectionRequester::StreamSelectionRequester(RequestMediaResponseHandler *handler)
    : EmptyAnswerRequest(handler, SELECTION_SUCCEEDED, SELECTION_FAILED)
{
}

bool StreamSelectionRequester::send(const WqMediaMessages::StreamSelection &selection,
                                    RequestMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                                    const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_STREAMS> payload;
    WqMediaMessages::writeStreamSelection(payload, selection);
    return sendOwnedRequest(new StreamSelectionRequester(handler), xmpp, jid, payload);
}

bool StreamSelectionRequester::sendV2(const WqMediaMessagesV2::StreamSelection &selection,
                                      RequestMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                                      const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_STREAMS> payload;
    WqMediaMessagesV2::writeStreamSelection(payload, selection);
    // Like sendV2 for advertisements, the V2 selection is answered through the "/media" selection
    // response reader type.
    return sendOwnedRequest(new StreamSelectionRequester(handler), xmpp, jid, payload);
}

StreamConfigurationRequester::StreamConfigurationRequester(ConfigureMediaResponseHandler *handler)
    : EmptyAnswerRequest(handler, nullptr, nullptr)
{
}

bool StreamConfigurationRequester::send(const WqMediaMessages::StreamConfiguration &configuration,
                                        ConfigureMediaResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                                        const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_STREAMS> payload;
    WqMediaMessages::writeStreamConfiguration(payload, configuration);
    return sendOwnedRequest(new StreamConfigurationRequester(handler), xmpp, jid, payload);
}

bool sendSessionStatus(const WqMediaMessages::SessionStatus &status, Xmpp::CommonInterface *xmpp, const char *jid)
{
    // Notices use the smaller resource-sized buffer.
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqMediaMessages::writeSessionStatus(payload, status);
    // No requester object is made, so no handler or log line runs when the answer comes back.
    return sendNotice(xmpp, jid, payload);
}

bool sendDtmfData(const WqMediaMessages::DtmfData &dtmf, Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqMediaMessages::writeDtmfData(payload, dtmf);
    return sendNotice(xmpp, jid, payload);
}

} // namespace WqControl
} // namespace ClientCore
