// The conference participant list over arbitrary items. Byte 0 is the
// chunk size; byte 1 picks, two bits per step, which node each of four
// steps hands the payload (the rest of the input) to: the participants
// node, or one of the three extras nodes. Then the payload is handed once
// more cut short and aborted, its first 36 bytes are retracted as an item
// id, and the stored items end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/wq_control/participants/participant_list.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace
{

using namespace ClientCore::WqControl;

const char SERVER[] = "pubsub.example.net";

// Reads every entry it is handed, so the sanitizers see bad ones.
struct Touching : ParticipantListEventHandler {
    void participantAdded(ParticipantListEntryInterface *e) override { touch(e); }
    void participantRemoved(ParticipantListEntryInterface *e) override { touch(e); }
    void participantModified(ParticipantListEntryInterface *e) override { touch(e); }
    static void touch(ParticipantListEntryInterface *e)
    {
        char text[300];
        e->getName(text, sizeof(text));
        size_t sum = std::string(text).size();
        sum += e->getUri(text, sizeof(text)) ? std::string(text).size() : 0;
        sum += e->getJid(text, sizeof(text)) ? std::string(text).size() : 0;
        sum += e->getState() + e->getEncryption() + e->isActiveSpeaker() + e->isFocused();
        volatile size_t keep = sum;
        (void)keep;
    }
};

void publish(Xmpp::PubSubReceiverHandler *receiver, Xmpp::PubSubReceiverRegistration *registration,
             const uint8_t *data, size_t size, size_t chunk, bool cut)
{
    receiver->itemStart(registration, SERVER, sizeof(SERVER) - 1, "current", 7);
    Xml::XmlParser parser;
    parser.setClient(receiver);
    size_t end = cut ? size / 2 : size;
    size_t offset = 0;
    do {
        size_t length = end - offset < chunk ? end - offset : chunk;
        bool last = !cut && offset + length >= end;
        parser.parse(reinterpret_cast<const char *>(data) + offset, static_cast<uint32_t>(length), last,
                     nullptr, nullptr);
        offset += length;
    } while (offset < end);
    if (cut)
        receiver->payloadAborted();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const uint8_t steps = data[1];
    data += 2;
    size -= 2;
    XmppFake::RecordingConnection xmpp;
    Touching handler;
    WqGuid conference{};
    auto *list = static_cast<ParticipantList *>(
        ParticipantListInterface::create(&handler, conference, &xmpp, SERVER, false));
    list->setExtrasWanted(true);
    // Registrations in order: participants, speakers, presenters, focussed.
    if (xmpp.m_registrations.size() != 4)
        __builtin_trap();
    for (int step = 0; step < 4; ++step) {
        uint32_t node = (steps >> (2 * step)) & 3;
        Xmpp::PubSubReceiverHandler *receiver = node == 0 ? list->mainReceiver() : list->extrasReceiver();
        publish(receiver, xmpp.m_registrations[node].token, data, size, chunk, false);
    }
    publish(list->mainReceiver(), xmpp.m_registrations[0].token, data, size, chunk, true);
    publish(list->extrasReceiver(), xmpp.m_registrations[1 + steps % 3].token, data, size, chunk, true);
    std::string id(reinterpret_cast<const char *>(data), size < 36 ? size : 36);
    list->mainReceiver()->itemRetracted(xmpp.m_registrations[0].token, id.data(), static_cast<uint32_t>(id.size()));
    list->mainReceiver()->itemsComplete();
    list->close();
    return 0;
}
