// The conference-family payload readers, handlers and receivers over
// arbitrary XML. Byte 0 picks the reader (modulo the table size), byte 1 the
// chunk size; the rest is the document. Each reader takes the document twice,
// so reuse after a broken payload is exercised too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocols/wq_management_client_messages/conference/calls.h"
#include "protocols/wq_management_client_messages/conference/lifecycle.h"
#include "protocols/wq_management_client_messages/conference/contact.h"
#include "protocols/wq_management_client_messages/conference/invitation.h"
#include "protocols/wq_management_client_messages/conference/participant_requests.h"
#include "protocols/wq_management_client_messages/conference/participants.h"
#include "protocols/wq_management_client_messages/conference/scheduling.h"
#include "protocols/xmpp/xml/parser.h"

using namespace WqManagementClientMessages;

namespace {

// The document that follows the two selector bytes, and the piece size the parser is fed in. The
// piece size is from 1 to 64, so every piece of a non-empty document moves the offset forward.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t chunk;
};

// Gives the handler's completion callback an empty body, so a handler can be driven with nothing
// waiting for its result.
template <typename Handler>
class Completing : public Handler {
public:
    void responseComplete() override {}
};

// Item starts come from the publish-subscribe layer; each round is one item.
template <typename Receiver>
void startItem(Receiver &receiver)
{
    // Each round begins one item, with the fixed item id "p" and a 36-character GUID text whose
    // length is passed as 36.
    receiver.itemStart(nullptr, "p", 1, "00112233-4455-6677-8899-aabbccddeeff", 36);
}

// Runs the same parser and client over the document twice. Each round first calls before, then
// feeds the document in pieces of at most chunk bytes, and finally resets the parser. For example,
// a size of 100 and a chunk of 30 give pieces of 30, 30, 30 and 10, and only the last piece is
// flagged final. An empty document still makes one call, with length 0 and the final flag set,
// because the do-while loop runs its body once.
template <typename Client, typename Before>
void drive(Client &client, const Input &in, Before before)
{
    Xml::XmlParser parser;
    parser.setClient(&client);
    for (int round = 0; round < 2; ++round) {
        before();
        size_t offset = 0;
        do {
            // The smaller of what remains and the chunk, so the final piece never reads past the
            // document.
            size_t length = in.size - offset < in.chunk ? in.size - offset : in.chunk;
            bool last = offset + length >= in.size;
            parser.parse(reinterpret_cast<const char *>(in.data) + offset, static_cast<uint32_t>(length), last,
                         nullptr, nullptr);
            offset += length;
        } while (offset < in.size);
        // Only the parser is reset here. Whatever the client built up carries into the second
        // round unless before clears it, which is how reuse after a broken payload is reached.
        parser.reset();
    }
}

// For readers that need no preparation before a round.
template <typename Client>
void drive(Client &client, const Input &in)
{
    drive(client, in, [] {});
}

template <typename Handler>
void driveHandler(Handler &handler, const Input &in)
{
    // Handlers are reset before each round, so the second round starts them from their initial
    // state after a possibly broken first round.
    drive(handler, in, [&] { handler.reset(0); });
}

// Adds up each entry's state so that the fields the receiver fills are actually read.
class ParticipantList : public ConferenceParticipantListReceiver {
public:
    ParticipantList() : ConferenceParticipantListReceiver(WqGuid{}, "pubsub") {}
    void participantReceived(const ConferenceParticipantListEntry &entry) override { m_sum += entry.state; }
    void participantRetracted(const WqGuid &) override {}
    void participantsComplete() override {}
    uint32_t m_sum = 0;
};

class Wall : public ConferenceWallReceiver {
public:
    Wall() : ConferenceWallReceiver(WqGuid{}, "pubsub") {}
    // Reads the first byte of the item id the receiver passes on.
    void messageStarted(const WqGuid &, const char *itemId, uint64_t) override { m_sum += itemId[0]; }
    // Reads the last byte of each text piece, and skips empty pieces so that data is never indexed
    // at -1.
    void messageText(const char *data, uint32_t length) override { m_sum += length ? data[length - 1] : 0; }
    void messageComplete() override {}
    uint32_t m_sum = 0;
};

void callConference(const Input &in)
{
    CallConferenceRequestReader reader;
    drive(reader, in);
    CallConference out;
    // The result is read after both rounds, so it reflects whatever the reader holds after a
    // second pass over the same bytes.
    reader.getCallConference(&out);
}

void calling(const Input &in)
{
    Completing<CallConferenceResponseHandler> handler;
    driveHandler(handler, in);
    WqGuid out;
    handler.getParticipantGuid(&out);
}

void conferenceInfo(const Input &in)
{
    ConferenceInfoParser parser;
    drive(parser, in);
    ConferenceInfo out;
    parser.getConferenceInfo(&out);
}

void conferenceParameters(const Input &in)
{
    // Starts zeroed; the parser writes into this caller-owned record rather than into a copy it
    // keeps.
    ConferenceParameters record = {};
    ConferenceParametersParser parser(&record);
    drive(parser, in);
}

void keepalive(const Input &in)
{
    KeepaliveRequestReader reader;
    drive(reader, in);
    Keepalive out;
    reader.getKeepalive(&out);
}

void conferenceCreate(const Input &in)
{
    ConferenceCreateRequestReader reader;
    drive(reader, in);
    ConferenceParameters out;
    reader.getConferenceParameters(&out);
}

template <typename Reader>
void guidRequest(const Input &in)
{
    Reader reader;
    drive(reader, in);
    WqGuid out;
    reader.getGuid(&out);
}

template <typename Handler>
void guidResponse(const Input &in)
{
    Completing<Handler> handler;
    driveHandler(handler, in);
    WqGuid out;
    handler.getGuid(&out);
}

void disconnectReason(const Input &in)
{
    Completing<DisconnectCallInfoResponseHandler> handler;
    driveHandler(handler, in);
    uint32_t out;
    handler.getReason(&out);
}

void participantList(const Input &in)
{
    ParticipantList receiver;
    // Every round starts a fresh item before the XML arrives, as the publish-subscribe layer
    // would.
    drive(receiver, in, [&] { startItem(receiver); });
}

void wall(const Input &in)
{
    Wall receiver;
    drive(receiver, in, [&] { startItem(receiver); });
}

template <typename Reader>
void listEntry(const Input &in)
{
    Reader reader;
    drive(reader, in);
    WqGuid out;
    reader.getGuid(&out);
}

void contact(const Input &in)
{
    AddContactRequestReader reader;
    drive(reader, in);
    Contact out;
    reader.getContact(&out);
}

void addingContact(const Input &in)
{
    Completing<AddContactResponseHandler> handler;
    driveHandler(handler, in);
    WqGuid out;
    handler.getGuid(&out);
}

template <typename Reader, typename Record>
void recordRequest(const Input &in)
{
    Reader reader;
    drive(reader, in);
    Record out;
    reader.get(&out);
}

void adding(const Input &in)
{
    Completing<AddConferenceParticipantResponseHandler> handler;
    driveHandler(handler, in);
    WqGuid out;
    handler.getParticipantGuid(&out);
}

void inviteRequest(const Input &in)
{
    ConferenceInviteRequestReader reader;
    drive(reader, in);
    ConferenceInvite out;
    reader.getConferenceInvite(&out);
}

void inviteResponse(const Input &in)
{
    Completing<ConferenceInviteResponseHandler> handler;
    driveHandler(handler, in);
    ConferenceInviteResponse out;
    handler.getResponse(&out);
}

void inviting(const Input &in)
{
    Completing<AddScheduledParticipantResponseHandler> handler;
    driveHandler(handler, in);
    WqGuid out;
    handler.getParticipantGuid(&out);
}

// The only target that skips the XML parser: the whole document is parsed once as date-time text.
void dateTime(const Input &in)
{
    DateTime out;
    parseDateTime(&out, reinterpret_cast<const char *>(in.data), static_cast<uint32_t>(in.size));
}

using Target = void (*)(const Input &);

// Byte 0 modulo the 38 entries picks the target; for example, 40 gives 40 % 38 = 2, which is
// conferenceInfo. Inserting or reordering entries changes which target an existing input reaches.
const Target TARGETS[] = {
    callConference,
    calling,
    conferenceInfo,
    conferenceParameters,
    keepalive,
    conferenceCreate,
    guidRequest<ConferenceDestroyRequestReader>,
    guidRequest<InstantiateConferenceRequestReader>,
    guidRequest<DeinstantiateConferenceRequestReader>,
    guidRequest<ActivateResourceRequestReader>,
    guidRequest<DeactivateResourceRequestReader>,
    guidRequest<DisconnectedCallInfoRequestReader>,
    guidResponse<ConferenceCreateResponseHandler>,
    guidResponse<InstantiateConferenceResponseHandler>,
    guidResponse<ActivateResourceResponseHandler>,
    guidResponse<CreateScheduleResponseHandler>,
    disconnectReason,
    participantList,
    wall,
    listEntry<ConferenceActiveSpeakerReader>,
    listEntry<ConferenceActivePresenterReader>,
    listEntry<ConferenceFocussedParticipantReader>,
    contact,
    addingContact,
    recordRequest<AddConferenceParticipantRequestReader, AddConferenceParticipant>,
    recordRequest<RemoveConferenceParticipantRequestReader, RemoveConferenceParticipant>,
    recordRequest<ParticipantRxMediaBlockOtherRequestReader, ParticipantRxMediaBlockOther>,
    recordRequest<ParticipantRxMediaBlockSelfRequestReader, ParticipantRxMediaBlock>,
    recordRequest<ParticipantRxMediaBlockAllExceptSelfRequestReader, ParticipantRxMediaBlock>,
    recordRequest<StartRecordingRequestReader, ConferenceRecording>,
    recordRequest<StopRecordingRequestReader, ConferenceRecording>,
    recordRequest<PresentWhiteboardRequestReader, WhiteboardPresentation>,
    recordRequest<StopPresentingWhiteboardRequestReader, WhiteboardPresentation>,
    adding,
    inviteRequest,
    inviteResponse,
    inviting,
    dateTime,
};
constexpr size_t TARGET_COUNT = sizeof(TARGETS) / sizeof(TARGETS[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Both selector bytes are needed, so inputs of fewer than two bytes are ignored.
    if (size < 2)
        return 0;
    // Byte 1 modulo 64, plus one, gives the chunk; for example, 200 gives 200 % 64 = 8, so the
    // chunk is 9. The chunk can never be zero, which would otherwise stop the feeding loop in
    // drive from advancing.
    Input in = {data + 2, size - 2, static_cast<size_t>(data[1] % 64) + 1};
    TARGETS[data[0] % TARGET_COUNT](in);
    return 0;
}
