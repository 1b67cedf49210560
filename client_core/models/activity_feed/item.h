#pragma once

namespace ClientCore {
namespace Models {

// One entry of a roomlet's activity feed, posted by one of the roomlet's
// co-applications. Each kind of co-application derives its own items; the
// feed owns the items it holds and destroys them through this class.
class RoomletActivityFeedItem {
public:
    virtual ~RoomletActivityFeedItem() = default;
};

// Visits the items of a feed (GUI thread).
class RoomletActivityFeedEnumerator {
public:
    virtual ~RoomletActivityFeedEnumerator() = default;
    virtual void item(RoomletActivityFeedItem *item) = 0;
};

} // namespace Models
} // namespace ClientCore
