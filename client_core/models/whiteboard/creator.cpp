/*
 * Answers one create request. The constructor references the whiteboard. Either answer method ends
 * with delete this, and the destructor releases that reference.
 */
#include "client_core/models/whiteboard/creator.h"

#include "client_core/models/whiteboard/board.h"

namespace ClientCore {
namespace Models {

WhiteboardCreator::WhiteboardCreator(Whiteboard *whiteboard) : m_whiteboard(whiteboard)
{
    m_whiteboard->addRef(this, __FILE__, __LINE__);
}

WhiteboardCreator::~WhiteboardCreator()
{
    // The release goes through the events lock; the answer methods run without the events mutex
    // held.
    m_whiteboard->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void WhiteboardCreator::succeeded(const WqGuid &guid)
{
    UserModelsBase *user = m_whiteboard->user();
    // queueCreateSucceeded requires the events mutex.
    user->lockEvents(__FILE__, __LINE__);
    m_whiteboard->queueCreateSucceeded(guid);
    user->unlockEvents(__FILE__, __LINE__);
    // Must come last: the lines above still use m_whiteboard.
    delete this;
}

void WhiteboardCreator::failed(uint32_t)
{
    delete this;
}

} // namespace Models
} // namespace ClientCore
