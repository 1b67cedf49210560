/*
 * Models one contact. It holds names, a vector of owned contact methods and the favourite list
 * GUIDs it appears in. It also holds a roster flag, the lists, call participations and roomlet
 * memberships linked to it, and a message chain. Entry points run with the events mutex held and
 * mostly only queue events. popEvent later applies each event to the contact's state and drops
 * events that change nothing. Edits lock, change the fields, unlock and then call save. Calls to
 * the root that send anything are made after the mutex is released. A local or server contact gets
 * a single XMPP method built from the user's own JID.
 */
#include "client_core/models/contacts/contact.h"

#include "client_core/models/contacts/contact_list.h"
#include "client_core/models/contacts/contact_root.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/xmpp/jid.h"

namespace ClientCore {
namespace Models {

namespace {

const std::string MODEL_NAME = "Contact";
const char XMPP_LABEL[] = "Zelto";
// Own addresses are at most this long.
constexpr uint32_t OWN_JID_SIZE = 257;

// Both the exact byte length and a case-insensitive comparison of that many bytes must match.
// Example: "Ann@x" equals "ann@X", but "ann@x2" does not.
bool equalNoCase(const std::string &a, const char *b, uint32_t length)
{
    return a.size() == length && wq_string_compare_nocase_n(a.data(), length, b, length) == 0;
}

} // namespace

Contact::Contact(ContactRootInterface *root, const ContactCreation &creation)
    : Model(root->modelsBase(), false), m_root(root), m_messagesHead(nullptr), m_messagesTail(nullptr),
      m_messageCount(0), m_lastActivity(0), m_picture{}, m_presence(0), m_clientType(0),
      m_subscriptionRequested(false), m_safeToDestroySpecialContacts(false), m_editing(false), m_onRoster(false),
      m_localContact(false), m_isServer(false), m_participantOnly(false)
{
    wq_guid_clear(&m_serverGuid);
    // The contact registers with the root before its flags are set. ownDisplayName takes priority,
    // so a creation carrying both is a local contact, not a server.
    m_root->contactCreated(this);
    if (creation.ownDisplayName != nullptr) {
        m_localContact = true;
        m_displayName = creation.ownDisplayName;
    } else if (creation.server) {
        m_isServer = true;
    }
    if (m_localContact || m_isServer)
        refreshSpecialContact();
}

Contact::~Contact()
{
    // Special contacts may only be destroyed after m_safeToDestroySpecialContacts has been set.
    WQ_ASSERT((!m_localContact && !m_isServer) || m_safeToDestroySpecialContacts);
    // Messages hold references, so a contact with a conversation cannot get
    // here; what is left is freed without touching the count again.
    while (m_messagesTail != nullptr) {
        // m_messagesTail is the oldest message; the walk follows newer links until the chain ends.
        ContactMessage *message = m_messagesTail;
        m_messagesTail = message->newer;
        delete message;
    }
    m_messagesHead = nullptr;
    m_methods.clear();
    m_threads.clear();
    // The root hears of the destruction last, after every member has been emptied.
    m_root->contactDestroyed(this);
}

const std::string &Contact::getModelName() const
{
    return MODEL_NAME;
}

void Contact::resetUserPicture()
{
    m_picture = PictureRecord{};
}

void Contact::lockEvents(const char *file, uint32_t line) const
{
    m_user->lockEvents(file, line);
}

void Contact::unlockEvents(const char *file, uint32_t line) const
{
    m_user->unlockEvents(file, line);
}

// ---- Queries ----

bool Contact::hasDialableMethod() const
{
    // Contacts that isOrdinary rejects never report a dialable method, whatever methods they hold.
    if (!isOrdinary())
        return false;
    for (const auto &method : m_methods) {
        if (method->isDialable())
            return true;
    }
    return false;
}

bool Contact::hasXmppMethod() const
{
    // Server and participant-only contacts always answer false, even though a server contact holds
    // an XMPP method.
    return !m_isServer && !m_participantOnly && findMethodOfType(CONTACT_METHOD_TYPE_XMPP) != nullptr;
}

bool Contact::canChat() const
{
    return isOrdinary() && m_root->chatAllowed() && findMethodOfType(CONTACT_METHOD_TYPE_XMPP) != nullptr;
}

uint32_t Contact::enumerateMethods(ContactMethodEnumerator *enumerator) const
{
    // With a null enumerator this only returns the number of methods.
    if (enumerator != nullptr) {
        for (const auto &method : m_methods)
            enumerator->method(*method);
    }
    return static_cast<uint32_t>(m_methods.size());
}

uint32_t Contact::enumerateDialableMethods(ContactMethodEnumerator *enumerator) const
{
    // Counts dialable methods only, whether or not an enumerator is given.
    uint32_t count = 0;
    for (const auto &method : m_methods) {
        if (!method->isDialable())
            continue;
        ++count;
        if (enumerator != nullptr)
            enumerator->method(*method);
    }
    return count;
}

ContactMethod *Contact::findMethodOfType(uint32_t type) const
{
    // Returns the first method of the type, in list order.
    for (const auto &method : m_methods) {
        if (method->getType() == type)
            return method.get();
    }
    return nullptr;
}

ContactMethod *Contact::findMethod(uint32_t type, const char *text) const
{
    uint32_t length = static_cast<uint32_t>(wq_string_length(text));
    for (const auto &method : m_methods) {
        if (method->getType() == type && equalNoCase(method->getUri(), text, length))
            return method.get();
    }
    return nullptr;
}

ContactMethod *Contact::findMeetingMethod(uint32_t type, const WqGuid &guid) const
{
    // The search below always looks for meeting methods; type is only checked by the assertion.
    WQ_ASSERT(type == CONTACT_METHOD_TYPE_MEETING);
    for (const auto &method : m_methods) {
        if (method->getType() == CONTACT_METHOD_TYPE_MEETING && wq_guid_equal(&method->getMeetingGuid(), &guid))
            return method.get();
    }
    return nullptr;
}

bool Contact::matchesContactMethod(uint32_t type, const char *text, uint32_t length, ContactMethod **out) const
{
    assertEventsLocked();
    // A length of 0 means text is zero-terminated. An untyped request matches a method of any
    // type.
    if (length == 0)
        length = static_cast<uint32_t>(wq_string_length(text));
    for (const auto &method : m_methods) {
        if ((type == CONTACT_METHOD_TYPE_UNTYPED || method->getType() == type) &&
            equalNoCase(method->getUri(), text, length)) {
            if (out != nullptr)
                *out = method.get();
            return true;
        }
    }
    return false;
}

ContactMethod *Contact::getPreferredMethod() const
{
    // The first method is the start. Any typed method then replaces an untyped best, or a best
    // with a higher type value; ties keep the earlier method. Example: untyped, type 3, type 2
    // gives type 2.
    ContactMethod *best = nullptr;
    for (const auto &method : m_methods) {
        if (best == nullptr) {
            best = method.get();
            continue;
        }
        uint32_t type = method->getType();
        if (type != CONTACT_METHOD_TYPE_UNTYPED &&
            (best->getType() == CONTACT_METHOD_TYPE_UNTYPED || type < best->getType()))
            best = method.get();
    }
    return best;
}

bool Contact::matchesDirectoryEntry(const WqManagementClientMessages::DirectoryRecord &entry) const
{
    uint32_t length = static_cast<uint32_t>(wq_string_length(entry.jid));
    // Takes the events mutex itself, unlike matchesContactMethod, which requires the caller to
    // hold it.
    lockEvents(__FILE__, __LINE__);
    bool matches = false;
    for (const auto &method : m_methods) {
        if (method->getType() == CONTACT_METHOD_TYPE_XMPP && equalNoCase(method->getUri(), entry.jid, length)) {
            matches = true;
            break;
        }
    }
    unlockEvents(__FILE__, __LINE__);
    return matches;
}

ContactLinkInterface *Contact::findCallParticipation(const Model *call) const
{
    // Linear search by owner; the first link owned by call wins.
    for (ContactLinkInterface *participation : m_callParticipations) {
        if (participation->linkOwner() == call)
            return participation;
    }
    return nullptr;
}

ContactLinkInterface *Contact::findRoomletMembership(const Model *roomlet) const
{
    for (ContactLinkInterface *membership : m_roomletMemberships) {
        if (membership->linkOwner() == roomlet)
            return membership;
    }
    return nullptr;
}

// ---- Edits ----

void Contact::endEdit()
{
    m_editing = false;
    // Every edit saves with false; only setOnContactList passes true.
    save(false);
}

void Contact::setNames(const char *first, const char *last, const char *display)
{
    lockEvents(__FILE__, __LINE__);
    // Null arguments become empty strings. save runs after the mutex is released.
    m_firstName = first != nullptr ? first : "";
    m_lastName = last != nullptr ? last : "";
    m_displayName = display != nullptr ? display : "";
    unlockEvents(__FILE__, __LINE__);
    save(false);
}

void Contact::setJobTitleAndOrganisation(const char *jobTitle, const char *organisation)
{
    lockEvents(__FILE__, __LINE__);
    m_jobTitle = jobTitle != nullptr ? jobTitle : "";
    m_organisation = organisation != nullptr ? organisation : "";
    unlockEvents(__FILE__, __LINE__);
    save(false);
}

ContactMethod *Contact::appendMethod(uint32_t sourceFlags, const char *label, uint32_t type, const char *address,
                                     uint32_t length)
{
    // The caller holds the events mutex. A length of 0 means measure the address, so an explicit
    // empty slice of a longer text is not possible. The returned pointer stays valid while the
    // method remains in m_methods, because the vector holds unique_ptrs.
    if (address == nullptr)
        address = "";
    if (length == 0)
        length = static_cast<uint32_t>(wq_string_length(address));
    m_methods.push_back(std::make_unique<ContactMethod>(sourceFlags, label != nullptr ? label : "", type,
                                                        std::string(address, length)));
    return m_methods.back().get();
}

ContactMethod *Contact::addMethod(const char *label, uint32_t type, uint32_t sourceFlags, const char *address,
                                  uint32_t length)
{
    lockEvents(__FILE__, __LINE__);
    ContactMethod *method = appendMethod(sourceFlags, label, type, address, length);
    unlockEvents(__FILE__, __LINE__);
    save(false);
    return method;
}

ContactMethod *Contact::addMeetingMethod(const char *label, uint32_t type, uint32_t sourceFlags, const WqGuid &guid,
                                         const char *address, uint32_t length)
{
    WQ_ASSERT(type == CONTACT_METHOD_TYPE_MEETING);
    lockEvents(__FILE__, __LINE__);
    ContactMethod *method = appendMethod(sourceFlags, label, type, address, length);
    method->setMeetingGuid(guid);
    unlockEvents(__FILE__, __LINE__);
    save(false);
    return method;
}

void Contact::removeMethod(ContactMethod *method)
{
    // Declared before the lock so that the removed method is destroyed when the function returns,
    // after the unlock and after save.
    std::unique_ptr<ContactMethod> removed;
    lockEvents(__FILE__, __LINE__);
    for (auto it = m_methods.begin(); it != m_methods.end(); ++it) {
        if (it->get() == method) {
            removed = std::move(*it);
            m_methods.erase(it);
            break;
        }
    }
    unlockEvents(__FILE__, __LINE__);
    // A method not found still leads to a save.
    WQ_ASSERT_TEXT(removed != nullptr, "found");
    save(false);
}

void Contact::removeNonXmppMethods()
{
    lockEvents(__FILE__, __LINE__);
    // erase returns the next iterator, so the loop advances only when nothing was erased.
    for (auto it = m_methods.begin(); it != m_methods.end();) {
        if ((*it)->getType() != CONTACT_METHOD_TYPE_XMPP)
            it = m_methods.erase(it);
        else
            ++it;
    }
    unlockEvents(__FILE__, __LINE__);
    save(false);
}

void Contact::setOnContactList(bool onList)
{
    // Adding saves with true; removing saves nothing here, and only asks the root.
    if (onList)
        save(true);
    else
        removeFromContactList();
}

void Contact::removeFromContactList()
{
    std::string xmpp;
    std::vector<WqGuid> guids;
    lockEvents(__FILE__, __LINE__);
    // State is copied under the lock, and the root is called after unlocking. The contact's own
    // roster flag and favourite GUIDs are not changed here.
    bool onRoster = m_onRoster;
    if (ContactMethod *method = findMethodOfType(CONTACT_METHOD_TYPE_XMPP))
        xmpp = method->getUri();
    guids.assign(m_favouriteGuids.begin(), m_favouriteGuids.end());
    unlockEvents(__FILE__, __LINE__);
    // A roster removal is sent only for a contact on the roster that has an XMPP address.
    if (onRoster && !xmpp.empty())
        m_root->rosterRemove(xmpp.c_str());
    for (const WqGuid &guid : guids)
        m_root->removeFavourite(guid);
}

void Contact::answerSubscriptionRequest(bool accept)
{
    std::string xmpp;
    lockEvents(__FILE__, __LINE__);
    bool pending = m_subscriptionRequested;
    // The pending flag is cleared even when there is no XMPP address, in which case the request is
    // dropped unanswered.
    m_subscriptionRequested = false;
    if (ContactMethod *method = findMethodOfType(CONTACT_METHOD_TYPE_XMPP))
        xmpp = method->getUri();
    unlockEvents(__FILE__, __LINE__);
    if (!pending || xmpp.empty())
        return;
    char id[17];
    // A 16-character random id plus a terminator fills the 17 bytes.
    xmppRandomId(id, 16);
    id[16] = '\0';
    m_root->answerSubscription(xmpp.c_str(), id, accept);
}

// ---- Entry points ----

void Contact::updateFromRosterEntry(const char *jid, uint32_t rosterPresence, uint32_t clientType)
{
    assertEventsLocked();
    // The roster flag is set at once, but the presence goes through the queue, where popEvent
    // drops it if nothing changed.
    m_onRoster = true;
    uint32_t length = static_cast<uint32_t>(wq_string_length(jid));
    for (const auto &method : m_methods) {
        if (method->getType() == CONTACT_METHOD_TYPE_XMPP && equalNoCase(method->getUri(), jid, length)) {
            // Only the first XMPP method whose address matches gets the roster source.
            method->addSourceFlags(CONTACT_SOURCE_ROSTER);
            break;
        }
    }
    queueEvent(ContactEvent::presenceChanged(mapContactPresence(rosterPresence), clientType), __FILE__, __LINE__);
}

void Contact::queueRosterRemoved(const char *jid)
{
    assertEventsLocked();
    WqGuid nil;
    // A nil GUID with an address is the form popEvent reads as a roster removal.
    wq_guid_clear(&nil);
    queueEvent(ContactEvent::infoRemoved(nil, jid), __FILE__, __LINE__);
}

void Contact::favouriteAdded(const FavouriteRecord &record)
{
    assertEventsLocked();
    // The GUID is recorded at once. A server GUID equal to it is cleared. The record itself is
    // applied when the event is popped.
    m_favouriteGuids.insert(record.guid);
    if (wq_guid_equal(&m_serverGuid, &record.guid))
        wq_guid_clear(&m_serverGuid);
    queueEvent(ContactEvent::favouriteReceived(record), __FILE__, __LINE__);
}

void Contact::queueFavouriteRemoved(const WqGuid &guid)
{
    assertEventsLocked();
    // A non-nil GUID with no address is the form popEvent reads as a favourite removal.
    queueEvent(ContactEvent::infoRemoved(guid, nullptr), __FILE__, __LINE__);
}

void Contact::queueDisplayName(const char *name)
{
    assertEventsLocked();
    queueEvent(ContactEvent::displayNameChanged(name), __FILE__, __LINE__);
}

void Contact::queueSubscriptionRequest()
{
    assertEventsLocked();
    queueEvent(ContactEvent::subscriptionRequest(), __FILE__, __LINE__);
}

void Contact::setServerGuid(const WqGuid &guid)
{
    assertEventsLocked();
    m_serverGuid = guid;
}

void Contact::refreshSpecialContact()
{
    // Ordinary contacts keep their methods untouched.
    if (!m_localContact && !m_isServer)
        return;
    char own[OWN_JID_SIZE] = {};
    uint32_t length = m_root->ownJid(own, sizeof own);
    // ownJid may report a length beyond the buffer, so it is clamped to 256 bytes.
    if (length >= sizeof own)
        length = sizeof own - 1;
    // Every existing method is replaced by one XMPP method. For a server contact it holds only the
    // domain part of the user's JID; if no domain is found, it is empty.
    m_methods.clear();
    const char *address = own;
    if (m_isServer) {
        const char *domain = nullptr;
        uint32_t domainLength = 0;
        jidSplit(nullptr, nullptr, &domain, &domainLength, nullptr, nullptr, own, length);
        address = domain != nullptr ? domain : "";
        length = domainLength;
    }
    m_methods.push_back(std::make_unique<ContactMethod>(CONTACT_SOURCE_OWN_ACCOUNT, XMPP_LABEL,
                                                        CONTACT_METHOD_TYPE_XMPP, std::string(address, length)));
    updateInitials();
}

void Contact::deleteMethodsWithoutSources()
{
    for (auto it = m_methods.begin(); it != m_methods.end();) {
        // A method with no source flags left has no source, so it is erased.
        if ((*it)->getSourceFlags() == 0)
            it = m_methods.erase(it);
        else
            ++it;
    }
}

void Contact::addList(ContactList *list)
{
    // The lists are held in a set, so adding the same list twice keeps one entry.
    m_lists.insert(list);
}

void Contact::removeList(ContactList *list)
{
    // The list must already be linked, and the contact must not have been destroyed yet.
    WQ_ASSERT(m_lists.find(list) != m_lists.end());
    WQ_ASSERT(!isDestroyed());
    m_lists.erase(list);
}

void Contact::addCallParticipation(ContactLinkInterface *participation)
{
    m_callParticipations.insert(participation);
}

void Contact::removeCallParticipation(ContactLinkInterface *participation)
{
    WQ_ASSERT(!isDestroyed());
    m_callParticipations.erase(participation);
}

void Contact::addRoomletMembership(ContactLinkInterface *membership)
{
    m_roomletMemberships.insert(membership);
}

void Contact::removeRoomletMembership(ContactLinkInterface *membership)
{
    WQ_ASSERT(!isDestroyed());
    m_roomletMemberships.erase(membership);
}

// ---- Pop ----

ContactEvent *Contact::popEvent()
{
    // Each turn pops one event under the lock and applies it to the contact's state. A
    // subscription answer, if any, is sent after unlocking. The event is then returned, or deleted
    // when it carries nothing new, and the loop tries the next one.
    for (;;) {
        std::string subscriber;
        lockEvents(__FILE__, __LINE__);
        ContactEvent *event = Model::popEvent<ContactEvent>();
        if (event == nullptr) {
            unlockEvents(__FILE__, __LINE__);
            return nullptr;
        }
        bool deliver = true;
        switch (event->getType()) {
        case ContactEvent::EVENT_TYPE_PRESENCE_CHANGED:
            // Example: presence 2 with client type 1 arriving twice delivers only the first.
            if (event->getPresence() == m_presence && event->getClientType() == m_clientType) {
                deliver = false;
            } else {
                m_presence = event->getPresence();
                m_clientType = event->getClientType();
            }
            break;
        case ContactEvent::EVENT_TYPE_INFO_CHANGED:
            // INFO_CHANGED comes in three forms: a record (favourite added), a non-nil GUID
            // (favourite removed), or an address (roster removal).
            if (const FavouriteRecord *record = event->getInfo()) {
                applyFavouriteRecord(*record);
                // The contact list is updated only when the root has one.
                if (isOnContactList() && m_root->contactList() != nullptr)
                    m_root->contactList()->add(this);
            } else if (!wq_guid_null(&event->getGuid())) {
                m_favouriteGuids.erase(event->getGuid());
                if (!isOnContactList() && m_root->contactList() != nullptr)
                    m_root->contactList()->remove(this);
            } else if (event->getAddress()[0] == '\0') {
                // A roster removal always names the address it matched; one
                // without is dropped rather than trusted.
                deliver = false;
            } else {
                m_onRoster = false;
                const char *address = event->getAddress();
                uint32_t length = static_cast<uint32_t>(wq_string_length(address));
                for (auto it = m_methods.begin(); it != m_methods.end(); ++it) {
                    ContactMethod &method = **it;
                    if (method.getType() != CONTACT_METHOD_TYPE_XMPP || !equalNoCase(method.getUri(), address, length))
                        continue;
                    // Every matching XMPP method loses its roster source. The break is needed
                    // because erase invalidates the iterator.
                    method.clearSourceFlags(CONTACT_SOURCE_ROSTER);
                    if (method.getSourceFlags() == 0) {
                        m_methods.erase(it);
                        break;
                    }
                }
                // The contact leaves the list only when it is neither a favourite nor on the
                // roster.
                if (m_favouriteGuids.empty() && !m_onRoster && m_root->contactList() != nullptr)
                    m_root->contactList()->remove(this);
            }
            break;
        case ContactEvent::EVENT_TYPE_DISPLAY_NAME_CHANGED:
            m_displayName = event->getName();
            // The initials are recomputed from the new display name.
            updateInitials();
            break;
        case ContactEvent::EVENT_TYPE_SUBSCRIPTION_REQUEST:
            m_subscriptionRequested = true;
            // Only someone the user already keeps on a list learns the
            // user's presence without being asked; anyone else's request
            // stays pending for the user (answerSubscriptionRequest).
            if (isOnContactList()) {
                if (ContactMethod *method = findMethodOfType(CONTACT_METHOD_TYPE_XMPP)) {
                    subscriber = method->getUri();
                    m_subscriptionRequested = false;
                }
            }
            break;
        case ContactEvent::EVENT_TYPE_MESSAGE_RECEIVED: {
            int64_t time = 0;
            const std::string *body = nullptr;
            event->getMessage(&time, &body, nullptr, nullptr);
            // The message is stored as an incoming chat message with the event's time and body.
            insertMessage(new ContactMessage{CONTACT_MESSAGE_CHAT, *body, true, time, false, 0, nullptr, nullptr});
            break;
        }
        // Chat states change nothing here and are delivered as they are.
        case ContactEvent::EVENT_TYPE_CHAT_STATE_RECEIVED:
            break;
        case ContactEvent::EVENT_TYPE_RECENT_CALL: {
            bool addToConversation = false;
            RecentCallInterface *call = event->getRecentCall(&addToConversation);
            applyRecentCall(call, addToConversation);
            break;
        }
        case ContactEvent::EVENT_TYPE_LAST_READ_CHANGED:
            applyLastRead(event->getLastRead());
            break;
        default:
            break;
        }
        unlockEvents(__FILE__, __LINE__);
        // Runs after unlocking, with a fresh random id, accepting the request automatically.
        if (!subscriber.empty()) {
            char id[17];
            xmppRandomId(id, 16);
            id[16] = '\0';
            m_root->answerSubscription(subscriber.c_str(), id, true);
        }
        if (deliver)
            return event;
        // A dropped event is freed here, and the loop goes on to the next.
        delete event;
    }
}

// ---- Debug ----

void Contact::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    if (m_localContact)
        writer.printf("  Local contact\n");
    char name[256];
    // The name goes through getDisplayName into a 256-byte buffer, not straight from
    // m_displayName.
    getDisplayName(name, sizeof name);
    writer.printf("  Name: %s\n", name);
    writer.printf("  First name: %s\n", m_firstName.c_str());
    writer.printf("  Last name: %s\n", m_lastName.c_str());
    writer.printf("  Display name: %s\n", m_displayName.c_str());
    writer.printf("  Job title: %s\n", m_jobTitle.c_str());
    writer.printf("  Organisation: %s\n", m_organisation.c_str());
    writer.printf("  Directory key: %s\n", m_directoryKey.c_str());
    writer.printf("  List users: %u\n", static_cast<uint32_t>(m_lists.size()));
    writer.printf("  Call participation users: %u\n", static_cast<uint32_t>(m_callParticipations.size()));
    writer.printf("  Roomlet memberships: %u\n", static_cast<uint32_t>(m_roomletMemberships.size()));
    for (const WqGuid &guid : m_favouriteGuids)
        writer.printf("  Favourite list guid: %G\n", &guid);
    if (m_onRoster)
        writer.printf("  On roster list\n");
    for (const auto &method : m_methods)
        writer.printf("  %s from source %x\n", method->formatUri().c_str(), method->getSourceFlags());
    writer.printf("  Presence: %u\n", m_presence);
    writer.printf("  ClientType: %u\n", m_clientType);
    for (const ConversationThreadPtr &thread : m_threads) {
        writer.printf("  Conversation with %s", thread->resource.c_str());
        if (!thread->thread.empty())
            writer.printf(" thread %s\n", thread->thread.c_str());
        writer.printf("\n");
    }
    writer.printf("  Recent calls: %u\n", static_cast<uint32_t>(m_recentCalls.size()));
    // The picture line shows either the phone icon or the initials, never both.
    if (m_picture.phoneIcon)
        writer.printf("  Using phone icon for user picture\n");
    else
        writer.printf("  Using initials %s for user picture\n", m_picture.initials);
}

} // namespace Models
} // namespace ClientCore
