// TURN server answers, the lookup, resource, list, URI query, galloon,
// contact-list, roomlet board, roomlet list and roomlet administration
// readers over arbitrary XML. The first
// byte picks the reader and the chunk size; the rest is the document. Each
// reader is driven twice to exercise reuse after a broken payload.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocols/wq_contact_messages/contact_list_item_reader.h"
#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "protocols/wq_galloon_messages/galloon_pairing_session.h"
#include "protocols/wq_galloon_messages/galloon_requests.h"
#include "protocols/wq_galloon_messages/galloon_responses.h"
#include "protocols/wq_management_client_messages/lists/conference_resource_lists.h"
#include "protocols/wq_management_client_messages/lists/recent_invitation_list.h"
#include "protocols/wq_management_client_messages/lookups/branding_resource_messages.h"
#include "protocols/wq_management_client_messages/lookups/directory_search_messages.h"
#include "protocols/wq_management_client_messages/lookups/turn_server_messages.h"
#include "protocols/wq_management_client_messages/lookups/uri_lookup_messages.h"
#include "protocols/wq_management_client_messages/resources/resource_connection_messages.h"
#include "protocols/wq_management_client_messages/resources/resource_messages.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/wq_roomlet_messages/message_board_messages.h"
#include "protocols/wq_roomlet_messages/roomlet_admin_messages.h"
#include "protocols/wq_roomlet_messages/roomlet_list_messages.h"
#include "protocols/wq_roomlet_messages/roomlet_list_receiver.h"
#include "protocols/wq_roomlet_messages/uri_query_messages.h"
#include "protocols/xmpp/xml/parser.h"

using namespace WqManagementClientMessages;

namespace {

// Feeds the top element of each payload to a galloon request record's parse.
template <typename Request>
class RequestParse : public Xml::XmlParserClient {
public:
    // Only the payload's outermost element reaches the request's parse; every start raises the
    // depth, so nested elements are counted but never parsed.
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        // The post-increment compares the old depth, so the first element of a payload, seen at
        // depth 0, is parsed and leaves the depth at 1.
        if (m_depth++ == 0)
            m_request.parse(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    void elementEnd(const char *, uint32_t, const char *, uint32_t) override
    {
        // The guard stops an end without a matching start from wrapping the unsigned depth to
        // 4294967295, which would keep every later top element away from parse.
        if (m_depth > 0)
            --m_depth;
    }
    // Both endings reset the depth so that the second round in drive, and any payload after a
    // broken one, starts again at the top level.
    void payloadComplete() override { m_depth = 0; }
    void payloadAborted() override { m_depth = 0; }
    Request m_request;
    uint32_t m_depth = 0;
};

// Gives a response handler a responseComplete that does nothing, so the fuzzer can build it and
// read its results through the getters afterwards.
template <typename Handler>
class Completing : public Handler {
public:
    void responseComplete() override {}
};

// Sums fields of the header and of each record so that every value the reader delivers is read.
class ResultsSink : public DirectoryServiceSetResultsRequestReader {
public:
    void headerRead(const DirectoryResultsHeader &header) override { m_sum += header.failure; }
    // name[0] is read without checking the length; for an empty name it is the terminator, adding
    // 0.
    void recordRead(const DirectoryRecord &record) override { m_sum += record.conferenceCount + record.name[0]; }
    // Both endings reset the reader's parse state, which lets the same reader take the second
    // round in drive.
    void payloadComplete() override { resetParseState(); }
    void payloadAborted() override { resetParseState(); }
    uint32_t m_sum = 0;
};

// Board readers whose operations only check what they are handed.
class PostSink : public WqRoomletMessages::RoomletMessagePostRequestReader {
public:
    // m_open rises on each start and falls on each end; case 9 requires it to be back at zero
    // after both rounds.
    void messageStart(const WqRoomletMessages::RoomletMessagePost &) override { ++m_open; }
    // m_text adds up every text length over both rounds; case 9 bounds the total by twice
    // WQ_GROWING_TEXT_MAX_BYTES, one maximum per round.
    void messageText(const char *, uint32_t length) override { m_text += length; }
    void messageEnd(bool) override { --m_open; }
    int m_open = 0;
    uint64_t m_text = 0;
};

// Traps on a message whose strings or enumerated fields lie outside what the reader may hand out.
void checkMessage(const WqRoomletMessages::RoomletMessage &message)
{
    // strnlen returning the full array size means no terminator lies inside the array.
    if (strnlen(message.from, sizeof(message.from)) >= sizeof(message.from) ||
        strnlen(message.displayName, sizeof(message.displayName)) >= sizeof(message.displayName) ||
        message.type > WqRoomletMessages::ROOMLET_MESSAGE_TYPE_DELETE_RANGE ||
        message.senderType > WqRoomletMessages::ROOMLET_SENDER_TYPE_API)
        __builtin_trap();
}

// Checks each history message header and counts its text; the header and message ends are ignored.
class HistorySink : public WqRoomletMessages::RoomletMessageGetResponseReader {
public:
    void messagesStart(const WqRoomletMessages::RoomletMessagesHeader &) override {}
    void messageStart(const WqRoomletMessages::RoomletMessage &message) override { checkMessage(message); }
    void messageText(const char *, uint32_t length) override { m_text += length; }
    void messageEnd() override {}
    uint64_t m_text = 0;
};

class WallSink : public WqRoomletMessages::RoomletWallReceiver {
public:
    // The receiver is built with a zero GUID, the host "pubsub.example" and false.
    WallSink() : RoomletWallReceiver(WqGuid{}, "pubsub.example", false) {}
    void messageStart(const WqRoomletMessages::RoomletMessage &message) override { checkMessage(message); }
    void messageText(const char *, uint32_t length) override { m_text += length; }
    void itemComplete() override {}
    uint64_t m_text = 0;
};

// Traps on any list entry whose pubsub field has no terminator inside its array.
class ListSink : public WqRoomletMessages::RoomletListReceiver {
public:
    void entryReceived(const WqRoomletMessages::RoomletListEntry &entry) override
    {
        if (strnlen(entry.pubsub, sizeof(entry.pubsub)) >= sizeof(entry.pubsub))
            __builtin_trap();
    }
    void itemComplete() override {}
};

// Parses the bytes in pieces of at most chunk bytes, flagging the piece that reaches the end, and
// does this twice on one parser and client.
void drive(Xml::XmlParserClient &client, const uint8_t *data, size_t size, size_t chunk)
{
    Xml::XmlParser parser;
    parser.setClient(&client);
    // The second round reuses the client after the first may have ended in a broken or aborted
    // payload.
    for (int round = 0; round < 2; ++round) {
        size_t offset = 0;
        // The do-while makes even an empty payload produce one parse call, of length 0 with last
        // set.
        do {
            // For example, size 10 and chunk 8 give a piece of 8 and then a last piece of 2.
            size_t length = size - offset < chunk ? size - offset : chunk;
            bool last = offset + length >= size;
            parser.parse(reinterpret_cast<const char *>(data) + offset, static_cast<uint32_t>(length), last, nullptr,
                         nullptr);
            offset += length;
        } while (offset < size);
        // Resetting after each round gives the second round a fresh parser state while the client
        // keeps whatever the first round left.
        parser.reset();
    }
}

} // namespace

// Dispatches one input to one group of readers and traps where a delivered count or string breaks
// its bound.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Byte 0 is needed for the selector; the payload after it may be empty.
    if (size < 1)
        return 0;
    const uint32_t selector = data[0];
    // The high nibble sets the chunk from 1 to 106 bytes; selector 0x35 gives 1 + 3 * 7 = 22.
    const size_t chunk = 1 + (selector >> 4) * 7;
    ++data;
    --size;

    // Cases 0 to 25 each have a reader group, so only a remainder of 26 reaches default; 0x35 is
    // 53, and 53 % 27 = 26.
    switch (selector % 27) {
    case 0: {
        Completing<TurnServerResponseHandler> handler;
        drive(handler, data, size, chunk);
        TurnServerResponse out;
        handler.getTurnServerResponse(&out);
        // The server count copied out must stay within TURN_SERVER_MAX_COUNT however the payload
        // ended.
        if (out.serverCount > TURN_SERVER_MAX_COUNT)
            __builtin_trap();
        break;
    }
    case 1: {
        DirectoryServiceSearchRequestReader reader;
        drive(reader, data, size, chunk);
        DirectorySearchRequest out;
        // The getter is called even after a broken payload, so copying out a partial request is
        // exercised too.
        reader.getDirectorySearchRequest(&out);
        break;
    }
    case 2: {
        DirectoryServiceLookupRequestReader reader;
        drive(reader, data, size, chunk);
        DirectorySearchRequest out;
        reader.getDirectorySearchRequest(&out);
        break;
    }
    case 3: {
        Completing<DirectoryServiceSearchResponseHandler> handler;
        drive(handler, data, size, chunk);
        WqGuid out;
        handler.getSessionId(&out);
        break;
    }
    case 4: {
        ResultsSink reader;
        drive(reader, data, size, chunk);
        break;
    }
    case 5: {
        ConferenceUriLookupRequestReader reader;
        drive(reader, data, size, chunk);
        UriLookupRequest out;
        reader.getUriLookupRequest(&out);
        break;
    }
    case 6: {
        ConferenceUriLookupResultRequestReader reader;
        drive(reader, data, size, chunk);
        UriLookupResult out;
        reader.getUriLookupResult(&out);
        break;
    }
    case 7: {
        BrandingResourceLocationLookupRequestReader reader;
        drive(reader, data, size, chunk);
        BrandingResourceLookupRequest out;
        reader.getBrandingResourceLookupRequest(&out);
        break;
    }
    case 8: {
        BrandingResourceLocationLookupResultRequestReader reader;
        drive(reader, data, size, chunk);
        BrandingResourceLookupResult out;
        reader.getBrandingResourceLookupResult(&out);
        break;
    }
    case 10: {
        SipConnectionParametersReader sip;
        RdpConnectParametersReader rdp;
        // The sub-readers are declared first, so they outlive the reader that holds their
        // addresses.
        ResourceCreateRequestReader reader(&rdp, &sip);
        drive(reader, data, size, chunk);
        ResourceCreate out;
        reader.getResourceCreate(&out);
        break;
    }
    case 11: {
        SipConnectionParametersReader sip;
        RdpConnectParametersReader rdp;
        ResourceModifyRequestReader reader(&rdp, &sip);
        drive(reader, data, size, chunk);
        ResourceModify out;
        reader.getResourceModify(&out);
        break;
    }
    case 12: {
        ResourceConnectionParametersParser parser;
        ResourceConnectionCreateRequestReader reader(&parser);
        drive(reader, data, size, chunk);
        ConnectionCreate out;
        reader.getConnectionCreate(&out);
        break;
    }
    case 13: {
        ResourceConnectionParametersParser parser;
        ResourceConnectionConfigureRequestReader reader(&parser);
        drive(reader, data, size, chunk);
        ConnectionConfigure out;
        reader.getConnectionConfigure(&out);
        break;
    }
    case 14: {
        ConnectionListEntryReader reader;
        drive(reader, data, size, chunk);
        ConnectionListEntry out;
        reader.getConnectionListEntry(&out);
        break;
    }
    case 16: {
        WqGalloonMessages::PairingSessionReader reader;
        drive(reader, data, size, chunk);
        WqGalloonMessages::PairingSession out;
        reader.getPairingSession(&out);
        break;
    }
    case 17: {
        WqGalloonMessages::PairingParticipantListEntryReader reader;
        drive(reader, data, size, chunk);
        WqGalloonMessages::PairingParticipantListEntry out;
        reader.getPairingParticipantListEntry(&out);
        break;
    }
    case 18: {
        // Each of the three response handlers takes the same bytes, each in its own two rounds.
        Completing<WqGalloonMessages::ResponseHandler<WqGalloonMessages::UGalloonLookupResponse>> a;
        drive(a, data, size, chunk);
        Completing<WqGalloonMessages::ResponseHandler<WqGalloonMessages::UGetPairingSessionResponse>> b;
        drive(b, data, size, chunk);
        Completing<WqGalloonMessages::ResponseHandler<WqGalloonMessages::UCreatePairingSessionResponse>> c;
        drive(c, data, size, chunk);
        break;
    }
    case 19: {
        // Each galloon request type parses the payload's top element through RequestParse.
        RequestParse<WqGalloonMessages::GalloonLookupRequest> a;
        drive(a, data, size, chunk);
        RequestParse<WqGalloonMessages::GetPairingSessionRequest> b;
        drive(b, data, size, chunk);
        RequestParse<WqGalloonMessages::CreatePairingSessionRequest> c;
        drive(c, data, size, chunk);
        RequestParse<WqGalloonMessages::JoinPairingSessionRequest> d;
        drive(d, data, size, chunk);
        break;
    }
    case 20: {
        // Odd selectors publish as the own account, even ones as another.
        ContactListItemReader reader;
        const char own[] = "ann@example.net";
        // Bit 0x20 picks the publisher: selector 47 (0x2F, 47 % 27 = 20) publishes as ann,
        // selector 20 (0x14) as mallory.
        const char *publisher = (selector & 0x20) != 0 ? own : "mallory@example.net";
        // The item is opened before parsing, with lengths that exclude terminators: sizeof(own) -
        // 1 is 15 and the item id has 36 characters.
        reader.itemStart(own, sizeof(own) - 1, publisher, static_cast<uint32_t>(strlen(publisher)),
                         "00112233-4455-6677-8899-aabbccddeeff", 36);
        drive(reader, data, size, chunk);
        ContactEntry out;
        reader.takeContact(&out);
        // The contact's method count must stay within CONTACT_METHODS_MAX.
        if (out.contact.methodCount > CONTACT_METHODS_MAX)
            __builtin_trap();
        break;
    }
    case 21: {
        AddContactRequestReader body;
        // The modify reader is given the add reader to read the contact body.
        ModifyContactRequestReader reader(&body);
        drive(reader, data, size, chunk);
        ContactEntry out;
        reader.getContactEntry(&out);
        // A separate remove reader takes the same bytes for its GUID.
        RemoveContactRequestReader remove;
        drive(remove, data, size, chunk);
        WqGuid guid;
        remove.getGuid(&guid);
        break;
    }
    case 22: {
        ConferenceListEntryReader conference;
        drive(conference, data, size, chunk);
        ConferenceListEntry out;
        conference.getConferenceListEntry(&out);
        break;
    }
    case 23: {
        SipConnectionParametersReader sip;
        RdpConnectParametersReader rdp;
        ResourceListEntryReader reader(&sip, &rdp);
        drive(reader, data, size, chunk);
        ResourceListEntry out;
        reader.getResourceListEntry(&out);
        // The active count must stay within RESOURCE_ACTIVE_MAX.
        if (out.activeCount > RESOURCE_ACTIVE_MAX)
            __builtin_trap();
        break;
    }
    case 24: {
        RecentInvitationListEntryReader reader;
        drive(reader, data, size, chunk);
        RecentInvitationListEntry out;
        reader.getRecentInvitationListEntry(&out);
        // The participant count must stay within RECENT_PARTICIPANTS_MAX.
        if (out.participantCount > RECENT_PARTICIPANTS_MAX)
            __builtin_trap();
        break;
    }
    case 25: {
        WqRoomletMessages::UriQueryRequestReader reader;
        drive(reader, data, size, chunk);
        WqRoomletMessages::UriQuery query;
        reader.getUriQuery(&query);
        Completing<WqRoomletMessages::UriQueryResponseHandler> handler;
        drive(handler, data, size, chunk);
        WqRoomletMessages::UriQueryResult result;
        handler.getUriQueryResult(&result);
        // The query and the result are both bounded by URI_QUERY_MAX_URIS after their own two
        // rounds.
        if (query.count > WqRoomletMessages::URI_QUERY_MAX_URIS || result.count > WqRoomletMessages::URI_QUERY_MAX_URIS)
            __builtin_trap();
        break;
    }
    // Case 9 drives every board reader and handler over the same bytes; the order of the case
    // labels does not matter to the switch.
    case 9: {
        PostSink post;
        drive(post, data, size, chunk);
        // Every messageStart must have been matched by a messageEnd over both rounds, and the text
        // total must stay within its bound.
        if (post.m_open != 0 || post.m_text > 2 * WQ_GROWING_TEXT_MAX_BYTES)
            __builtin_trap();
        WqRoomletMessages::RoomletMessageDeleteRequestReader remove;
        drive(remove, data, size, chunk);
        WqRoomletMessages::RoomletMessageDelete deleteRequest;
        remove.getRoomletMessageDelete(&deleteRequest);
        WqRoomletMessages::RoomletMessageGetRequestReader get;
        drive(get, data, size, chunk);
        WqRoomletMessages::RoomletMessageGet getRequest;
        get.getRoomletMessageGet(&getRequest);
        Completing<WqRoomletMessages::RoomletMessagePostResponseHandler> posted;
        drive(posted, data, size, chunk);
        Completing<WqRoomletMessages::RoomletMessageGetRequestResponseHandler> fetching;
        drive(fetching, data, size, chunk);
        WqGuid id;
        // Both ids are read only after both handlers have been driven; the second getter
        // overwrites id.
        posted.getMessageId(&id);
        fetching.getSessionId(&id);
        HistorySink history;
        drive(history, data, size, chunk);
        WallSink wall;
        static const char ITEM_ID[] = "00112233-4455-6677-8899-aabbccddeeff";
        // The wall item is opened with a null first argument, the 14-character host and the
        // 36-character item id before parsing.
        wall.itemStart(nullptr, "pubsub.example", 14, ITEM_ID, sizeof(ITEM_ID) - 1);
        drive(wall, data, size, chunk);
        break;
    }
    // Case 15 drives the roomlet list, member and administration readers, the list receiver and
    // the create handler over the same bytes.
    case 15: {
        WqRoomletMessages::RoomletListEntryReader list;
        drive(list, data, size, chunk);
        WqRoomletMessages::RoomletListEntry entry;
        list.getRoomletListEntry(&entry);
        WqRoomletMessages::RoomletMemberListEntryReader members;
        drive(members, data, size, chunk);
        WqRoomletMessages::RoomletMemberListEntry member;
        members.getRoomletMemberListEntry(&member);
        // The entry name and the member jid must each end within their arrays.
        if (strnlen(entry.name, sizeof(entry.name)) >= sizeof(entry.name) ||
            strnlen(member.jid, sizeof(member.jid)) >= sizeof(member.jid))
            __builtin_trap();
        WqRoomletMessages::RoomletCreateRequestReader create;
        drive(create, data, size, chunk);
        WqRoomletMessages::RoomletCreate createRequest;
        create.getRoomletCreate(&createRequest);
        WqRoomletMessages::RoomletEditRequestReader edit;
        drive(edit, data, size, chunk);
        WqRoomletMessages::RoomletEdit editRequest;
        edit.getRoomletEdit(&editRequest);
        WqRoomletMessages::RoomletDestroyRequestReader destroy;
        drive(destroy, data, size, chunk);
        WqGuid guid;
        destroy.getRoomletGuid(&guid);
        WqRoomletMessages::AddRoomletMemberRequestReader add;
        drive(add, data, size, chunk);
        WqRoomletMessages::RemoveRoomletMemberRequestReader removeMember;
        drive(removeMember, data, size, chunk);
        WqRoomletMessages::RoomletMemberChange change;
        // Both member-change getters write into the same record; only the second result is kept.
        add.getRoomletMemberChange(&change);
        removeMember.getRoomletMemberChange(&change);
        ListSink receiver;
        // The receiver is opened on item "current", 7 characters, before parsing.
        receiver.itemStart(nullptr, "pubsub.example", 14, "current", 7);
        drive(receiver, data, size, chunk);
        Completing<WqRoomletMessages::RoomletCreateResponseHandler> creating;
        drive(creating, data, size, chunk);
        // guid, filled by the destroy reader above, is overwritten with the created roomlet's
        // GUID.
        creating.getRoomletGuid(&guid);
        break;
    }
    // Drives the URI and branding lookup response handlers, then reads both session ids into the
    // same GUID.
    default: {
        Completing<ConferenceUriLookupResponseHandler> handler;
        drive(handler, data, size, chunk);
        Completing<BrandingResourceLocationLookupResponseHandler> branding;
        drive(branding, data, size, chunk);
        WqGuid out;
        handler.getSessionId(&out);
        branding.getSession(&out);
        break;
    }
    }
    return 0;
}
