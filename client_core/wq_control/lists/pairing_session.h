#pragma once

// The user's pairing sessions with room systems: the management component
// publishes each session as one item of the own account's node
// "<base>/galloon/pairing_session" and retracts it when the session ends.
// The receiver tells the handler (the model root) of each session that
// starts and of each that ends. One pairing GUID is one session: a session
// published again is not started again (a changed one is ended and started
// with its new data), and only the own account's items are read. A dropped
// connection keeps the sessions (the server still has them); signing out
// ends them all, as it empties the other server lists.
//
// Threads: items and retractions arrive on the XMPP client's receive
// thread one call at a time, and the connection's end under the same
// publish-subscribe lock, so never inside an item; addFeatures reads only
// the suspended flag; suspend and destruction come from the owner.

#include <atomic>
#include <cstdint>
#include <vector>

#include "client_core/wq_control/lists/whole_list.h"
#include "protocols/wq_galloon_messages/galloon_pairing_session.h"

namespace ClientCore {
namespace WqControl {

// Sessions the receiver keeps; a new session past this bound is logged and
// not started.
constexpr uint32_t PAIRING_SESSIONS_MAX = 64;

class PairingSessionEventHandler {
public:
    virtual ~PairingSessionEventHandler() = default;
    virtual void pairingSessionStarted(const WqGalloonMessages::PairingSession &session) = 0;
    virtual void pairingSessionEnded(const WqGuid &pairing) = 0;
};

class PairingSessionInterface {
public:
    virtual ~PairingSessionInterface() = default;
    // true: stops announcing "+notify" and ends the registration (no
    // unsubscribe request); false: both again. The owner asks the XMPP
    // client to re-announce its features afterwards.
    virtual void suspend(bool suspended) = 0;
    // handler and xmpp are not owned and outlive the receiver.
    static PairingSessionInterface *create(PairingSessionEventHandler *handler, Xmpp::ClientInterface *xmpp);
};

class PairingSessionReceiver : public PairingSessionInterface,
                               private Xmpp::PubSubReceiverHandler,
                               private Xmpp::ServiceDiscoveryFeatureProvider {
public:
    PairingSessionReceiver(PairingSessionEventHandler *handler, Xmpp::ClientInterface *xmpp);
    // The owner suspends first; a registration still held is released
    // here. Drops the sessions without announcing them.
    ~PairingSessionReceiver() override;
    PairingSessionReceiver(const PairingSessionReceiver &) = delete;
    PairingSessionReceiver &operator=(const PairingSessionReceiver &) = delete;

    void suspend(bool suspended) override;

    Xmpp::PubSubReceiverHandler *receiver() { return this; }
    Xmpp::ServiceDiscoveryFeatureProvider *featureProvider() { return this; }
    bool isSubscribed() const { return m_registration != nullptr; }
    const std::vector<WqGalloonMessages::PairingSession> &sessions() const { return m_sessions; }

private:
    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;
    void itemRetracted(Xmpp::PubSubReceiverRegistration *registration, const char *id, uint32_t idLength) override;
    void xmppConnectionDown(uint32_t reason) override;
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override;

    void subscribe();
    void sessionComplete();

    Xmpp::ClientInterface *const m_xmpp;
    PairingSessionEventHandler *const m_handler;
    char m_node[Xmpp::PUBSUB_NODE_BYTES];
    Xmpp::PubSubReceiverRegistration *m_registration;
    Xmpp::FeatureProviderRegistration *m_feature;
    std::atomic<bool> m_suspended{false};
    WqGalloonMessages::PairingSessionReader m_reader;
    bool m_inItem; // an item of the own account is being read
    std::vector<WqGalloonMessages::PairingSession> m_sessions; // in arrival order
};

} // namespace WqControl
} // namespace ClientCore
