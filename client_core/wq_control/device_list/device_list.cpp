/*
 * Keeps the device list: one entry per resource GUID, built from the resources and connections
 * pub-sub nodes that the server pushes. An entry is announced to the handler only after a resource
 * query for its media description has answered. All entry state sits behind the shared recursive
 * mutex, and handler callbacks are made while it is held. Query requesters reach the list only
 * through the shared DeviceListShared, and the destructor clears its list pointer so that late
 * answers find nothing. Entries made for unknown GUIDs are capped, and the two "Complete"
 * callbacks sweep out entries that are no longer backed by their node.
 */
#include "client_core/wq_control/device_list/device_list.h"

#include <cstring>

#include "client_core/wq_control/device_list/private/node_receivers.h"
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace WqControl {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Raw byte comparison: two GUIDs are equal only when every byte matches.
bool sameGuid(const WqGuid &a, const WqGuid &b)
{
    return std::memcmp(&a, &b, sizeof(WqGuid)) == 0;
}

} // namespace

DeviceListInterface *DeviceListInterface::create(DeviceListEventHandler *handler, Xmpp::ClientInterface *xmpp,
                                                 const DeviceListOptions &options)
{
    return new DeviceList(handler, xmpp, options);
}

DeviceList::DeviceList(DeviceListEventHandler *handler, Xmpp::ClientInterface *xmpp,
                       const DeviceListOptions &options)
    : m_shared(std::make_shared<DeviceListShared>()), m_xmpp(xmpp), m_handler(handler), m_retry(options.retry),
      m_fallbackPubSubServer(options.fallbackPubSubServer)
{
    // serverName() returns an empty string until setServerName has run.
    m_serverName[0] = '\0';
    m_shared->list = this;
    if (m_fallbackPubSubServer.empty()) {
        char domain[DEVICE_LIST_SERVER_NAME_SIZE];
        // With no client, or a length that is zero or does not fit the buffer, the domain is
        // dropped and the fallback becomes plain "pubsub.".
        uint32_t length = xmpp != nullptr ? xmpp->getDomain(domain, sizeof domain) : 0;
        m_fallbackPubSubServer = "pubsub." + std::string(domain, length < sizeof domain ? length : 0);
    }
    // The thread exists before the first entry can want it.
    resourceQueryQueue();
    m_resources.reset(new ResourcesReceiver(this, xmpp));
    m_connections.reset(new ConnectionsReceiver(this, xmpp));
    // Without a client the receivers exist but nothing is registered, so no items arrive and the
    // destructor skips the releases.
    if (m_xmpp == nullptr)
        return;
    // No items are asked for: the server pushes the nodes to a client that
    // announces their "+notify" features.
    m_resourcesRegistration =
        m_xmpp->createPubSubReceiverRegistration(m_resources.get(), m_resources->node(), nullptr, 0, __FILE__, __LINE__);
    m_resourcesFeature = m_xmpp->addFeatureProvider(m_resources.get(), true);
    m_connectionsRegistration = m_xmpp->createPubSubReceiverRegistration(m_connections.get(), m_connections->node(),
                                                                         nullptr, 0, __FILE__, __LINE__);
    m_connectionsFeature = m_xmpp->addFeatureProvider(m_connections.get(), true);
}

DeviceList::~DeviceList()
{
    // No item is delivered once the registrations are gone.
    if (m_xmpp != nullptr) {
        if (m_resourcesRegistration != nullptr)
            m_xmpp->releasePubSubReceiverRegistration(m_resourcesRegistration, false);
        if (m_resourcesFeature != nullptr)
            m_xmpp->removeFeatureProvider(m_resourcesFeature, true);
        if (m_connectionsRegistration != nullptr)
            m_xmpp->releasePubSubReceiverRegistration(m_connectionsRegistration, false);
        if (m_connectionsFeature != nullptr)
            m_xmpp->removeFeatureProvider(m_connectionsFeature, true);
    }
    // Detach the requesters: outstanding ones find no list and free
    // themselves, queued ones are freed here. Taking the send gate waits
    // for a send under way.
    {
        Lock lock(m_shared->mutex);
        m_shared->list = nullptr;
    }
    { std::lock_guard<std::mutex> gate(m_shared->sendGate); }
    resourceQueryQueueDetach(resourceQueryQueue(), m_shared.get());
    // Entries are freed last, once no requester can reach them through m_shared->list.
    Lock lock(m_shared->mutex);
    for (auto &entry : m_entries)
        delete entry.second;
    m_entries.clear();
}

// On a hit the mutex stays locked, and the caller must hand the entry back to releaseEntry. On a
// miss or a null guid it returns null with the mutex already released.
DeviceListEntry *DeviceList::findEntry(const WqGuid *guid)
{
    if (guid == nullptr)
        return nullptr;
    m_shared->mutex.lock();
    DeviceListEntry *entry = entryLocked(*guid);
    if (entry == nullptr)
        m_shared->mutex.unlock();
    return entry;
}

// Only a non-null entry unlocks, matching findEntry, which keeps the lock only on a hit.
void DeviceList::releaseEntry(DeviceListEntry *entry)
{
    if (entry != nullptr)
        m_shared->mutex.unlock();
}

Xmpp::PubSubReceiverHandler *DeviceList::resourcesReceiver()
{
    return m_resources.get();
}

Xmpp::PubSubReceiverHandler *DeviceList::connectionsReceiver()
{
    return m_connections.get();
}

size_t DeviceList::entryCount()
{
    Lock lock(m_shared->mutex);
    return m_entries.size();
}

std::string DeviceList::serverName()
{
    Lock lock(m_shared->mutex);
    return m_serverName;
}

// The caller must hold m_shared->mutex.
DeviceListEntry *DeviceList::entryLocked(const WqGuid &guid)
{
    auto known = m_entries.find(guid);
    return known == m_entries.end() ? nullptr : known->second;
}

void DeviceList::setServerName(const char *name, uint32_t length)
{
    Lock lock(m_shared->mutex);
    // Truncates to DEVICE_LIST_SERVER_NAME_SIZE - 1 bytes; if that size were 64, a 100-byte name
    // would keep 63 bytes, and sending the same name again would call nothing.
    uint32_t kept = length < DEVICE_LIST_SERVER_NAME_SIZE - 1 ? length : DEVICE_LIST_SERVER_NAME_SIZE - 1;
    if (std::strlen(m_serverName) == kept && std::memcmp(m_serverName, name, kept) == 0)
        return;
    std::memcpy(m_serverName, name, kept);
    m_serverName[kept] = '\0';
    m_handler->deviceListServerChanged(m_serverName);
}

void DeviceList::startQuery(DeviceListEntry *entry)
{
    // Records which description version is in flight and gives the query a fresh ticket, so any
    // older requester for this entry fails the ticket checks in queryTarget and queryAnswered.
    entry->pendingVersion = entry->m_record.mediaDescriptionGuid;
    entry->queryTicket = ++m_nextTicket;
    SipEndpointQueryRequester *requester = new SipEndpointQueryRequester(
        m_shared, entry->m_record.guid, entry->pendingVersion, entry->queryTicket, m_retry);
    requester->queue(0);
}

void DeviceList::resourceReceived(const DeviceResourceRecord &record)
{
    Lock lock(m_shared->mutex);
    DeviceListEntry *entry = entryLocked(record.guid);
    if (entry != nullptr) {
        entry->seen = true;
        // Must run before updateResource sets fromDeviceList; with 3 connection-only entries, a
        // resource for one of them leaves 2.
        if (!entry->fromDeviceList && m_connectionOnlyEntries > 0)
            --m_connectionOnlyEntries;
        updateResource(entry, record);
        return;
    }
    // m_dropLogged limits the message to once per resources pass; resourcesComplete clears it.
    if (m_entries.size() >= DEVICE_LIST_MAX_ENTRIES) {
        if (!m_dropLogged)
            wq_printf("device list: more than %u entries, the rest dropped\n", DEVICE_LIST_MAX_ENTRIES);
        m_dropLogged = true;
        return;
    }
    entry = new DeviceListEntry(record, true, &m_fallbackPubSubServer);
    entry->seen = true;
    m_entries[record.guid] = entry;
    // A resource without a media description has nothing to ask for: it
    // stays unannounced until a later item gives it one.
    if (!wq_guid_null(&record.mediaDescriptionGuid))
        startQuery(entry);
    writeDebugLocked();
}

void DeviceList::updateResource(DeviceListEntry *entry, const DeviceResourceRecord &record)
{
    entry->fromDeviceList = true;
    // A query starts only when the published description differs from the one answered and none is
    // in flight. For example, with an answered version A and nothing pending, a record naming B
    // starts a query for B, while a record naming A only reports a modification. A query already
    // out is checked against m_record in queryAnswered.
    bool needed = !sameGuid(entry->m_info.version, record.mediaDescriptionGuid) && wq_guid_null(&entry->pendingVersion);
    entry->m_record = record;
    if (needed) {
        // When the new description GUID is null, nothing is queried and nothing is reported.
        if (!wq_guid_null(&record.mediaDescriptionGuid))
            startQuery(entry);
        return;
    }
    if (entry->announced)
        m_handler->deviceModified(entry);
}

// The iterator is invalid afterwards, so callers take the next one first. The entry leaves the map
// before deviceRemoved and is deleted after it.
void DeviceList::removeEntry(std::map<WqGuid, DeviceListEntry *, GuidBytesLess>::iterator entry)
{
    DeviceListEntry *gone = entry->second;
    m_entries.erase(entry);
    if (!gone->fromDeviceList && m_connectionOnlyEntries > 0)
        --m_connectionOnlyEntries;
    if (gone->announced)
        m_handler->deviceRemoved(gone);
    delete gone;
}

// Mark and sweep: device-list entries not seen since the last pass are removed, and the survivors
// are unmarked for the next one. Connection-only entries are left to connectionsComplete.
void DeviceList::resourcesComplete()
{
    Lock lock(m_shared->mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        DeviceListEntry *e = entry->second;
        if (e->seen || !e->fromDeviceList) {
            e->seen = false;
            ++entry;
            continue;
        }
        auto next = std::next(entry);
        removeEntry(entry);
        entry = next;
    }
    m_dropLogged = false;
}

void DeviceList::connectionReceived(const DeviceConnectionRecord &record)
{
    Lock lock(m_shared->mutex);
    DeviceListEntry *entry = entryLocked(record.sourceActiveGuid);
    if (entry != nullptr) {
        if (entry->updateConnection(record) && entry->announced)
            m_handler->deviceModified(entry);
        return;
    }
    // A connection of a resource the resources node has not named yet: a
    // hidden entry keeps it until the resource is published. Strangers'
    // GUIDs must not grow the list without bound.
    if (m_connectionOnlyEntries >= DEVICE_LIST_MAX_CONNECTION_ONLY_ENTRIES ||
        m_entries.size() >= DEVICE_LIST_MAX_ENTRIES) {
        if (!m_dropLogged)
            wq_printf("device list: too many connection-only entries, connection dropped\n");
        m_dropLogged = true;
        return;
    }
    DeviceResourceRecord empty{};
    empty.guid = record.sourceActiveGuid;
    entry = new DeviceListEntry(empty, false, &m_fallbackPubSubServer);
    m_entries[empty.guid] = entry;
    ++m_connectionOnlyEntries;
    writeDebugLocked();
    // The new entry is not announced, so its first connection is reported to no one.
    entry->updateConnection(record);
}

void DeviceList::connectionsComplete()
{
    Lock lock(m_shared->mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        DeviceListEntry *e = entry->second;
        // removed tells whether removeConnections(false) dropped any connection, and only then is
        // an announced entry reported as modified.
        bool removed = e->removeConnections(false);
        // A connection-only entry without connections names nothing any
        // more; keeping it would let old GUIDs pile up.
        if (!e->fromDeviceList && e->connectionCount() == 0) {
            auto next = std::next(entry);
            removeEntry(entry);
            entry = next;
            continue;
        }
        if (removed && e->announced)
            m_handler->deviceModified(e);
        ++entry;
    }
    m_dropLogged = false;
    writeDebugLocked();
}

void DeviceList::resourcesConnectionDown(uint32_t reason)
{
    Lock lock(m_shared->mutex);
    // The server name is cleared on any drop, but entries are removed only on a requested
    // disconnect; on any other drop they are kept.
    m_serverName[0] = '\0';
    if (reason != Xmpp::DISCONNECT_REASON_REQUESTED)
        return;
    while (!m_entries.empty())
        removeEntry(m_entries.begin());
}

void DeviceList::connectionsConnectionDown(uint32_t reason)
{
    // Only a requested disconnect clears connections; every connection-only entry goes with them,
    // since nothing else backs it.
    if (reason != Xmpp::DISCONNECT_REASON_REQUESTED)
        return;
    Lock lock(m_shared->mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        DeviceListEntry *e = entry->second;
        bool removed = e->removeConnections(true);
        if (!e->fromDeviceList) {
            auto next = std::next(entry);
            removeEntry(entry);
            entry = next;
            continue;
        }
        if (removed && e->announced)
            m_handler->deviceModified(e);
        ++entry;
    }
    writeDebugLocked();
}

bool DeviceList::queryTarget(const SipEndpointQueryRequester &requester, Xmpp::ClientInterface **xmpp,
                             std::string *server)
{
    // Runs under the mutex. False means the entry is gone, its ticket was superseded or nothing is
    // pending, and the requester stops. The server copied out may be empty if no name has arrived
    // yet.
    DeviceListEntry *entry = entryLocked(requester.m_resource);
    if (entry == nullptr || entry->queryTicket != requester.m_ticket || wq_guid_null(&entry->pendingVersion))
        return false;
    *xmpp = m_xmpp;
    *server = m_serverName;
    return true;
}

DeviceList::QueryOutcome DeviceList::queryAnswered(SipEndpointQueryRequester &requester, uint32_t status,
                                                   const WqControlMessages::ResourceInfo &info)
{
    DeviceListEntry *entry = entryLocked(requester.m_resource);
    bool carried = entry != nullptr && entry->queryTicket == requester.m_ticket;
    // An answer without a version says nothing about any description: it
    // counts as a failure, or an empty answer would announce the entry
    // with no media and ask again for ever.
    if (status != 0 || wq_guid_null(&info.version)) {
        wq_printf("Error response to a resource query request\n");
        // A requester whose ticket is no longer current gets QUERY_STALE and is not retried.
        return carried ? QUERY_RETRY : QUERY_STALE;
    }
    if (entry == nullptr) {
        wq_printf("Couldn't find device in query response\n");
        return QUERY_STALE;
    }
    if (!carried)
        return QUERY_STALE;
    // Any valid answer from the current query is stored and announced, even when its version is
    // not the latest one published.
    entry->m_info = info;
    if (entry->announced) {
        m_handler->deviceModified(entry);
    } else {
        entry->announced = true;
        m_handler->deviceAdded(entry);
    }
    const WqGuid &current = entry->m_record.mediaDescriptionGuid;
    // A null current GUID means the resource no longer publishes a description, so there is
    // nothing more to ask.
    if (sameGuid(info.version, current) || wq_guid_null(&current)) {
        entry->pendingVersion = WqGuid{};
        return QUERY_DONE;
    }
    // For example, while a query for A is out, B is published and A comes back. The entry is
    // announced with A, then B becomes pending and the query repeats for B. If the answer is C
    // while B is both published and queried, the result is QUERY_RETRY.
    if (!sameGuid(current, requester.m_version)) {
        // The description changed while the query was out.
        entry->pendingVersion = current;
        requester.m_version = current;
        return QUERY_REPEAT;
    }
    // The server answered another version than the one published: ask
    // again, but not in a tight loop.
    return QUERY_RETRY;
}

void DeviceList::writeDebug()
{
    Lock lock(m_shared->mutex);
    writeDebugLocked();
}

// The caller holds the mutex. Output appears only in verbose mode: each entry's GUID and
// description, followed by the sink GUID of each of its connections.
void DeviceList::writeDebugLocked()
{
    if (!controlVerbose())
        return;
    struct Sinks : DeviceConnectionEnumerator {
        void connection(const DeviceConnectionRecord *record) override
        {
            wq_printf("\tConnected to %G\n", &record->sinkActiveGuid);
        }
    } sinks;
    wq_printf("=== Device list ====================\n");
    for (const auto &entry : m_entries) {
        wq_printf("%G\n", &entry.first);
        wq_printf("\t%s\n", entry.second->getDescription().c_str());
        entry.second->enumerateConnections(&sinks);
    }
    wq_printf("====================================\n");
}

} // namespace WqControl
} // namespace ClientCore
