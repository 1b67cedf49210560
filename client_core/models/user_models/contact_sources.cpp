// The four sources of contacts: the favourites list, the XMPP roster,
// incoming presence (subscription requests among it) and chat messages.
// Each finds or makes the contact and queues what changed on it. Requests
// to the roster are collected under the events mutex and sent after it was
// released, since the roster list's lock comes first.

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client_core/models/user_models/user_models.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_list.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {

namespace {

// Message types handed to a contact's conversation.
constexpr uint32_t MESSAGE_TYPE_CHAT = 0;
constexpr uint32_t MESSAGE_TYPE_NORMAL = 1;

// The contact's XMPP address when it is a valid bare address.
bool bareXmppAddress(const Contact *contact, std::string *address)
{
    ContactMethod *method = contact->findMethodOfType(CONTACT_METHOD_TYPE_XMPP);
    if (method == nullptr || jidValidateString(method->getUri().c_str(), false) != JID_VALID_BARE)
        return false;
    *address = method->getUri();
    return true;
}

uint32_t favouriteMethodType(uint32_t protocol)
{
    return protocol >= CONTACT_METHOD_TYPE_XMPP && protocol <= CONTACT_METHOD_TYPE_MAILTO ? protocol : 0;
}

} // namespace

// ---- Favourites ----

void UserModels::FavouriteListEventHandler::contactAdded(const WqManagementClientMessages::ContactEntry &entry)
{
    UserModels *root = m_root;
    if (!root->enterHandler(__FILE__, __LINE__))
        return;
    const WqManagementClientMessages::Contact &record = entry.contact;
    const uint32_t count = record.methodCount < WqManagementClientMessages::CONTACT_METHODS_MAX
                               ? record.methodCount
                               : WqManagementClientMessages::CONTACT_METHODS_MAX;
    bool onList = false;
    Contact *contact = root->findContactForEntry(entry.guid, &onList);
    // A favourite whose address already belongs to a contact (from the
    // roster, say) joins that contact instead of making a second one.
    for (uint32_t i = 0; contact == nullptr && i < count; ++i) {
        const auto &method = record.methods[i];
        if (method.type == CONTACT_METHOD_TYPE_XMPP)
            contact = root->findContact(CONTACT_METHOD_TYPE_XMPP, method.value,
                                        static_cast<uint32_t>(strnlen(method.value, sizeof method.value)));
    }
    for (uint32_t i = 0; contact == nullptr && i < count; ++i) {
        const auto &method = record.methods[i];
        Contact *found = root->findContact(favouriteMethodType(method.type), method.value,
                                           static_cast<uint32_t>(strnlen(method.value, sizeof method.value)));
        if (found != nullptr && found->getFavouriteGuids().empty())
            contact = found;
    }
    FavouriteRecord favourite;
    clearFavouriteRecord(&favourite);
    favourite.guid = entry.guid;
    favourite.contact = record;
    if (contact == nullptr) {
        // The creation count is the favourites list's reference.
        contact = root->newContact(this, ContactCreation());
        if (contact != nullptr) {
            // Nobody else knows the new contact yet: its methods are set at
            // once, so that the next lookups of this session find it.
            contact->applyFavouriteRecord(favourite);
            contact->favouriteAdded(favourite);
        }
    } else {
        contact->favouriteAdded(favourite);
        if (!onList)
            contact->addRef(this, __FILE__, __LINE__);
    }
    std::string address;
    std::string name;
    const bool addToRoster = contact != nullptr && root->m_rosterReceived && !contact->isOnRoster() &&
                             contact != root->m_localContact && bareXmppAddress(contact, &address);
    if (addToRoster)
        name = contact->getDisplayNameString().empty() ? std::string(record.display, strnlen(record.display, sizeof record.display))
                                                       : contact->getDisplayNameString();
    root->leaveHandler(__FILE__, __LINE__);
    if (addToRoster)
        root->rosterAdd(address.c_str(), name.c_str());
}

void UserModels::FavouriteListEventHandler::contactRemoved(const WqGuid &guid)
{
    UserModels *root = m_root;
    root->lock();
    bool onList = false;
    Contact *contact = root->findContactForEntry(guid, &onList);
    // A retraction of a favourite no contact took changes nothing.
    if (contact != nullptr && onList) {
        contact->queueFavouriteRemoved(guid);
        contact->release(this, __FILE__, __LINE__);
    }
    root->unlock();
}

// ---- Roster (called with the roster list's lock released) ----

void UserModels::rosterEntryAdded(Xmpp::RosterListEntryInterface *entry)
{
    const std::string jid = entry->getJid();
    if (!enterHandler(__FILE__, __LINE__))
        return;
    Contact *contact = findContact(CONTACT_METHOD_TYPE_XMPP, jid.c_str(), static_cast<uint32_t>(jid.size()));
    if (contact != nullptr) {
        if (!contact->isOnRoster())
            contact->addRef(m_rosterList, __FILE__, __LINE__);
    } else if (jidValidate(jid.c_str(), static_cast<uint32_t>(jid.size()), false) == JID_VALID_BARE) {
        // The creation count is the roster's reference.
        contact = newContact(m_rosterList, ContactCreation());
        if (contact != nullptr)
            contact->addMethod("", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_ROSTER, jid.c_str(),
                               static_cast<uint32_t>(jid.size()));
    } else {
        wq_printf("$YELLOW$Roster entry with an invalid address dropped\n");
    }
    if (contact != nullptr) {
        contact->updateFromRosterEntry(jid.c_str(), entry->getPresenceState(), entry->getClientType());
        contact->updateInitials();
        if (contact != m_localContact && m_contactList != nullptr)
            m_contactList->add(contact);
    }
    leaveHandler(__FILE__, __LINE__);
}

void UserModels::rosterEntryRemoved(Xmpp::RosterListEntryInterface *entry)
{
    const std::string jid = entry->getJid();
    lock();
    Contact *contact = findContact(CONTACT_METHOD_TYPE_XMPP, jid.c_str(), static_cast<uint32_t>(jid.size()));
    if (contact != nullptr && contact->isOnRoster()) {
        contact->queueRosterRemoved(jid.c_str());
        contact->release(m_rosterList, __FILE__, __LINE__);
    }
    unlock();
}

void UserModels::rosterEntryOnline(Xmpp::RosterListEntryInterface *entry)
{
    rosterEntryChanged(entry);
}

void UserModels::rosterEntryOffline(Xmpp::RosterListEntryInterface *entry)
{
    rosterEntryChanged(entry);
}

void UserModels::rosterEntryChanged(Xmpp::RosterListEntryInterface *entry)
{
    const std::string jid = entry->getJid();
    lock();
    Contact *contact = findContact(CONTACT_METHOD_TYPE_XMPP, jid.c_str(), static_cast<uint32_t>(jid.size()));
    // The roster reports changes only of entries it reported as added.
    if (contact != nullptr && contact->isOnRoster())
        contact->updateFromRosterEntry(jid.c_str(), entry->getPresenceState(), entry->getClientType());
    unlock();
}

void UserModels::rosterReceived()
{
    std::vector<std::pair<std::string, std::string>> additions;
    lock();
    m_rosterReceived = true;
    for (Contact *contact : m_contacts) {
        ContactMethod *method = contact->findMethodOfType(CONTACT_METHOD_TYPE_XMPP);
        std::string address;
        if (method == nullptr || contact == m_localContact || !bareXmppAddress(contact, &address))
            continue;
        // Favourites and directory contacts belong in the roster too; a
        // stranger's chat (flag 2 as well) does not.
        const uint32_t flags = method->getSourceFlags();
        const bool wanted = !contact->getFavouriteGuids().empty() || (flags & CONTACT_SOURCE_DIRECTORY) != 0;
        if (wanted && (flags & CONTACT_SOURCE_ROSTER) == 0 && !contact->isOnRoster())
            additions.emplace_back(address, contact->getDisplayNameString());
    }
    unlock();
    for (const auto &addition : additions)
        rosterAdd(addition.first.c_str(), addition.second.c_str());
}

// ---- Presence and messages (XMPP receive thread) ----

void UserModels::logDropped(const char *what, const char *from, uint32_t length)
{
    // The first one and then every 64th: a flood must not flood the log too.
    const uint32_t dropped = m_droppedFromStrangers.fetch_add(1) + 1;
    if (dropped != 1 && dropped % 64 != 0)
        return;
    if (from == nullptr)
        length = 0;
    if (length > 256)
        length = 256;
    wq_printf("$YELLOW$%s from \"%.*s\" dropped: invalid sender or too many unknown contacts (%u so far)\n", what,
              static_cast<int>(length), from != nullptr ? from : "", dropped);
}

void UserModels::subscriptionRequest(const char *from, uint32_t fromLength, const char *, uint32_t)
{
    const char *bare = nullptr;
    uint32_t bareLength = 0;
    jidSplitBare(&bare, &bareLength, nullptr, nullptr, from, fromLength);
    lock();
    Contact *contact = bare != nullptr && bareLength != 0
                           ? findOrCreateContact(this, CONTACT_METHOD_TYPE_XMPP, bare, bareLength,
                                                 CONTACT_SOURCE_FAVOURITES, nullptr, nullptr, true)
                           : nullptr;
    if (contact != nullptr) {
        contact->queueSubscriptionRequest();
        contact->release(this, __FILE__, __LINE__);
    } else {
        logDropped("Subscription request", from, fromLength);
    }
    unlock();
}

void UserModels::presence(const char *bareJid, uint32_t bareLength, const char *resource, uint32_t resourceLength,
                          const ::Xmpp::PresenceInfo &info, const ::Xmpp::CapsInfo &caps)
{
    // The roster list's lock comes before the events mutex.
    if (m_rosterList != nullptr)
        m_rosterList->presenceReceived(bareJid, bareLength, resource, resourceLength, info, caps);
    if (info.show != ::Xmpp::PRESENCE_SHOW_UNAVAILABLE || bareJid == nullptr || bareLength == 0)
        return;
    lock();
    if (Contact *contact = findContact(CONTACT_METHOD_TYPE_XMPP, bareJid, bareLength))
        contact->resourceUnavailable(resource, resourceLength);
    unlock();
}

void UserModels::message(const char *from, uint32_t fromLength, const char *, uint32_t, const char *, uint32_t,
                         bool chat, char *body, uint32_t bodyLength, char *subject, uint32_t subjectLength,
                         const char *thread, uint32_t threadLength, int64_t timeStamp)
{
    const char *bare = nullptr;
    uint32_t bareLength = 0;
    const char *resource = nullptr;
    uint32_t resourceLength = 0;
    if (from != nullptr)
        jidSplitBare(&bare, &bareLength, &resource, &resourceLength, from, fromLength);
    // Messages without a body (receipts, chat states) make no conversation.
    if (body != nullptr && bodyLength != 0) {
        lock();
        Contact *contact = bare != nullptr && bareLength != 0
                               ? findOrCreateContact(this, CONTACT_METHOD_TYPE_XMPP, bare, bareLength,
                                                     CONTACT_SOURCE_FAVOURITES, nullptr, nullptr, true)
                               : nullptr;
        if (contact != nullptr) {
            contact->queueMessageReceived(chat ? MESSAGE_TYPE_CHAT : MESSAGE_TYPE_NORMAL, body, bodyLength, subject,
                                          subjectLength, resource, resourceLength, thread, threadLength,
                                          timeStamp != 0 ? timeStamp : currentTime());
            contact->release(this, __FILE__, __LINE__);
        } else {
            logDropped("Message", from, fromLength);
        }
        unlock();
    }
    std::free(body);
    std::free(subject);
}

void UserModels::chatState(const char *, uint32_t, uint32_t)
{
    // Chat states reach the conversation of a call's chat only.
}

} // namespace Models
} // namespace ClientCore
