#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"

namespace ClientCore {
namespace Models {

class ServerObject;
class ServerObjectListEnumerator;
class ServerObjectRootInterface;

// A membership change of a server-object list; holds a reference on its
// object for its life.
class ServerObjectListEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t { EVENT_TYPE_ADDED = 0, EVENT_TYPE_REMOVED = 1 };
    ~ServerObjectListEvent() override;
    int32_t getType() const { return type; }
    ServerObject *getServerObject() const { return m_object; }

protected:
    ServerObjectListEvent(EVENT_TYPE type, ServerObject *object);

private:
    ServerObject *const m_object;
};

class ServerObjectListEventAdd : public ServerObjectListEvent {
public:
    explicit ServerObjectListEventAdd(ServerObject *object) : ServerObjectListEvent(EVENT_TYPE_ADDED, object) {}
};

class ServerObjectListEventRemove : public ServerObjectListEvent {
public:
    explicit ServerObjectListEventRemove(ServerObject *object) : ServerObjectListEvent(EVENT_TYPE_REMOVED, object) {}
};

// A list of server objects (the root's calls, resources, SIP endpoints and
// endpoints). Adds and removes are queued and take effect when the GUI
// thread pops them, so the set the screens enumerate always matches the
// signals they have seen. The list holds one reference per member, taken
// at add.
class ServerObjectList : public Model {
public:
    // The caller holds the events mutex.
    explicit ServerObjectList(ServerObjectRootInterface *root);
    // Events mutex held. Releases the members still held.
    ~ServerObjectList() override;

    void writeDebug(TextWriter &writer) override;
    const std::string &getModelName() const override;

    // Events mutex held.
    void add(ServerObject *object);
    void remove(ServerObject *object);

    // GUI thread. Visits the members in set order (a null visitor visits
    // nothing); the member count.
    unsigned enumerate(ServerObjectListEnumerator *visitor);
    bool contains(ServerObject *object) const { return m_members.count(object) != 0; }

    // GUI thread, once per notification; the caller deletes the event.
    ServerObjectListEvent *popEvent();

private:
    ServerObjectRootInterface *const m_root;
    std::set<ServerObject *> m_members;
};

} // namespace Models
} // namespace ClientCore
