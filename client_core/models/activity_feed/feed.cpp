/*
 * Holds a roomlet's activity feed as a newest-first list of owned items. Producers only queue
 * new-item events under the events mutex; the GUI thread's popEvent takes one off under the lock
 * and then moves its item to the front of the list, which the enumerate methods and getLatestItem
 * read.
 */
#include "client_core/models/activity_feed/feed.h"

namespace ClientCore {
namespace Models {

RoomletActivityFeed::RoomletActivityFeed(UserModelsBase *user) : Model(user, false) {}

RoomletActivityFeed::~RoomletActivityFeed()
{
    // Only items already moved in by popEvent are in the list, and each is deleted here once.
    for (RoomletActivityFeedItem *item : m_items)
        delete item;
    m_items.clear();
}

const std::string &RoomletActivityFeed::getModelName() const
{
    static const std::string name = "RoomletActivityFeed";
    return name;
}

void RoomletActivityFeed::queueNewItem(Model *source, RoomletActivityFeedItem *item)
{
    assertEventsLocked();
    queueEvent(new RoomletActivityFeedEventNewItem(source, item), __FILE__, __LINE__);
}

RoomletActivityFeedEvent *RoomletActivityFeed::popEvent()
{
    m_user->lockEvents(__FILE__, __LINE__);
    auto *event = Model::popEvent<RoomletActivityFeedEvent>();
    m_user->unlockEvents(__FILE__, __LINE__);
    if (event != nullptr && event->type == RoomletActivityFeedEvent::EVENT_TYPE_NEW_ITEM) {
        // The feed owns the taken item from here. A null one is not stored, and m_items gains
        // items only here, after the unlock, on the GUI thread.
        RoomletActivityFeedItem *item = static_cast<RoomletActivityFeedEventNewItem *>(event)->takeItem();
        if (item != nullptr)
            m_items.push_front(item);
    }
    return event;
}

uint32_t RoomletActivityFeed::enumerate(RoomletActivityFeedEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        for (RoomletActivityFeedItem *item : m_items)
            enumerator->item(item);
    }
    // A null enumerator just counts. Posting A, then B, then C gives the list C, B, A: both
    // enumerate methods return 3, and enumerate visits C first.
    return static_cast<uint32_t>(m_items.size());
}

uint32_t RoomletActivityFeed::enumerateOldestFirst(RoomletActivityFeedEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            enumerator->item(*it);
    }
    return static_cast<uint32_t>(m_items.size());
}

bool RoomletActivityFeed::getLatestItem(RoomletActivityFeedEnumerator *enumerator) const
{
    if (m_items.empty())
        return false;
    if (enumerator != nullptr)
        enumerator->item(m_items.front());
    return true;
}

} // namespace Models
} // namespace ClientCore
