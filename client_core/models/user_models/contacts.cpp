// Contacts as the root finds and makes them, and what the contact models
// ask of the root (ContactRootInterface): the XMPP client, the roster and
// the favourites list.

#include <cstring>
#include <ctime>

#include "client_core/models/user_models/user_models.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_creator.h"
#include "client_core/models/contacts/contact_list.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {

namespace {

// The XMPP client's message type of a chat message.
constexpr uint32_t XMPP_MESSAGE_CHAT = 1;
// Bytes of the own bare address compared with an incoming one.
constexpr uint32_t OWN_BARE_JID_SIZE = 258;

// A bare address a person can write from: node "@" domain, neither empty,
// with none of the characters an address's node or domain may not hold.
bool validPersonAddress(const char *address, uint32_t length)
{
    // Only a bare address gets past this check; the loop then refuses any byte up to space (NUL
    // and other control bytes among them), DEL and the listed punctuation, so "a b@host" fails at
    // its space.
    if (jidValidate(address, length, true) != JID_VALID_BARE)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        // The c <= ' ' test comes first, so strchr is never asked about a NUL byte, which it would
        // match against its own terminator.
        if (c <= ' ' || c == 0x7f || std::strchr("\"&'/:<>", c) != nullptr)
            return false;
    }
    return true;
}

} // namespace

// Case-insensitive match against the client's own address; when getJid gives a length of 0,
// nothing matches, not even an empty address.
bool UserModels::ownBareJidEquals(const char *address, uint32_t length)
{
    if (m_xmppClient == nullptr)
        return false;
    char own[OWN_BARE_JID_SIZE];
    const uint32_t ownLength = m_xmppClient->getJid(own, sizeof own);
    return ownLength != 0 && ownLength == length && wq_string_compare_nocase_n(own, ownLength, address, length) == 0;
}

// A length of 0 means a NUL-terminated address and is measured here. The local contact is returned
// only for an XMPP address equal to the own bare one; the loop skips it and the server contact, so
// no other address finds them. The first match in m_contacts order wins.
Contact *UserModels::findContact(uint32_t type, const char *address, uint32_t length, ContactMethod **matching)
{
    assertEventsLocked();
    if (address == nullptr)
        return nullptr;
    if (length == 0)
        length = static_cast<uint32_t>(std::strlen(address));
    if (type == CONTACT_METHOD_TYPE_XMPP && m_localContact != nullptr && ownBareJidEquals(address, length) &&
        m_localContact->matchesContactMethod(type, address, length, matching))
        return m_localContact;
    for (Contact *contact : m_contacts) {
        if (contact == m_localContact || contact == m_serverContact)
            continue;
        if (contact->matchesContactMethod(type, address, length, matching))
            return contact;
    }
    return nullptr;
}

// Either way the result carries a reference for holder, which the caller must release. Returns
// null for a null address, an XMPP address that fails validation, a stranger over the cap, or a
// failed creation.
Contact *UserModels::findOrCreateContact(const void *holder, uint32_t type, const char *address, uint32_t length,
                                         uint32_t flags, ContactMethod **matching, const char *display,
                                         bool strangerBound)
{
    assertEventsLocked();
    if (address == nullptr)
        return nullptr;
    if (length == 0)
        length = static_cast<uint32_t>(std::strlen(address));
    ContactMethod *method = nullptr;
    if (Contact *contact = findContact(type, address, length, &method)) {
        WQ_ASSERT_TEXT(method != nullptr, "matchingMethod != NULL");
        contact->addRef(holder, __FILE__, __LINE__);
        // An existing contact keeps the source flags it had and gains these.
        method->addSourceFlags(flags);
        // A display name is only proposed to a contact with no display, first or last name.
        if (display != nullptr && contact->getDisplayNameString().empty() && contact->getFirstName().empty() &&
            contact->getLastName().empty())
            contact->queueDisplayName(display);
        if (matching != nullptr)
            *matching = method;
        return contact;
    }
    // Strangers get the stricter person-address check; other XMPP callers only lose addresses
    // jidValidate calls invalid.
    if (type == CONTACT_METHOD_TYPE_XMPP &&
        (strangerBound ? !validPersonAddress(address, length) : jidValidate(address, length, false) == JID_INVALID))
        return nullptr;
    // The cap stops new strangers only; a stranger that already exists is still found and returned
    // above.
    if (strangerBound && strangerContactCount() >= USER_MODELS_MAX_STRANGER_CONTACTS)
        return nullptr;
    Contact *contact = newContact(holder, ContactCreation());
    if (contact == nullptr)
        return nullptr;
    // A new contact is on no list, so adding its method writes nothing back.
    contact->addMethod("", type, flags, address, length);
    if (display != nullptr)
        contact->queueDisplayName(display);
    contact->updateInitials();
    WQ_ASSERT_TEXT(contact->matchesContactMethod(type, address, length, &method),
                   "contact->matchesContactMethod(type, uri, uriLength, &matchingMethod)");
    if (matching != nullptr)
        *matching = method;
    return contact;
}

// Favourite GUIDs are searched first and report onList true; a match on a contact's server GUID
// reports false. Contacts with a usage count of 0 are skipped. onList must not be null.
Contact *UserModels::findContactForEntry(const WqGuid &guid, bool *onList)
{
    assertEventsLocked();
    for (Contact *contact : m_contacts) {
        if (contact->usageCount() > 0 && contact->getFavouriteGuids().count(guid) != 0) {
            *onList = true;
            return contact;
        }
    }
    for (Contact *contact : m_contacts) {
        WqGuid own;
        contact->getServerGuid(&own);
        if (contact->usageCount() > 0 && wq_guid_equal(&own, &guid)) {
            *onList = false;
            return contact;
        }
    }
    *onList = false;
    return nullptr;
}

Contact *UserModels::createContact(const void *holder)
{
    lock();
    bool destroying;
    {
        // m_destroying is read under its own mutex while the events lock is held, so no contact is
        // made once teardown has begun.
        std::lock_guard<std::mutex> gate(m_gateMutex);
        destroying = m_destroying;
    }
    Contact *contact = destroying ? nullptr : newContact(holder, ContactCreation());
    unlock();
    return contact;
}

size_t UserModels::contactCount()
{
    lock();
    size_t count = m_contacts.size();
    unlock();
    return count;
}

// A stranger is an ordinary contact that is not on the contact list; this count is what the cap in
// findOrCreateContact compares with.
size_t UserModels::strangerContactCount()
{
    lock();
    size_t count = 0;
    for (Contact *contact : m_contacts) {
        if (contact->isOrdinary() && !contact->isOnContactList())
            ++count;
    }
    unlock();
    return count;
}

void UserModels::setRosterEnabled(bool enabled)
{
    if (m_rosterList != nullptr)
        m_rosterList->setRosterEnabled(enabled);
}

// ---- ContactRootInterface ----

bool UserModels::chatAllowed()
{
    lock();
    bool allowed = m_userProfile.canChat;
    unlock();
    return allowed;
}

int64_t UserModels::currentTime()
{
    // Whole seconds since the epoch; message() uses it when an incoming message carries a time
    // stamp of 0.
    return static_cast<int64_t>(std::time(nullptr));
}

uint32_t UserModels::ownJid(char *buffer, uint32_t size)
{
    // Without a client the result is 0 and an empty string; a size of 0 leaves the buffer
    // untouched.
    if (m_xmppClient == nullptr) {
        if (size != 0)
            buffer[0] = '\0';
        return 0;
    }
    return m_xmppClient->getJid(buffer, size);
}

void UserModels::contactCreated(Contact *contact)
{
    // m_contacts holds every contact between these two calls, and the lookups above walk it, so
    // both run under the events lock.
    assertEventsLocked();
    m_contacts.insert(contact);
}

void UserModels::contactDestroyed(Contact *contact)
{
    assertEventsLocked();
    m_contacts.erase(contact);
}

bool UserModels::sendChatMessage(const char *to, const char *body, const char *thread)
{
    // to must be a NUL-terminated address; false when there is no client or the send fails.
    return m_xmppClient != nullptr &&
           m_xmppClient->sendThreadMessage(to, static_cast<uint32_t>(std::strlen(to)), XMPP_MESSAGE_CHAT, body, thread);
}

bool UserModels::answerSubscription(const char *jid, const char *id, bool accept)
{
    // jid and id must both be NUL-terminated; false without a client.
    return m_xmppClient != nullptr &&
           m_xmppClient->sendPresenceSubscribed(jid, static_cast<uint32_t>(std::strlen(jid)), id,
                                                static_cast<uint32_t>(std::strlen(id)), accept);
}

void UserModels::rosterAdd(const char *jid, const char *name)
{
    if (m_rosterList != nullptr)
        m_rosterList->addContact(jid, name);
}

void UserModels::rosterRemove(const char *jid)
{
    if (m_rosterList != nullptr)
        m_rosterList->removeContact(jid);
}

bool UserModels::addFavourite(const FavouriteRecord &record, ContactCreator *creator)
{
    // False without a favourites list; otherwise the list's answer is returned.
    return m_favouriteList != nullptr && m_favouriteList->addContact(record.contact, creator);
}

void UserModels::modifyFavourite(const FavouriteRecord &record)
{
    if (m_favouriteList != nullptr)
        m_favouriteList->modifyContact(record.guid, record.contact);
}

void UserModels::removeFavourite(const WqGuid &guid)
{
    if (m_favouriteList != nullptr)
        m_favouriteList->removeContact(guid);
}

} // namespace Models
} // namespace ClientCore
