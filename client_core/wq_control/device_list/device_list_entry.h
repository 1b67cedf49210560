#pragma once

// One resource of the signed-in user as the device list keeps it: the
// resource record from the resources node, its media description from the
// answer to its resource query, and its connections from the connections
// node. Handed to the event handler and to findEntry's callers only while
// the list's mutex is held.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "protocols/wq_control_messages/records.h"
#include "protocols/wq_management_client_messages/resources/resource_connection_messages.h"

namespace ClientCore {
namespace WqControl {

using DeviceResourceRecord = WqControlMessages::ResourceListEntry;
using DeviceConnectionRecord = WqManagementClientMessages::ConnectionListEntry;

enum DeviceEntryKind : uint32_t {
    DEVICE_ENTRY_OTHER = 0,
    DEVICE_ENTRY_CONFERENCE_PARTICIPATION = 1,
    DEVICE_ENTRY_SIP = 2,
    DEVICE_ENTRY_RDP = 3,
};

// Most connections one entry keeps; further ones of a publication are
// dropped, so that a runaway list cannot grow the client without bound.
constexpr uint32_t DEVICE_ENTRY_MAX_CONNECTIONS = 64;

class DeviceMediaEnumerator {
public:
    virtual ~DeviceMediaEnumerator() = default;
    // isAudio: the main audio entry.
    virtual void media(const WqMediaMessages::MediaEntry *entry, bool isAudio) = 0;
};

class DeviceConnectionEnumerator {
public:
    virtual ~DeviceConnectionEnumerator() = default;
    virtual void connection(const DeviceConnectionRecord *record) = 0;
};

// Every operation expects the list's mutex held (inside a handler call or
// between findEntry and releaseEntry).
class DeviceListEntryInterface {
public:
    virtual ~DeviceListEntryInterface() = default;
    virtual bool hasGuid(const WqGuid *guid) const = 0;
    // Copies the name, cut to the buffer (size > 0).
    virtual void getName(char *buffer, int size) const = 0;
    // Conference participations only (other kinds leave the buffer alone):
    // the participation's pubsub server, or the list's fallback host when
    // it names none.
    virtual void getPubSubServer(char *buffer, int size) const = 0;
    // "SIP", "RDP", "Conference participation" or "Unknown type", the name
    // after a blank when there is one, a blank, then "a", "v", "e" for the
    // main audio, main video and extended video media present.
    virtual std::string getDescription() const = 0;
    virtual uint32_t getEntryKind() const = 0; // DeviceEntryKind
    // The connected flag of a SIP or RDP resource; true for a participation.
    virtual bool isConnected() const = 0;
    // Conference participations only: the conference GUID; false otherwise.
    virtual bool getInstanceGuid(WqGuid *guid) const = 0;
    virtual void getGuid(WqGuid *guid) const = 0;
    // The participation's roomlet (nil for other kinds).
    virtual void getRoomletGuid(WqGuid *guid) const = 0;
    // One call per media entry with a GUID: main audio (isAudio true), main
    // video, extended video. Returns the number of calls.
    virtual uint32_t enumerateMedia(DeviceMediaEnumerator *enumerator) const = 0;
    // One call per connection in connection-GUID order; returns 0.
    virtual uint32_t enumerateConnections(DeviceConnectionEnumerator *enumerator) const = 0;
    // Conference participations only: copies the parameters; false otherwise.
    virtual bool getConferenceParticipation(WqControlMessages::ConferenceParticipationParameters *out) const = 0;
};

class DeviceListEntry : public DeviceListEntryInterface {
public:
    // An entry from a resource record, or (fromDeviceList false) one that
    // so far only the connections node names: an all-zero record but for
    // the GUID. fallbackPubSubServer is not copied and outlives the entry.
    DeviceListEntry(const DeviceResourceRecord &record, bool fromDeviceList, const std::string *fallbackPubSubServer);

    bool hasGuid(const WqGuid *guid) const override;
    void getName(char *buffer, int size) const override;
    void getPubSubServer(char *buffer, int size) const override;
    std::string getDescription() const override;
    uint32_t getEntryKind() const override;
    bool isConnected() const override;
    bool getInstanceGuid(WqGuid *guid) const override;
    void getGuid(WqGuid *guid) const override { *guid = m_record.guid; }
    void getRoomletGuid(WqGuid *guid) const override;
    uint32_t enumerateMedia(DeviceMediaEnumerator *enumerator) const override;
    uint32_t enumerateConnections(DeviceConnectionEnumerator *enumerator) const override;
    bool getConferenceParticipation(WqControlMessages::ConferenceParticipationParameters *out) const override;

    // Copies the resource info; false while no answer has been stored.
    bool getResourceInfo(WqControlMessages::ResourceInfo *info) const;

    // Finds or adds the connection (false when the entry holds
    // DEVICE_ENTRY_MAX_CONNECTIONS others), marks it seen and copies it.
    bool updateConnection(const DeviceConnectionRecord &record);
    // Removes unseen connections (all with everything) and clears the mark
    // of the others; true when one was removed.
    bool removeConnections(bool everything);
    size_t connectionCount() const { return m_connections.size(); }

    bool seen = false;
    bool fromDeviceList;
    bool announced = false;
    WqGuid pendingVersion{}; // nil: no query carries this entry
    uint64_t queryTicket = 0; // the requester that carries it
    DeviceResourceRecord m_record;
    WqControlMessages::ResourceInfo m_info{};

private:
    struct Connection {
        bool seen;
        DeviceConnectionRecord record;
    };
    std::map<WqGuid, Connection, GuidBytesLess> m_connections;
    const std::string *const m_fallbackPubSubServer;
};

} // namespace WqControl
} // namespace ClientCore
