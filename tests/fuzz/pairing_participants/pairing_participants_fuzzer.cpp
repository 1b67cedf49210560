// The pairing participant list over arbitrary items. Byte 0 is the chunk
// size; the rest is the item's payload, published twice (so the second
// publication diffs against the first), then once cut short and aborted.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "client_core/wq_control/pairing/participant_list.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace
{

using namespace ClientCore::WqControl;

const char SERVER[] = "pubsub.example.net";

// Reads every entry it is handed, so the sanitizers see bad ones.
struct Touching : PairingParticipantListEventHandler {
    void participantAdded(PairingParticipantListEntryInterface *e) override { touch(e); }
    void participantRemoved(PairingParticipantListEntryInterface *e) override { touch(e); }
    void participantModified(PairingParticipantListEntryInterface *e) override { touch(e); }
    static void touch(PairingParticipantListEntryInterface *e)
    {
        volatile size_t sum = e->getJid().size() + e->getName().size();
        (void)sum;
    }
};

void publish(Xmpp::PubSubReceiverHandler *receiver, const uint8_t *data, size_t size, size_t chunk, bool cut)
{
    receiver->itemStart(nullptr, SERVER, sizeof(SERVER) - 1, "current", 7);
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
    if (size < 2)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    XmppFake::RecordingConnection xmpp;
    Touching handler;
    WqGuid pairing{};
    std::unique_ptr<PairingParticipantListInterface> list(
        PairingParticipantListInterface::create(&handler, pairing, &xmpp, SERVER, false));
    auto *concrete = static_cast<PairingParticipantList *>(list.get());
    publish(concrete->receiver(), data + 1, size - 1, chunk, false);
    publish(concrete->receiver(), data + 1, size - 1, chunk, false);
    publish(concrete->receiver(), data + 1, size - 1, chunk, true);
    list->suspend(true);
    return 0;
}
