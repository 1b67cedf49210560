/*
 * Declares the user's conference list for the models: a read-only entry interface, the event
 * handler, the public factory and suspend, and the concrete entry. ConferenceListTraits supplies
 * the hooks WholeList is instantiated with. These hooks read a record from the reader, admit and
 * key it by configured GUID, then create or update an entry and report it as added, modified or
 * removed. ConferenceList joins the public interface to WholeList<ConferenceListTraits>. Its only
 * logic of its own is mapping suspend onto setSuspended. The handler owns nothing: entries are
 * freed by the list after conferenceRemoved returns.
 */
#pragma once

#include <cstdint>

#include "client_core/wq_control/lists/whole_list.h"
#include "protocols/wq_management_client_messages/lists/conference_resource_lists.h"

namespace ClientCore {
namespace WqControl {

// One conference of the user's conference list, read-only for the models.
// Valid until its conferenceRemoved returns.
class ConferenceListEntryInterface {
public:
    virtual ~ConferenceListEntryInterface() = default;
    // Copies the name into buffer, whose size is given in bytes.
    virtual uint32_t getName(char *buffer, uint32_t size) const = 0;
    // Empty when the entry names none (there is no fallback).
    virtual uint32_t getPubSubServer(char *buffer, uint32_t size) const = 0;
    // Each false when nil.
    virtual bool getConfiguredGuid(WqGuid *guid) const = 0;
    virtual bool getInstanceGuid(WqGuid *guid) const = 0;
    virtual bool getRoomletGuid(WqGuid *guid) const = 0;
};

// Implemented by the models; called on the XMPP client's thread.
class ConferenceListEventHandler {
public:
    virtual ~ConferenceListEventHandler() = default;
    virtual void conferenceListServerChanged(const char *serverName) = 0;
    virtual void conferenceAdded(ConferenceListEntryInterface *entry) = 0;
    // The entry is freed right after this returns.
    virtual void conferenceRemoved(ConferenceListEntryInterface *entry) = 0;
    virtual void conferenceModified(ConferenceListEntryInterface *entry) = 0;
};

class ConferenceListInterface {
public:
    virtual ~ConferenceListInterface() = default;
    virtual void suspend(bool suspended) = 0;
    static ConferenceListInterface *create(ConferenceListEventHandler *handler, Xmpp::ClientInterface *xmpp);
};

// Holds one conference's data between list updates. Text is kept in fixed buffers of
// LIST_TEXT_SIZE bytes, and the configured GUID is the entry's identity.
class ConferenceListEntry : public ConferenceListEntryInterface {
public:
    explicit ConferenceListEntry(const WqManagementClientMessages::ConferenceListEntry &record);
    // Instance GUID, name, pubsub server and roomlet; the configured GUID stays.
    void update(const WqManagementClientMessages::ConferenceListEntry &record);

    uint32_t getName(char *buffer, uint32_t size) const override;
    uint32_t getPubSubServer(char *buffer, uint32_t size) const override;
    bool getConfiguredGuid(WqGuid *guid) const override;
    bool getInstanceGuid(WqGuid *guid) const override;
    bool getRoomletGuid(WqGuid *guid) const override;

    const char *name() const { return m_name; }
    const WqGuid &configuredGuid() const { return m_configuredGuid; }
    const WqGuid &instanceGuid() const { return m_instanceGuid; }

    // Public flag that starts false on every new entry; no code in these files sets or reads it.
    bool seen = false;

private:
    // Const because it is the value key() returns. Since update cannot change it, an entry always
    // keeps the key it was created under.
    const WqGuid m_configuredGuid;
    WqGuid m_instanceGuid;
    WqGuid m_roomletGuid;
    char m_name[WqManagementClientMessages::LIST_TEXT_SIZE];
    char m_pubsub[WqManagementClientMessages::LIST_TEXT_SIZE];
};

struct ConferenceListTraits {
    using Record = WqManagementClientMessages::ConferenceListEntry;
    using Reader = WqManagementClientMessages::ConferenceListEntryReader;
    using Entry = ConferenceListEntry;
    using Handler = ConferenceListEventHandler;
    static const char *node() { return WQ_NODE_MANAGEMENT_CONFERENCES; }
    static const char *listElement() { return "conferenceList"; }
    static const char *entryElement() { return "conferenceListEntry"; }
    static const char *kind() { return "conference list"; }
    // Resets the record to a value-initialised Record, so fields left unread by the reader stay
    // empty or nil.
    static void clear(Record &record) { record = Record{}; }
    static bool read(const Reader &reader, Record *record) { return reader.getConferenceListEntry(record); }
    // Every entry the reader accepts (it requires the configured GUID and the kind).
    static bool admit(const Record &) { return true; }
    // The configured GUID is the identity: records that carry the same configured GUID but
    // different instance GUIDs resolve to the same key.
    static WqGuid key(const Record &record) { return record.configuredGuid; }
    static Entry *create(const Record &record) { return new Entry(record); }
    static void update(Entry &entry, const Record &record) { entry.update(record); }
    static void serverChanged(Handler *handler, const char *name) { handler->conferenceListServerChanged(name); }
    static void added(Handler *handler, Entry *entry) { handler->conferenceAdded(entry); }
    static void modified(Handler *handler, Entry *entry) { handler->conferenceModified(entry); }
    static void removed(Handler *handler, Entry *entry) { handler->conferenceRemoved(entry); }
    static void writeDebug(const std::map<WqGuid, Entry *, GuidBytesLess> &entries);
};

class ConferenceList : public ConferenceListInterface, public WholeList<ConferenceListTraits> {
public:
    // Passes the handler and XMPP client to WholeList. Nothing is subscribed or fetched here
    // beyond what WholeList's constructor does.
    ConferenceList(ConferenceListEventHandler *handler, Xmpp::ClientInterface *xmpp) : WholeList(handler, xmpp) {}
    // Suspension is handled entirely by WholeList's setSuspended.
    void suspend(bool suspended) override { setSuspended(suspended); }
};

} // namespace WqControl
} // namespace ClientCore
