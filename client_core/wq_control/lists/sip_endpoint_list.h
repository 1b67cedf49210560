/*
 * Declares the SIP endpoint list: WholeList specialised by SipEndpointListTraits to the management
 * resources node, whose resourceList publications become added, modified and removed events on a
 * SipEndpointListEventHandler. A fresh SipEndpointEntryReader parses each resourceListEntry, the
 * record is keyed by its configured GUID and kept whole in a SipEndpointListEntry. Models see
 * entries only through SipEndpointListEntryInterface, and suspend forwards to WholeList's flag,
 * which withholds the "+notify" feature.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "client_core/wq_control/lists/whole_list.h"
#include "protocols/wq_management_client_messages/lists/conference_resource_lists.h"
#include "protocols/wq_management_client_messages/resources/resource_messages.h"
#include "protocols/wq_management_client_messages/resources/resource_parameters.h"

namespace ClientCore {
namespace WqControl {

// One configured endpoint (a SIP device or a remote-desktop host) of the
// user, read-only for the models. Valid until its sipEndpointRemoved returns.
class SipEndpointListEntryInterface {
public:
    virtual ~SipEndpointListEntryInterface() = default;
    virtual int64_t getLastUsed() const = 0;
    // False when nil.
    virtual bool getConfiguredGuid(WqGuid *guid) const = 0;
    // RESOURCE_TYPE: 0 SIP, 1 remote desktop.
    virtual uint32_t getType() const = 0;
    // Copy the parameters; true when the entry is of that type.
    virtual bool getSipParameters(WqManagementClientMessages::SipParameters *parameters) const = 0;
    // Same rule for RESOURCE_TYPE_RDP; on false the output is left untouched.
    virtual bool getRdpParameters(WqManagementClientMessages::RdpParameters *parameters) const = 0;
    // Appends the GUIDs of the calls the endpoint is active in, in order;
    // returns their count.
    virtual uint32_t getActiveGuids(std::vector<WqGuid> &guids) const = 0;
};

class SipEndpointListEventHandler {
public:
    virtual ~SipEndpointListEventHandler() = default;
    // Called only when the serverName attribute differs from the kept copy (at most 255 bytes); a
    // connection loss clears the copy, so the next publication reports it again.
    virtual void sipEndpointListServerChanged(const char *serverName) = 0;
    // Called after the entry is stored, from within the parse of the publication.
    virtual void sipEndpointAdded(SipEndpointListEntryInterface *entry) = 0;
    // The entry is freed right after this returns.
    virtual void sipEndpointRemoved(SipEndpointListEntryInterface *entry) = 0;
    // Called for every known entry named again in a publication, even when nothing in it changed.
    virtual void sipEndpointModified(SipEndpointListEntryInterface *entry) = 0;
};

class SipEndpointListInterface {
public:
    virtual ~SipEndpointListInterface() = default;
    virtual void suspend(bool suspended) = 0;
    // With a null xmpp nothing is registered and the list only parses what is fed to its receiver.
    static SipEndpointListInterface *create(SipEndpointListEventHandler *handler, Xmpp::ClientInterface *xmpp);
};

class SipEndpointListEntry : public SipEndpointListEntryInterface {
public:
    // Takes the configured GUID from the record once; update never changes it.
    explicit SipEndpointListEntry(const WqManagementClientMessages::ResourceListEntry &record);
    // Active GUIDs, last use, type and parameters; the configured GUID stays.
    void update(const WqManagementClientMessages::ResourceListEntry &record);

    int64_t getLastUsed() const override { return m_record.lastUsed; }
    bool getConfiguredGuid(WqGuid *guid) const override;
    uint32_t getType() const override { return m_record.type; }
    bool getSipParameters(WqManagementClientMessages::SipParameters *parameters) const override;
    bool getRdpParameters(WqManagementClientMessages::RdpParameters *parameters) const override;
    uint32_t getActiveGuids(std::vector<WqGuid> &guids) const override;

    // The key WholeList files the entry under; writeDebug reads it.
    const WqGuid &configuredGuid() const { return m_configuredGuid; }

    // Set when a publication names the entry and cleared by WholeList's prune; an entry still
    // unset when a whole item completes is removed.
    bool seen = false;

private:
    const WqGuid m_configuredGuid;
    // The full record, parameters included; update keeps its configuredGuid equal to
    // m_configuredGuid.
    WqManagementClientMessages::ResourceListEntry m_record;
};

// The entry reader with the two parameter readers it hands children to.
class SipEndpointEntryReader : public Xml::XmlParserClient {
public:
    // m_entry gets pointers to m_sip and m_rdp, which are declared before it and so are
    // constructed first; reordering the members would hand it unconstructed readers.
    SipEndpointEntryReader() : m_entry(&m_sip, &m_rdp) {}
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        m_entry.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    void characters(const char *data, uint32_t length) override { m_entry.characters(data, length); }
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
    {
        m_entry.elementEnd(uri, uriLength, name, nameLength);
    }
    void payloadComplete() override { m_entry.payloadComplete(); }
    void payloadAborted() override { m_entry.payloadAborted(); }
    // Read after payloadComplete; false makes WholeList skip the entry.
    bool get(WqManagementClientMessages::ResourceListEntry *record) const
    {
        return m_entry.getResourceListEntry(record);
    }

private:
    WqManagementClientMessages::SipConnectionParametersReader m_sip;
    WqManagementClientMessages::RdpConnectParametersReader m_rdp;
    WqManagementClientMessages::ResourceListEntryReader m_entry;
};

struct SipEndpointListTraits {
    using Record = WqManagementClientMessages::ResourceListEntry;
    using Reader = SipEndpointEntryReader;
    using Entry = SipEndpointListEntry;
    using Handler = SipEndpointListEventHandler;
    static const char *node() { return WQ_NODE_MANAGEMENT_RESOURCES; }
    static const char *listElement() { return "resourceList"; }
    static const char *entryElement() { return "resourceListEntry"; }
    static const char *kind() { return "resource list"; }
    // Value-initialised, so a field the entry leaves out is zero rather than left over.
    static void clear(Record &record) { record = Record{}; }
    static bool read(const Reader &reader, Record *record) { return reader.get(record); }
    // Every parsed record is admitted; only WHOLE_LIST_MAX_ENTRIES limits new entries.
    static bool admit(const Record &) { return true; }
    // Entries are matched across publications by configured GUID alone; a second entry with the
    // same GUID in one publication counts as a modification of the first.
    static WqGuid key(const Record &record) { return record.configuredGuid; }
    static Entry *create(const Record &record) { return new Entry(record); }
    static void update(Entry &entry, const Record &record) { entry.update(record); }
    static void serverChanged(Handler *handler, const char *name) { handler->sipEndpointListServerChanged(name); }
    static void added(Handler *handler, Entry *entry) { handler->sipEndpointAdded(entry); }
    static void modified(Handler *handler, Entry *entry) { handler->sipEndpointModified(entry); }
    static void removed(Handler *handler, Entry *entry) { handler->sipEndpointRemoved(entry); }
    // Never the remote-desktop password.
    static void writeDebug(const std::map<WqGuid, Entry *, GuidBytesLess> &entries);
};

class SipEndpointList : public SipEndpointListInterface, public WholeList<SipEndpointListTraits> {
public:
    // WholeList's constructor has registered the receiver and feature before this body runs.
    SipEndpointList(SipEndpointListEventHandler *handler, Xmpp::ClientInterface *xmpp) : WholeList(handler, xmpp) {}
    void suspend(bool suspended) override { setSuspended(suspended); }
};

} // namespace WqControl
} // namespace ClientCore
