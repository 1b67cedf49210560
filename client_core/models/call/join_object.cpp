/*
 * Carries the answer to a conference join back to the call. It must be constructed with the events
 * lock held: it takes a reference on the request model and calls joinStarted, which sets the
 * call's joining flag. Later, succeeded or failed reports under the lock through conferenceJoined
 * or conferenceJoinFailed, then deletes the object, and the destructor releases the reference.
 */
#include "client_core/models/call/join_object.h"

#include "client_core/models/base/model.h"
#include "client_core/models/call/request_target.h"

namespace ClientCore {
namespace Models {

ConferenceJoinObject::ConferenceJoinObject(CallRequestTarget *call) : m_call(call)
{
    Model *model = m_call->requestModel();
    model->assertEventsLocked();
    model->addRef(this, __FILE__, __LINE__);
    m_call->joinStarted();
}

ConferenceJoinObject::~ConferenceJoinObject()
{
    Model *model = m_call->requestModel();
    model->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void ConferenceJoinObject::succeeded(const WqGuid &participant)
{
    UserModelsBase *user = m_call->requestModel()->user();
    user->lockEvents(__FILE__, __LINE__);
    m_call->conferenceJoined(participant);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

void ConferenceJoinObject::failed(uint32_t status)
{
    UserModelsBase *user = m_call->requestModel()->user();
    user->lockEvents(__FILE__, __LINE__);
    m_call->conferenceJoinFailed(status);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

} // namespace Models
} // namespace ClientCore
