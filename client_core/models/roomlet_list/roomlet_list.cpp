/*
 * Keeps the set of roomlets on the user's list in two steps: add and remove only queue an event
 * with the events mutex held, and popEvent applies each event to m_roomlets before handing it out.
 * Each event holds a reference on the roomlet's model for its whole life, so a queued roomlet
 * stays valid even after the list drops it. The set holds its own reference per member, taken when
 * an add is applied and dropped on an applied remove or in the destructor. Events that change
 * nothing are deleted inside popEvent and never returned.
 */
#include "client_core/models/roomlet_list/roomlet_list.h"

#include "client_core/models/message_board/board.h"
#include "common/text_utils/wq_printf/text_writer.h"

namespace ClientCore {
namespace Models {

namespace {
// Static so the reference returned by getModelName stays valid.
const std::string MODEL_NAME = "RoomletList";
}

RoomletListEvent::RoomletListEvent(EVENT_TYPE type, RoomletListMember *roomlet)
    : ModelEventBase(type), m_roomlet(roomlet)
{
    // Released in the destructor, so getRoomlet stays usable while the event waits in the queue or
    // sits with the caller.
    referenceModel(m_roomlet->roomletModel(), __FILE__, __LINE__);
}

RoomletListEvent::~RoomletListEvent()
{
    releaseModel(m_roomlet->roomletModel(), __FILE__, __LINE__);
}

RoomletList::RoomletList(RoomletListRootInterface *root) : Model(root->modelsBase(), false), m_root(root) {}

RoomletList::~RoomletList()
{
    // Each member's reference was taken when its add was popped; events still queued keep their
    // own references.
    for (RoomletListMember *roomlet : m_roomlets)
        roomlet->roomletModel()->release(this, __FILE__, __LINE__);
    m_roomlets.clear();
}

const std::string &RoomletList::getModelName() const
{
    return MODEL_NAME;
}

void RoomletList::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  Num entries %u\n", static_cast<uint32_t>(m_roomlets.size()));
}

void RoomletList::add(RoomletListMember *roomlet)
{
    assertEventsLocked();
    // Only queues; m_roomlets is unchanged until popEvent applies the add.
    queueEvent(new RoomletListEvent(RoomletListEvent::EVENT_TYPE_ADDED, roomlet), __FILE__, __LINE__);
    roomlet->setOnList(true);
}

void RoomletList::remove(RoomletListMember *roomlet)
{
    assertEventsLocked();
    // The on-list flag is cleared only when popEvent applies the remove.
    queueEvent(new RoomletListEvent(RoomletListEvent::EVENT_TYPE_REMOVED, roomlet), __FILE__, __LINE__);
}

uint32_t RoomletList::enumerate(RoomletListEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        for (RoomletListMember *roomlet : m_roomlets)
            enumerator->roomlet(roomlet);
    }
    // The count is returned even with a null enumerator, so callers can ask for the size alone.
    return static_cast<uint32_t>(m_roomlets.size());
}

RoomletListEvent *RoomletList::popEvent()
{
    // Loops so that a skipped event is followed by the next one; null is returned only once the
    // queue is empty.
    for (;;) {
        // The mutex covers only the pop; the set is changed after it is released.
        m_user->lockEvents(__FILE__, __LINE__);
        RoomletListEvent *event = Model::popEvent<RoomletListEvent>();
        m_user->unlockEvents(__FILE__, __LINE__);
        if (event == nullptr)
            return nullptr;
        RoomletListMember *roomlet = event->getRoomlet();
        if (event->getType() == RoomletListEvent::EVENT_TYPE_ADDED) {
            // A list delivered again adds what is already there: no second
            // reference, no second signal.
            if (!m_roomlets.insert(roomlet).second) {
                // Deleting the event drops its reference; the list keeps the one it took earlier.
                delete event;
                continue;
            }
            m_user->lockEvents(__FILE__, __LINE__);
            // A remove popped between an earlier add and this one cleared it.
            roomlet->setOnList(true);
            // The list's own reference, released when a remove is applied or in the destructor.
            roomlet->roomletModel()->addRef(this, __FILE__, __LINE__);
            MessageBoard *board = roomlet->roomletBoard();
            if (board != nullptr && board->getLatestMessage(nullptr))
                m_root->queueRoomletActivity(roomlet);
            m_user->unlockEvents(__FILE__, __LINE__);
            return event;
        }
        if (event->getType() == RoomletListEvent::EVENT_TYPE_REMOVED) {
            // Nothing erased means the roomlet was not on the list, for example a second remove:
            // add A, remove A, remove A pops one add and one remove.
            if (m_roomlets.erase(roomlet) == 0) {
                delete event;
                continue;
            }
            roomlet->detachBoardWall();
            m_user->lockEvents(__FILE__, __LINE__);
            roomlet->setOnList(false);
            // The event still references the roomlet, so the roomlet stays valid for
            // queueRoomletRemoved and clearMembers after this release.
            roomlet->roomletModel()->release(this, __FILE__, __LINE__);
            m_root->queueRoomletRemoved(roomlet);
            m_user->unlockEvents(__FILE__, __LINE__);
            // Done after unlocking, like detachBoardWall above.
            roomlet->clearMembers();
            return event;
        }
        // Any other type is returned without changing the set.
        return event;
    }
}

} // namespace Models
} // namespace ClientCore
