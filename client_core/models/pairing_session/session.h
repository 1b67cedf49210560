#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/pairing_session/events.h"
#include "client_core/models/pairing_session/participant.h"
#include "client_core/models/pairing_session/root.h"
#include "client_core/wq_control/pairing/participant_list.h"

namespace ClientCore {
namespace Models {

class Galloon;

class PairingParticipantVisitor {
public:
    virtual ~PairingParticipantVisitor() = default;
    virtual void participant(const PairingParticipant &participant) = 0;
};

// A pairing of this client with a room system (galloon) within a roomlet.
// A session is known (state 3) once it has its pairing GUID: from the
// server's pairing-session item at construction, or from the answer to its
// pair request. While known it is entered in the root's pairing map under
// that GUID. It holds one reference on its roomlet and on its galloon (when
// galloons are kept as generic endpoints, it points at the generic endpoint
// instead, without a reference).
//
// Threads: the answer adapters and the participant list call in on the
// XMPP receive thread and queue events under the events mutex; the GUI
// thread pops them and calls the operations.
class PairingSession : public Model, public WqControl::PairingParticipantListEventHandler {
public:
    enum STATE : int32_t {
        STATE_UNKNOWN = 0,
        STATE_KNOWN = 3,
    };

    // The caller holds the events mutex; usage count 1 for the creator.
    // item: the server's pairing-session item, or null for an empty
    // session that sends its pair request next.
    PairingSession(PairingRootInterface *root, const WqGalloonMessages::PairingSession *item);
    // The caller holds the events mutex. Leaves the pairing map (only its
    // own entry), drops roomlet and galloon, ends the participant list.
    ~PairingSession() override;

    const std::string &getModelName() const override;
    // A trace line; the sink gets nothing.
    void writeDebug(TextWriter &writer) override;

    // Requests, without the mutex. Each answer adapter holds a reference on
    // the session until its answer; false when the request did not go out
    // (the adapter and its reference are then given back at once).
    bool createPairing(const std::string &galloonJid, const WqGuid &roomlet);
    bool join();
    bool leave();
    bool destroyPairing();

    // Without the mutex. Creates the participant list when there is none.
    void startParticipantList();
    // Without the mutex. Ends and deletes the participant list, if any.
    void stopParticipantList();
    bool hasParticipantList() const { return m_participantList != nullptr; }

    // Calls visitor (may be null) for each participant in JID order; the
    // participant count. Events mutex or GUI thread.
    uint32_t enumerateParticipants(PairingParticipantVisitor *visitor);

    // GUI thread: applies and returns the next queued event (the caller
    // deletes it), or null.
    PairingSessionEvent *popEvent();

    // A trace line; nothing else.
    void suspend();

    int32_t getState() const { return m_state; }
    const WqGuid &getGuid() const { return m_guid; }
    Model *getRoomlet() const { return m_roomlet; }
    Galloon *getGalloon() const { return m_galloon; }
    Model *getGenericEndpoint() const { return m_genericEndpoint; }

    // Participant list handler (XMPP receive thread).
    void pairingParticipantListServerChanged(const char *server) override;
    void participantAdded(WqControl::PairingParticipantListEntryInterface *entry) override;
    void participantRemoved(WqControl::PairingParticipantListEntryInterface *entry) override;
    void participantModified(WqControl::PairingParticipantListEntryInterface *entry) override;

    // The contact source bit of pairing participants.
    static constexpr uint32_t CONTACT_SOURCE_PARTICIPANT = 0x10;
    static constexpr uint32_t CONTACT_METHOD_XMPP = 1;

private:
    friend class PairingCreateAdapter;

    // Events mutex. Takes on the pairing GUID, roomlet and galloon (or
    // endpoint) and enters the pairing map.
    void becomeKnown(const WqGuid &pairing, const WqGuid &roomlet, const std::string &galloonJid);
    void dropPeers();

    PairingRootInterface *const m_root;
    int32_t m_state;
    std::map<std::string, std::unique_ptr<PairingParticipant>> m_participants;
    WqControl::PairingParticipantListInterface *m_participantList; // owned
    std::string m_serviceAddress;
    WqGuid m_guid;
    Model *m_roomlet;          // one reference
    Galloon *m_galloon;        // one reference
    Model *m_genericEndpoint;  // no reference
};

} // namespace Models
} // namespace ClientCore
