#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Roomlet;
class RoomletActivityFeedItem;

// A co-application: a tool that belongs to a roomlet and is shown in its
// calls. Each kind answers its icon and display name; all post to the
// roomlet's activity feed.
class CoApp : public Model {
public:
    // The caller holds the events mutex. roomlet: the owner (no reference
    // taken; it outlives its co-applications), may be null.
    CoApp(UserModelsBase *user, Roomlet *roomlet);

    virtual const std::string &getIconName() const = 0;
    virtual int32_t getNumericQuery() const = 0;
    virtual std::string getDisplayName() const = 0;
    virtual int32_t getSecondNumericQuery() const = 0;

    Roomlet *getRoomlet() const { return m_roomlet; }
    // The roomlet's GUID; nil without a roomlet or before it has one.
    void getRoomletGuid(WqGuid *out) const;
    // Queues item (ownership passes here) on the roomlet's activity feed,
    // with this co-application as its source. Without a feed the item is
    // destroyed and false returned. Takes the events mutex.
    bool postFeedItem(RoomletActivityFeedItem *item);

protected:
    Roomlet *const m_roomlet;
};

} // namespace Models
} // namespace ClientCore
