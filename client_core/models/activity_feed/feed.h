#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "client_core/models/activity_feed/events.h"
#include "client_core/models/activity_feed/item.h"
#include "client_core/models/base/model.h"

namespace ClientCore {
namespace Models {

// The activity feed of one roomlet: the items its co-applications post,
// newest first. A posted item is queued as an event and joins the list
// when the GUI thread pops that event, so the GUI sees the list change
// only with the events it is given. The feed owns its items.
class RoomletActivityFeed : public Model {
public:
    // The caller holds the events mutex. An empty feed.
    explicit RoomletActivityFeed(UserModelsBase *user);
    // Events mutex held; destroys every item.
    ~RoomletActivityFeed() override;

    const std::string &getModelName() const override;

    // The caller holds the events mutex. Queues item (taking ownership),
    // posted by source (referenced by the event until it is deleted).
    void queueNewItem(Model *source, RoomletActivityFeedItem *item);

    // ---- GUI thread ----
    // The oldest event (the caller deletes it), null when none; a new-item
    // event puts its item at the front of the list first.
    RoomletActivityFeedEvent *popEvent();
    // Visit the items newest first, or oldest first, when an enumerator
    // is given; the number of items either way.
    uint32_t enumerate(RoomletActivityFeedEnumerator *enumerator) const;
    uint32_t enumerateOldestFirst(RoomletActivityFeedEnumerator *enumerator) const;
    // Visits the newest item; false when the feed is empty.
    bool getLatestItem(RoomletActivityFeedEnumerator *enumerator) const;

private:
    std::list<RoomletActivityFeedItem *> m_items; // newest first; owned
};

} // namespace Models
} // namespace ClientCore
