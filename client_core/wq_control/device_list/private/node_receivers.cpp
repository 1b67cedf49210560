/*
 * Drives each node receiver through a small state machine over the XML of one pubsub item: idle,
 * in the item, in the list element, in an entry element. An item is followed only when the own
 * account published it. The list element's serverName attribute goes to the list, and each entry
 * element is streamed to a fresh reader from the subclass, whose completed record reaches the list
 * through entryComplete. Pruning through itemComplete happens only when the payload completes with
 * the list element closed, so truncated, aborted or foreign items never prune.
 */
#include "client_core/wq_control/device_list/private/node_receivers.h"

#include <cstring>

#include "client_core/wq_control/lists/publisher_check.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/control_payload_values/namespaces.h"

namespace ClientCore {
namespace WqControl {

namespace {

bool is(const char *name, uint32_t length, const char *expected)
{
    // Exact match: the length must equal the expected name's, so "resource" does not match
    // "resources" and a prefix never matches.
    return name != nullptr && length == std::strlen(expected) && std::memcmp(name, expected, length) == 0;
}

} // namespace

DeviceNodeReceiver::DeviceNodeReceiver(DeviceList *list, Xmpp::ClientInterface *xmpp, const char *nodePath,
                                       const char *listElement, const char *entryElement, const char *kind)
    : m_list(list), m_xmpp(xmpp), m_listElement(listElement), m_entryElement(entryElement), m_kind(kind)
{
    // The name is built in a stack buffer and kept as a string, so node() stays valid for the
    // receiver's lifetime.
    char node[WQ_NAMESPACE_BASE_MAX_BYTES + 64];
    wq_node_name(node, sizeof(node), nodePath);
    m_node = node;
}

void DeviceNodeReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher,
                                   uint32_t publisherLength, const char *, uint32_t)
{
    // Both nodes live on the own account: only the account publishes them.
    if (publishedByOwnAccount(m_xmpp, publisher, publisherLength, false)) {
        m_state = RECEIVER_STATE_IN_ITEM;
        return;
    }
    wq_printf("Received %*.*s's %s; todo: make sure this doesn't happen\n", publisherLength, publisherLength,
              publisher != nullptr ? publisher : "", m_kind);
    // Idle turns every later callback of this item into a no-op, payloadComplete included, so a
    // foreign item neither adds nor prunes.
    m_state = RECEIVER_STATE_IDLE;
}

void DeviceNodeReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                      const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (m_state == RECEIVER_STATE_IN_ITEM && is(name, nameLength, m_listElement)) {
        m_state = RECEIVER_STATE_IN_LIST;
        // Each item whose list element carries serverName passes that name on to the list.
        for (uint32_t i = 0; i < attributeCount; ++i)
            if (is(attributes[i].name, attributes[i].nameLength, "serverName"))
                m_list->setServerName(attributes[i].value, attributes[i].valueLength);
        return;
    }
    // There is no return here: the entry element itself falls into the block below, so the reader
    // sees it with depth 1.
    if (m_state == RECEIVER_STATE_IN_LIST && is(name, nameLength, m_entryElement)) {
        m_state = RECEIVER_STATE_IN_ENTRY;
        m_depth = 0;
        m_reader = startEntry();
    }
    // While in an entry, elements named like the list or entry elements are just nested content
    // handed to the reader.
    if (m_state == RECEIVER_STATE_IN_ENTRY) {
        ++m_depth;
        m_reader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
}

void DeviceNodeReceiver::characters(const char *data, uint32_t length)
{
    if (m_state == RECEIVER_STATE_IN_ENTRY)
        m_reader->characters(data, length);
}

void DeviceNodeReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_state == RECEIVER_STATE_IN_ENTRY) {
        m_reader->elementEnd(uri, uriLength, name, nameLength);
        // Depth returns to zero only at the entry element's own end tag; the reader is completed
        // before entryComplete reads the record from it.
        if (--m_depth == 0) {
            m_reader->payloadComplete();
            m_state = RECEIVER_STATE_IN_LIST;
            entryComplete();
        }
    } else if (m_state == RECEIVER_STATE_IN_LIST && is(name, nameLength, m_listElement)) {
        m_state = RECEIVER_STATE_IN_ITEM;
    }
}

void DeviceNodeReceiver::payloadComplete()
{
    // Only a whole item of the own account prunes: it named every entry.
    if (m_state != RECEIVER_STATE_IN_ITEM) {
        m_state = RECEIVER_STATE_IDLE;
        return;
    }
    itemComplete();
    m_state = RECEIVER_STATE_IDLE;
}

void DeviceNodeReceiver::payloadAborted()
{
    // An aborted payload resets to idle without itemComplete, so nothing is pruned.
    m_state = RECEIVER_STATE_IDLE;
}

void DeviceNodeReceiver::addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context)
{
    std::string feature = m_node + WQ_NODE_NOTIFY_SUFFIX;
    discovery->addFeature(feature.c_str(), context);
}

ResourcesReceiver::ResourcesReceiver(DeviceList *list, Xmpp::ClientInterface *xmpp)
    : DeviceNodeReceiver(list, xmpp, WQ_NODE_CONTROL_RESOURCES, "resources", "resource", "device list")
{
}

Xml::XmlParserClient *ResourcesReceiver::startEntry()
{
    // A fresh reader per entry: nothing of a broken entry carries over.
    m_readers.reset(new Readers());
    // The base class keeps this pointer until the next startEntry, which frees the previous
    // readers.
    return &m_readers->entry;
}

void ResourcesReceiver::entryComplete()
{
    DeviceResourceRecord record{};
    // A resource that does not parse is dropped; the end of the item then
    // prunes the entry it should have refreshed.
    if (!m_readers->entry.getResourceListEntry(&record))
        return;
    m_list->resourceReceived(record);
}

ConnectionsReceiver::ConnectionsReceiver(DeviceList *list, Xmpp::ClientInterface *xmpp)
    : DeviceNodeReceiver(list, xmpp, WQ_NODE_MANAGEMENT_CONNECTIONS, "connections", "connection", "connection list")
{
}

Xml::XmlParserClient *ConnectionsReceiver::startEntry()
{
    m_reader.reset(new WqManagementClientMessages::ConnectionListEntryReader());
    return m_reader.get();
}

void ConnectionsReceiver::entryComplete()
{
    DeviceConnectionRecord record{};
    if (!m_reader->getConnectionListEntry(&record)) {
        wq_printf("Couldn't parse connection list\n");
        return;
    }
    m_list->connectionReceived(record);
}

} // namespace WqControl
} // namespace ClientCore
