#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/base/model.h"
#include "client_core/models/contacts/contact_event.h"
#include "client_core/models/contacts/contact_method.h"
#include "client_core/models/contacts/contact_records.h"
#include "client_core/models/contacts/conversation_records.h"
#include "protocols/wq_management_client_messages/lookups/directory_search_messages.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class ContactList;
class ContactRootInterface;

// What a contact's call participations and roomlet memberships tell it: the
// call or roomlet they belong to. Those models implement it.
class ContactLinkInterface {
public:
    virtual ~ContactLinkInterface() = default;
    virtual const Model *linkOwner() const = 0;
};

// How a contact is made: ordinary (no name, not server), the signed-in
// user's contact (ownDisplayName), or the contact of the account's server.
struct ContactCreation {
    const char *ownDisplayName = nullptr;
    bool server = false;
};

// One person (or one address) the user can call or chat with: names,
// contact methods with their sources, presence, initials and colour, the
// conversation, and the lists, calls and roomlets it takes part in. It
// writes itself back to the roster and the favourites list.
//
// Threads: protocol threads call the entry points (favouriteAdded,
// updateFromRosterEntry, queue...) with the events mutex held and change
// only source flags, the event queue and the link fields. Names and the
// method list of a known contact change on the GUI thread (pops and edits),
// so the text getters, enumerators and matchesSearchString read without the
// mutex and are for the GUI thread.
//
// The wrapper of the application shell supplies the Model hooks and pops
// one event per notification with popEvent.
class Contact : public Model {
public:
    Contact(ContactRootInterface *root, const ContactCreation &creation);
    ~Contact() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;
    // Called whenever the picture record is about to change; the wrapper
    // extends it to drop its cached pictures.
    virtual void resetUserPicture();

    // ---- Queries ----
    const std::string &getFirstName() const { return m_firstName; }
    const std::string &getLastName() const { return m_lastName; }
    const std::string &getDisplayNameString() const { return m_displayName; }
    const std::string &getJobTitle() const { return m_jobTitle; }
    const std::string &getOrganisation() const { return m_organisation; }
    const std::string &getDirectoryKey() const { return m_directoryKey; }
    // The name to show: the display name; else "first last"; else the XMPP
    // address unescaped and rewritten for display; else the preferred
    // method's address; else "Contact".
    std::string getDisplayName() const;
    uint32_t getDisplayName(char *buffer, uint32_t size) const;
    uint32_t getPresence() const { return m_presence; }
    uint32_t getClientType() const { return m_clientType; }
    bool isSubscriptionRequested() const { return m_subscriptionRequested; }
    const PictureRecord &getInitials() const { return m_picture; }
    const void *getPicture() const { return nullptr; }
    void getServerGuid(WqGuid *out) const { *out = m_serverGuid; }
    bool isLocalContact() const { return m_localContact; }
    bool isServer() const { return m_isServer; }
    bool isParticipantOnly() const { return m_participantOnly; }
    void setParticipantOnly(bool participantOnly) { m_participantOnly = participantOnly; }
    bool isOrdinary() const { return !m_localContact && !m_isServer && !m_participantOnly; }
    bool hasDialableMethod() const;
    bool hasXmppMethod() const;
    bool canChat() const;
    bool isOnContactList() const { return !m_favouriteGuids.empty() || m_onRoster; }
    bool isOnRoster() const { return m_onRoster; }
    const std::set<WqGuid, GuidLess> &getFavouriteGuids() const { return m_favouriteGuids; }
    int64_t getLastActivity() const { return m_lastActivity; }

    uint32_t enumerateMethods(ContactMethodEnumerator *enumerator) const;
    uint32_t enumerateDialableMethods(ContactMethodEnumerator *enumerator) const;
    ContactMethod *findMethodOfType(uint32_t type) const;
    // Address compared without regard to ASCII case.
    ContactMethod *findMethod(uint32_t type, const char *text) const;
    ContactMethod *findMeetingMethod(uint32_t type, const WqGuid &guid) const;
    // Events mutex held. Type 0 matches any type; length 0: text is
    // terminated. *method (may be null) gets the match.
    bool matchesContactMethod(uint32_t type, const char *text, uint32_t length, ContactMethod **method) const;
    // xmpp beats sip beats phone beats mailto beats meeting; untyped loses
    // to any typed method; the earliest of a type wins. Null without methods.
    ContactMethod *getPreferredMethod() const;
    // The search box: a word of the display name, the start of the first or
    // last name, or the start of an address begins with text (no regard to
    // case); XMPP addresses are compared with the text rewritten for input
    // by the partial rules. An empty text matches.
    bool matchesSearchString(const char *text) const;
    // An XMPP method equals the entry's XMPP address (takes the mutex).
    bool matchesDirectoryEntry(const WqManagementClientMessages::DirectoryRecord &entry) const;
    ContactLinkInterface *findCallParticipation(const Model *call) const;
    ContactLinkInterface *findRoomletMembership(const Model *roomlet) const;

    // ---- Edits (GUI thread) ----
    void beginEdit() { m_editing = true; }
    void endEdit();
    void setNames(const char *first, const char *last, const char *display);
    void setJobTitleAndOrganisation(const char *jobTitle, const char *organisation);
    ContactMethod *addMethod(const char *label, uint32_t type, uint32_t sourceFlags, const char *address,
                             uint32_t length);
    ContactMethod *addMeetingMethod(const char *label, uint32_t type, uint32_t sourceFlags, const WqGuid &guid,
                                    const char *address, uint32_t length);
    void removeMethod(ContactMethod *method);
    void removeNonXmppMethods();
    void setOnContactList(bool onList);
    void removeFromContactList();
    // Writes the contact to the roster and the favourites list when it
    // belongs there (on a list, or force); nothing while editing or for the
    // local contact.
    void save(bool force);
    // The user's answer to a pending subscription request.
    void answerSubscriptionRequest(bool accept);

    // ---- Entry points of the root (events mutex held) ----
    void updateFromRosterEntry(const char *jid, uint32_t rosterPresence, uint32_t clientType);
    void queueRosterRemoved(const char *jid);
    void favouriteAdded(const FavouriteRecord &record);
    void queueFavouriteRemoved(const WqGuid &guid);
    void queueDisplayName(const char *name);
    void queueSubscriptionRequest();
    void setFromDirectoryEntry(const WqManagementClientMessages::DirectoryRecord &entry);
    void applyFavouriteRecord(const FavouriteRecord &record);
    void refreshSpecialContact();
    void updateInitials();
    void setServerGuid(const WqGuid &guid);
    void addList(ContactList *list);
    void removeList(ContactList *list);
    size_t listCount() const { return m_lists.size(); }
    void addCallParticipation(ContactLinkInterface *participation);
    void removeCallParticipation(ContactLinkInterface *participation);
    void addRoomletMembership(ContactLinkInterface *membership);
    void removeRoomletMembership(ContactLinkInterface *membership);
    // Lets the root destroy the local or server contact (at shutdown).
    void setSafeToDestroySpecialContacts() { m_safeToDestroySpecialContacts = true; }

    // ---- Conversation ----
    // XMPP receive thread, events mutex held: records the (resource,
    // thread) pair and queues the message. Lengths 0 with null texts are
    // absent parts.
    void queueMessageReceived(uint32_t messageType, const char *body, uint32_t bodyLength, const char *subject,
                              uint32_t subjectLength, const char *resource, uint32_t resourceLength,
                              const char *thread, uint32_t threadLength, int64_t time);
    // GUI thread: sends text as a chat message, to the resource of thread
    // when that record still exists (with its thread), else to the bare
    // address, and appends it to the conversation. False when the contact
    // has no XMPP address or the send failed (nothing is recorded).
    bool sendMessage(const ConversationThread *thread, const char *text);
    void markMessagesRead();
    void queueLastReadChanged(int64_t time);
    // Events mutex held. The recent-call model adds itself, and removes
    // itself before it goes (a call must be removed exactly once).
    void addRecentCall(RecentCallInterface *call, bool addToConversation);
    void removeRecentCall(RecentCallInterface *call);
    void resourceUnavailable(const char *resource, uint32_t length);
    void touch();
    void clearConversation();
    uint32_t enumerateMessages(ContactMessageEnumerator *enumerator) const;
    uint32_t enumerateChatHistory(ContactMessageEnumerator *enumerator) const;
    bool getLatestMessage(ContactMessageEnumerator *enumerator) const;
    uint32_t enumerateRecentCalls(RecentCallEnumerator *enumerator) const;
    size_t threadCount() const { return m_threads.size(); }
    size_t messageCount() const { return m_messageCount; }

    // ---- Pop (GUI thread) ----
    // Takes queued events and applies them until one changes something,
    // which is returned (the caller deletes it); null when none is left.
    ContactEvent *popEvent();

    // The initials and colour of a record with the given texts (any may be
    // null). With first and last: their first characters; otherwise up to
    // three word starts of first (or of address), upper-cased, stopping at
    // "(" and not starting words after "@". The colour from the bytes of
    // address, else of first and last.
    static void computeInitials(PictureRecord *record, const char *address, const char *first, const char *last);
    // The picture of a directory search result, for the search screen.
    static void getDirectoryEntryInitials(PictureRecord *record,
                                          const WqManagementClientMessages::DirectoryRecord &entry);

private:
    void deleteMethodsWithoutSources();
    ContactMethod *appendMethod(uint32_t sourceFlags, const char *label, uint32_t type, const char *address,
                                uint32_t length);
    // Conversation helpers, events mutex held.
    void insertMessage(ContactMessage *message);
    void freeMessage(ContactMessage *message);
    void applyRecentCall(RecentCallInterface *call, bool addToConversation);
    void applyLastRead(int64_t time);
    void lockEvents(const char *file, uint32_t line) const;
    void unlockEvents(const char *file, uint32_t line) const;

    ContactRootInterface *const m_root;
    ContactMessage *m_messagesHead; // newest
    ContactMessage *m_messagesTail; // oldest
    size_t m_messageCount;
    int64_t m_lastActivity;
    std::string m_firstName;
    std::string m_lastName;
    std::string m_displayName;
    std::string m_jobTitle;
    std::string m_organisation;
    PictureRecord m_picture;
    uint32_t m_presence;
    uint32_t m_clientType;
    bool m_subscriptionRequested;
    std::vector<std::unique_ptr<ContactMethod>> m_methods;
    std::vector<RecentCallInterface *> m_recentCalls;
    std::string m_directoryKey;
    bool m_safeToDestroySpecialContacts;
    bool m_editing;
    WqGuid m_serverGuid;
    std::set<WqGuid, GuidLess> m_favouriteGuids;
    bool m_onRoster;
    std::vector<ConversationThreadPtr> m_threads; // oldest first
    std::vector<RecentCallInterface *> m_pendingRecentCalls;
    std::set<ContactLinkInterface *> m_callParticipations;
    std::set<ContactLinkInterface *> m_roomletMemberships;
    std::set<ContactList *> m_lists;
    bool m_localContact;
    bool m_isServer;
    bool m_participantOnly;
};

} // namespace Models
} // namespace ClientCore
