#pragma once

// A roomlet's member list. The pubsub server that serves the roomlet
// publishes the whole list as one item of "<base>/roomlet/<GUID>/members";
// the list is subscribed there explicitly (a subscribe request at creation
// and after every reconnection, an unsubscribe request when suspended) and
// turns each publication into added, modified and removed events, keyed by
// the member's address (letter case aside). Unlike the lists on the own
// account it announces no "+notify" feature, reports no list server and
// keeps its members through a connection loss: the next publication
// corrects them.
//
// Threads: items arrive on the XMPP client's receive thread one call at a
// time; suspend and destruction come from the owner (the roomlet model).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_core/wq_control/lists/whole_list.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_roomlet_messages/roomlet_list_messages.h"

namespace ClientCore {
namespace WqControl {

class RoomletMemberListEntryInterface {
public:
    virtual ~RoomletMemberListEntryInterface() = default;
    // Copies the name, cut to the buffer (terminated); the bytes copied.
    virtual uint32_t getName(char *buffer, uint32_t size) const = 0;
    // Copies the member's address, cut to the buffer; always true.
    virtual bool getJid(char *buffer, uint32_t size) const = 0;
    virtual bool isMember() const = 0;
    virtual bool isAdministrator() const = 0;
};

// Implemented by the roomlet model; called on the XMPP client's thread.
class RoomletMemberListEventHandler {
public:
    virtual ~RoomletMemberListEventHandler() = default;
    virtual void memberAdded(RoomletMemberListEntryInterface *entry) = 0;
    // The entry is freed right after this returns.
    virtual void memberRemoved(RoomletMemberListEntryInterface *entry) = 0;
    virtual void memberModified(RoomletMemberListEntryInterface *entry) = 0;
};

class RoomletMemberListInterface {
public:
    virtual ~RoomletMemberListInterface() = default;
    // true: sends the unsubscribe request (when subscribed); false:
    // subscribes again (when not subscribed).
    virtual void suspend(bool suspended) = 0;
    // A new list of the roomlet's members on pubsubServer (the roomlet
    // entry's server; cut to 255 characters), subscribed at once unless
    // suspended. handler and xmpp are not owned and outlive the list.
    static RoomletMemberListInterface *create(RoomletMemberListEventHandler *handler, const WqGuid &roomlet,
                                              Xmpp::ClientInterface *xmpp, const char *pubsubServer,
                                              bool suspended);
};

class RoomletMemberListEntry : public RoomletMemberListEntryInterface {
public:
    explicit RoomletMemberListEntry(const WqRoomletMessages::RoomletMemberListEntry &record);
    // Name and flags; the address stays.
    void update(const WqRoomletMessages::RoomletMemberListEntry &record);

    uint32_t getName(char *buffer, uint32_t size) const override;
    bool getJid(char *buffer, uint32_t size) const override;
    bool isMember() const override { return m_member; }
    bool isAdministrator() const override { return m_administrator; }

    const char *name() const { return m_name; }
    const char *jid() const { return m_jid; }

    bool seen = false;

private:
    char m_name[WqRoomletMessages::ROOMLET_LIST_TEXT_SIZE];
    char m_jid[WqRoomletMessages::ROOMLET_LIST_TEXT_SIZE];
    bool m_member;
    bool m_administrator;
};

class RoomletMemberList : public RoomletMemberListInterface, private Xmpp::PubSubReceiverHandler {
public:
    RoomletMemberList(RoomletMemberListEventHandler *handler, const WqGuid &roomlet, Xmpp::ClientInterface *xmpp,
                      const char *pubsubServer, bool suspended);
    // The owner suspends first; a list still subscribed is unsubscribed
    // here. Frees the entries without announcing them.
    ~RoomletMemberList() override;
    RoomletMemberList(const RoomletMemberList &) = delete;
    RoomletMemberList &operator=(const RoomletMemberList &) = delete;

    void suspend(bool suspended) override;

    // Tests feed items to the receiver directly.
    Xmpp::PubSubReceiverHandler *receiver() { return this; }
    bool isSubscribed() const { return m_registration != nullptr; }
    const char *node() const { return m_node; }
    size_t size() const { return m_entries.size(); }

private:
    // Members keyed by their address in lower case, so that a member
    // republished with another letter case is the same member.
    using Entries = std::map<std::string, std::unique_ptr<RoomletMemberListEntry>>;

    void itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *publisher, uint32_t publisherLength,
                   const char *id, uint32_t idLength) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    void entryComplete();
    void pruneUnseen();
    void writeDebug() const;

    Xmpp::ClientInterface *const m_xmpp;
    RoomletMemberListEventHandler *const m_handler;
    const WqGuid m_roomlet;
    char m_server[WHOLE_LIST_SERVER_NAME_SIZE];
    char m_node[Xmpp::PUBSUB_NODE_BYTES];
    Xmpp::PubSubReceiverRegistration *m_registration;
    Entries m_entries;
    WqRoomletMessages::RoomletMemberListEntryReader m_reader;
    uint32_t m_state;
    uint32_t m_depth;
    uint32_t m_dropped; // new members past the bound in this publication
};

} // namespace WqControl
} // namespace ClientCore
