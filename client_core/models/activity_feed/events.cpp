/*
 * Implements the feed's new-item event. The constructor references the posting model and the
 * destructor releases it. The destructor also deletes any item still held, and takeItem hands the
 * item over and clears the pointer, so a taken item is not deleted.
 */
#include "client_core/models/activity_feed/events.h"

#include "client_core/models/activity_feed/item.h"

namespace ClientCore {
namespace Models {

RoomletActivityFeedEventNewItem::RoomletActivityFeedEventNewItem(Model *source, RoomletActivityFeedItem *item)
    : RoomletActivityFeedEvent(EVENT_TYPE_NEW_ITEM), m_source(source), m_item(item)
{
    referenceModel(m_source, __FILE__, __LINE__);
}

RoomletActivityFeedEventNewItem::~RoomletActivityFeedEventNewItem()
{
    delete m_item;
    releaseModel(m_source, __FILE__, __LINE__);
}

RoomletActivityFeedItem *RoomletActivityFeedEventNewItem::takeItem()
{
    RoomletActivityFeedItem *item = m_item;
    m_item = nullptr;
    return item;
}

} // namespace Models
} // namespace ClientCore
