#pragma once

#include <cstdint>

#include "client_core/branding/config_records.h"
#include "client_core/models/contacts/contact_records.h"

namespace ClientCore {
namespace Models {

class Contact;
class ContactCreator;
class ContactList;
class UserModelsBase;

// What contacts and contact lists need of the models' root and, through
// it, of the XMPP client, the roster and the favourites list. UserModels
// implements it; tests use a fake.
//
// Threads: the entries marked "events mutex" are called with the root's
// events mutex held and must not block on the network; the senders are
// called without it (GUI thread) and may.
class ContactRootInterface {
public:
    virtual ~ContactRootInterface() = default;

    // The root's model base (events mutex, live models).
    virtual UserModelsBase *modelsBase() = 0;
    // The brand's record; set at start-up before any contact exists and not
    // changed afterwards, so that the reference stays valid and may be read
    // without the mutex.
    virtual const Branding::BrandingData &brandingData() = 0;
    // The user profile allows chat.
    virtual bool chatAllowed() = 0;
    // Seconds since 1970 (the models' clock).
    virtual int64_t currentTime() = 0;
    // The signed-in bare JID, terminated; its length, 0 when unknown.
    virtual uint32_t ownJid(char *buffer, uint32_t size) = 0;

    // The "Contact list" and the "Recent contacts list" (events mutex).
    virtual ContactList *contactList() = 0;
    virtual ContactList *recentContactsList() = 0;

    // The root's set of contacts (events mutex): every contact enters it when
    // constructed and leaves it when destroyed.
    virtual void contactCreated(Contact *contact) = 0;
    virtual void contactDestroyed(Contact *contact) = 0;

    // The activity list (events mutex): the contact or its conversation
    // changed; its activity item was touched; its conversation was cleared.
    virtual void activityContactChanged(Contact *contact) = 0;
    virtual void activityContactTouched(Contact *contact) = 0;
    virtual void activityConversationCleared(Contact *contact) = 0;

    // XMPP, without the mutex. A chat message (stanza type "chat") to to,
    // with thread when not empty; false when it was not queued.
    virtual bool sendChatMessage(const char *to, const char *body, const char *thread) = 0;
    // Presence "subscribed" (accept) or "unsubscribed" to jid, with id.
    virtual bool answerSubscription(const char *jid, const char *id, bool accept) = 0;

    // The roster, without the mutex: add jid with name (and ask for its
    // presence), or remove it.
    virtual void rosterAdd(const char *jid, const char *name) = 0;
    virtual void rosterRemove(const char *jid) = 0;

    // The favourites list, without the mutex. addFavourite hands creator
    // (owned by the request from then on) the answer; false when the request
    // could not be sent, and then the caller still owns creator.
    virtual bool addFavourite(const FavouriteRecord &record, ContactCreator *creator) = 0;
    virtual void modifyFavourite(const FavouriteRecord &record) = 0;
    virtual void removeFavourite(const WqGuid &guid) = 0;
};

} // namespace Models
} // namespace ClientCore
