#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client_core/wq_control/participants/participant_list.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/participants.h"
#include "protocols/xmpp/pubsub.h"

namespace Xmpp
{
class CommonInterface;
}

namespace ClientCore
{
namespace WqControl
{

// Reads a conference's three extras nodes ("activeSpeakers",
// "activePresenters", "focussed") into its participant list. Each item of
// a node names every participant that currently has the node's flag: the
// named ones get it (an unknown one becomes an entry known only from the
// extras), and at the item's end the flag is cleared on everyone else;
// an entry known only from the extras goes when its last flag does.
//
// Threads: items on the receive thread; the subscription operations from
// the list's owner, one at a time. The registrations are atomic so the
// receive thread can tell which node an item comes from while the owner
// changes them; no lock is held while calling the XMPP client.
class WqParticipantListExtrasReceiver : public Xmpp::PubSubReceiverHandler
{
public:
    WqParticipantListExtrasReceiver(ParticipantList *list, const WqGuid &conference, Xmpp::CommonInterface *xmpp,
                                    const char *pubsubServer, bool startUnsubscribed);
    // Ends the subscriptions still open without telling the server.
    ~WqParticipantListExtrasReceiver() override;
    WqParticipantListExtrasReceiver(const WqParticipantListExtrasReceiver &) = delete;
    WqParticipantListExtrasReceiver &operator=(const WqParticipantListExtrasReceiver &) = delete;

    // As the list's operations of the same names, for the extras nodes.
    void updateSubscription(bool unsubscribed);
    void setExtrasWanted(bool wanted);

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *itemId, uint32_t itemIdLength) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;
    // The extras change too often to be kept across a subscription: the
    // next item of each node corrects them.
    void itemsComplete() override {}
    void xmppConnectionDown(uint32_t) override {}
    void itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t) override {}
    void nodePurged(Xmpp::PubSubReceiverRegistration *) override {}

    // Tests: the node of an extras index, and whether it is subscribed.
    const std::string &node(uint32_t extras) const { return m_nodes[extras]; }
    bool subscribed(uint32_t extras) const { return m_registrations[extras].load() != nullptr; }

private:
    enum Level : uint32_t {
        LEVEL_IDLE = 0,  // between items
        LEVEL_ITEM = 1,  // an item of m_node is being read
        LEVEL_LIST = 2,  // inside its list element
        LEVEL_ENTRY = 3, // inside one entry element
    };

    void subscribeMissing();
    void unsubscribeAll(bool tellServer);
    void resetItem();

    ParticipantList *const m_list;
    Xmpp::CommonInterface *const m_xmpp;
    std::string m_server;
    std::string m_nodes[EXTRAS_NODE_COUNT];
    std::atomic<Xmpp::PubSubReceiverRegistration *> m_registrations[EXTRAS_NODE_COUNT];
    bool m_unsubscribed;
    bool m_wanted;

    // Receive thread only.
    uint32_t m_level;
    uint32_t m_node;
    uint32_t m_depth;
    WqManagementClientMessages::ConferenceActiveSpeakerReader m_speakerReader;
    WqManagementClientMessages::ConferenceActivePresenterReader m_presenterReader;
    WqManagementClientMessages::ConferenceFocussedParticipantReader m_focussedReader;
    WqManagementClientMessages::ParticipantGuidEntryReader *m_readers[EXTRAS_NODE_COUNT];
};

} // namespace WqControl
} // namespace ClientCore
