#pragma once

#include <cstdint>

#include "client_core/models/participants/entry.h"
#include "client_core/wq_control/operation_requests/conference_requests.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class CallInterface;
class CallParticipation;
class Contact;
class ContactMethod;
class Model;
class ParticipantList;
class UserModelsBase;

// What participant lists and participations need of the models' root: the
// shell's participation factory, contacts, the participant list
// subscription, the disconnect query and the activity list. UserModels
// implements it; tests use a fake. "Events mutex": called with it held.
class ParticipantsRootInterface {
public:
    virtual ~ParticipantsRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;
    // Events mutex. The models are suspended (the connection is down).
    virtual bool isSuspended() = 0;
    // Events mutex. A participation made through the shell's factory, with
    // usage count 1 (the caller's); guid may be null (a local invitee).
    virtual CallParticipation *newCallParticipation(CallInterface *call, ParticipantList *list, Contact *contact,
                                                    ContactMethod *method, const WqGuid *guid) = 0;
    // Events mutex. The contact with that method, made when unknown, with
    // one reference for the caller; *method (may be null) gets the method.
    virtual Contact *findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                         const char *displayName, ContactMethod **method) = 0;
    // Events mutex. The signed-in user's contact (no reference).
    virtual Contact *localContact() = 0;

    // Without the mutex. The subscription to the instance's participant
    // list (deleted by the list), or null when none can be made.
    virtual ParticipantListSubscription *createParticipantListSubscription(ParticipantListEntryHandler *handler,
                                                                           const WqGuid &instance,
                                                                           const char *serverName,
                                                                           bool suspended) = 0;
    // Without the mutex. The disconnectedCallInfo query; false when not
    // sent (then the handler is never called).
    virtual bool sendDisconnectInfo(const WqGuid &participation, WqControl::DisconnectInfoResponseHandler *handler) = 0;

    // The activity list; each takes the events mutex itself.
    virtual void activityCallStarted(CallInterface *call) = 0;
    virtual void activityCallEnded(CallInterface *call) = 0;
    virtual void activityCallParticipantsChanged(CallInterface *call) = 0;
};

} // namespace Models
} // namespace ClientCore
