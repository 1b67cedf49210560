#pragma once

// The state the user's clients share: the active call, the active endpoint
// with its muted flags, how each client takes part in each call, and up to
// when each message board has been read. Each kind lives in one node of
// the own account; every client publishes its changes there and reads
// what any of the user's clients publishes, its own items included.
//
// Threads: the receivers run on the XMPP receive thread; publishing runs on
// the caller's thread without the state's lock. m_mutex guards the received
// state and is a leaf: changes are collected under it and reported after it
// was released, so a handler that takes the models' events mutex and a
// caller that asks a query with that mutex held take the locks in one
// order. Only the receive thread reports, so reports keep their order.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client_core/wq_control/client_state/client_state_records.h"
#include "client_core/wq_control/lookups/pending_lookups.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/pubsub.h"

namespace ClientCore {
namespace Xmpp {

// Bounds on what the nodes' items can make the client keep.
constexpr uint32_t CLIENT_STATE_MAX_PARTICIPATIONS = 256;
constexpr uint32_t CLIENT_STATE_MAX_HISTORY_ENTRIES = 4096;
// Longest JID or item id kept from an item; a longer one is cut.
constexpr uint32_t CLIENT_STATE_TEXT_BYTES = 1024;
// Characters of a participation's item id.
constexpr uint32_t CLIENT_STATE_ITEM_ID_LENGTH = 16;

class ParticipationEnumerator {
public:
    virtual ~ParticipationEnumerator() = default;
    virtual void enumerate(const ParticipationRecord &record) = 0;
};

// Implemented by the data model; called on the XMPP receive thread without
// the state's lock.
class ClientStateEventHandler {
public:
    virtual ~ClientStateEventHandler() = default;
    virtual void activeEndpointChanged(const ActiveEndpointRecord &record) = 0;
    // The call named by an earlier item is no longer active.
    virtual void activeCallCleared(const WqGuid &call, const std::string &setBy) = 0;
    // An item names a call other than the current one.
    virtual void activeCallSet(const WqGuid &call, const std::string &setBy) = 0;
    // An item names the current call again.
    virtual void activeCallRepeated(const WqGuid &call, const std::string &setBy) = 0;
    virtual void participationRemoved(const ParticipationRecord &record) = 0;
    virtual void participationAdded(const ParticipationRecord &record) = 0;
    virtual void participationModified(const ParticipationRecord &record) = 0;
    virtual void roomletHistoryReceived(const WqGuid &roomlet, uint64_t timestamp) = 0;
    virtual void conferenceHistoryReceived(const WqGuid &conference, uint64_t timestamp) = 0;
};

class ClientStateInterface {
public:
    // Adds the four receivers' features, subscribes the nodes and makes
    // their publishers. xmpp and handler are not owned and outlive the
    // state. Null when memory runs out.
    static ClientStateInterface *create(::Xmpp::ClientInterface *xmpp, ClientStateEventHandler *handler);
    // Unsubscribes (without a request) and closes the publishers; nothing
    // is reported or retracted.
    virtual ~ClientStateInterface() = default;

    // Forgets everything received (after the user's own close); no report.
    virtual void reset() = 0;
    // While suspended the nodes' "+notify" features are not announced.
    virtual void setSuspended(bool suspended) = 0;
    // Publishes the own active call (null: none); false when the item
    // could not be begun (no connection).
    virtual bool setActiveCall(const WqGuid *call) = 0;
    // True when call is not null, not nil and the received active call:
    // then out and setBy are filled.
    virtual bool getActiveCall(WqGuid *out, std::string *setBy, const WqGuid *call) = 0;
    // Publishes the own active endpoint (null: none; then no muted flags).
    virtual void setActiveEndpoint(const WqGuid *endpoint, bool audioMuted, bool videoMuted) = 0;
    // True when endpoint is the received active endpoint: the flags are
    // stored through whichever pointer is not null.
    virtual bool getActiveEndpoint(const WqGuid *endpoint, bool *audioMuted, bool *videoMuted) = 0;

    // Publishes record as a new item; its new 16-character id, also when
    // the publication could not be sent.
    virtual std::string addParticipation(const ParticipationRecord &record) = 0;
    // Republishes under id (replacing the item).
    virtual void updateParticipation(const std::string &id, const ParticipationRecord &record) = 0;
    // Retracts the item, notifying the subscribers.
    virtual void removeParticipation(const std::string &id) = 0;
    // How many received participations belong to conference; each is
    // passed to enumerator (may be null) in item-id order.
    virtual uint32_t enumerateParticipations(ParticipationEnumerator *enumerator, const WqGuid &conference) = 0;

    // One history publication, in one go from one thread: begin (false:
    // no connection, skip the rest), any number of entries, end.
    virtual bool beginMessageBoardHistory() = 0;
    virtual void addRoomletHistory(const WqGuid &roomlet, uint64_t timestamp) = 0;
    virtual void addConferenceHistory(const WqGuid &conference, uint64_t timestamp) = 0;
    virtual bool endMessageBoardHistory() = 0;
    // The received last-read time of a roomlet or conference (0: none).
    virtual uint64_t getHistoryTimestamp(const WqGuid &guid) = 0;
    // True once a history item of the own account was read since creation
    // or the last reset.
    virtual bool isHistoryReceived() = 0;
};

class ClientStateReceiver;

class ClientState : public ClientStateInterface {
public:
    ClientState(::Xmpp::ClientInterface *xmpp, ClientStateEventHandler *handler);
    ~ClientState() override;
    ClientState(const ClientState &) = delete;
    ClientState &operator=(const ClientState &) = delete;

    void reset() override;
    void setSuspended(bool suspended) override;
    bool setActiveCall(const WqGuid *call) override;
    bool getActiveCall(WqGuid *out, std::string *setBy, const WqGuid *call) override;
    void setActiveEndpoint(const WqGuid *endpoint, bool audioMuted, bool videoMuted) override;
    bool getActiveEndpoint(const WqGuid *endpoint, bool *audioMuted, bool *videoMuted) override;
    std::string addParticipation(const ParticipationRecord &record) override;
    void updateParticipation(const std::string &id, const ParticipationRecord &record) override;
    void removeParticipation(const std::string &id) override;
    uint32_t enumerateParticipations(ParticipationEnumerator *enumerator, const WqGuid &conference) override;
    bool beginMessageBoardHistory() override;
    void addRoomletHistory(const WqGuid &roomlet, uint64_t timestamp) override;
    void addConferenceHistory(const WqGuid &conference, uint64_t timestamp) override;
    bool endMessageBoardHistory() override;
    uint64_t getHistoryTimestamp(const WqGuid &guid) override;
    bool isHistoryReceived() override;

    enum Node : uint32_t {
        NODE_ACTIVE_ENDPOINT = 0,
        NODE_ACTIVE_CALL = 1,
        NODE_CALL_PARTICIPATION = 2,
        NODE_MESSAGE_BOARD = 3,
        NODE_COUNT = 4,
    };
    // The receivers as the XMPP client sees them (tests feed items).
    ::Xmpp::PubSubReceiverHandler *receiver(Node node);
    bool suspended() const;

private:
    friend class ActiveEndpointReceiver;
    friend class ActiveCallReceiver;
    friend class CallParticipationReceiver;
    friend class MessageBoardHistoryReceiver;

    std::string ownFullJid();
    bool publish(Node node, const std::string &payload, const char *itemId);

    ::Xmpp::ClientInterface *const m_xmpp;
    ClientStateEventHandler *const m_handler;
    std::unique_ptr<ClientStateReceiver> m_receivers[NODE_COUNT];
    ::Xmpp::PubSubReceiverRegistration *m_registrations[NODE_COUNT] = {};
    ::Xmpp::FeatureProviderRegistration *m_features[NODE_COUNT] = {};
    ::Xmpp::PubSubSender *m_publishers[NODE_COUNT] = {};

    std::mutex m_mutex;
    ActiveEndpointRecord m_activeEndpoint;
    WqGuid m_activeCall{};
    std::string m_activeCallSetBy;
    std::map<std::string, ParticipationRecord> m_participations;
    std::map<WqGuid, uint64_t, WqControl::GuidBytesLess> m_history;
    bool m_historyReceived = false;
    std::atomic<bool> m_suspended{false};

    // Serialises the callers' use of the publishers; held only while they
    // write (a leaf below the XMPP client's own locks).
    std::mutex m_publishMutex;
    bool m_historyOpen = false;
};

} // namespace Xmpp
} // namespace ClientCore
