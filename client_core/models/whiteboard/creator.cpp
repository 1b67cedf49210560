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
    // The answer comes on the XMPP receive thread. The shell deletes a
    // model whose count reached 0 under the events mutex, so the release
    // (and its hook, which runs after the count dropped) must hold it too,
    // or the whiteboard may go while its hook still runs here.
    UserModelsBase *user = m_whiteboard->user();
    user->lockEvents(__FILE__, __LINE__);
    m_whiteboard->release(this, __FILE__, __LINE__);
    user->unlockEvents(__FILE__, __LINE__);
}

void WhiteboardCreator::succeeded(const WqGuid &guid)
{
    UserModelsBase *user = m_whiteboard->user();
    user->lockEvents(__FILE__, __LINE__);
    m_whiteboard->queueCreateSucceeded(guid);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

void WhiteboardCreator::failed(uint32_t)
{
    delete this;
}

} // namespace Models
} // namespace ClientCore
