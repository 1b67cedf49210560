// Every control-protocol payload reader over arbitrary XML. Byte 0 picks the
// reader (modulo the table size), byte 1 the chunk size; the rest is the
// document. Each reader takes the document twice, so reuse after a broken
// payload is exercised too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/session_description/session_description.h"
#include "protocols/wq_authp_client_messages/base_domain_messages.h"
#include "protocols/wq_control_messages/diagnostics.h"
#include "protocols/wq_control_messages/resource_commands.h"
#include "protocols/wq_control_messages/resource_list.h"
#include "protocols/wq_control_messages/resource_query.h"
#include "protocols/wq_control_messages/wq_media_messages_session.h"
#include "protocols/wq_control_messages/wq_media_messages_status.h"
#include "protocols/wq_control_messages/wq_media_messages_stream_configuration.h"
#include "protocols/wq_control_messages/wq_media_messages_streams.h"
#include "protocols/wq_management_client_messages/client_hello_messages.h"
#include "protocols/wq_media_messages_v2/back_channel.h"
#include "protocols/wq_media_messages_v2/session.h"
#include "protocols/wq_media_messages_v2/stream_advertisement.h"
#include "protocols/wq_media_messages_v2/stream_selection.h"
#include "protocols/wq_management_client_messages/client_pre_hello_messages.h"
#include "protocols/wq_management_client_messages/server_status_messages.h"
#include "protocols/wq_management_client_messages/user_profile_messages.h"
#include "protocols/wq_whiteboard_messages/whiteboard_create_messages.h"
#include "protocols/xmpp/xml/parser.h"

namespace {

// The document left after the two selector bytes, plus the chunk size taken from byte 1, which is
// always between 1 and 64.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t chunk;
};

// Completes silently; the fuzzer only looks for memory faults.
template <typename Handler>
class Completing : public Handler {
public:
    void responseComplete() override {}
};

// Feeds the same document through one parser twice, cut into chunks of in.chunk bytes; with size
// 10 and chunk 4 the calls carry 4, 4 and 2 bytes, and only the third has last set.
void drive(Xml::XmlParserClient &client, const Input &in)
{
    Xml::XmlParser parser;
    parser.setClient(&client);
    // The client is never reset between rounds, so round two meets whatever state a broken first
    // document left in the reader.
    for (int round = 0; round < 2; ++round) {
        size_t offset = 0;
        // A do-while, so an empty document still makes one parse call per round, with length 0 and
        // last true.
        do {
            // The final chunk is cut short to the bytes left, so no call reaches past in.size.
            size_t length = in.size - offset < in.chunk ? in.size - offset : in.chunk;
            bool last = offset + length >= in.size;
            parser.parse(reinterpret_cast<const char *>(in.data) + offset, static_cast<uint32_t>(length), last,
                         nullptr, nullptr);
            offset += length;
        } while (offset < in.size);
        // Resets the parser after each round, before the same parser object takes the document
        // again.
        parser.reset();
    }
}

// Calls reset(0) on a response handler and returns the same pointer, so the reset and the drive
// fit in one expression; plain readers skip this step.
template <typename Handler>
Completing<Handler> *startHandler(Completing<Handler> *handler)
{
    handler->reset(0);
    return handler;
}

void helloRequest(const Input &in)
{
    WqManagementClientMessages::HelloRequestReader reader;
    drive(reader, in);
    WqManagementClientMessages::ClientHello out;
    // Each getter runs after both rounds whatever the parse outcome, so it reads what a possibly
    // broken document left behind.
    reader.getClientHello(&out);
}

void preHelloRequest(const Input &in)
{
    WqManagementClientMessages::PreHelloRequestReader reader;
    drive(reader, in);
    // The getter's return value is discarded; only the call itself is exercised.
    reader.getClientPreHello();
}

void helloResponse(const Input &in)
{
    Completing<WqManagementClientMessages::HelloResponseHandler> handler;
    drive(*startHandler(&handler), in);
    WqManagementClientMessages::ClientHelloResponse out;
    handler.getClientHelloResponse(&out);
}

void preHelloResponse(const Input &in)
{
    Completing<WqManagementClientMessages::PreHelloResponseHandler> handler;
    drive(*startHandler(&handler), in);
    WqManagementClientMessages::ClientPreHelloResponse out;
    handler.getClientPreHelloResponse(&out);
}

void userProfile(const Input &in)
{
    WqManagementClientMessages::UserProfileReader reader;
    drive(reader, in);
    WqManagementClientMessages::UserProfile out;
    reader.getUserProfile(&out);
}

void baseDomainResponse(const Input &in)
{
    Completing<AuthpClientMessages::BaseDomainResponseHandler> handler;
    drive(*startHandler(&handler), in);
    std::string out;
    handler.getBaseDomain(&out);
}

void baseDomainRequest(const Input &in)
{
    AuthpClientMessages::BaseDomainRequestReader reader;
    // No getter is called for this reader, so only its parse callbacks run.
    drive(reader, in);
}

void whiteboardCreate(const Input &in)
{
    WqWhiteboardMessages::WhiteboardCreateRequestReader reader;
    drive(reader, in);
    WqGuid out;
    reader.getWhiteboardCreate(&out);
}

void whiteboardCreating(const Input &in)
{
    Completing<WqWhiteboardMessages::WhiteboardCreateResponseHandler> handler;
    drive(*startHandler(&handler), in);
    WqGuid out;
    handler.getWhiteboardCreateResponse(&out);
}

void mediaOffer(const Input &in)
{
    // Sub-readers are declared before the reader that uses them, so by C++'s reverse destruction
    // order they outlive it.
    Xmpp::Jingle::SessionDescriptionReader descriptions;
    WqMediaMessages::SessionOfferReader reader(&descriptions);
    drive(reader, in);
    WqMediaMessages::SessionOffer out;
    reader.getSessionOffer(&out);
    // Hands the session description the getter placed in out to SessionDescription::destroy before
    // out leaves scope; the same pairing follows each offer and answer getter.
    SessionDescription::destroy(out.sessionDescription);
}

void mediaAnswer(const Input &in)
{
    Xmpp::Jingle::SessionDescriptionReader descriptions;
    WqMediaMessages::SessionAnswerReader reader(&descriptions);
    drive(reader, in);
    WqMediaMessages::SessionAnswer out;
    reader.getSessionAnswer(&out);
    SessionDescription::destroy(out.sessionDescription);
}

void mediaFailure(const Input &in)
{
    WqMediaMessages::SessionMediaFailureReader reader;
    drive(reader, in);
    WqMediaMessages::SessionMediaFailure out;
    reader.getSessionMediaFailure(&out);
}

void mediaAdvertisement(const Input &in)
{
    WqMediaMessages::ClientStreamAdvertisementReader reader;
    drive(reader, in);
    WqMediaMessages::ClientStreamAdvertisement out;
    reader.getClientStreamAdvertisement(&out);
}

void mediaSelection(const Input &in)
{
    // The selection and configuration readers each get their own
    // SelectedStreamConfigurationReader, created first so it outlives them.
    WqMediaMessages::SelectedStreamConfigurationReader configurations;
    WqMediaMessages::StreamSelectionReader reader(&configurations);
    drive(reader, in);
    WqMediaMessages::StreamSelection out;
    reader.getStreamSelection(&out);
}

void mediaConfiguration(const Input &in)
{
    WqMediaMessages::SelectedStreamConfigurationReader configurations;
    WqMediaMessages::StreamConfigurationReader reader(&configurations);
    drive(reader, in);
    WqMediaMessages::StreamConfiguration out;
    reader.getStreamConfiguration(&out);
}

void mediaStatus(const Input &in)
{
    WqMediaMessages::MediaSessionStatusReader reader;
    drive(reader, in);
    WqMediaMessages::SessionStatus out;
    reader.getSessionStatus(&out);
}

void mediaDtmf(const Input &in)
{
    WqMediaMessages::DtmfDataReader reader;
    drive(reader, in);
    WqMediaMessages::DtmfData out;
    reader.getDtmfData(&out);
}

void mediaV2Offer(const Input &in)
{
    Xmpp::Jingle::SessionDescriptionReader descriptions;
    WqMediaMessagesV2::SessionOfferReader reader(&descriptions);
    drive(reader, in);
    // The V2 offer and answer readers fill the same WqMediaMessages output types as the
    // first-version readers.
    WqMediaMessages::SessionOffer out;
    reader.getSessionOffer(&out);
    SessionDescription::destroy(out.sessionDescription);
}

void mediaV2Answer(const Input &in)
{
    Xmpp::Jingle::SessionDescriptionReader descriptions;
    WqMediaMessagesV2::SessionAnswerReader reader(&descriptions);
    drive(reader, in);
    WqMediaMessages::SessionAnswer out;
    reader.getSessionAnswer(&out);
    SessionDescription::destroy(out.sessionDescription);
}

void mediaV2Advertisement(const Input &in)
{
    WqMediaMessagesV2::StreamAdvertisementReader reader;
    drive(reader, in);
    WqMediaMessagesV2::StreamAdvertisement out;
    reader.getStreamAdvertisement(&out);
}

void mediaV2Selection(const Input &in)
{
    WqMediaMessagesV2::StreamSelectionReader reader;
    drive(reader, in);
    WqMediaMessagesV2::StreamSelection out;
    reader.getStreamSelection(&out);
}

void mediaV2BackChannelAdvertisement(const Input &in)
{
    WqMediaMessagesV2::BackChannelStreamAdvertisementReader reader;
    drive(reader, in);
    WqMediaMessagesV2::BackChannelStreamAdvertisement out;
    reader.getBackChannelStreamAdvertisement(&out);
}

void mediaV2BackChannelSelection(const Input &in)
{
    WqMediaMessagesV2::BackChannelStreamSelectionReader reader;
    drive(reader, in);
    WqMediaMessagesV2::BackChannelStreamSelection out;
    reader.getBackChannelStreamSelection(&out);
}

void controlResourceEntry(const Input &in)
{
    WqControlMessages::RdpConnectParametersReader rdp;
    WqControlMessages::SipConnectionParametersReader sip;
    WqControlMessages::ConferenceParticipationParametersReader conference;
    // The entry reader receives the three parameter readers above, which are declared first and so
    // destroyed after it.
    WqControlMessages::ResourceListEntryReader reader(&rdp, &sip, &conference);
    drive(reader, in);
    WqControlMessages::ResourceListEntry out;
    reader.getResourceListEntry(&out);
}

void controlResourceInfo(const Input &in)
{
    Completing<WqControlMessages::ResourceQueryResponseHandler> handler;
    drive(*startHandler(&handler), in);
    WqControlMessages::ResourceInfo out;
    handler.getResourceInfo(&out);
}

// Five readers take the same document one after another, each through its own drive call and its
// own parser.
void controlCommands(const Input &in)
{
    WqControlMessages::ResourceSetFocusReader focus;
    drive(focus, in);
    WqControlMessages::ResourceSetFocus focusOut;
    focus.getResourceSetFocus(&focusOut);
    WqControlMessages::ResourceQueryRequestReader query;
    drive(query, in);
    WqControlMessages::ResourceCancelRequestReader cancel;
    drive(cancel, in);
    WqControlMessages::ResourceRingingReader ringing;
    drive(ringing, in);
    WqControlMessages::ResourceIgnoreReader ignore;
    drive(ignore, in);
    WqGuid out;
    // Both getters run only after all five readers have been driven, and they share one out.
    query.getResourceQuery(&out);
    cancel.getResource(&out);
}

// Adds up every byte textOutput reports, so each byte up to length is read; text "ab" with length
// 2 brings m_sum to 195.
class DiagnosticsAnswer : public WqControlMessages::DiagnosticsResponseHandler {
public:
    void textOutput(const char *text, uint32_t length) override
    {
        for (uint32_t i = 0; i < length; ++i)
            m_sum += static_cast<uint8_t>(text[i]);
    }
    void responseComplete() override {}
    uint32_t m_sum = 0;
};

class DiagnosticsRequest : public WqControlMessages::DiagnosticsRequestReader {
public:
    // Writes 1 through the pointer the reader passes, so that pointer is dereferenced at every
    // diagnostics start.
    void diagnosticsStart(uint8_t *flag) override { *flag = 1; }
    void diagnosticsText(const char *text, uint32_t length) override
    {
        // Reads only the last byte, text[length - 1]; the zero check keeps an empty piece from
        // reading text[-1]. With length 3 it adds text[2].
        if (length != 0)
            m_sum += static_cast<uint8_t>(text[length - 1]);
    }
    void diagnosticsComplete() override {}
    void diagnosticsAborted() override {}
    uint32_t m_sum = 0;
};

void controlDiagnostics(const Input &in)
{
    DiagnosticsAnswer answer;
    // DiagnosticsAnswer is not passed through startHandler, so it gets the same reset(0) by hand
    // before driving.
    answer.reset(0);
    drive(answer, in);
    DiagnosticsRequest request;
    drive(request, in);
}

void serverStatus(const Input &in)
{
    WqManagementClientMessages::ServerStatusItemReader reader;
    // itemStart is called once before both rounds, not again between them.
    reader.itemStart();
    drive(reader, in);
    uint32_t reason;
    // The event is taken once, after both rounds; its return value is dropped.
    reader.takeEvent(&reason);
}

// Index = byte 0 of a corpus file; append new readers at the end so the
// seeds keep their meaning.
void (*const READERS[])(const Input &) = {
    helloRequest,       // 0
    preHelloRequest,    // 1
    helloResponse,      // 2
    preHelloResponse,   // 3
    userProfile,        // 4
    baseDomainResponse, // 5
    baseDomainRequest,  // 6
    whiteboardCreate,   // 7
    whiteboardCreating, // 8
    mediaOffer,         // 9
    mediaAnswer,        // 10
    mediaFailure,       // 11
    mediaAdvertisement, // 12
    mediaSelection,     // 13
    mediaConfiguration, // 14
    mediaStatus,        // 15
    mediaDtmf,          // 16
    mediaV2Offer,       // 17
    mediaV2Answer,      // 18
    mediaV2Advertisement, // 19
    mediaV2Selection,   // 20
    mediaV2BackChannelAdvertisement, // 21
    mediaV2BackChannelSelection,     // 22
    controlResourceEntry, // 23
    controlResourceInfo,  // 24
    controlCommands,      // 25
    controlDiagnostics,   // 26
    serverStatus,         // 27
};

// Counted from the array, currently 28 entries, so a byte 0 of 30 selects 30 % 28 = 2,
// helloResponse; each new entry changes this mapping for bytes at or above the count.
constexpr size_t READER_COUNT = sizeof(READERS) / sizeof(READERS[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Fewer than two bytes cannot hold both selectors; exactly two give an empty document that is
    // still parsed once per round.
    if (size < 2)
        return 0;
    // Byte 1 modulo 64 plus one gives chunks of 1 to 64 bytes: 0 gives 1, 63 gives 64, and 64
    // wraps back to 1.
    Input in{data + 2, size - 2, 1 + static_cast<size_t>(data[1] % 64)};
    // Byte 0 modulo the table size picks one reader function, which builds its own reader on the
    // stack for this input only.
    READERS[data[0] % READER_COUNT](in);
    return 0;
}
