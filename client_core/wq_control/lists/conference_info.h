#pragma once

// The descriptive data of one conference the user is in (name, owner, URI,
// dial-in, links, passcode, times, encryption, recording, message board),
// which the conference's pubsub server publishes on
// "<base>/management/conferences/<GUID>/info" (for a configured conference
// such as a roomlet's "<base>/management/configured_conferences/<GUID>/info").
// The call model creates one receiver per conference and gets every
// version published. Only items of the pubsub server the receiver
// subscribed at are read.
//
// Threads: items arrive on the XMPP client's receive thread one call at a
// time; suspend and destruction come from the owner.

#include <cstdint>

#include "client_core/wq_control/lists/whole_list.h"
#include "protocols/wq_management_client_messages/conference/calls.h"

namespace ClientCore {
namespace WqControl {

// Records reported from one item: an item holds one, a few more are each
// reported, the rest are logged and dropped.
constexpr uint32_t CONFERENCE_INFO_PER_ITEM_MAX = 4;

class ConferenceInfoEventHandler {
public:
    virtual ~ConferenceInfoEventHandler() = default;
    // record valid during the call.
    virtual void conferenceInfoReceived(const WqManagementClientMessages::ConferenceInfo &record) = 0;
};

class ConferenceInfoReceiverInterface {
public:
    virtual ~ConferenceInfoReceiverInterface() = default;
    // true: sends the unsubscribe request (when subscribed); false:
    // subscribes again (when not subscribed).
    virtual void suspend(bool suspended) = 0;
    // A receiver of the conference's node on pubsubServer (cut to 255
    // characters); subscribed at once (no items fetched) unless
    // startSuspended. handler and xmpp are not owned and outlive it.
    static ConferenceInfoReceiverInterface *create(ConferenceInfoEventHandler *handler, bool configured,
                                                   const WqGuid &conference, Xmpp::ClientInterface *xmpp,
                                                   const char *pubsubServer, bool startSuspended);
    // suspend(true), then delete.
    static void destroy(ConferenceInfoReceiverInterface *receiver);
};

class ConferenceInfoReceiver : public ConferenceInfoReceiverInterface, private Xmpp::PubSubReceiverHandler {
public:
    ConferenceInfoReceiver(ConferenceInfoEventHandler *handler, bool configured, const WqGuid &conference,
                           Xmpp::ClientInterface *xmpp, const char *pubsubServer, bool startSuspended);
    // A receiver still subscribed is unsubscribed here.
    ~ConferenceInfoReceiver() override;
    ConferenceInfoReceiver(const ConferenceInfoReceiver &) = delete;
    ConferenceInfoReceiver &operator=(const ConferenceInfoReceiver &) = delete;

    void suspend(bool suspended) override;

    Xmpp::PubSubReceiverHandler *receiver() { return this; }
    bool isSubscribed() const { return m_registration != nullptr; }
    const char *node() const { return m_node; }

private:
    enum State : uint32_t {
        STATE_IDLE = 0,
        STATE_IN_ITEM = 1,
        STATE_IN_OUTER = 2, // inside the item's conferenceInfo wrapper
        STATE_IN_INNER = 3, // inside the record's conferenceInfo
    };

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    Xmpp::ClientInterface *const m_xmpp;
    ConferenceInfoEventHandler *const m_handler;
    const WqGuid m_conference;
    char m_server[WHOLE_LIST_SERVER_NAME_SIZE];
    char m_node[Xmpp::PUBSUB_NODE_BYTES];
    Xmpp::PubSubReceiverRegistration *m_registration;
    WqManagementClientMessages::ConferenceInfoParser m_parser;
    uint32_t m_state;
    uint32_t m_depth;
    uint32_t m_reported; // records of this item
};

} // namespace WqControl
} // namespace ClientCore
