#pragma once

// Publish-subscribe for one XMPP connection: receiver registrations that
// subscribe to a node, fetch its items at each session start and get its
// events, and senders that own one node (create with a configuration form,
// streamed publish, retract, purge, delete).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq_handlers.h"

namespace Xmpp {

constexpr uint32_t PUBSUB_NODE_BYTES = 256;
constexpr uint32_t PUBSUB_SERVICE_BYTES = 257;
constexpr uint32_t PUBSUB_ITEM_ID_BYTES = 256;
// Items to request: every item.
constexpr uint32_t PUBSUB_ALL_ITEMS = 0xFFFFFFFFu;

enum PubSubAccessModel : uint32_t {
    PUBSUB_ACCESS_OPEN = 0,
    PUBSUB_ACCESS_PRESENCE = 1,
    PUBSUB_ACCESS_ROSTER = 2,
    PUBSUB_ACCESS_WHITELIST = 3,
};

enum PubSubSendLast : uint32_t {
    PUBSUB_SEND_LAST_NEVER = 0,
    PUBSUB_SEND_LAST_ON_SUB = 1,
    PUBSUB_SEND_LAST_ON_SUB_AND_PRESENCE = 2,
};

struct PubSubNodeConfig {
    uint32_t accessModel = PUBSUB_ACCESS_OPEN;
    uint32_t maxItems = 1;
    bool purgeOffline = false;
    bool destroyOffline = false;
    uint32_t sendLastPublishedItem = PUBSUB_SEND_LAST_ON_SUB_AND_PRESENCE;
    bool deleteNodeOnClose = true;
    bool notifyRetract = true;
};

class PubSubReceiverRegistration;
class PubSubConnection;

// Bytes of one affiliation element of an affiliations request (a JID
// whose escaped form does not fit is left out).
constexpr uint32_t PUBSUB_AFFILIATION_BYTES = 2048;

// Walks the JIDs of an affiliations request.
class PubSubWhiteListEnumerator {
public:
    virtual ~PubSubWhiteListEnumerator() = default;
    virtual void next() = 0;
    virtual bool atEnd() = 0;
    // The JID at the current position (null: none).
    virtual const char *current() = 0;
};

// Base of every receiver. Between itemStart and payloadComplete the
// handler gets the item's content (the elements inside the item element)
// as parser callbacks. All calls run on the connection's receive thread
// (xmppConnectionDown on the thread that reports the drop).
class PubSubReceiverHandler : public Xml::XmlParserClient {
public:
    // The owner releases every registration before the handler goes.
    ~PubSubReceiverHandler() override;
    virtual void itemStart(PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                           const char *id, uint32_t idLength) = 0;
    virtual void itemsComplete() {}
    virtual void xmppConnectionDown(uint32_t reason) {}
    virtual void itemRetracted(PubSubReceiverRegistration *registration, const char *id, uint32_t idLength) {}
    virtual void nodePurged(PubSubReceiverRegistration *registration) {}

    // Node name -> registration; changed by the connection only.
    std::map<std::string, PubSubReceiverRegistration *> m_registrations;
};

// The handle owners hold.
class PubSubReceiverRegistrationInterface {
public:
    virtual ~PubSubReceiverRegistrationInterface() = default;
    // Sends an items request (PUBSUB_ALL_ITEMS or a maximum count); true
    // when it was sent.
    virtual bool requestItems(uint32_t items) = 0;
};

// Ties one node to one handler. Made and released only through
// PubSubConnection.
class PubSubReceiverRegistration : public IqResponseHandler, public PubSubReceiverRegistrationInterface {
public:
    bool requestItems(uint32_t items) override;

    // The answer to the items request (receive thread).
    void reset(uint32_t cookie) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // The end of the answer (result or error) completes the request, as a
    // cut answer does: each request ends in exactly one responseComplete,
    // which may free a released registration.
    void payloadComplete() override;
    void payloadAborted() override;
    void responseComplete() override;

    const char *node() const { return m_node; }
    const char *service() const { return m_service; }

private:
    friend class PubSubConnection;
    PubSubReceiverRegistration(PubSubConnection *connection, PubSubReceiverHandler *handler, const char *node,
                               const char *service, uint32_t items, const char *file, uint32_t line);
    ~PubSubReceiverRegistration() override = default;
    void subscribe(bool unsubscribe);
    void sessionStarted();

    enum ReadState : uint32_t { READ_IDLE = 0, READ_PUBSUB = 1, READ_ITEMS = 2, READ_ITEM = 3 };

    PubSubReceiverHandler *m_handler;
    PubSubReceiverRegistration *m_previous;
    PubSubReceiverRegistration *m_next;
    uint32_t m_readState;
    uint32_t m_itemDepth;
    // Depth inside elements of the answer that are none of pubsub, items
    // and item where those are expected (skipped with their content).
    uint32_t m_skipDepth;
    char m_node[PUBSUB_NODE_BYTES];
    char m_service[PUBSUB_SERVICE_BYTES];
    uint32_t m_items;
    const char *m_file;
    uint32_t m_line;
    PubSubConnection *m_connection;
    uint32_t m_pendingRequests;
    bool m_destroying;
};

// The publisher of one node. Its publishing operations are called by one
// thread at a time (one open item per sender). Ends through close().
class PubSubSender : public IqResponseHandler {
public:
    bool publish(const char *data, uint32_t length, const char *itemId);
    bool beginItem(const char *itemId);
    // length 0: up to the NUL.
    bool write(const char *data, uint32_t length);
    bool endItem();
    bool retract(const char *itemId, bool notify);
    bool purge();
    void close();
    void closeAndDelete();
    bool configure(const PubSubNodeConfig &config);
    void getConfiguration(PubSubNodeConfig *out) const { *out = m_config; }
    // Gives every JID of the enumerator the same affiliation with the node:
    // "publisher" (publish and subscribe), "publish-only", "member"
    // (subscribe only) or "none" (neither, which takes a JID off the
    // whitelist). One streamed request; true when it was sent whole and
    // every JID was written (a null or oversized JID is left out: false).
    bool setAffiliations(PubSubWhiteListEnumerator *members, bool canPublish, bool canSubscribe);
    bool addWhiteListMember(const char *jid, bool canPublish, bool canSubscribe);
    bool removeWhiteListMember(const char *jid) { return addWhiteListMember(jid, false, false); }

    void responseComplete() override;
    bool itemOpen() const { return m_sendHandle != 0; }

private:
    friend class PubSubConnection;
    PubSubSender(PubSubConnection *connection, const char *node, const PubSubNodeConfig *config,
                 bool reconfigureIfExists, bool alwaysRecreate, const char *service);
    ~PubSubSender() override = default;
    void create();
    bool sendRequest(const std::string &payload, bool counted);
    void sendDelete(bool counted);
    void writeForm(std::string &out, bool withNode) const;

    PubSubConnection *m_connection;
    char m_service[PUBSUB_SERVICE_BYTES];
    char m_node[PUBSUB_NODE_BYTES];
    PubSubNodeConfig m_config;
    bool m_reconfigureIfExists;
    bool m_createSent;
    bool m_recreatePending;
    uint32_t m_pendingRequests;
    bool m_closed;
    uint32_t m_sendHandle;
    PubSubSender *m_nextSender;
};

// The publish-subscribe side of one connection: the lists of registrations
// and senders, their renewal at each session start, and the routing of
// received events. The engine (or its owner) calls sessionLive when a
// session becomes live, connectionDown when it drops, and feeds the
// children of each message's pubsub event element through eventBegin,
// the parser callbacks and eventEnd (receive thread).
//
// An event reaches a registration only when its sender is the
// registration's service (bare or full JID), or, for a registration
// without service, when it has no sender, is the own bare JID or the own
// domain: another account cannot inject items into our receivers.
class PubSubConnection : public Xml::XmlParserClient {
public:
    explicit PubSubConnection(CommonInterface *engine);
    // Frees leftover registrations without telling their handlers, leftover
    // senders, and released registrations and closed senders still waiting
    // for answers.
    ~PubSubConnection() override;

    PubSubReceiverRegistration *createPubSubReceiverRegistration(PubSubReceiverHandler *handler, const char *node,
                                                                 const char *service, uint32_t items,
                                                                 const char *file, uint32_t line);
    void releasePubSubReceiverRegistration(PubSubReceiverRegistration *registration, bool unsubscribe);
    PubSubSender *createPubSubSender(const char *node, const PubSubNodeConfig *config, bool reconfigureIfExists,
                                     bool alwaysRecreate, const char *service);
    PubSubSender *createPubSubSenderForService(const char *service, const char *node, const PubSubNodeConfig *config,
                                               bool reconfigureIfExists, bool alwaysRecreate)
    {
        return createPubSubSender(node, config, reconfigureIfExists, alwaysRecreate, service);
    }

    void sessionLive();
    void connectionDown(uint32_t reason);
    bool isLive() const { return m_live; }
    // Whether any receiver registration exists (the engine reads messages
    // only when someone can take them).
    bool hasReceivers();

    // Event routing: from is the message's from (may be null).
    void eventBegin(const char *from, uint32_t fromLength);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override {}
    void payloadAborted() override;
    void eventEnd();

    CommonInterface *engine() const { return m_engine; }

private:
    friend class PubSubReceiverRegistration;
    friend class PubSubSender;
    bool senderAccepted(const PubSubReceiverRegistration *registration) const;
    PubSubReceiverRegistration *findRegistration(const char *node, uint32_t nodeLength);
    void forgetReleased(PubSubReceiverRegistration *registration);
    void forgetClosed(PubSubSender *sender);
    void destroyRegistration(PubSubReceiverRegistration *registration);

    CommonInterface *m_engine;
    std::recursive_mutex m_handlerMutex;
    std::recursive_mutex m_currentMutex;
    PubSubReceiverRegistration *m_receivers;
    PubSubSender *m_senders;
    // Released registrations and closed senders that wait for the answers
    // of their requests; freed by the last answer or with the connection
    // (the engine drops unanswered requests without telling anyone when
    // it goes).
    PubSubReceiverRegistration *m_released;
    PubSubSender *m_closedSenders;
    bool m_live;

    // The event being read (m_currentMutex).
    std::string m_eventFrom;
    PubSubReceiverRegistration *m_eventRegistration;
    uint32_t m_eventDepth;
    bool m_eventInItem;
};

} // namespace Xmpp
