/*
 * Carries the answer to one conference-create request back to its call. The constructor takes a
 * reference on the call's request model. Each answer reports to the call under the user's events
 * lock and then deletes the handler. The destructor gives the reference back through
 * releaseUnderEventsLock, so the model outlives the request.
 */
#include "client_core/models/call/creator.h"

#include "client_core/models/base/model.h"
#include "client_core/models/call/request_target.h"

namespace ClientCore {
namespace Models {

CallCreator::CallCreator(CallRequestTarget *call) : m_call(call)
{
    m_call->requestModel()->addRef(this, __FILE__, __LINE__);
}

CallCreator::~CallCreator()
{
    Model *model = m_call->requestModel();
    model->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void CallCreator::succeeded(const WqGuid &configured)
{
    UserModelsBase *user = m_call->requestModel()->user();
    user->lockEvents(__FILE__, __LINE__);
    m_call->conferenceCreated(configured);
    user->unlockEvents(__FILE__, __LINE__);
    // Each handler reports exactly once, and no member may be touched after this line.
    delete this;
}

void CallCreator::failed(uint32_t status)
{
    UserModelsBase *user = m_call->requestModel()->user();
    user->lockEvents(__FILE__, __LINE__);
    m_call->conferenceCreateFailed(status);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

} // namespace Models
} // namespace ClientCore
