#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class MessageBoard;

// What the roomlet list needs of a roomlet; the roomlet model implements
// it. Calls come with the events mutex held unless said otherwise.
class RoomletListMember {
public:
    virtual ~RoomletListMember() = default;
    // The roomlet's model, which the list and its events reference.
    virtual Model *roomletModel() = 0;
    // The roomlet is on the user's list (its m_onList).
    virtual void setOnList(bool onList) = 0;
    // Its board, or null.
    virtual MessageBoard *roomletBoard() = 0;
    // Without the mutex: the board stops following the roomlet wall, and
    // the member list is dropped (remove events for every member).
    virtual void detachBoardWall() = 0;
    virtual void clearMembers() = 0;
};

// What the list needs of the models' root (events mutex held).
class RoomletListRootInterface {
public:
    virtual ~RoomletListRootInterface() = default;
    virtual UserModelsBase *modelsBase() = 0;
    // The activity list: the roomlet has something to show; it is gone.
    virtual void queueRoomletActivity(RoomletListMember *roomlet) = 0;
    virtual void queueRoomletRemoved(RoomletListMember *roomlet) = 0;
};

// One change of the roomlet list; holds a reference on the roomlet.
class RoomletListEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t { EVENT_TYPE_ADDED = 0, EVENT_TYPE_REMOVED = 1 };
    RoomletListEvent(EVENT_TYPE type, RoomletListMember *roomlet);
    ~RoomletListEvent() override;
    int32_t getType() const { return type; }
    RoomletListMember *getRoomlet() const { return m_roomlet; }

private:
    RoomletListMember *const m_roomlet;
};

class RoomletListEnumerator {
public:
    virtual ~RoomletListEnumerator() = default;
    virtual void roomlet(RoomletListMember *roomlet) = 0;
};

// The roomlets on the user's list as the groups view shows them. The
// root's roomlet-list handlers add and remove (XMPP receive thread, events
// mutex held); the pop on the GUI thread changes the set, where each
// member holds one reference of the list.
class RoomletList : public Model {
public:
    explicit RoomletList(RoomletListRootInterface *root);
    // Releases the members still held. The caller holds the events mutex.
    ~RoomletList() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    void add(RoomletListMember *roomlet);
    void remove(RoomletListMember *roomlet);
    uint32_t enumerate(RoomletListEnumerator *enumerator) const;
    bool contains(RoomletListMember *roomlet) const { return m_roomlets.count(roomlet) != 0; }
    // The next event for the GUI (the caller deletes it); null when none.
    // A repeated add or a remove of a roomlet not on the list changes
    // nothing and never reaches the GUI.
    RoomletListEvent *popEvent();

private:
    RoomletListRootInterface *const m_root;
    std::set<RoomletListMember *> m_roomlets;
};

} // namespace Models
} // namespace ClientCore
