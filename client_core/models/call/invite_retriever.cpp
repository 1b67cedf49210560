/*
 * Turns the answer to one conference-invite request into a call on the call object. On success it
 * passes the invitation text and a clamped lifetime to customInviteReceived, and on failure it
 * passes the status to customInviteFailed. Each path holds the user's events lock around that
 * call, then deletes the object. The destructor drops the reference that the constructor took on
 * the call's request model.
 */
#include "client_core/models/call/invite_retriever.h"

#include <limits>

#include "client_core/models/base/model.h"
#include "client_core/models/call/request_target.h"

namespace ClientCore {
namespace Models {

ConferenceInviteRetriever::ConferenceInviteRetriever(CallRequestTarget *call) : m_call(call)
{
    // This reference keeps the request model alive until an answer arrives; the destructor
    // releases it.
    m_call->requestModel()->addRef(this, __FILE__, __LINE__);
}

ConferenceInviteRetriever::~ConferenceInviteRetriever()
{
    Model *model = m_call->requestModel();
    model->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void ConferenceInviteRetriever::succeeded(const WqManagementClientMessages::ConferenceInviteResponse &invitation)
{
    // The lifetime is read unsigned; a value past the signed range is as
    // good as never expiring.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    // Example: a lifetime of 3,000,000,000 exceeds 2,147,483,647 and becomes 2,147,483,647, while
    // a lifetime of 600 stays 600.
    int64_t lifetime = static_cast<int64_t>(invitation.lifetime < limit ? invitation.lifetime : limit);
    UserModelsBase *user = m_call->requestModel()->user();
    user->lockEvents(__FILE__, __LINE__);
    m_call->customInviteReceived(invitation.text, lifetime);
    user->unlockEvents(__FILE__, __LINE__);
    // This must be the last statement: no member may be touched after it, and the object must have
    // been made with new.
    delete this;
}

void ConferenceInviteRetriever::failed(uint32_t status)
{
    UserModelsBase *user = m_call->requestModel()->user();
    user->lockEvents(__FILE__, __LINE__);
    m_call->customInviteFailed(status);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

} // namespace Models
} // namespace ClientCore
