#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"
#include "client_core/models/participants/entry.h"
#include "client_core/models/participants/root.h"
#include "common/wq_random/wq_guid.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class CallInterface;
class CallParticipation;
class Contact;
class ContactMethod;

// One change of a call's participants for the GUI. Holds one reference on
// each participation it names.
class ParticipantListEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_ADDED = 0,            // in the call
        EVENT_TYPE_REMOVED = 1,          // was in the call
        EVENT_TYPE_INVITED_ADDED = 2,
        EVENT_TYPE_INVITED_REMOVED = 3,
        EVENT_TYPE_JOINED = 4,           // invited to in the call
        EVENT_TYPE_LEFT = 5,             // in the call to invited
        EVENT_TYPE_DUPLICATE = 6,        // a local invitee was an existing participant (other)
        EVENT_TYPE_INVITED_LOCALLY = 7,
        EVENT_TYPE_FOCUS_CHANGED = 8,
        EVENT_TYPE_RECORDING_CHANGED = 9, // no participation: see isRecording
    };
    ParticipantListEvent(EVENT_TYPE type, CallParticipation *participation, CallParticipation *other = nullptr);
    ~ParticipantListEvent() override;
    int32_t getType() const { return type; }
    CallParticipation *getParticipation() const { return m_participation; }
    CallParticipation *getOther() const { return m_other; }

private:
    CallParticipation *const m_participation;
    CallParticipation *const m_other;
};

class ParticipantListEnumerator {
public:
    virtual ~ParticipantListEnumerator() = default;
    virtual void participant(CallParticipation *participation) = 0;
};

// Who takes part in one call: follows the conference instance's published
// participant list, makes a participation per entry and keeps the active
// and invited sets the screens and the activity list read.
//
// Threads: the entry handlers run on the XMPP receive thread with the
// events mutex held throughout; they queue events and set bookkeeping
// flags. The active and invited sets change only in popEvent on the GUI
// thread. m_participants changes only under the mutex (participation
// construction and destruction).
//
// Sequences the server drives never end the process: an "added" for a
// participant already in the list is taken as a modify, and an event that
// no longer fits the sets when it is popped (a late modify behind a
// remove) is logged and dropped.
class ParticipantList : public Model, public ParticipantListEntryHandler {
public:
    // The caller holds the events mutex.
    ParticipantList(ParticipantsRootInterface *root, CallInterface *call);
    ~ParticipantList() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    // ---- The call ----
    // Follows another instance (or none); false when nothing changed or no
    // instance was followed before. Without the mutex.
    bool setInstance(const WqGuid *instance, const char *serverName);
    // Events mutex.
    void markAllRemoved();
    void detachFromCall();
    CallParticipation *addLocalInvitee(Contact *contact, ContactMethod *method);
    // Marks a participation as invited by this client (the call's own
    // invitees), or as gone (a failed or duplicate invitation) without
    // queueing anything.
    void markInvitedLocally(CallParticipation *participation);
    void markGone(CallParticipation *participation);
    void queueParticipationRemoved(CallParticipation *participation);
    void queueListEvent(ParticipantListEvent::EVENT_TYPE type, CallParticipation *participation,
                        CallParticipation *other = nullptr);
    void setSuspended(bool suspended);
    void setExtrasEnabled(bool enabled);

    // ---- Queries (GUI thread) ----
    uint32_t enumerateActiveParticipants(ParticipantListEnumerator *enumerator) const;
    uint32_t enumerateInvitedParticipants(ParticipantListEnumerator *enumerator) const;
    uint32_t enumerateLocallyInvitedParticipants(ParticipantListEnumerator *enumerator) const;
    bool isActive(const CallParticipation *participation) const;
    bool isContactActive(const Contact *contact) const;
    CallParticipation *findParticipantByUid(uint32_t uid) const;
    // Events mutex (or the GUI thread).
    CallParticipation *findParticipationByGuid(const WqGuid &guid) const;
    CallParticipation *findParticipationByJid(const char *uri) const;
    CallParticipation *getFocusedParticipant() const;
    // The call is being recorded (a recording entry is published).
    bool isRecording() const;
    size_t knownCount() const { return m_participants.size(); }
    bool isSubscribed() const { return m_participantList != nullptr; }

    ParticipantListEvent *popEvent();

    // ---- The subscription (XMPP receive thread) ----
    void participantAdded(const ParticipantListEntryInterface *entry) override;
    void participantRemoved(const ParticipantListEntryInterface *entry) override;
    void participantModified(const ParticipantListEntryInterface *entry) override;

private:
    friend class CallParticipation;
    using Set = std::set<CallParticipation *>;

    void lockEvents(const char *file, uint32_t line) const { m_user->lockEvents(file, line); }
    void unlockEvents(const char *file, uint32_t line) const { m_user->unlockEvents(file, line); }
    // Events mutex held.
    void participationCreated(CallParticipation *participation);
    void participationDestroyed(CallParticipation *participation);
    Contact *findEntryContact(const ParticipantListEntryInterface *entry, uint32_t sourceFlags, const char *name,
                              ContactMethod **method);
    void modifyParticipation(CallParticipation *participation, const ParticipantListEntryInterface *entry);
    void queueRemoved(CallParticipation *participation);
    void recordingEntry(const ParticipantListEntryInterface *entry, bool present);
    // GUI thread. False when the event does not fit the sets.
    bool apply(ParticipantListEvent *event);
    void updatePointToPoint();
    void reportParticipantsChanged();

    ParticipantsRootInterface *const m_root;
    Set m_activeParticipants;  // one reference each
    Set m_invitedParticipants; // one reference each
    ParticipantListSubscription *m_participantList;
    bool m_suspended;
    bool m_extrasEnabled;
    WqGuid m_instanceGuid;
    std::string m_serverName;
    Set m_participants; // no reference
    CallInterface *m_call;
    std::set<std::string> m_recordingGuids; // recording entries published, events mutex
    bool m_recording;                       // what the GUI has been told
};

} // namespace Models
} // namespace ClientCore
