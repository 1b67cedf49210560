#pragma once

// A models root for contact tests: the events mutex and model registry of
// UserModelsBase, the two contact lists, and every request a contact makes
// of the XMPP client, the roster and the favourites list recorded. Header
// only; include it by path.

#include <string>
#include <vector>

#include "client_core/models/base/user_models_base.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_creator.h"
#include "client_core/models/contacts/contact_list.h"
#include "client_core/models/contacts/contact_root.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/mutex.h"
#include "common/wq_random/wq_random.h"

namespace ContactsFake {

using namespace ClientCore::Models;

// A contact with the hooks the shell's wrapper supplies.
class TestContact : public Contact {
public:
    TestContact(ContactRootInterface *root, const ContactCreation &creation = ContactCreation())
        : Contact(root, creation)
    {
    }
    void eventsPending() override { ++pendingCalls; }
    void referenced(const ModelHolder &) override {}
    // Whether each release held the events mutex (known only with mutex
    // tracking on): the shell may delete a model at count 0 under it, so a
    // release outside it races that.
    void released(const ModelHolder &) override
    {
        heldAtRelease.push_back(wq_mutex_get_status(m_user->m_eventsMutex) == WqMutexStatus_DefinitelyLocked);
    }
    void resetUserPicture() override
    {
        ++pictureResets;
        Contact::resetUserPicture();
    }
    int pendingCalls = 0;
    int pictureResets = 0;
    std::vector<bool> heldAtRelease;
};

class TestContactList : public ContactList {
public:
    TestContactList(ContactRootInterface *root, const char *name) : ContactList(root, name) {}
    void eventsPending() override { ++pendingCalls; }
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    int pendingCalls = 0;
};

struct SentMessage {
    std::string to;
    std::string body;
    std::string thread;
};

struct SubscriptionAnswer {
    std::string jid;
    std::string id;
    bool accept;
};

// Switches the mutex owner tracking on before the root makes its events
// mutex, so that every lock assertion of the models can tell.
// Tests that already run other mutexes (a live XMPP session) leave it off.
struct MutexTracking {
    explicit MutexTracking(bool on) : m_on(on)
    {
        if (m_on)
            wq_mutex_set_debug(true);
    }
    ~MutexTracking()
    {
        if (m_on)
            wq_mutex_set_debug(false);
    }
    const bool m_on;
};

class FakeContactRoot : private MutexTracking, public UserModelsBase, public ContactRootInterface {
public:
    explicit FakeContactRoot(bool trackMutexes = true) : MutexTracking(trackMutexes)
    {
        wq_random_initialise(); // stanza ids of subscription answers
        m_initialising = false;
        lock();
        list = new TestContactList(this, "Contact list");
        recentList = new TestContactList(this, "Recent contacts list");
        unlock();
    }
    ~FakeContactRoot() override
    {
        lock();
        for (TestContactList *l : {list, recentList}) {
            drainList(l);
            l->release(this, __FILE__, __LINE__);
            delete l;
        }
        unlock();
    }

    void lock() { lockEvents(__FILE__, __LINE__); }
    void unlock() { unlockEvents(__FILE__, __LINE__); }

    // Makes a contact the way the root's factory would (mutex taken here).
    TestContact *make(const ContactCreation &creation = ContactCreation())
    {
        lock();
        auto *contact = new TestContact(this, creation);
        unlock();
        return contact;
    }
    // Everything a contact's wrapper and the root do before it goes: the
    // conversation is cleared, its events popped, its lists popped, its
    // creation reference dropped; then it is deleted.
    void destroy(TestContact *contact)
    {
        drain(contact);
        lock();
        contact->clearConversation();
        unlock();
        drain(contact);
        for (TestContactList *l : {list, recentList}) {
            drainList(l);
            if (l->contains(contact)) {
                lock();
                l->remove(contact);
                unlock();
                drainList(l);
            }
        }
        lock();
        contact->setSafeToDestroySpecialContacts();
        contact->release(this, __FILE__, __LINE__);
        EXPECT_TRUE(contact->isDestroyed()) << "references left: " << contact->usageCount();
        if (contact->isDestroyed())
            delete contact;
        unlock();
    }
    // Pops every event; returns the types that reached the GUI.
    std::vector<int32_t> drain(Contact *contact)
    {
        std::vector<int32_t> types;
        while (ContactEvent *event = contact->popEvent()) {
            types.push_back(event->getType());
            delete event;
        }
        return types;
    }
    std::vector<int32_t> drainList(ContactList *l)
    {
        std::vector<int32_t> types;
        while (ContactListEvent *event = l->popEvent()) {
            types.push_back(event->getType());
            delete event;
        }
        return types;
    }

    // ---- ContactRootInterface ----
    UserModelsBase *modelsBase() override { return this; }
    const ClientCore::Branding::BrandingData &brandingData() override { return branding; }
    bool chatAllowed() override { return chat; }
    int64_t currentTime() override { return now; }
    uint32_t ownJid(char *buffer, uint32_t size) override { return wq_string_copy(buffer, size, own.c_str()); }
    ContactList *contactList() override { return list; }
    ContactList *recentContactsList() override { return recentList; }
    void contactCreated(Contact *contact) override { contacts.push_back(contact); }
    void contactDestroyed(Contact *contact) override
    {
        for (auto it = contacts.begin(); it != contacts.end(); ++it) {
            if (*it == contact) {
                contacts.erase(it);
                break;
            }
        }
    }
    void activityContactChanged(Contact *) override { ++activityChanged; }
    void activityContactTouched(Contact *) override { ++activityTouched; }
    void activityConversationCleared(Contact *) override { ++activityCleared; }
    bool sendChatMessage(const char *to, const char *body, const char *thread) override
    {
        if (!sendWorks)
            return false;
        sent.push_back({to, body, thread});
        return true;
    }
    bool answerSubscription(const char *jid, const char *id, bool accept) override
    {
        answers.push_back({jid, id, accept});
        return true;
    }
    void rosterAdd(const char *jid, const char *name) override { rosterAdds.push_back(std::string(jid) + "|" + name); }
    void rosterRemove(const char *jid) override { rosterRemoves.push_back(jid); }
    bool addFavourite(const FavouriteRecord &record, ContactCreator *creator) override
    {
        favouriteAdds.push_back(record);
        if (!addWorks)
            return false;
        creators.push_back(creator);
        return true;
    }
    void modifyFavourite(const FavouriteRecord &record) override { favouriteModifies.push_back(record); }
    void removeFavourite(const WqGuid &guid) override { favouriteRemoves.push_back(guid); }

    ClientCore::Branding::BrandingData branding;
    bool chat = true;
    int64_t now = 1000;
    std::string own = "me@example.net";
    TestContactList *list = nullptr;
    TestContactList *recentList = nullptr;
    std::vector<Contact *> contacts;
    int activityChanged = 0;
    int activityTouched = 0;
    int activityCleared = 0;
    bool sendWorks = true;
    bool addWorks = true;
    std::vector<SentMessage> sent;
    std::vector<SubscriptionAnswer> answers;
    std::vector<std::string> rosterAdds;
    std::vector<std::string> rosterRemoves;
    std::vector<FavouriteRecord> favouriteAdds;
    std::vector<FavouriteRecord> favouriteModifies;
    std::vector<WqGuid> favouriteRemoves;
    std::vector<ContactCreator *> creators; // pending answers; the test completes or deletes them
};

inline WqGuid guidOf(uint8_t n)
{
    WqGuid guid;
    wq_guid_clear(&guid);
    guid.Data1 = n;
    return guid;
}

// A favourites record with methods given as {type, label, value}.
struct RecordMethod {
    uint32_t type;
    const char *label;
    const char *value;
};

inline FavouriteRecord favourite(uint8_t guid, const char *first, const char *last, const char *display,
                                 std::initializer_list<RecordMethod> methods)
{
    FavouriteRecord record;
    clearFavouriteRecord(&record);
    record.guid = guidOf(guid);
    wq_string_copy(record.contact.first, sizeof record.contact.first, first);
    wq_string_copy(record.contact.last, sizeof record.contact.last, last);
    wq_string_copy(record.contact.display, sizeof record.contact.display, display);
    for (const RecordMethod &m : methods) {
        auto &entry = record.contact.methods[record.contact.methodCount++];
        entry.type = m.type;
        wq_string_copy(entry.label, sizeof entry.label, m.label);
        wq_string_copy(entry.value, sizeof entry.value, m.value);
    }
    return record;
}

} // namespace ContactsFake
