/*
 * Manages the membership of a server-object list through queued events. add takes the list's
 * reference at once and queues an add event; remove only queues. popEvent updates the member set
 * as each event is popped, so membership changes on the popping thread and not on the thread that
 * queued the change. Each list event also holds its own reference on its object for its lifetime,
 * separate from the membership reference.
 */
#include "client_core/models/server_object/list.h"

#include "client_core/models/server_object/server_object.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

ServerObjectListEvent::ServerObjectListEvent(EVENT_TYPE type, ServerObject *object)
    : ModelEventBase(type), m_object(object)
{
    referenceModel(object, __FILE__, __LINE__);
}

ServerObjectListEvent::~ServerObjectListEvent()
{
    releaseModel(m_object, __FILE__, __LINE__);
}

ServerObjectList::ServerObjectList(ServerObjectRootInterface *root) : Model(root->modelsBase(), false), m_root(root)
{
}

ServerObjectList::~ServerObjectList()
{
    // Members whose removal was never popped would otherwise keep their
    // reference and outlive the root.
    for (ServerObject *object : m_members) {
        object->setInList(false);
        // The release names this list as holder, matching the addRef in add.
        object->release(this, __FILE__, __LINE__);
    }
    m_members.clear();
}

const std::string &ServerObjectList::getModelName() const
{
    static const std::string name = "ServerObjectList";
    return name;
}

void ServerObjectList::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    for (ServerObject *object : m_members)
        writer.printf("  %p\n", static_cast<void *>(object));
}

void ServerObjectList::add(ServerObject *object)
{
    assertEventsLocked();
    // The reference is taken now, not at pop time. popEvent keeps it when the object joins the set
    // and drops it again for a duplicate add.
    object->addRef(this, __FILE__, __LINE__);
    queueEvent(new ServerObjectListEventAdd(object), __FILE__, __LINE__);
}

void ServerObjectList::remove(ServerObject *object)
{
    assertEventsLocked();
    // No reference is taken here. The one held since add is released when the removal is popped,
    // and only if the object is still a member.
    queueEvent(new ServerObjectListEventRemove(object), __FILE__, __LINE__);
}

unsigned ServerObjectList::enumerate(ServerObjectListEnumerator *visitor)
{
    if (visitor != nullptr)
        for (ServerObject *object : m_members)
            visitor->visit(object);
    return static_cast<unsigned>(m_members.size());
}

ServerObjectListEvent *ServerObjectList::popEvent()
{
    // Loops past duplicate adds, which are deleted here. Every removal is returned, even when the
    // object was no longer a member.
    for (;;) {
        m_user->lockEvents(__FILE__, __LINE__);
        auto *event = Model::popEvent<ServerObjectListEvent>();
        if (event == nullptr) {
            m_user->unlockEvents(__FILE__, __LINE__);
            return nullptr;
        }
        ServerObject *object = event->getServerObject();
        if (event->getType() == ServerObjectListEvent::EVENT_TYPE_ADDED) {
            if (m_members.count(object) != 0) {
                // Added twice before the first add was popped.
                object->release(this, __FILE__, __LINE__);
                m_user->unlockEvents(__FILE__, __LINE__);
                delete event;
                continue;
            }
            m_members.insert(object);
            object->setInList(true);
            m_user->unlockEvents(__FILE__, __LINE__);
            return event;
        }
        WQ_ASSERT(event->getType() == ServerObjectListEvent::EVENT_TYPE_REMOVED);
        // The events mutex is dropped around clearActiveEndpoint, which the root interface calls
        // without it. While unlocked, the object stays alive through the event's own reference.
        m_user->unlockEvents(__FILE__, __LINE__);
        m_root->clearActiveEndpoint(object);
        m_user->lockEvents(__FILE__, __LINE__);
        // erase returns 0 when the object is already gone, for example on a second removal, so the
        // membership reference is released at most once.
        if (m_members.erase(object) != 0) {
            object->setInList(false);
            object->release(this, __FILE__, __LINE__);
        }
        m_user->unlockEvents(__FILE__, __LINE__);
        return event;
    }
}

} // namespace Models
} // namespace ClientCore
