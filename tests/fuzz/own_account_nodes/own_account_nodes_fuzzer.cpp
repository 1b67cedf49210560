// The readers of the own account's nodes over arbitrary XML: the device
// list's resources and connections receivers. The first byte picks the
// receiver and the connection-down reason at the end; the rest is the
// item's payload, delivered twice (the second time over the entries the
// first one made) and then split at the first NUL into two publications
// of the two nodes. Resource queries are refused by the fake connection and
// wait out a long back-off, so every input stays on this thread; the list
// frees them when it goes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client_core/wq_control/device_list/device_list.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::WqControl;

namespace {

const char OWN[] = "alice@example.net";

class Handler : public DeviceListEventHandler {
public:
    void deviceListServerChanged(const char *name) override { m_bytes += std::strlen(name); }
    void deviceAdded(DeviceListEntryInterface *entry) override { touch(entry); }
    void deviceRemoved(DeviceListEntryInterface *entry) override { touch(entry); }
    void deviceModified(DeviceListEntryInterface *entry) override { touch(entry); }

private:
    // Every accessor, since each carries checks of its own.
    void touch(DeviceListEntryInterface *entry)
    {
        struct Sink : DeviceMediaEnumerator, DeviceConnectionEnumerator {
            void media(const WqMediaMessages::MediaEntry *, bool) override {}
            void connection(const DeviceConnectionRecord *) override {}
        } sink;
        char text[64];
        WqGuid guid;
        WqControlMessages::ConferenceParticipationParameters participation;
        entry->getName(text, sizeof text);
        entry->getPubSubServer(text, sizeof text);
        m_bytes += entry->getDescription().size();
        m_bytes += entry->getEntryKind() + entry->isConnected();
        entry->getInstanceGuid(&guid);
        entry->getGuid(&guid);
        entry->getRoomletGuid(&guid);
        entry->enumerateMedia(&sink);
        entry->enumerateConnections(&sink);
        entry->getConferenceParticipation(&participation);
        m_bytes += entry->hasGuid(&guid);
    }
    size_t m_bytes = 0;
};

void deliver(Xmpp::PubSubReceiverHandler *receiver, const uint8_t *data, size_t size)
{
    receiver->itemStart(nullptr, OWN, sizeof OWN - 1, "current", 7);
    Xml::XmlParser parser;
    parser.setClient(receiver);
    // An exact-size copy, so that a read past the end is caught.
    std::string copy(reinterpret_cast<const char *>(data), size);
    parser.parse(copy.data(), static_cast<uint32_t>(copy.size()), true, nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    XmppFake::RecordingConnection xmpp(OWN, "desk");
    xmpp.m_accept = false;
    Handler handler;
    DeviceListOptions options;
    options.retry.firstMs = 3600000;
    options.retry.maxMs = 3600000;
    {
        DeviceList list(&handler, &xmpp, options);
        Xmpp::PubSubReceiverHandler *receiver =
            (selector & 1) != 0 ? list.connectionsReceiver() : list.resourcesReceiver();
        deliver(receiver, data, size);
        deliver(receiver, data, size);
        const uint8_t *split = static_cast<const uint8_t *>(std::memchr(data, 0, size));
        if (split != nullptr) {
            size_t first = static_cast<size_t>(split - data);
            deliver(list.resourcesReceiver(), data, first);
            deliver(list.connectionsReceiver(), split + 1, size - first - 1);
        }
        uint32_t reason = (selector & 2) != 0 ? Xmpp::DISCONNECT_REASON_REQUESTED
                                              : Xmpp::DISCONNECT_REASON_CONNECTION_LOST;
        list.connectionsReceiver()->xmppConnectionDown(reason);
        list.resourcesReceiver()->xmppConnectionDown(reason);
    }
    return 0;
}
