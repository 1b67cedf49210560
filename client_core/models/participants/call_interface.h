#pragma once

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class CallParticipation;
class Contact;
class ContactMethod;
class Model;
class Roomlet;

// The states of a call, as the call model computes them.
enum CALL_STATE : int32_t {
    CALL_STATE_CREATING = 0,
    CALL_STATE_FAILED_TO_CREATE = 1,
    CALL_STATE_INACTIVE = 2,
    CALL_STATE_ACTIVE = 3,
    CALL_STATE_INVITED = 4,
    CALL_STATE_IN_CALL = 5,
    CALL_STATE_ON_HOLD = 6,
    CALL_STATE_ENDED = 7,
};

// What the participant list, its participations, recent calls and the
// activity list need of a call. The Call model implements it; tests use a
// fake. Entries marked "events mutex" are called with it held.
class CallInterface {
public:
    virtual ~CallInterface() = default;
    // The call's model, which participations and events reference.
    virtual Model *callModel() = 0;
    // Events mutex. 0 to 7.
    virtual int32_t getState() = 0;
    // Events mutex. The call is held in a roomlet (its roomlet GUID is set).
    virtual bool hasRoomletGuid() = 0;
    // Events mutex. The call has an active GUID (confirmed, pending or
    // leaving); guid is one of the GUIDs under which this client takes part.
    virtual bool hasActiveGuid() = 0;
    virtual bool isOwnActiveGuid(const WqGuid &guid) = 0;
    // Events mutex. The call has a name of its own; otherwise its display
    // name is made from its participants.
    virtual bool hasOwnName() = 0;
    // Events mutex. Queues the call's info-changed and its
    // outgoing-call-state-changed events.
    virtual void queueInfoChanged() = 0;
    virtual void queueOutgoingCallStateChanged() = 0;
    // Events mutex. The call's point-to-point record: up to three remote
    // contacts (null where there are fewer).
    virtual void setPointToPointInfo(Contact *first, Contact *second, Contact *third) = 0;

    // Events mutex. The roomlet the call is held in (no reference), or null.
    virtual Roomlet *getRoomlet() = 0;
    // Events mutex. The one remote contact of a call with a single remote
    // participant, else null.
    virtual Contact *getRemoteContact() = 0;
    virtual bool matchesSearchString(const char *text) = 0;
    // Events mutex. The time its conference information carries; false
    // when it carries none.
    virtual bool getConferenceTime(int64_t *time) = 0;
    virtual std::string getDisplayName() = 0;

    // GUI thread: requests about one participant; false when not sent.
    virtual bool blockParticipantAudio(CallParticipation *participation, bool block) = 0;
    virtual bool blockParticipantVideo(CallParticipation *participation, bool block) = 0;
    virtual bool uninviteParticipant(CallParticipation *participation) = 0;
    virtual bool focusParticipant(CallParticipation *participation) = 0;
    // Invites one contact by the given method.
    virtual bool inviteParticipant(const void *holder, Contact *contact, ContactMethod *method) = 0;
};

} // namespace Models
} // namespace ClientCore
