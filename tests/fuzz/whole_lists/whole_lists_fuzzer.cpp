// The publish-subscribe lists over arbitrary items. Byte 0 picks the list
// (roomlets, conferences, SIP endpoints) and whether the item comes from the own account,
// byte 1 the chunk size; the rest is the item's payload, published twice
// (so the second publication diffs against the first), then the
// connection ends as the client asks, which empties the list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_core/wq_control/lists/conference_list.h"
#include "client_core/wq_control/lists/roomlet_list.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace {

using namespace ClientCore::WqControl;

const char OWN[] = "alice@example.net";
const char OTHER[] = "mallory@example.net";

struct Quiet : RoomletListEventHandler, ConferenceListEventHandler, SipEndpointListEventHandler {
    void sipEndpointListServerChanged(const char *) override {}
    void sipEndpointAdded(SipEndpointListEntryInterface *) override {}
    void sipEndpointRemoved(SipEndpointListEntryInterface *) override {}
    void sipEndpointModified(SipEndpointListEntryInterface *entry) override
    {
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
    static void touch(RoomletListEntryInterface *entry)
    {
        char name[64];
        entry->getName(name, sizeof(name));
        RoomletPermissions permissions{};
        entry->getPermissions(&permissions);
    }
};

void publish(Xmpp::PubSubReceiverHandler *receiver, bool own, const uint8_t *data, size_t size, size_t chunk)
{
    const char *publisher = own ? OWN : OTHER;
    receiver->itemStart(nullptr, publisher, own ? sizeof(OWN) - 1 : sizeof(OTHER) - 1, "current", 7);
    Xml::XmlParser parser;
    parser.setClient(receiver);
    size_t offset = 0;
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
    const bool own = (data[0] & 0x80) == 0;
    const size_t chunk = 1 + data[1] % 64;
    XmppFake::RecordingConnection xmpp(OWN);
    Quiet quiet;
    Xmpp::PubSubReceiverHandler *receiver = nullptr;
    RoomletList roomlets(&quiet, &xmpp);
    ConferenceList conferences(&quiet, &xmpp);
    SipEndpointList endpoints(&quiet, &xmpp);
    switch ((data[0] & 0x7f) % 3) {
    case 0:
        receiver = roomlets.receiver();
        break;
    case 1:
        receiver = conferences.receiver();
        break;
    default:
        receiver = endpoints.receiver();
        break;
    }
    for (int round = 0; round < 2; ++round)
        publish(receiver, own, data + 2, size - 2, chunk);
    receiver->xmppConnectionDown(0);
    return 0;
}
