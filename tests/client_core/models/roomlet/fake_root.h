/*
 * Supplies roomlet tests with a root that builds real boards, participants and roomlets as thin
 * subclasses whose released() hook passes the model to a shared Graveyard. reap() deletes whatever
 * the graveyard holds that is still destroyed. Each request, subscription, wall change and
 * suspension the roomlet code asks for is appended to a public vector for tests to inspect.
 * sendWorks switches most sends between success and failure. Member lists add themselves to
 * memberLists for as long as they live, so an empty vector means every list has been deleted.
 */
#pragma once

// A models root for roomlet tests: real contacts, boards and participants,
// the shell's delete-on-last-release done by reap() under the mutex, and
// every member list, wall change and request the roomlets make recorded.
// Header only; include it by path.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/message_board/board.h"
#include "client_core/models/roomlet/answer_handlers.h"
#include "client_core/models/roomlet/model.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"

namespace RoomletFake {

using namespace ClientCore::Models;
using namespace ContactsFake;
using ClientCore::WqControl::BrandingUriRequestResponseHandler;
using ClientCore::WqControl::CreateRoomletResponseHandler;
using ClientCore::WqControl::RoomletMemberAddResponseHandler;
using ClientCore::WqControl::RoomletMemberListEventHandler;
using ClientCore::WqControl::RoomletMemberListInterface;

class FakeRoomletRoot;

// Models whose last reference has gone, for reap() to delete. Releases
// come from any thread (an event deleted by the GUI thread, an answer on
// the XMPP thread), as the shell's delete notifications do.
struct Graveyard {
    // Guards dying, because released() may run on another thread than the one calling next().
    std::mutex lock;
    std::set<Model *> dying;
    // A model is recorded only if isDestroyed() already reports it gone, so a release that leaves
    // other references adds nothing. The set also absorbs a model reported twice.
    void released(Model *model)
    {
        if (model->isDestroyed()) {
            std::lock_guard<std::mutex> hold(lock);
            dying.insert(model);
        }
    }
    // The lock is taken for each call, so releases on other threads can add models between calls.
    // nullptr ends reap()'s loop.
    Model *next()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (dying.empty())
            return nullptr;
        Model *model = *dying.begin();
        dying.erase(dying.begin());
        return model;
    }
};

// A message board with no-op notification hooks whose released() reports to the graveyard; the
// roomlet is passed as the second creation field and the first is left null.
class TestBoard : public MessageBoard {
public:
    TestBoard(MessageBoardRootInterface *root, Graveyard *graveyard, Model *roomlet)
        : MessageBoard(root, MessageBoardCreation{nullptr, roomlet}), m_graveyard(graveyard)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override { m_graveyard->released(this); }

private:
    Graveyard *const m_graveyard;
};

// A roomlet participant built for the given roomlet and contact, reporting its releases to the
// graveyard and doing nothing else.
class TestParticipant : public RoomletParticipant {
public:
    TestParticipant(UserModelsBase *user, Graveyard *graveyard, RoomletParticipantOwner *roomlet, Contact *contact)
        : RoomletParticipant(user, roomlet, contact), m_graveyard(graveyard)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override { m_graveyard->released(this); }

private:
    Graveyard *const m_graveyard;
};

// A roomlet whose only added behaviour is reporting releases to the graveyard, which lets reap()
// delete it.
class TestRoomlet : public Roomlet {
public:
    TestRoomlet(RoomletRootInterface *root, Graveyard *graveyard, const RoomletCreation &creation)
        : Roomlet(root, creation), m_graveyard(graveyard)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override { m_graveyard->released(this); }

private:
    Graveyard *const m_graveyard;
};

// A member list that only records. It adds itself to the shared live vector when made, removes
// itself when deleted and keeps every suspend() argument in order. Tests feed member events
// through handler.
class FakeMemberList : public RoomletMemberListInterface {
public:
    FakeMemberList(std::vector<FakeMemberList *> *live, RoomletMemberListEventHandler *handler)
        : live(live), handler(handler)
    {
        live->push_back(this);
    }
    ~FakeMemberList() override { live->erase(std::find(live->begin(), live->end(), this)); }
    void suspend(bool suspended) override { suspends.push_back(suspended); }
    std::vector<FakeMemberList *> *live;
    RoomletMemberListEventHandler *handler;
    std::vector<bool> suspends;
};

// One entry of a member list.
class MemberEntry : public ClientCore::WqControl::RoomletMemberListEntryInterface {
public:
    // The defaults give an ordinary member without administrator rights.
    MemberEntry(const char *jid, const char *name, bool member = true, bool administrator = false)
        : jid(jid), name(name), member(member), administrator(administrator)
    {
    }
    uint32_t getName(char *buffer, uint32_t size) const override
    {
        return wq_string_copy(buffer, size, name.c_str());
    }
    // Reports success for every entry, whatever the buffer size.
    bool getJid(char *buffer, uint32_t size) const override
    {
        wq_string_copy(buffer, size, jid.c_str());
        return true;
    }
    bool isMember() const override { return member; }
    bool isAdministrator() const override { return administrator; }
    std::string jid;
    std::string name;
    bool member;
    bool administrator;
};

// One entry of the user's roomlet list.
class ListEntry : public ClientCore::WqControl::RoomletListEntryInterface {
public:
    uint32_t getName(char *buffer, uint32_t size) const override
    {
        return wq_string_copy(buffer, size, name.c_str());
    }
    uint32_t getPubSubServer(char *buffer, uint32_t size) const override
    {
        return wq_string_copy(buffer, size, server.c_str());
    }
    // Both GUID getters copy the field and report success only for a non-null GUID, so the default
    // empty branding reads as none and tests give one by setting branding to a guidOf value.
    bool getGuid(WqGuid *out) const override
    {
        *out = guid;
        return !wq_guid_null(&guid);
    }
    bool getCallBrandingId(WqGuid *out) const override
    {
        *out = branding;
        return !wq_guid_null(&branding);
    }
    void getPermissions(RoomletPermissions *out) const override { *out = permissions; }
    bool isMessageBoardEnabled() const override { return boardEnabled; }

    // The defaults describe a board-enabled roomlet with guidOf(7) on pubsub.example.net, the
    // values the model tests check against.
    std::string name = "Design Review";
    std::string server = "pubsub.example.net";
    WqGuid guid = guidOf(7);
    WqGuid branding = {};
    RoomletPermissions permissions = {};
    bool boardEnabled = true;
};

// One attachBoardWall call. attached is true when a GUID was passed, and guid then holds it. A
// null GUID is recorded with an empty GUID, and a null server as an empty string.
struct WallChange {
    MessageBoard *board;
    bool attached;
    WqGuid guid;
    std::string server;
};

// A sendAddMember call kept so the test can answer it later through handler.
struct AddMemberRequest {
    WqGuid roomlet;
    std::string jid;
    RoomletMemberAddResponseHandler *handler;
};

// Implements the board and roomlet root interfaces on top of the contact fake root. Roomlet-side
// calls are recorded into the public fields below, and answer handlers are kept for the test to
// call.
class FakeRoomletRoot : public FakeContactRoot, public MessageBoardRootInterface, public RoomletRootInterface {
public:
    // Deletes what the graveyard still holds, then passes every byAddress entry, including any
    // other model a test put there, to destroy().
    ~FakeRoomletRoot() override
    {
        reap();
        for (auto &entry : byAddress)
            destroy(entry.second);
    }

    // What the shell does after the GUI thread's pops: deletes every model
    // whose last reference went.
    void reap()
    {
        lock();
        while (Model *model = graveyard.next()) {
            // Taken again since (the shell checks this on its delete too).
            if (!model->isDestroyed())
                continue;
            // Participants leave the participants set before deletion, so the set names only
            // participants that tests may still pop.
            if (auto *participant = dynamic_cast<RoomletParticipant *>(model))
                participants.erase(participant);
            // deleted keeps the address after the delete, which lets drainAll tell that a roomlet
            // is gone without touching it.
            deleted.insert(model);
            delete model;
        }
        unlock();
    }

    TestRoomlet *makeRoomlet(const RoomletCreation &creation)
    {
        // The roomlet is built under the root's lock, like every other model change in these
        // tests.
        lock();
        auto *roomlet = new TestRoomlet(this, &graveyard, creation);
        unlock();
        return roomlet;
    }

    // A contact known by its XMPP address (made on first use, kept by the
    // fake until the end), with no reference for the caller.
    TestContact *contactFor(const std::string &jid)
    {
        lock();
        Contact *contact = findOrCreateContact(CONTACT_METHOD_TYPE_XMPP, jid.c_str(), CONTACT_SOURCE_ROSTER, "");
        // Drops the reference findOrCreateContact took, so usageCount() reflects only the holds
        // taken by the models under test.
        contact->release(this, __FILE__, __LINE__);
        unlock();
        return static_cast<TestContact *>(contact);
    }

    // ---- MessageBoardRootInterface / RoomletRootInterface ----
    UserModelsBase *modelsBase() override { return this; }
    int64_t currentTime() override { return now; }
    Contact *findOrCreateContact(uint32_t type, const char *address, uint32_t flags, const char *name) override
    {
        // Contacts are keyed by address alone, so a second call with the same address reuses the
        // first contact whatever its type. Each call adds one reference that the caller must
        // release.
        TestContact *&contact = byAddress[address];
        if (contact == nullptr) {
            contact = new TestContact(static_cast<FakeContactRoot *>(this));
            contact->beginEdit();
            contact->addMethod("Zelto", type, flags, address, 0);
            // A null or empty name leaves the contact without names.
            if (name != nullptr && name[0] != '\0')
                contact->setNames("", "", name);
        }
        contact->addRef(this, __FILE__, __LINE__);
        return contact;
    }
    // Never finds a contact by GUID; the activity and history hooks below do nothing.
    Contact *findParticipantContact(Model *, const WqGuid &) override { return nullptr; }
    void roomletActivity(Model *) override {}
    void callMessage(Model *) override {}
    void publishMessageBoardHistory() override {}

    MessageBoard *newMessageBoard(Roomlet *roomlet) override { return new TestBoard(this, &graveyard, roomlet); }
    RoomletParticipant *newRoomletMember(Roomlet *roomlet, Contact *contact) override
    {
        // Each new participant enters participants so that tests and reap() can follow it.
        auto *participant = new TestParticipant(this, &graveyard, roomlet, contact);
        participants.insert(participant);
        return participant;
    }
    bool isSuspended() override { return suspended; }
    // byGuid is keyed by the GUID's raw bytes. Unregistering erases only when the entry still
    // points at the same roomlet, so a newer roomlet registered under that GUID keeps its entry.
    void registerRoomlet(const WqGuid &guid, Roomlet *roomlet) override { byGuid[guidKey(guid)] = roomlet; }
    void unregisterRoomlet(const WqGuid &guid, Roomlet *roomlet) override
    {
        auto it = byGuid.find(guidKey(guid));
        if (it != byGuid.end() && it->second == roomlet)
            byGuid.erase(it);
    }
    RoomletMemberListInterface *createMemberList(RoomletMemberListEventHandler *handler, const WqGuid &,
                                                 const char *server, bool) override
    {
        // Records the server each list was asked for; the new list adds itself to memberLists.
        memberListServers.push_back(server);
        return new FakeMemberList(&memberLists, handler);
    }
    void attachBoardWall(MessageBoard *board, const WqGuid *guid, const char *server) override
    {
        walls.push_back({board, guid != nullptr, guid != nullptr ? *guid : WqGuid{}, server != nullptr ? server : ""});
    }
    void suspendBoard(MessageBoard *, bool s) override { boardSuspends.push_back(s); }
    // Counts the calls linked to this roomlet in calls and reports each to the enumerator when one
    // is given; a null enumerator only counts.
    uint32_t enumerateRoomletCalls(const Roomlet *roomlet, RoomletCallEnumerator *enumerator) override
    {
        uint32_t count = 0;
        for (auto &entry : calls) {
            if (entry.second != roomlet)
                continue;
            ++count;
            if (enumerator != nullptr)
                enumerator->call(entry.first);
        }
        return count;
    }
    void queueRoomletCallAdded(Roomlet *, Model *call) override { callsAdded.push_back(call); }
    // A create is recorded even when sending fails, but its handler is kept only on success, so
    // createHandlers holds only answers still owed.
    bool sendCreate(const WqRoomletMessages::RoomletCreate &create, CreateRoomletResponseHandler *handler) override
    {
        creates.push_back(create);
        if (!sendWorks)
            return false;
        createHandlers.push_back(handler);
        return true;
    }
    bool sendEdit(const WqRoomletMessages::RoomletEdit &edit) override
    {
        edits.push_back(edit);
        return sendWorks;
    }
    bool sendDestroy(const WqGuid &guid) override
    {
        destroys.push_back(guid);
        return sendWorks;
    }
    // Unlike sendCreate, a failing add-member send records nothing.
    bool sendAddMember(const WqGuid &roomlet, const char *jid, RoomletMemberAddResponseHandler *handler) override
    {
        if (!sendWorks)
            return false;
        addMembers.push_back({roomlet, jid, handler});
        return true;
    }
    // Removals and branding lookups succeed whatever sendWorks says.
    bool sendRemoveMember(const WqGuid &, const char *jid) override
    {
        removeMembers.push_back(jid);
        return true;
    }
    bool lookupBranding(const WqGuid &archive, BrandingUriRequestResponseHandler *) override
    {
        brandingLookups.push_back(archive);
        return true;
    }

    // Copies the GUID's bytes into a string so it can key a std::map; two GUIDs share a key only
    // when every byte matches.
    static std::string guidKey(const WqGuid &guid) { return std::string(reinterpret_cast<const char *>(&guid), sizeof guid); }

    Graveyard graveyard;
    std::set<const void *> deleted; // every model reap() deleted
    std::map<std::string, TestContact *> byAddress;
    std::set<RoomletParticipant *> participants; // every participant still alive
    std::map<std::string, Roomlet *> byGuid;
    // Lists alive now; each FakeMemberList adds and removes itself.
    std::vector<FakeMemberList *> memberLists;
    std::vector<std::string> memberListServers;
    std::vector<WallChange> walls;
    std::vector<bool> boardSuspends;
    // Calls a test links to a roomlet, read by enumerateRoomletCalls.
    std::vector<std::pair<Model *, Roomlet *>> calls;
    std::vector<Model *> callsAdded;
    bool suspended = false;
    // false makes sendCreate, sendEdit, sendDestroy and sendAddMember return failure.
    bool sendWorks = true;
    std::vector<WqRoomletMessages::RoomletCreate> creates;
    std::vector<CreateRoomletResponseHandler *> createHandlers;
    std::vector<WqRoomletMessages::RoomletEdit> edits;
    std::vector<WqGuid> destroys;
    std::vector<AddMemberRequest> addMembers; // unanswered until the test answers them
    std::vector<std::string> removeMembers;
    std::vector<WqGuid> brandingLookups;
};

} // namespace RoomletFake
