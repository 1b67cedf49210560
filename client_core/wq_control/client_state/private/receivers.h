#pragma once

// The four receivers of the client-state nodes. Each reads only items the
// own account published (any other is logged and ignored), matches
// elements by local name in the states it expects, and reports through its
// ClientState after the state's lock was released.

#include <cstdint>
#include <string>
#include <vector>

#include "client_core/wq_control/client_state/client_state.h"
#include "protocols/xmpp/services/service_discovery.h"

namespace ClientCore {
namespace Xmpp {

class ClientStateReceiver : public ::Xmpp::PubSubReceiverHandler, public ::Xmpp::ServiceDiscoveryFeatureProvider {
public:
    // nodePath follows the namespace base; kind names the node in the log
    // line for another account's items.
    ClientStateReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp, const char *nodePath, const char *kind);

    const char *node() const { return m_node.c_str(); }

    void itemStart(::Xmpp::PubSubReceiverRegistration *registration, const char *publisher,
                   uint32_t publisherLength, const char *id, uint32_t idLength) override;
    void payloadComplete() override;
    void payloadAborted() override;
    void addFeatures(::Xmpp::ServiceDiscoveryInterface *discovery, void *context) override;

protected:
    enum State : uint32_t {
        STATE_IDLE = 0,
        STATE_IN_ITEM = 1,
        STATE_IN_PAYLOAD = 2,
        STATE_IN_GUID_TEXT = 3, // the active endpoint's activeGuid
    };
    // An own item starts: reset the record being read.
    virtual void ownItemStarted(const char *id, uint32_t idLength) = 0;
    // The own item ended in STATE_IN_ITEM.
    virtual void ownItemCompleted() {}
    // The item broke off (before the state goes idle).
    virtual void aborted() {}

    static bool is(const char *name, uint32_t length, const char *expected);

    ClientState *const m_clientState;
    uint32_t m_state = STATE_IDLE;

private:
    ::Xmpp::ClientInterface *const m_xmpp;
    std::string m_node;
    const char *const m_kind;
};

class ActiveEndpointReceiver : public ClientStateReceiver {
public:
    ActiveEndpointReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;

protected:
    void ownItemStarted(const char *, uint32_t) override;
    void ownItemCompleted() override;

private:
    ActiveEndpointRecord m_record;
    std::string m_guidText;
};

class ActiveCallReceiver : public ClientStateReceiver {
public:
    ActiveCallReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;

protected:
    void ownItemStarted(const char *, uint32_t) override {}
    void aborted() override;

private:
    enum EventKind : uint32_t { CALL_CLEARED, CALL_SET, CALL_REPEATED };
    struct Event {
        EventKind kind;
        WqGuid call;
        std::string setBy;
    };
    // Applies one call element's values under the state's lock.
    void applyCall(const WqGuid &call, const std::string &callSetBy);
    // The end of activeCalls: a list without any call clears the active
    // one; then the collected events are reported.
    void finishList();

    bool m_callSeen = false;
    std::vector<Event> m_events;
};

class CallParticipationReceiver : public ClientStateReceiver {
public:
    CallParticipationReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void itemRetracted(::Xmpp::PubSubReceiverRegistration *registration, const char *id, uint32_t idLength) override;

protected:
    void ownItemStarted(const char *id, uint32_t idLength) override;

private:
    std::string m_itemId;
    ParticipationRecord m_record;
};

class MessageBoardHistoryReceiver : public ClientStateReceiver {
public:
    MessageBoardHistoryReceiver(ClientState *state, ::Xmpp::ClientInterface *xmpp);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;

protected:
    void ownItemStarted(const char *, uint32_t) override {}
};

} // namespace Xmpp
} // namespace ClientCore
