// The readers of the own account's nodes over arbitrary XML: the device
// list's resources and connections receivers and the four client-state
// receivers. The first byte picks the receiver (low three bits) and the
// connection-down reason at the end; the rest is the item's payload,
// delivered twice (the second time over what the first one stored), then
// retracted, and for the device list split at the
// first NUL into two publications of its two nodes. Resource queries are
// refused by the fake connection and wait out a long back-off, so every
// input stays on this thread; the list frees them when it goes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client_core/wq_control/client_state/client_state.h"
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

// Reads every query back, since queries carry checks of their own.
class StateHandler : public ClientCore::Xmpp::ClientStateEventHandler {
public:
    explicit StateHandler(ClientCore::Xmpp::ClientStateInterface **state) : m_state(state) {}
    void activeEndpointChanged(const ClientCore::Xmpp::ActiveEndpointRecord &r) override
    {
        bool audio = false, video = false;
        (*m_state)->getActiveEndpoint(&r.guid, &audio, &video);
        m_bytes += r.setBy.size() + audio + video;
    }
    void activeCallCleared(const WqGuid &call, const std::string &setBy) override { ask(call, setBy); }
    void activeCallSet(const WqGuid &call, const std::string &setBy) override { ask(call, setBy); }
    void activeCallRepeated(const WqGuid &call, const std::string &setBy) override { ask(call, setBy); }
    void participationRemoved(const ClientCore::Xmpp::ParticipationRecord &r) override { count(r); }
    void participationAdded(const ClientCore::Xmpp::ParticipationRecord &r) override { count(r); }
    void participationModified(const ClientCore::Xmpp::ParticipationRecord &r) override { count(r); }
    void roomletHistoryReceived(const WqGuid &g, uint64_t t) override { m_bytes += (*m_state)->getHistoryTimestamp(g) == t; }
    void conferenceHistoryReceived(const WqGuid &g, uint64_t t) override
    {
        m_bytes += (*m_state)->getHistoryTimestamp(g) == t;
    }

private:
    void ask(const WqGuid &call, const std::string &setBy)
    {
        std::string stored;
        (*m_state)->getActiveCall(nullptr, &stored, &call);
        m_bytes += setBy.size() + stored.size();
    }
    void count(const ClientCore::Xmpp::ParticipationRecord &r)
    {
        m_bytes += r.jid.size() + (*m_state)->enumerateParticipations(nullptr, r.conference);
    }
    ClientCore::Xmpp::ClientStateInterface **m_state;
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
    const uint32_t target = selector & 7;
    if (target >= 2 && target < 2 + ClientCore::Xmpp::ClientState::NODE_COUNT) {
        ClientCore::Xmpp::ClientStateInterface *view = nullptr;
        StateHandler stateHandler(&view);
        ClientCore::Xmpp::ClientState state(&xmpp, &stateHandler);
        view = &state;
        auto node = static_cast<ClientCore::Xmpp::ClientState::Node>(target - 2);
        Xmpp::PubSubReceiverHandler *receiver = state.receiver(node);
        deliver(receiver, data, size);
        deliver(receiver, data, size);
        // A retraction of the item just read and of one never seen.
        receiver->itemRetracted(nullptr, "current", 7);
        receiver->itemRetracted(nullptr, reinterpret_cast<const char *>(data), static_cast<uint32_t>(size < 7 ? size : 7));
        state.reset();
        return 0;
    }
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
