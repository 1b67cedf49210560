#include "client_core/models/scheduled_call/scheduler.h"

#include "client_core/models/scheduled_call/model.h"

namespace ClientCore {
namespace Models {

CallScheduler::CallScheduler(ScheduledCall *call) : m_call(call)
{
    m_call->addRef(this, __FILE__, __LINE__);
}

CallScheduler::~CallScheduler()
{
    // The answer comes on the XMPP receive thread. The shell deletes a
    // model whose count reached 0 under the events mutex, so the release
    // (and its hook, which runs after the count dropped) must hold it too,
    // or the call may go while its hook still runs here.
    UserModelsBase *user = m_call->user();
    user->lockEvents(__FILE__, __LINE__);
    m_call->release(this, __FILE__, __LINE__);
    user->unlockEvents(__FILE__, __LINE__);
}

void CallScheduler::succeeded(const WqGuid &guid)
{
    m_call->scheduleAnswered(&guid);
    delete this;
}

void CallScheduler::failed(uint32_t)
{
    m_call->scheduleAnswered(nullptr);
    delete this;
}

} // namespace Models
} // namespace ClientCore
