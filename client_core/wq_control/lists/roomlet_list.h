#pragma once

#include <cstdint>

#include "client_core/wq_control/lists/whole_list.h"
#include "protocols/wq_roomlet_messages/roomlet_list_messages.h"

namespace ClientCore {
namespace WqControl {

// The user's rights in a roomlet, in this order.
struct RoomletPermissions {
    bool destroy;
    bool change_name;
    bool change_uri;
    bool change_dial_in_number;
    bool change_passcode;
    bool add_remove_members;
    bool remove_self;
    bool post_messages;
    bool delete_all_messages;
};

// One roomlet of the user's roomlet list, read-only for the models. Valid
// until its roomletRemoved returns.
class RoomletListEntryInterface {
public:
    virtual ~RoomletListEntryInterface() = default;
    // Copies the name, cut to the buffer (terminated); the bytes copied.
    virtual uint32_t getName(char *buffer, uint32_t size) const = 0;
    // Copies the roomlet's publish-subscribe server; an entry without one
    // gives the fallback server (roomletPubSubFallback) and says so on
    // standard output.
    virtual uint32_t getPubSubServer(char *buffer, uint32_t size) const = 0;
    // False when nil.
    virtual bool getGuid(WqGuid *guid) const = 0;
    virtual bool getCallBrandingId(WqGuid *guid) const = 0;
    // The rights as received; without a permissions element an
    // administrator gets the first six, everyone remove_self and
    // post_messages, and delete_all_messages is left as the caller cleared it.
    virtual void getPermissions(RoomletPermissions *permissions) const = 0;
    virtual bool isMessageBoardEnabled() const = 0;
};

// Implemented by the models; called on the XMPP client's thread.
class RoomletListEventHandler {
public:
    virtual ~RoomletListEventHandler() = default;
    virtual void roomletListServerChanged(const char *serverName) = 0;
    virtual void roomletAdded(RoomletListEntryInterface *entry) = 0;
    // The entry is freed right after this returns.
    virtual void roomletRemoved(RoomletListEntryInterface *entry) = 0;
    virtual void roomletModified(RoomletListEntryInterface *entry) = 0;
};

// The user's roomlet list as its owner holds it.
class RoomletListInterface {
public:
    virtual ~RoomletListInterface() = default;
    virtual void suspend(bool suspended) = 0;
    // A new list over xmpp reporting to handler (neither owned); the
    // caller deletes it through this interface.
    static RoomletListInterface *create(RoomletListEventHandler *handler, Xmpp::ClientInterface *xmpp);
};

// The fallback publish-subscribe server of roomlet entries that name none
// (a setting; "pubsub.localhost" until set). Set it before any list runs.
void setRoomletPubSubFallback(const char *host);
const char *roomletPubSubFallback();

class RoomletListEntry : public RoomletListEntryInterface {
public:
    explicit RoomletListEntry(const WqRoomletMessages::RoomletListEntry &record);
    void update(const WqRoomletMessages::RoomletListEntry &record);

    uint32_t getName(char *buffer, uint32_t size) const override;
    uint32_t getPubSubServer(char *buffer, uint32_t size) const override;
    bool getGuid(WqGuid *guid) const override;
    bool getCallBrandingId(WqGuid *guid) const override;
    void getPermissions(RoomletPermissions *permissions) const override;
    bool isMessageBoardEnabled() const override;

    const char *name() const { return m_record.name; }
    const WqGuid &guid() const { return m_guid; }

    bool seen = false;

private:
    const WqGuid m_guid;
    WqRoomletMessages::RoomletListEntry m_record; // the fields as last received
};

struct RoomletListTraits {
    using Record = WqRoomletMessages::RoomletListEntry;
    using Reader = WqRoomletMessages::RoomletListEntryReader;
    using Entry = RoomletListEntry;
    using Handler = RoomletListEventHandler;
    static const char *node() { return WQ_NODE_ROOMLET_LIST; }
    static const char *listElement() { return "roomletList"; }
    static const char *entryElement() { return "roomletListEntry"; }
    static const char *kind() { return "roomlet list"; }
    static void clear(Record &record);
    static bool read(const Reader &reader, Record *record) { return reader.getRoomletListEntry(record); }
    // Only roomlets the user is a member of.
    static bool admit(const Record &record) { return record.member; }
    static WqGuid key(const Record &record) { return record.guid; }
    static Entry *create(const Record &record) { return new Entry(record); }
    static void update(Entry &entry, const Record &record) { entry.update(record); }
    static void serverChanged(Handler *handler, const char *name) { handler->roomletListServerChanged(name); }
    static void added(Handler *handler, Entry *entry) { handler->roomletAdded(entry); }
    static void modified(Handler *handler, Entry *entry) { handler->roomletModified(entry); }
    static void removed(Handler *handler, Entry *entry) { handler->roomletRemoved(entry); }
    static void writeDebug(const std::map<WqGuid, Entry *, GuidBytesLess> &entries);
};

class RoomletList : public RoomletListInterface, public WholeList<RoomletListTraits> {
public:
    RoomletList(RoomletListEventHandler *handler, Xmpp::ClientInterface *xmpp) : WholeList(handler, xmpp) {}
    void suspend(bool suspended) override { setSuspended(suspended); }
};

} // namespace WqControl
} // namespace ClientCore
