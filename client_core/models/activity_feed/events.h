#pragma once

#include <cstdint>

#include "client_core/models/base/model_event_base.h"

namespace ClientCore {
namespace Models {

class Model;
class RoomletActivityFeedItem;

// The events of a roomlet's activity feed.
class RoomletActivityFeedEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_NEW_ITEM = 0,
    };

protected:
    explicit RoomletActivityFeedEvent(int32_t type) : ModelEventBase(type) {}
};

// An item posted to the feed. Holds one reference on the model that posted
// it for the event's life, and owns the item until the feed's pop takes it
// into the list (an item never taken goes with the event).
class RoomletActivityFeedEventNewItem : public RoomletActivityFeedEvent {
public:
    RoomletActivityFeedEventNewItem(Model *source, RoomletActivityFeedItem *item);
    ~RoomletActivityFeedEventNewItem() override;

    Model *source() const { return m_source; }
    // The item, null once taken.
    RoomletActivityFeedItem *item() const { return m_item; }
    RoomletActivityFeedItem *takeItem();

private:
    Model *const m_source;
    RoomletActivityFeedItem *m_item;
};

} // namespace Models
} // namespace ClientCore
