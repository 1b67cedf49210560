#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/endpoint/endpoint.h"
#include "client_core/models/galloons/events.h"
#include "client_core/models/galloons/records.h"
#include "client_core/models/galloons/root.h"

namespace ClientCore {
namespace Models {

class PairingSession;

// One room system the client can pair with, known by its JID (and, once
// looked up by it, its UID). It is an endpoint the lists show beside SIP
// endpoints, though it never reports a connection, matches no search and
// orders as equal to every other.
//
// A galloon from the user's galloon list is Created at once; one that is
// looked up starts Nonexistent, is Creating while the first lookup runs and
// ends Created or Failure with the answer. Threads: lookup and the queue
// operations run with the events mutex held; pops run on the GUI thread.
class Galloon : public Model, public Endpoint {
public:
    enum STATE : int32_t {
        STATE_NONEXISTENT = 0,
        STATE_CREATING = 1,
        STATE_FAILURE = 2,
        STATE_CREATED = 3,
    };

    // The caller holds the events mutex; usage count 1 for the creator.
    Galloon(GalloonRootInterface *root, const GalloonCreation &creation);
    // Erases the root's map entries that point here.
    ~Galloon() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    // Endpoint.
    bool isConnected() override { return false; }
    std::string getDisplayName() override;
    bool matchesSearchString(const char *) override { return false; }
    int32_t compare(Endpoint *) override { return 0; }
    int64_t lastUsed() override { return m_lastUsed; }

    // Events mutex. Sends a galloon lookup: for address when the galloon is
    // still Nonexistent (a JID address also registers it under that JID
    // at once), otherwise, with no address, a retry of a Failure galloon
    // for its JID. Nothing is sent without a JID or UID to ask for. False
    // when no request went out.
    bool lookup(const GalloonAddress *address);
    // Without the mutex. Asks for the galloon's pairing session; callback
    // is told once, unless this returns false (nothing sent).
    bool lookupPairingSession(PairingSessionLookupCallback *callback);
    // Events mutex. Queues the change of the galloon's pairing session
    // (null clears it); the event holds a reference on the session.
    void addPairingSession(std::nullptr_t) { queuePairingSession(nullptr, nullptr); }
    template <typename Session> void addPairingSession(Session *session) { queuePairingSession(session, session); }

    // GUI thread: applies and returns the next queued event (the caller
    // deletes it), or null.
    GalloonEvent *popEvent();

    int32_t getState() const { return m_state; }
    std::string getJid() const { return m_jid; }
    PairingSession *getPairingSession() const { return m_pairingSession; }
    uint32_t getUid() const { return m_uid; }

private:
    friend class GalloonCreator;

    void queuePairingSession(PairingSession *session, Model *model);

    GalloonRootInterface *const m_root;
    int32_t m_state;
    int64_t m_lastUsed;
    std::string m_name;
    PairingSession *m_pairingSession; // no reference of its own
    std::string m_jid;
    uint32_t m_uid;
};

} // namespace Models
} // namespace ClientCore
