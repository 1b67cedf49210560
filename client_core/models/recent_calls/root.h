#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class CallInterface;
class Contact;
class Model;
class RecentCall;
class Roomlet;
class UserModelsBase;

// What a recent call needs of the models' root: contacts, the live calls
// and the activity list. UserModels implements it; tests use a fake.
// "Events mutex": called with it held.
class RecentCallRootInterface {
public:
    virtual ~RecentCallRootInterface() = default;
    virtual UserModelsBase *modelsBase() = 0;
    // Events mutex. The contact with that method, made when unknown, with
    // one reference for the caller; null when none can be made.
    virtual Contact *findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                         const char *displayName) = 0;
    // The live call with that configured GUID, or null (no reference).
    virtual CallInterface *findCallByConfiguredGuid(const WqGuid &guid) = 0;
    // Events mutex. The activity list gives each of the recent call's items
    // the recent call's roomlet.
    virtual void updateRecentCallItems(RecentCall *call) = 0;
    // Events mutex. The recent call leaves the root's set.
    virtual void recentCallDestroyed(RecentCall *call) = 0;
};

} // namespace Models
} // namespace ClientCore
