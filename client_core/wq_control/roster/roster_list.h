#pragma once

// The client's view of the signed-in user's roster: one entry per contact
// (by bare JID) holding one record per online resource with its presence,
// priority, status, services and client type, plus the local entry for the
// user's own other resources. Fed by the XMPP stack's roster object and by
// every presence the data model forwards; answers which of the user's own
// resources are online, which full JID of a contact offers given services
// and what a JID offers.
//
// Threads: one lock (m_rosterListMutex) guards everything, and it is a
// leaf: the handler is called after it was released (changes are collected
// under it, then reported), so a handler that takes the models' events
// mutex and a caller that asks a query with that mutex held use the same
// order. Changes come only from the XMPP receive thread; queries, entry
// getters and enumerations may come from any thread. Enumerators run with
// the lock held and must not change the list.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/capabilities/capability_cache.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/client/roster.h"
#include "protocols/xmpp/event_handlers.h"

namespace ClientCore {
namespace Xmpp {

// Client types from the first discovery identity of category "client".
enum RosterClientType : uint32_t {
    ROSTER_CLIENT_UNKNOWN = 0,
    ROSTER_CLIENT_PHONE = 1,
    ROSTER_CLIENT_HANDHELD = 2,
    ROSTER_CLIENT_WEB = 3,
    ROSTER_CLIENT_PC = 4,
    ROSTER_CLIENT_SCRIPT = 5,
};

// Strangers cannot grow the list: a contact keeps at most this many
// resources (further ones are not recorded).
constexpr uint32_t ROSTER_MAX_RESOURCES = 64;
// Longest resource name recorded; a longer one is ignored rather than cut
// (cut, it would name another resource).
constexpr uint32_t ROSTER_RESOURCE_BYTES = 193;
// A full JID of a roster contact: bare JID, "/", resource, terminator.
constexpr uint32_t ROSTER_FULL_JID_BYTES = ::Xmpp::ROSTER_JID_BYTES + ROSTER_RESOURCE_BYTES;

class RosterListResourceInterface {
public:
    virtual ~RosterListResourceInterface() = default;
    virtual uint32_t getPresenceState() = 0;
    virtual std::string getName() = 0;
    virtual uint64_t getServices() = 0;
    virtual uint32_t getClientType() = 0;
};

class RosterListEntryEnumerator;

class RosterListEntryInterface {
public:
    virtual ~RosterListEntryInterface() = default;
    // The highest state among the resources (0 without any).
    virtual uint32_t getPresenceState() = 0;
    virtual uint32_t getClientType() = 0;
    virtual std::string getJid() = 0;
    // The union of the resources' services.
    virtual uint64_t getServices() = 0;
    virtual void enumerateResources(RosterListEntryEnumerator *enumerator) = 0;
};

class RosterListEntryEnumerator {
public:
    virtual ~RosterListEntryEnumerator() = default;
    // An entry (enumerateEntries) or a resource (the other enumerations).
    virtual void enumerate(RosterListEntryInterface *entry) { (void)entry; }
    virtual void enumerate(RosterListResourceInterface *resource) { (void)resource; }
};

// Implemented by the data model; called on the XMPP receive thread without
// the list's lock. The local entry is never passed.
class RosterListEventHandler {
public:
    virtual ~RosterListEventHandler() = default;
    virtual void rosterEntryAdded(RosterListEntryInterface *entry) = 0;
    // The entry is freed right after the call returns.
    virtual void rosterEntryRemoved(RosterListEntryInterface *entry) = 0;
    virtual void rosterEntryOnline(RosterListEntryInterface *entry) = 0;
    virtual void rosterEntryOffline(RosterListEntryInterface *entry) = 0;
    // After every presence of the contact, a changed roster item, and known
    // capabilities of a resource.
    virtual void rosterEntryChanged(RosterListEntryInterface *entry) = 0;
    virtual void rosterReceived() = 0;
};

// Sends the disco#info for an unresolved capabilities key (node "#" ver) to
// a resource; called without the list's lock. False when it could not be
// sent (the key is then released for a later presence to ask again).
class RosterCapabilityRequester {
public:
    virtual bool requestCapabilities(const char *target, const char *key) = 0;

protected:
    ~RosterCapabilityRequester() = default;
};

class RosterListInterface {
public:
    // capabilities and requester are not owned and may be null (every
    // resource then keeps services 0). Null when the roster object cannot
    // be created. Release with destroy().
    static RosterListInterface *create(RosterListEventHandler *eventHandler, ::Xmpp::ClientInterface *xmppClient,
                                       WqControl::CapabilityCache *capabilities,
                                       RosterCapabilityRequester *requester);

    virtual void destroy() = 0;
    virtual void setRosterEnabled(bool enabled) = 0;
    // Sets the roster item and asks the contact for a subscription.
    virtual bool addContact(const char *jid, const char *name) = 0;
    virtual bool removeContact(const char *jid) = 0;
    virtual void presenceReceived(const char *bareJid, uint32_t bareJidLength, const char *resource,
                                  uint32_t resourceLength, const ::Xmpp::PresenceInfo &presence,
                                  const ::Xmpp::CapsInfo &capabilities) = 0;
    virtual void enumerateOwnResources(RosterListEntryEnumerator *enumerator) = 0;
    virtual void enumerateEntries(RosterListEntryEnumerator *enumerator) = 0;
    virtual bool isOwnResourceOnline(const char *resource, uint32_t length) = 0;
    // A full JID of jid's contact offering every bit of services, written
    // terminated into out (cut to outSize - 1). False when none does.
    virtual bool findResourceWithServices(char *out, uint32_t outSize, const char *jid, uint32_t jidLength,
                                          uint64_t services) = 0;
    virtual uint64_t getServices(const char *jid, uint32_t jidLength) = 0;
    // The capabilities of a resource became known (the answer to a
    // request): applied when the resource is still online.
    virtual void resourceCapabilitiesKnown(const char *fullJid, uint32_t length, uint64_t services,
                                           uint32_t clientType) = 0;

protected:
    virtual ~RosterListInterface() = default;
};

class RosterListResource : public RosterListResourceInterface {
public:
    RosterListResource(std::recursive_mutex *mutex, std::string name) : m_mutex(mutex), m_name(std::move(name)) {}
    uint32_t getPresenceState() override;
    std::string getName() override { return m_name; }
    uint64_t getServices() override;
    uint32_t getClientType() override;

    std::recursive_mutex *const m_mutex;
    const std::string m_name;
    uint32_t m_state = 0;
    int8_t m_priority = 0;
    std::string m_status;
    uint64_t m_services = 0;
    uint32_t m_clientType = 0;
};

class RosterListEntry : public RosterListEntryInterface {
public:
    RosterListEntry(std::recursive_mutex *mutex, std::string jid) : m_mutex(mutex), m_jid(std::move(jid)) {}
    uint32_t getPresenceState() override;
    uint32_t getClientType() override;
    std::string getJid() override { return m_jid; }
    uint64_t getServices() override;
    void enumerateResources(RosterListEntryEnumerator *enumerator) override;

    std::recursive_mutex *const m_mutex;
    const std::string m_jid;
    std::map<std::string, std::unique_ptr<RosterListResource>> m_resources;
    std::vector<std::string> m_groups;
    // Set under the list's lock when the entry leaves the list: events
    // collected for it before are then no longer reported.
    bool m_removed = false;
};

class RosterList : public RosterListInterface, public ::Xmpp::RosterEventHandler {
public:
    RosterList(RosterListEventHandler *eventHandler, ::Xmpp::ClientInterface *xmppClient,
               WqControl::CapabilityCache *capabilities, RosterCapabilityRequester *requester);
    ~RosterList() override;
    RosterList(const RosterList &) = delete;
    RosterList &operator=(const RosterList &) = delete;

    bool start();

    // RosterListInterface
    void destroy() override;
    void setRosterEnabled(bool) override { m_rosterEnabled = true; }
    bool addContact(const char *jid, const char *name) override;
    bool removeContact(const char *jid) override;
    void presenceReceived(const char *bareJid, uint32_t bareJidLength, const char *resource,
                          uint32_t resourceLength, const ::Xmpp::PresenceInfo &presence,
                          const ::Xmpp::CapsInfo &capabilities) override;
    void enumerateOwnResources(RosterListEntryEnumerator *enumerator) override;
    void enumerateEntries(RosterListEntryEnumerator *enumerator) override;
    bool isOwnResourceOnline(const char *resource, uint32_t length) override;
    bool findResourceWithServices(char *out, uint32_t outSize, const char *jid, uint32_t jidLength,
                                  uint64_t services) override;
    uint64_t getServices(const char *jid, uint32_t jidLength) override;
    void resourceCapabilitiesKnown(const char *fullJid, uint32_t length, uint64_t services,
                                   uint32_t clientType) override;

    // ::Xmpp::RosterEventHandler
    void itemUpdated(const char *jid, uint32_t length, uint32_t subscription, const char *const *groups,
                     uint32_t groupCount) override;
    void itemRemoved(const char *jid, uint32_t length) override;
    void rosterReceived() override;
    void rosterRequested() override;
    void connectionDown(uint32_t reason) override;

private:
    enum EventKind : uint32_t { EVENT_ADDED, EVENT_REMOVED, EVENT_ONLINE, EVENT_OFFLINE, EVENT_CHANGED };
    // An event holds its entry: a removal on another thread (a sign-out
    // while a presence is being reported) cannot free it under the report.
    struct Event {
        EventKind kind;
        std::shared_ptr<RosterListEntry> entry;
    };
    // Events collected under the lock, reported after it was released.
    struct Pending {
        std::vector<Event> events;
    };
    void report(Pending &pending);
    bool isOwnBareJid(const char *bareJid, uint32_t length);

    RosterListEventHandler *const m_eventHandler;
    ::Xmpp::ClientInterface *const m_xmppClient;
    WqControl::CapabilityCache *const m_capabilities;
    RosterCapabilityRequester *const m_requester;
    std::unique_ptr<::Xmpp::RosterInterface> m_roster;
    std::recursive_mutex m_rosterListMutex;
    std::map<std::string, std::shared_ptr<RosterListEntry>> m_entries;
    std::unique_ptr<RosterListEntry> m_localRosterListEntry;
    bool m_rosterEnabled = false;
};

} // namespace Xmpp
} // namespace ClientCore
