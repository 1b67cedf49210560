/*
 * Binds a co-application to its owning roomlet, which may be null, and reaches the roomlet's GUID
 * and activity feed through it.
 */
#include "client_core/models/whiteboard/coapp.h"

#include "client_core/models/activity_feed/feed.h"
#include "client_core/models/roomlet/model.h"

namespace ClientCore {
namespace Models {

CoApp::CoApp(UserModelsBase *user, Roomlet *roomlet) : Model(user, false), m_roomlet(roomlet) {}

void CoApp::getRoomletGuid(WqGuid *out) const
{
    // Clearing first leaves the GUID nil when there is no roomlet.
    wq_guid_clear(out);
    if (m_roomlet != nullptr)
        m_roomlet->roomletGuid(out);
}

bool CoApp::postFeedItem(RoomletActivityFeedItem *item)
{
    // The feed lookup and the queueing happen under one lock; the item is destroyed only after
    // unlocking, when no feed was found.
    m_user->lockEvents(__FILE__, __LINE__);
    RoomletActivityFeed *feed = m_roomlet != nullptr ? m_roomlet->getActivityFeed() : nullptr;
    if (feed != nullptr)
        feed->queueNewItem(this, item);
    m_user->unlockEvents(__FILE__, __LINE__);
    if (feed == nullptr)
        delete item;
    return feed != nullptr;
}

} // namespace Models
} // namespace ClientCore
