#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Contact;
class MessageBoard;
class Model;
class UserModelsBase;

// What a message board needs of the models' root, the call and roomlet
// that own it and the activity list. UserModels implements it; tests use a
// fake. Entries marked "events mutex" are called with it held.
class MessageBoardRootInterface {
public:
    virtual ~MessageBoardRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;
    // Seconds since 1970.
    virtual int64_t currentTime() = 0;
    // Events mutex. The contact with a method of that type and address,
    // made when unknown, with one reference for the caller; null when none
    // can be made.
    virtual Contact *findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                         const char *displayName) = 0;
    // Events mutex. The contact of the call's participation with that GUID
    // (no reference), or null.
    virtual Contact *findParticipantContact(Model *call, const WqGuid &participation) = 0;
    // Events mutex. The activity list: a roomlet board's new message (when
    // the roomlet is on the user's list), a call board's new message.
    virtual void roomletActivity(Model *roomlet) = 0;
    virtual void callMessage(Model *call) = 0;
    // Publishes the last-read times of all boards through the own-account
    // state; the echo comes back as queueLastReadChanged.
    virtual void publishMessageBoardHistory() = 0;
    // Events mutex. The board is being destroyed: whatever still reports
    // to it (its wall) must stop before the mutex is released.
    virtual void boardDestroyed(MessageBoard *board) { (void)board; }
};

} // namespace Models
} // namespace ClientCore
