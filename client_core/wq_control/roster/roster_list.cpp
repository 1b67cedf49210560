/*
 * Keeps the roster list: one entry per bare JID from the XMPP roster object, each with the
 * resources that have sent presence, plus a separate local entry for the user's own JID. The
 * roster object reports items, roster requests and connection loss, and presence and capability
 * answers arrive through presenceReceived and resourceCapabilitiesKnown. Each change is made under
 * the recursive m_rosterListMutex, which entries and resources share through a pointer. Changes
 * are collected as Pending events, which report() passes to the event handler after the lock is
 * released. Unknown capability keys are requested without the lock.
 */
#include "client_core/wq_control/roster/roster_list.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Xmpp {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t OWN_JID_BYTES = 257;
constexpr uint32_t STANZA_ID_LENGTH = 16;

// A bare JID: a domain, optionally behind a non-empty node, and no resource.
bool isBareJid(const char *jid, uint32_t length)
{
    // Rejects null, empty or overlong JIDs, and any that jidValidate does not call bare. The split
    // must then show a domain, no resource and no empty node.
    if (jid == nullptr || length == 0 || length >= ::Xmpp::ROSTER_JID_BYTES ||
        ::jidValidate(jid, length, false) != ::JID_VALID_BARE)
        return false;
    const char *node = nullptr, *domain = nullptr, *resource = nullptr;
    uint32_t nodeLength = 0, domainLength = 0, resourceLength = 0;
    ::jidSplit(&node, &nodeLength, &domain, &domainLength, &resource, &resourceLength, jid, length);
    return (node == nullptr || nodeLength > 0) && domain != nullptr && domainLength > 0 && resource == nullptr;
}

// Folds only ASCII A–Z over exactly length bytes of both strings; all other bytes compare as they
// are.
bool equalIgnoringCase(const char *a, const char *b, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

void copyBounded(char *out, uint32_t outSize, const std::string &text)
{
    if (outSize == 0)
        return;
    // Writes at most outSize - 1 bytes plus a terminator, and nothing when outSize is 0. E.g.
    // outSize 5 with "ab/cdef" writes "ab/c".
    size_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

uint32_t RosterListResource::getPresenceState()
{
    Lock lock(*m_mutex);
    return m_state;
}

uint64_t RosterListResource::getServices()
{
    Lock lock(*m_mutex);
    return m_services;
}

uint32_t RosterListResource::getClientType()
{
    Lock lock(*m_mutex);
    return m_clientType;
}

// The highest m_state among the entry's resources, or 0 when it has none.
uint32_t RosterListEntry::getPresenceState()
{
    Lock lock(*m_mutex);
    uint32_t best = 0;
    for (const auto &r : m_resources)
        best = r.second->m_state > best ? r.second->m_state : best;
    return best;
}

uint32_t RosterListEntry::getClientType()
{
    Lock lock(*m_mutex);
    uint32_t best = 0;
    for (const auto &r : m_resources)
        best = r.second->m_clientType > best ? r.second->m_clientType : best;
    return best;
}

// The union of every resource's service bits.
uint64_t RosterListEntry::getServices()
{
    Lock lock(*m_mutex);
    uint64_t all = 0;
    for (const auto &r : m_resources)
        all |= r.second->m_services;
    return all;
}

// The enumerator runs with the recursive list lock held, so it can call back into the entry or the
// list on the same thread.
void RosterListEntry::enumerateResources(RosterListEntryEnumerator *enumerator)
{
    Lock lock(*m_mutex);
    for (const auto &r : m_resources)
        enumerator->enumerate(r.second.get());
}

// Returns null when allocation fails or when start() cannot create the roster object. A list that
// fails to start is deleted here.
RosterListInterface *RosterListInterface::create(RosterListEventHandler *eventHandler,
                                                 ::Xmpp::ClientInterface *xmppClient,
                                                 WqControl::CapabilityCache *capabilities,
                                                 RosterCapabilityRequester *requester)
{
    RosterList *list = new (std::nothrow) RosterList(eventHandler, xmppClient, capabilities, requester);
    if (list == nullptr)
        return nullptr;
    if (!list->start()) {
        delete list;
        return nullptr;
    }
    return list;
}

RosterList::RosterList(RosterListEventHandler *eventHandler, ::Xmpp::ClientInterface *xmppClient,
                       WqControl::CapabilityCache *capabilities, RosterCapabilityRequester *requester)
    : m_eventHandler(eventHandler), m_xmppClient(xmppClient), m_capabilities(capabilities), m_requester(requester)
{
}

RosterList::~RosterList() = default;

bool RosterList::start()
{
    // The roster object may call rosterRequested (and report items) from
    // inside createRoster when the session is already live.
    ::Xmpp::RosterInterface *roster = m_xmppClient->createRoster(this);
    if (roster == nullptr)
        return false;
    // m_roster is set only after createRoster returns, so reports made from inside createRoster
    // run while it is still null.
    Lock lock(m_rosterListMutex);
    m_roster.reset(roster);
    return true;
}

// The roster object is moved out under the lock and deleted after the lock is released. The list
// then deletes itself, so callers must not use it afterwards.
void RosterList::destroy()
{
    // Deleting the roster object first stops its reports.
    std::unique_ptr<::Xmpp::RosterInterface> roster;
    {
        Lock lock(m_rosterListMutex);
        roster = std::move(m_roster);
    }
    roster.reset();
    delete this;
}

bool RosterList::addContact(const char *jid, const char *name)
{
    if (m_roster == nullptr || jid == nullptr)
        return false;
    // The roster item is set first with no groups. A subscribe presence then goes out under a
    // fresh random id, and the result reflects only that send.
    m_roster->setItem(jid, name, nullptr, 0);
    char id[STANZA_ID_LENGTH];
    ::xmppRandomId(id, STANZA_ID_LENGTH);
    return m_xmppClient->sendPresenceSubscribe(jid, static_cast<uint32_t>(strlen(jid)), id, STANZA_ID_LENGTH);
}

bool RosterList::removeContact(const char *jid)
{
    if (m_roster == nullptr || jid == nullptr)
        return false;
    return m_roster->removeItem(jid);
}

// Callers release the list lock before calling, so handlers may take their own locks. Events are
// delivered in the order they were collected.
void RosterList::report(Pending &pending)
{
    for (const Event &e : pending.events) {
        if (e.kind != EVENT_REMOVED) {
            // Removed on another thread since the event was collected: its
            // removal is (being) reported, anything later would follow it.
            Lock lock(m_rosterListMutex);
            if (e.entry->m_removed)
                continue;
        }
        RosterListEntry *entry = e.entry.get();
        switch (e.kind) {
        case EVENT_ADDED:
            m_eventHandler->rosterEntryAdded(entry);
            break;
        case EVENT_REMOVED:
            m_eventHandler->rosterEntryRemoved(entry);
            break;
        case EVENT_ONLINE:
            m_eventHandler->rosterEntryOnline(entry);
            break;
        case EVENT_OFFLINE:
            m_eventHandler->rosterEntryOffline(entry);
            break;
        case EVENT_CHANGED:
            m_eventHandler->rosterEntryChanged(entry);
            break;
        }
    }
    pending.events.clear();
}

void RosterList::itemUpdated(const char *jid, uint32_t length, uint32_t subscription, const char *const *groups,
                             uint32_t groupCount)
{
    (void)subscription;
    // Only a bare JID names a contact; anything else would make an entry no
    // presence can reach.
    if (!isBareJid(jid, length)) {
        printf("Roster item without a bare JID skipped\n");
        return;
    }
    std::vector<std::string> names;
    // Null group names are skipped; the others are copied before the lock is taken.
    for (uint32_t i = 0; groups != nullptr && i < groupCount; ++i) {
        if (groups[i] == nullptr) {
            printf("Group not found\n");
            continue;
        }
        names.emplace_back(groups[i]);
    }
    Pending pending;
    {
        Lock lock(m_rosterListMutex);
        // Keys are the JID bytes as given, so the lookup here is case-sensitive.
        std::string key(jid, length);
        auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            // A push changing the item, or the roster again after a
            // reconnection: the entry keeps its resources.
            it->second->m_groups = std::move(names);
            pending.events.push_back({EVENT_CHANGED, it->second});
        } else {
            // Each entry keeps a pointer to the list's mutex, which its getters lock.
            std::shared_ptr<RosterListEntry> entry = std::make_shared<RosterListEntry>(&m_rosterListMutex, key);
            entry->m_groups = std::move(names);
            pending.events.push_back({EVENT_ADDED, entry});
            m_entries.emplace(key, std::move(entry));
        }
    }
    report(pending);
}

void RosterList::itemRemoved(const char *jid, uint32_t length)
{
    if (jid == nullptr)
        return;
    Pending pending;
    {
        Lock lock(m_rosterListMutex);
        auto it = m_entries.find(std::string(jid, length));
        if (it == m_entries.end())
            return;
        // m_removed stops report() from delivering events for this entry that were collected
        // elsewhere. The shared_ptr in the event keeps the entry alive for the handler after the
        // erase.
        it->second->m_removed = true;
        pending.events.push_back({EVENT_REMOVED, it->second});
        m_entries.erase(it);
    }
    report(pending);
}

void RosterList::rosterReceived() { m_eventHandler->rosterReceived(); }

// Rebuilds the local entry from the client's current JID. n can exceed the buffer, so it is cut to
// OWN_JID_BYTES - 1 bytes, and the old entry's resources are dropped.
void RosterList::rosterRequested()
{
    char own[OWN_JID_BYTES];
    uint32_t n = m_xmppClient->getJid(own, sizeof own);
    if (n >= sizeof own)
        n = sizeof own - 1;
    // previous is declared before the lock, so the old entry is destroyed after the lock has been
    // released.
    std::unique_ptr<RosterListEntry> previous;
    Lock lock(m_rosterListMutex);
    previous = std::move(m_localRosterListEntry);
    m_localRosterListEntry.reset(new RosterListEntry(&m_rosterListMutex, std::string(own, n)));
}

void RosterList::connectionDown(uint32_t reason)
{
    // A dropped connection keeps everything until fresh roster and presence
    // information replaces it; only the user's own close clears the list.
    if (reason != 0)
        return;
    Pending pending;
    {
        Lock lock(m_rosterListMutex);
        // The local entry goes as well, so own presence is ignored until the next roster request.
        m_localRosterListEntry.reset();
        for (auto &e : m_entries) {
            e.second->m_removed = true;
            pending.events.push_back({EVENT_REMOVED, e.second});
        }
        m_entries.clear();
    }
    report(pending);
}

// Matches only when the client's JID has exactly length bytes and fits the buffer, compared ASCII
// case-insensitively.
bool RosterList::isOwnBareJid(const char *bareJid, uint32_t length)
{
    char own[OWN_JID_BYTES];
    uint32_t n = m_xmppClient->getJid(own, sizeof own);
    return n == length && n < sizeof own && equalIgnoringCase(own, bareJid, length);
}

void RosterList::presenceReceived(const char *bareJid, uint32_t bareJidLength, const char *resource,
                                  uint32_t resourceLength, const ::Xmpp::PresenceInfo &presence,
                                  const ::Xmpp::CapsInfo &capabilities)
{
    if (bareJid == nullptr)
        return;
    bool own = isOwnBareJid(bareJid, bareJidLength);
    if (own)
        printf("Got our own presence for resource %*.*s\n", static_cast<int>(resourceLength),
               static_cast<int>(resourceLength), resource != nullptr ? resource : "");
    bool named = resource != nullptr && resourceLength > 0;
    if (named && resourceLength >= ROSTER_RESOURCE_BYTES) {
        printf("Presence with an overlong resource ignored\n");
        return;
    }

    Pending pending;
    // target and key are filled under the lock and used after it, for the capability request.
    char target[ROSTER_FULL_JID_BYTES];
    char key[WqControl::CAPABILITY_KEY_BYTES];
    bool request = false;
    {
        Lock lock(m_rosterListMutex);
        // shared stays null for the own entry, and the own entry gets no events at the end.
        std::shared_ptr<RosterListEntry> shared;
        RosterListEntry *entry = nullptr;
        if (own) {
            // Before the first roster request (or after signing out) there is
            // no local entry to update.
            entry = m_localRosterListEntry.get();
            if (entry == nullptr)
                return;
        } else {
            auto it = m_entries.find(std::string(bareJid, bareJidLength));
            if (it == m_entries.end()) {
                printf("Got presence for unknown JID %*.*s\n", static_cast<int>(bareJidLength),
                       static_cast<int>(bareJidLength), bareJid);
                return;
            }
            shared = it->second;
            entry = shared.get();
        }
        // Compared below with the resource count after the change, to raise ONLINE or OFFLINE.
        bool wasOnline = !entry->m_resources.empty();
        if (named) {
            std::string name(resource, resourceLength);
            auto it = entry->m_resources.find(name);
            // Any show other than unavailable adds or updates the named resource; unavailable
            // removes it if known.
            if (presence.show != ::Xmpp::PRESENCE_SHOW_UNAVAILABLE) {
                RosterListResource *record = nullptr;
                if (it != entry->m_resources.end()) {
                    record = it->second.get();
                } else if (entry->m_resources.size() < ROSTER_MAX_RESOURCES) {
                    std::unique_ptr<RosterListResource> created(new RosterListResource(&m_rosterListMutex, name));
                    record = created.get();
                    entry->m_resources.emplace(name, std::move(created));
                } else {
                    printf("Resource limit reached for %*.*s\n", static_cast<int>(bareJidLength),
                           static_cast<int>(bareJidLength), bareJid);
                }
                if (record != nullptr) {
                    record->m_state = presence.show;
                    record->m_priority = presence.priority;
                    // status is read only up to its array size, so an unterminated status stays
                    // bounded.
                    record->m_status.assign(presence.status, strnlen(presence.status, sizeof presence.status));
                    // target is the full JID, bare/resource. A failed or cut snprintf skips the
                    // capability lookup.
                    int written = snprintf(target, sizeof target, "%.*s/%s", static_cast<int>(bareJidLength),
                                           bareJid, name.c_str());
                    if (m_capabilities != nullptr && written > 0 && static_cast<size_t>(written) < sizeof target) {
                        uint64_t services = 0;
                        uint32_t clientType = 0;
                        // The cache either fills services and client type or asks for a request.
                        // Any other result leaves the record's capability fields as they were.
                        WqControl::CapabilityLookup found =
                            m_capabilities->lookup(capabilities.node, capabilities.ver, capabilities.hashIsSha1 == 1,
                                                   target, &services, &clientType);
                        if (found == WqControl::CAPABILITIES_FOUND) {
                            record->m_services = services;
                            record->m_clientType = clientType;
                        } else if (found == WqControl::CAPABILITIES_REQUEST) {
                            // request becomes true only when makeKey succeeds, so key is valid
                            // wherever it is used below.
                            request = WqControl::CapabilityCache::makeKey(capabilities.node, capabilities.ver, key);
                        }
                    }
                }
            } else if (it != entry->m_resources.end()) {
                entry->m_resources.erase(it);
            }
        } else {
            // A presence without a resource clears every resource of the entry, whatever its show
            // value.
            entry->m_resources.clear();
        }
        if (!own) {
            bool online = !entry->m_resources.empty();
            if (online != wasOnline)
                pending.events.push_back({online ? EVENT_ONLINE : EVENT_OFFLINE, shared});
            // CHANGED follows every presence for a roster entry, after ONLINE or OFFLINE when the
            // online state flipped.
            pending.events.push_back({EVENT_CHANGED, shared});
        }
    }
    report(pending);
    // The request goes out without the lock.
    if (request) {
        // m_capabilities is non-null here because request is set only after the lookup. Without a
        // requester, or when the send fails, the cache is told the request ended so a later
        // presence can ask again.
        if (m_requester == nullptr || !m_requester->requestCapabilities(target, key))
            m_capabilities->requestEnded(key, target);
    }
}

// Applies capabilities to one resource of a roster entry. The own entry is not searched, and a
// contact or resource that went away meanwhile is ignored.
void RosterList::resourceCapabilitiesKnown(const char *fullJid, uint32_t length, uint64_t services,
                                           uint32_t clientType)
{
    if (fullJid == nullptr)
        return;
    const char *bare = nullptr, *resource = nullptr;
    uint32_t bareLength = 0, resourceLength = 0;
    ::jidSplitBare(&bare, &bareLength, &resource, &resourceLength, fullJid, length);
    if (bare == nullptr || resource == nullptr)
        return;
    Pending pending;
    {
        Lock lock(m_rosterListMutex);
        auto it = m_entries.find(std::string(bare, bareLength));
        if (it == m_entries.end())
            return;
        auto r = it->second->m_resources.find(std::string(resource, resourceLength));
        if (r == it->second->m_resources.end())
            return;
        r->second->m_services = services;
        r->second->m_clientType = clientType;
        pending.events.push_back({EVENT_CHANGED, it->second});
    }
    report(pending);
}

void RosterList::enumerateOwnResources(RosterListEntryEnumerator *enumerator)
{
    Lock lock(m_rosterListMutex);
    if (m_localRosterListEntry != nullptr)
        m_localRosterListEntry->enumerateResources(enumerator);
}

void RosterList::enumerateEntries(RosterListEntryEnumerator *enumerator)
{
    Lock lock(m_rosterListMutex);
    for (const auto &e : m_entries)
        enumerator->enumerate(e.second.get());
}

// Checks only the local entry, so this is false before the first roster request.
bool RosterList::isOwnResourceOnline(const char *resource, uint32_t length)
{
    if (resource == nullptr)
        return false;
    Lock lock(m_rosterListMutex);
    return m_localRosterListEntry != nullptr &&
           m_localRosterListEntry->m_resources.count(std::string(resource, length)) != 0;
}

// With a resource in jid, only that resource is checked and jid is copied as given. With a bare
// jid, the best matching resource is chosen. A resource qualifies only when it has every requested
// bit, so services 0 matches any resource.
bool RosterList::findResourceWithServices(char *out, uint32_t outSize, const char *jid, uint32_t jidLength,
                                          uint64_t services)
{
    if (jid == nullptr)
        return false;
    const char *bare = nullptr, *resource = nullptr;
    uint32_t bareLength = 0, resourceLength = 0;
    ::jidSplitBare(&bare, &bareLength, &resource, &resourceLength, jid, jidLength);
    if (bare == nullptr)
        return false;
    Lock lock(m_rosterListMutex);
    auto it = m_entries.find(std::string(bare, bareLength));
    if (it == m_entries.end())
        return false;
    const auto &resources = it->second->m_resources;
    if (resource != nullptr) {
        auto r = resources.find(std::string(resource, resourceLength));
        if (r == resources.end() || (r->second->m_services & services) != services)
            return false;
        copyBounded(out, outSize, std::string(jid, jidLength));
        return true;
    }
    // Most available first, then the higher priority; the map's name order
    // settles the rest because only a strictly better record replaces.
    const RosterListResource *best = nullptr;
    // E.g. two resources with equal state and priorities 5 and 7 give the one with 7. With equal
    // state and priority, the earlier name is kept.
    for (const auto &r : resources) {
        const RosterListResource *c = r.second.get();
        if ((c->m_services & services) != services)
            continue;
        if (best == nullptr || c->m_state > best->m_state ||
            (c->m_state == best->m_state && c->m_priority > best->m_priority))
            best = c;
    }
    if (best == nullptr)
        return false;
    // The result is the entry's key, not the caller's spelling, joined to the resource name and
    // cut to outSize.
    copyBounded(out, outSize, it->first + "/" + best->m_name);
    return true;
}

// A full JID gives that resource's services, or 0 when it is unknown. A bare JID gives the union
// over all its resources, and an unknown contact gives 0.
uint64_t RosterList::getServices(const char *jid, uint32_t jidLength)
{
    if (jid == nullptr)
        return 0;
    const char *bare = nullptr, *resource = nullptr;
    uint32_t bareLength = 0, resourceLength = 0;
    ::jidSplitBare(&bare, &bareLength, &resource, &resourceLength, jid, jidLength);
    if (bare == nullptr)
        return 0;
    Lock lock(m_rosterListMutex);
    auto it = m_entries.find(std::string(bare, bareLength));
    if (it == m_entries.end())
        return 0;
    if (resource != nullptr) {
        auto r = it->second->m_resources.find(std::string(resource, resourceLength));
        return r == it->second->m_resources.end() ? 0 : r->second->m_services;
    }
    uint64_t all = 0;
    for (const auto &r : it->second->m_resources)
        all |= r.second->m_services;
    return all;
}

} // namespace Xmpp
} // namespace ClientCore
