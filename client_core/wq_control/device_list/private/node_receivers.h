/*
 * Declares the base receiver, which parses one node's pubsub item and announces its notify
 * feature, and the two subclasses, which fix the node, the element names and the log label and
 * plug in the entry readers. The base calls startEntry when an entry element opens, entryComplete
 * when it closes and itemComplete when the whole item ends. The subclasses turn those calls into
 * the list's resource or connection steps. Connection loss is passed straight to the list, outside
 * the parse state.
 */
#pragma once

// The two receivers of the device list: each reads the one item of its
// node (a list element holding entry elements), checks that the own
// account published it and hands every complete entry, the end of the item
// and connection losses to the list.

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/wq_control/device_list/device_list.h"
#include "protocols/wq_control_messages/connection_parameters.h"
#include "protocols/wq_control_messages/resource_list.h"

namespace ClientCore {
namespace WqControl {

class DeviceNodeReceiver : public Xmpp::PubSubReceiverHandler, public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    DeviceNodeReceiver(DeviceList *list, Xmpp::ClientInterface *xmpp, const char *nodePath, const char *listElement,
                       const char *entryElement, const char *kind);

    const char *node() const { return m_node.c_str(); }

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override;

protected:
    // A fresh reader for the entry element that starts.
    virtual Xml::XmlParserClient *startEntry() = 0;
    // The entry element ended (its reader completed).
    virtual void entryComplete() = 0;
    // Called only after a whole item of the own account ended with its list element closed; the
    // list then prunes what the item did not name.
    virtual void itemComplete() = 0;

    DeviceList *const m_list;

private:
    // Stays idle until an own-account item starts, and returns to in-item once the list element
    // closes; in-list holds between entries.
    enum State : uint32_t {
        RECEIVER_STATE_IDLE = 0,
        RECEIVER_STATE_IN_ITEM = 1,
        RECEIVER_STATE_IN_LIST = 2,
        RECEIVER_STATE_IN_ENTRY = 3,
    };
    Xmpp::ClientInterface *const m_xmpp;
    std::string m_node;
    // The element names and the label are stored as pointers, so callers pass string literals or
    // other storage that outlives the receiver.
    const char *const m_listElement;
    const char *const m_entryElement;
    const char *const m_kind;
    uint32_t m_state = RECEIVER_STATE_IDLE;
    // Counts the open elements inside the current entry, the entry element itself included.
    uint32_t m_depth = 0;
    // Not owned: it points into the subclass's reader and is valid until the next startEntry.
    Xml::XmlParserClient *m_reader = nullptr;
};

class ResourcesReceiver : public DeviceNodeReceiver {
public:
    ResourcesReceiver(DeviceList *list, Xmpp::ClientInterface *xmpp);
    void xmppConnectionDown(uint32_t reason) override { m_list->resourcesConnectionDown(reason); }

protected:
    Xml::XmlParserClient *startEntry() override;
    void entryComplete() override;
    void itemComplete() override { m_list->resourcesComplete(); }

private:
    struct Readers {
        WqControlMessages::RdpConnectParametersReader rdp;
        WqControlMessages::SipConnectionParametersReader sip;
        WqControlMessages::ConferenceParticipationParametersReader conference;
        // Declared after the three parameter readers it points to, so they are built first; one
        // allocation keeps them alive together.
        WqControlMessages::ResourceListEntryReader entry{&rdp, &sip, &conference};
    };
    std::unique_ptr<Readers> m_readers;
};

class ConnectionsReceiver : public DeviceNodeReceiver {
public:
    ConnectionsReceiver(DeviceList *list, Xmpp::ClientInterface *xmpp);
    void xmppConnectionDown(uint32_t reason) override { m_list->connectionsConnectionDown(reason); }

protected:
    Xml::XmlParserClient *startEntry() override;
    void entryComplete() override;
    void itemComplete() override { m_list->connectionsComplete(); }

private:
    std::unique_ptr<WqManagementClientMessages::ConnectionListEntryReader> m_reader;
};

} // namespace WqControl
} // namespace ClientCore
