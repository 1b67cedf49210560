// The publish-subscribe lists and item receivers over arbitrary items.
// Byte 0 picks the receiver (roomlets, conferences, SIP endpoints, roomlet
// members, recent calls, pairing sessions, contacts, conference info) and,
// in its top bit, whether the item comes from the node's rightful
// publisher; byte 1 the chunk size; the rest is the item's payload,
// published twice under a fixed GUID id (so the second publication diffs
// against the first and the per-item receivers see a republish), then the
// item is retracted, the node purged and the connection ends as the client
// asks, which empties the lists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client_core/wq_control/lists/conference_info.h"
#include "client_core/wq_control/lists/conference_list.h"
#include "client_core/wq_control/lists/contact_list.h"
#include "client_core/wq_control/lists/pairing_session.h"
#include "client_core/wq_control/lists/recent_list.h"
#include "client_core/wq_control/lists/roomlet_list.h"
#include "client_core/wq_control/lists/roomlet_member_list.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace {

using namespace ClientCore::WqControl;

// OWN is the connection's own JID. SERVICE is the pubsub service given to the member list and the
// conference info receiver. OTHER is neither.
const char OWN[] = "alice@example.net";
const char SERVICE[] = "pubsub.example.net";
const char OTHER[] = "mallory@example.net";
// Item id and roomlet/conference GUID: fixed so that retraction and
// republishing find what was published.
const char GUID[] = "aaaaaaaa-0000-4000-8000-000000000001";

// Implements every event handler the eight lists need. The roomlet, roomlet member and SIP
// endpoint callbacks call getters, so entry state built from the fuzzed item is read while the
// entry is live.
struct Quiet : RoomletListEventHandler,
               ConferenceListEventHandler,
               SipEndpointListEventHandler,
               RoomletMemberListEventHandler,
               RecentListEventHandler,
               PairingSessionEventHandler,
               ContactListEventHandler,
               ConferenceInfoEventHandler {
    void sipEndpointListServerChanged(const char *) override {}
    void sipEndpointAdded(SipEndpointListEntryInterface *) override {}
    void sipEndpointRemoved(SipEndpointListEntryInterface *) override {}
    void sipEndpointModified(SipEndpointListEntryInterface *entry) override
    {
        // Fills a vector with the modified entry's active GUIDs.
        std::vector<WqGuid> active;
        entry->getActiveGuids(active);
    }
    void roomletListServerChanged(const char *) override {}
    void roomletAdded(RoomletListEntryInterface *entry) override { touch(entry); }
    void roomletRemoved(RoomletListEntryInterface *entry) override { touch(entry); }
    void roomletModified(RoomletListEntryInterface *entry) override { touch(entry); }
    void conferenceListServerChanged(const char *) override {}
    void conferenceAdded(ConferenceListEntryInterface *) override {}
    void conferenceRemoved(ConferenceListEntryInterface *) override {}
    void conferenceModified(ConferenceListEntryInterface *) override {}
    void memberAdded(RoomletMemberListEntryInterface *entry) override { touch(entry); }
    void memberRemoved(RoomletMemberListEntryInterface *entry) override { touch(entry); }
    void memberModified(RoomletMemberListEntryInterface *entry) override { touch(entry); }
    void recentCallReceived(const char *, const WqManagementClientMessages::RecentInvitationListEntry &) override {}
    void pairingSessionStarted(const WqGalloonMessages::PairingSession &) override {}
    void pairingSessionEnded(const WqGuid &) override {}
    void contactAdded(const WqManagementClientMessages::ContactEntry &) override {}
    void contactRemoved(const WqGuid &) override {}
    void conferenceInfoReceived(const WqManagementClientMessages::ConferenceInfo &) override {}
    static void touch(RoomletListEntryInterface *entry)
    {
        // Reads the name into a fixed 64-byte buffer and the permissions into a zeroed struct.
        char name[64];
        entry->getName(name, sizeof(name));
        RoomletPermissions permissions{};
        entry->getPermissions(&permissions);
    }
    static void touch(RoomletMemberListEntryInterface *entry)
    {
        char text[64];
        entry->getName(text, sizeof(text));
        entry->getJid(text, sizeof(text));
    }
};

// Announces one item with id GUID from publisher. It then parses the payload with a fresh XML
// parser whose client is the receiver, so the receiver gets the payload's XML events.
void publish(Xmpp::PubSubReceiverHandler *receiver, const char *publisher, const uint8_t *data, size_t size,
             size_t chunk)
{
    receiver->itemStart(nullptr, publisher, static_cast<uint32_t>(std::strlen(publisher)), GUID, sizeof(GUID) - 1);
    Xml::XmlParser parser;
    parser.setClient(receiver);
    size_t offset = 0;
    // The do-while makes one parse call even for an empty payload, with length 0 and last set.
    // With size 10 and chunk 4, the pieces are 4, 4 and 2, and only the third is marked last.
    do {
        size_t length = size - offset < chunk ? size - offset : chunk;
        bool last = offset + length >= size;
        parser.parse(reinterpret_cast<const char *>(data) + offset, static_cast<uint32_t>(length), last, nullptr,
                     nullptr);
        offset += length;
    } while (offset < size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // An item counts as from the rightful publisher when the top bit of byte 0 is clear.
    const bool rightful = (data[0] & 0x80) == 0;
    // chunk is 1 to 64; for example, byte 200 gives 1 + 200 % 64 = 9.
    const size_t chunk = 1 + data[1] % 64;
    XmppFake::RecordingConnection xmpp(OWN);
    Quiet quiet;
    // Parsing GUID gives the member list and the conference info receiver the same id the
    // published item carries.
    WqGuid guid{};
    wq_guid_from_string(&guid, GUID);
    RoomletList roomlets(&quiet, &xmpp);
    ConferenceList conferences(&quiet, &xmpp);
    SipEndpointList endpoints(&quiet, &xmpp);
    RoomletMemberList members(&quiet, guid, &xmpp, SERVICE, false);
    RecentList recent(&quiet, &xmpp);
    PairingSessionReceiver pairing(&quiet, &xmpp);
    ContactList contacts(&quiet, &xmpp);
    ConferenceInfoReceiver info(&quiet, false, guid, &xmpp, SERVICE, false);
    Xmpp::PubSubReceiverHandler *receiver = nullptr;
    bool serviceNode = false;
    // Byte 0x86, for example, has top bit set (not rightful), and 6 % 8 = 6 selects the contact
    // list.
    switch ((data[0] & 0x7f) % 8) {
    case 0:
        receiver = roomlets.receiver();
        break;
    case 1:
        receiver = conferences.receiver();
        break;
    case 2:
        receiver = endpoints.receiver();
        break;
    case 3:
        receiver = members.receiver();
        serviceNode = true;
        break;
    case 4:
        receiver = recent.receiver();
        break;
    case 5:
        receiver = pairing.receiver();
        break;
    case 6:
        // ContactList is itself the receiver.
        receiver = &contacts;
        break;
    default:
        receiver = info.receiver();
        serviceNode = true;
        break;
    }
    // A rightful item comes from SERVICE for the two service-node receivers and from OWN for the
    // rest; otherwise it comes from OTHER.
    const char *publisher = !rightful ? OTHER : serviceNode ? SERVICE : OWN;
    for (int round = 0; round < 2; ++round)
        publish(receiver, publisher, data + 2, size - 2, chunk);
    // Retraction of the same GUID, then a node purge and a connection drop, run the removal paths
    // on whatever the two publications left.
    receiver->itemRetracted(nullptr, GUID, sizeof(GUID) - 1);
    receiver->nodePurged(nullptr);
    receiver->xmppConnectionDown(0);
    // Only the member list and the conference info receiver are suspended before the locals go out
    // of scope.
    members.suspend(true);
    info.suspend(true);
    return 0;
}
