#pragma once

// The signed-in user's resources (SIP endpoints, remote desktops and
// conference participations) merged from two nodes of the own account: the
// resources node names them, the connections node their media connections.
// A resource is announced only once the answer to its resource query has
// given its media description; from then on its changes and its removal
// are reported.
//
// Threads: items and connection changes arrive on the XMPP receive thread,
// answers on the XMPP threads, queries go out from the resource-query
// thread. The list's mutex guards the entries and the server name and is
// held while the event handler is called (all four operations) and between
// findEntry and releaseEntry: whoever holds a lock that the handler takes
// must not call findEntry. The mutex is recursive, so a handler may call
// findEntry.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_core/wq_control/device_list/device_list_entry.h"
#include "client_core/wq_control/device_list/resource_query.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/services/service_discovery.h"

namespace ClientCore {
namespace WqControl {

// Most entries the list keeps, and of them most that only the connections
// node names (connection-only entries are otherwise never pruned by the
// resources node); further ones are dropped with a log line.
constexpr uint32_t DEVICE_LIST_MAX_ENTRIES = 4096;
constexpr uint32_t DEVICE_LIST_MAX_CONNECTION_ONLY_ENTRIES = 256;
// Bytes of the server name, terminator included.
constexpr uint32_t DEVICE_LIST_SERVER_NAME_SIZE = 256;

// Implemented by the data model; called with the list's mutex held on the
// XMPP threads. The entry is valid during the call only.
class DeviceListEventHandler {
public:
    virtual ~DeviceListEventHandler() = default;
    virtual void deviceListServerChanged(const char *serverName) = 0;
    virtual void deviceAdded(DeviceListEntryInterface *entry) = 0;
    // The entry is freed right after the call returns.
    virtual void deviceRemoved(DeviceListEntryInterface *entry) = 0;
    virtual void deviceModified(DeviceListEntryInterface *entry) = 0;
};

struct DeviceListOptions {
    ResourceQueryRetry retry;
    // The pubsub host of a participation that names none; empty: "pubsub."
    // followed by the own domain.
    std::string fallbackPubSubServer;
};

class DeviceListInterface {
public:
    virtual ~DeviceListInterface() = default;
    // Subscribes both nodes and announces their "+notify" features; handler
    // and xmpp are not owned and outlive the list. Deleting the interface
    // destroys the list: no handler call after the delete returned.
    static DeviceListInterface *create(DeviceListEventHandler *handler, ::Xmpp::ClientInterface *xmpp,
                                       const DeviceListOptions &options = DeviceListOptions());
};

class DeviceNodeReceiver;

class DeviceList : public DeviceListInterface {
public:
    DeviceList(DeviceListEventHandler *handler, ::Xmpp::ClientInterface *xmpp, const DeviceListOptions &options);
    ~DeviceList() override;
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    // The entry with the list's mutex held, or null (mutex not held) when
    // the GUID is unknown. Pair every entry returned with releaseEntry.
    DeviceListEntry *findEntry(const WqGuid *guid);
    void releaseEntry(DeviceListEntry *entry);

    // The receivers as the XMPP client sees them (tests feed items).
    ::Xmpp::PubSubReceiverHandler *resourcesReceiver();
    ::Xmpp::PubSubReceiverHandler *connectionsReceiver();
    size_t entryCount();
    std::string serverName();
    // The entries in GUID order, for dumps and tests.
    void writeDebug();

    // --- the receivers' steps (mutex taken inside) ---
    void setServerName(const char *name, uint32_t length);
    void resourceReceived(const DeviceResourceRecord &record);
    void resourcesComplete();
    void connectionReceived(const DeviceConnectionRecord &record);
    void connectionsComplete();
    void resourcesConnectionDown(uint32_t reason);
    void connectionsConnectionDown(uint32_t reason);

    // --- the requesters' steps (list's mutex held) ---
    enum QueryOutcome : uint32_t {
        QUERY_DONE,   // the entry has its description: free the requester
        QUERY_REPEAT, // the description changed while the query was out: ask again now
        QUERY_RETRY,  // ask again after the back-off
        QUERY_STALE,  // the entry is gone or started another query: free the requester
    };
    // Whether requester still carries its entry; the target when it does.
    bool queryTarget(const SipEndpointQueryRequester &requester, ::Xmpp::ClientInterface **xmpp,
                     std::string *server);
    QueryOutcome queryAnswered(SipEndpointQueryRequester &requester, uint32_t status,
                               const WqControlMessages::ResourceInfo &info);

private:
    DeviceListEntry *entryLocked(const WqGuid &guid);
    void startQuery(DeviceListEntry *entry);
    void updateResource(DeviceListEntry *entry, const DeviceResourceRecord &record);
    void removeEntry(std::map<WqGuid, DeviceListEntry *, GuidBytesLess>::iterator entry);
    void writeDebugLocked();

    const std::shared_ptr<DeviceListShared> m_shared;
    ::Xmpp::ClientInterface *const m_xmpp;
    DeviceListEventHandler *const m_handler;
    const ResourceQueryRetry m_retry;
    std::string m_fallbackPubSubServer;
    std::map<WqGuid, DeviceListEntry *, GuidBytesLess> m_entries;
    uint32_t m_connectionOnlyEntries = 0;
    uint64_t m_nextTicket = 0;
    char m_serverName[DEVICE_LIST_SERVER_NAME_SIZE];
    bool m_dropLogged = false;
    std::unique_ptr<DeviceNodeReceiver> m_resources;
    std::unique_ptr<DeviceNodeReceiver> m_connections;
    ::Xmpp::PubSubReceiverRegistration *m_resourcesRegistration = nullptr;
    ::Xmpp::PubSubReceiverRegistration *m_connectionsRegistration = nullptr;
    ::Xmpp::FeatureProviderRegistration *m_resourcesFeature = nullptr;
    ::Xmpp::FeatureProviderRegistration *m_connectionsFeature = nullptr;
};

} // namespace WqControl
} // namespace ClientCore
