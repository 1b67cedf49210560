#pragma once

// The user's recent calls: the management component keeps them on the own
// account's node "<base>/management/recent_calls", one item per call (the
// item id names it). The receiver fetches the last RECENT_CALLS_FETCHED of
// them at every session start, then receives each new one while it
// announces the node's "+notify" feature, and hands every call read with
// its item id to the handler (the model root, which skips ids it already
// knows). It keeps no entries and announces no removals.
//
// Threads: items arrive on the XMPP client's receive thread one call at a
// time; addFeatures reads only the suspended flag; suspend and destruction
// come from the owner.

#include <atomic>
#include <cstdint>

#include "client_core/wq_control/lists/whole_list.h"
#include "protocols/wq_management_client_messages/lists/recent_invitation_list.h"

namespace ClientCore {
namespace WqControl {

// Calls fetched at each session start.
constexpr uint32_t RECENT_CALLS_FETCHED = 20;
// Calls taken from one item: an item holds one, a few more are read as
// further calls under the same id, the rest are logged and dropped.
constexpr uint32_t RECENT_CALLS_PER_ITEM_MAX = 4;

class RecentListEventHandler {
public:
    virtual ~RecentListEventHandler() = default;
    // itemId terminated; record valid during the call.
    virtual void recentCallReceived(const char *itemId,
                                    const WqManagementClientMessages::RecentInvitationListEntry &record) = 0;
};

class RecentListInterface {
public:
    virtual ~RecentListInterface() = default;
    // No change: nothing. true: stops announcing "+notify" and ends the
    // registration (no unsubscribe request). false: announces it again and
    // registers again, which fetches the last calls again. The owner asks
    // the XMPP client to re-announce its features afterwards.
    virtual void suspend(bool suspended) = 0;
    // handler and xmpp are not owned and outlive the receiver.
    static RecentListInterface *create(RecentListEventHandler *handler, Xmpp::ClientInterface *xmpp);
};

class RecentList : public RecentListInterface,
                   private Xmpp::PubSubReceiverHandler,
                   private Xmpp::ServiceDiscoveryFeatureProvider {
public:
    RecentList(RecentListEventHandler *handler, Xmpp::ClientInterface *xmpp);
    // The owner suspends first; a registration still held is released here.
    ~RecentList() override;
    RecentList(const RecentList &) = delete;
    RecentList &operator=(const RecentList &) = delete;

    void suspend(bool suspended) override;

    Xmpp::PubSubReceiverHandler *receiver() { return this; }
    Xmpp::ServiceDiscoveryFeatureProvider *featureProvider() { return this; }
    bool isSubscribed() const { return m_registration != nullptr; }

private:
    enum State : uint32_t {
        STATE_IDLE = RECEIVER_STATE_IDLE,
        STATE_IN_ITEM = RECEIVER_STATE_IN_ITEM,
        STATE_IN_CALL = 2,
    };

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override;

    void subscribe();
    void callComplete();

    Xmpp::ClientInterface *const m_xmpp;
    RecentListEventHandler *const m_handler;
    char m_node[Xmpp::PUBSUB_NODE_BYTES];
    Xmpp::PubSubReceiverRegistration *m_registration;
    Xmpp::FeatureProviderRegistration *m_feature;
    std::atomic<bool> m_suspended{false};
    WqManagementClientMessages::RecentInvitationListEntryReader m_reader;
    uint32_t m_state;
    uint32_t m_depth;
    uint32_t m_callsInItem;
    char m_itemId[Xmpp::PUBSUB_ITEM_ID_BYTES];
};

} // namespace WqControl
} // namespace ClientCore
