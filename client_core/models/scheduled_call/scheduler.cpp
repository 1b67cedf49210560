/*
 * Answer handler of one schedule request: the constructor references the call, each answer passes
 * the GUID or null to scheduleAnswered and then deletes the handler, and the destructor drops the
 * reference.
 */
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
    m_call->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void CallScheduler::succeeded(const WqGuid &guid)
{
    m_call->scheduleAnswered(&guid);
    // The destructor releases the call; nothing touches members afterwards.
    delete this;
}

void CallScheduler::failed(uint32_t)
{
    m_call->scheduleAnswered(nullptr);
    delete this;
}

} // namespace Models
} // namespace ClientCore
