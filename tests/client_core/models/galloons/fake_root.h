/*
 * Provides a fake models root for the galloon and pairing-session tests. It is built on the
 * contact tests' fake contact root and implements both the galloon root and the pairing root
 * interfaces. Each outgoing request is appended to a public vector with its response handler, and
 * a test answers it later by calling succeeded or failed on that handler. Models made here or by
 * the find-or-create methods are kept in sets, and reap() deletes them once destroyed. Participant
 * lists enter themselves in `lists` while they live.
 */
#pragma once

// A models root for galloon and pairing-session tests: the contacts root
// of the contact tests, the galloon and pairing maps, roomlets as plain
// models, and every request and participant list recorded, with answers
// given by the test through the recorded handlers. Models whose last
// reference has gone are deleted by reap(). Header only; include it by
// path.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/galloons/creator.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/galloons/galloon_map.h"
#include "client_core/models/galloons/list.h"
#include "client_core/models/pairing_session/lookup.h"
#include "client_core/models/pairing_session/pairing_map.h"
#include "client_core/models/pairing_session/session.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"

namespace GalloonFake {

using namespace ClientCore::Models;
using namespace ContactsFake;
using ClientCore::WqControl::CreatePairingSessionResponseHandler;
using ClientCore::WqControl::GalloonLookupResponseHandler;
using ClientCore::WqControl::GetPairingSessionResponseHandler;
using ClientCore::WqControl::JoinPairingSessionResponseHandler;
using ClientCore::WqControl::LeavePairingSessionResponseHandler;
using ClientCore::WqControl::PairingParticipantListEventHandler;
using ClientCore::WqControl::PairingParticipantListInterface;

// Reference and event hooks are stubbed, so nothing reacts when events queue; tests or the root
// pop them.
class TestGalloon : public Galloon {
public:
    TestGalloon(GalloonRootInterface *root, const GalloonCreation &creation) : Galloon(root, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Same stubs as TestGalloon; the list tests create, release and delete it themselves, since no
// root set tracks it.
class TestGalloonList : public GalloonList {
public:
    explicit TestGalloonList(UserModelsBase *user) : GalloonList(user) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Made only through newPairingSession, which puts it in `sessions` so reap() can delete it.
class TestPairingSession : public PairingSession {
public:
    TestPairingSession(PairingRootInterface *root, const WqGalloonMessages::PairingSession *item)
        : PairingSession(root, item)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// A roomlet or generic endpoint as far as these models see them.
class TestModel : public Model {
public:
    explicit TestModel(UserModelsBase *user) : Model(user, false) {}
    const std::string &getModelName() const override
    {
        // A function-local static, so the returned reference stays valid after the call for every
        // instance.
        static const std::string name = "TestModel";
        return name;
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Records its creation arguments and every suspend call in order, so a test can check suspension
// history as suspendedAtStart followed by `suspends`. Through `live` it can also reach the handler
// of each open list to feed it events.
class FakeParticipantList : public PairingParticipantListInterface {
public:
    FakeParticipantList(std::vector<FakeParticipantList *> *live, PairingParticipantListEventHandler *handler,
                        const WqGuid &guid, bool suspended)
        : live(live), handler(handler), guid(guid), suspendedAtStart(suspended)
    {
        live->push_back(this);
    }
    // The constructor pushed this pointer, so find locates it and exactly this list leaves the
    // live vector.
    ~FakeParticipantList() override { live->erase(std::find(live->begin(), live->end(), this)); }
    void suspend(bool suspended) override { suspends.push_back(suspended); }
    std::vector<FakeParticipantList *> *live;
    PairingParticipantListEventHandler *handler;
    WqGuid guid;
    bool suspendedAtStart;
    std::vector<bool> suspends;
};

class Entry : public ClientCore::WqControl::PairingParticipantListEntryInterface {
public:
    // Takes the JID first and the name second; ListEntry below takes them the other way round.
    Entry(const char *jid, const char *name) : jid(jid), name(name) {}
    std::string getJid() const override { return jid; }
    std::string getName() const override { return name; }
    std::string jid;
    std::string name;
};

class ListEntry : public GalloonListEntryInterface {
public:
    ListEntry(const char *name, const char *jid) : name(name), jid(jid) {}
    std::string getName() const override { return name; }
    std::string getJid() const override { return jid; }
    std::string name;
    std::string jid;
};

// One recorded galloon lookup: the request as sent and the handler a test calls to answer it.
struct LookupRequest {
    WqGalloonMessages::GalloonLookupRequest request;
    GalloonLookupResponseHandler *handler;
};

class FakeGalloonRoot : public FakeContactRoot, public GalloonRootInterface, public PairingRootInterface {
public:
    // Each round pops queued events and then reaps, because deleting one model can release others
    // that only become reapable in a later round. The set checks then fail the test for anything
    // still alive.
    ~FakeGalloonRoot() override
    {
        // Whatever is still queued goes first, then every model the test
        // let go of; sessions before the galloons and roomlets they hold.
        for (int round = 0; round < 4; ++round) {
            drainAll();
            reap();
        }
        EXPECT_TRUE(sessions.empty()) << "pairing sessions left";
        EXPECT_TRUE(galloons.empty()) << "galloons left";
        EXPECT_TRUE(others.empty()) << "roomlets or endpoints left";
        // Contacts go last, through the contact root, after the models that could still refer to
        // them.
        for (auto &entry : contactsByJid)
            destroy(entry.second);
    }

    // The galloon is returned with its creation reference, which the tests give back with the root
    // as holder.
    TestGalloon *newGalloon(const GalloonListEntryInterface *entry)
    {
        lock();
        GalloonCreation creation;
        creation.entry = entry;
        auto *galloon = new TestGalloon(this, creation);
        galloons.insert(galloon);
        unlock();
        return galloon;
    }
    TestModel *newModel()
    {
        lock();
        auto *model = new TestModel(this);
        others.insert(model);
        unlock();
        return model;
    }

    // Deleting a popped event drops the references it held, which can leave models destroyed and
    // ready for reap().
    void drainAll()
    {
        for (TestGalloon *galloon : galloons) {
            while (GalloonEvent *event = galloon->popEvent())
                delete event;
        }
        // Iterates over a copy, so the loop is unaffected if popping or deleting an event changes
        // `sessions`.
        for (TestPairingSession *session : std::set<TestPairingSession *>(sessions)) {
            while (PairingSessionEvent *event = session->popEvent())
                delete event;
        }
    }

    // Deletes every model whose last reference went.
    void reap()
    {
        // Order matters: deleting a session can release galloons and roomlets it holds, and the
        // later loops in this same call then find them destroyed. A destroyed session or galloon
        // that still has queued events waits for a later call.
        lock();
        for (auto it = sessions.begin(); it != sessions.end();) {
            if ((*it)->isDestroyed() && (*it)->pendingEventCount() == 0) {
                delete *it;
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = galloons.begin(); it != galloons.end();) {
            if ((*it)->isDestroyed() && (*it)->pendingEventCount() == 0) {
                delete *it;
                it = galloons.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = others.begin(); it != others.end();) {
            if ((*it)->isDestroyed()) {
                delete *it;
                it = others.erase(it);
            } else {
                ++it;
            }
        }
        unlock();
    }

    // ---- GalloonRootInterface ----
    UserModelsBase *modelsBase() override { return this; }
    // Forwards to a real GalloonMap, so tests can check which galloon a JID finds.
    void registerGalloon(const std::string &jid, Galloon *galloon) override { galloonMap.enter(jid, galloon); }
    void unregisterGalloon(Galloon *galloon) override { galloonMap.leave(galloon); }
    bool sendGalloonLookup(const WqGalloonMessages::GalloonLookupRequest &request,
                           GalloonLookupResponseHandler *handler) override
    {
        // When sending is switched off nothing is recorded and the handler is not kept.
        if (!sendWorks)
            return false;
        lookups.push_back({request, handler});
        return true;
    }
    bool lookupPairingSession(const std::string &jid, PairingSessionLookupCallback *callback) override
    {
        // Runs the real lookup against this root; in the tests it ends as a request recorded in
        // getPairings.
        return PairingSessionLookup::start(this, jid, callback);
    }

    // ---- PairingRootInterface ----
    bool isSuspended() override { return suspended; }
    bool keepsGalloonsAsGenericEndpoints() override { return galloonsAsEndpoints; }
    Model *findOrCreateRoomlet(const WqGuid &guid, const void *holder) override
    {
        // Keyed by the guid's raw bytes, so a second call with the same guid returns the same
        // model with one more reference from the new holder.
        auto it = roomlets.find(guidKey(guid));
        if (it != roomlets.end()) {
            it->second->addRef(holder, __FILE__, __LINE__);
            return it->second;
        }
        auto *roomlet = new TestModel(this);
        others.insert(roomlet);
        roomlets[guidKey(guid)] = roomlet;
        // The fake keeps no reference of its own: the creation count is
        // the holder's.
        return roomlet;
    }
    Galloon *findOrCreateGalloon(const std::string &jid, const void *holder) override
    {
        // A JID already in the map yields that galloon with a reference for the holder; otherwise
        // a new galloon starts a JID lookup at once, which records a request in `lookups`.
        if (Galloon *known = galloonMap.find(jid)) {
            known->addRef(holder, __FILE__, __LINE__);
            return known;
        }
        auto *galloon = new TestGalloon(this, GalloonCreation());
        galloons.insert(galloon);
        GalloonAddress address;
        address.jid = jid;
        galloon->lookup(&address);
        return galloon;
    }
    Model *findGenericEndpoint(const std::string &jid) override
    {
        // Finds only what a test put in `endpoints`, and takes no reference.
        auto it = endpoints.find(jid);
        return it == endpoints.end() ? nullptr : it->second;
    }
    Contact *findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                 const char *displayName) override
    {
        contactAsks.push_back(std::to_string(methodType) + " " + address + " " + std::to_string(sourceFlags) + " " +
                              displayName);
        auto it = contactsByJid.find(address);
        TestContact *contact;
        if (it != contactsByJid.end()) {
            contact = it->second;
        } else {
            contact = make();
            contactsByJid[address] = contact;
        }
        contact->addRef(this, __FILE__, __LINE__);
        return contact;
    }
    void registerPairingSession(const WqGuid &guid, PairingSession *session) override
    {
        pairingMap.enter(guid, session);
    }
    void unregisterPairingSession(const WqGuid &guid, PairingSession *session) override
    {
        pairingMap.leave(guid, session);
    }
    PairingSession *findPairingSession(const WqGuid &guid) override { return pairingMap.find(guid); }
    // The holder argument is ignored; the session goes into `sessions` so reap() can delete it.
    PairingSession *newPairingSession(const WqGalloonMessages::PairingSession *item, const void *) override
    {
        auto *session = new TestPairingSession(this, item);
        sessions.insert(session);
        return session;
    }
    PairingParticipantListInterface *createPairingParticipantList(PairingParticipantListEventHandler *handler,
                                                                  const WqGuid &guid, const char *,
                                                                  bool listSuspended) override
    {
        // The caller owns the returned list; deleting it removes it from `lists`.
        return new FakeParticipantList(&lists, handler, guid, listSuspended);
    }
    bool sendCreatePairing(const WqGalloonMessages::CreatePairingSessionRequest &request,
                           CreatePairingSessionResponseHandler *handler) override
    {
        if (!sendWorks)
            return false;
        creates.push_back({request, handler});
        return true;
    }
    bool sendJoinPairing(const WqGuid &pairing, JoinPairingSessionResponseHandler *handler) override
    {
        if (!sendWorks)
            return false;
        joins.push_back({pairing, handler});
        return true;
    }
    bool sendLeavePairing(const WqGuid &pairing, LeavePairingSessionResponseHandler *handler) override
    {
        if (!sendWorks)
            return false;
        leaves.push_back({pairing, handler});
        return true;
    }
    // Unlike the other sends, this one records the request even when sending fails, then reports
    // the flag.
    bool sendDestroyPairing(const WqGuid &pairing) override
    {
        destroys.push_back(pairing);
        return sendWorks;
    }
    bool sendGetPairing(const std::string &galloonJid, GetPairingSessionResponseHandler *handler) override
    {
        if (!sendWorks)
            return false;
        getPairings.push_back({galloonJid, handler});
        return true;
    }

    static std::string guidKey(const WqGuid &guid)
    {
        // Uses the guid's bytes as the key: equal bytes mean the same roomlet.
        return std::string(reinterpret_cast<const char *>(&guid), sizeof guid);
    }

    // Switches every send method at once; tests flip it to make requests fail at the send.
    bool sendWorks = true;
    bool suspended = false;
    bool galloonsAsEndpoints = false;
    // The three sets own the models they hold; only reap() deletes them.
    std::set<TestGalloon *> galloons;
    std::set<TestPairingSession *> sessions;
    std::set<Model *> others;
    std::map<std::string, Model *> roomlets;
    // Filled directly by tests for findGenericEndpoint.
    std::map<std::string, Model *> endpoints;
    std::map<std::string, TestContact *> contactsByJid;
    std::vector<std::string> contactAsks;
    GalloonMap galloonMap;
    PairingMap pairingMap;
    // Each request vector keeps send order, so index i is the i-th request of that kind, with its
    // handler for the answer.
    std::vector<LookupRequest> lookups;
    std::vector<std::pair<WqGalloonMessages::CreatePairingSessionRequest, CreatePairingSessionResponseHandler *>>
        creates;
    std::vector<std::pair<WqGuid, JoinPairingSessionResponseHandler *>> joins;
    std::vector<std::pair<WqGuid, LeavePairingSessionResponseHandler *>> leaves;
    std::vector<WqGuid> destroys;
    std::vector<std::pair<std::string, GetPairingSessionResponseHandler *>> getPairings;
    std::vector<FakeParticipantList *> lists;
};

} // namespace GalloonFake
