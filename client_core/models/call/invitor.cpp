/*
 * Handles the answer to inviting one participant into a call. The constructor takes a reference on
 * the participation and the destructor releases it. succeeded and failed each lock the user's
 * events, change the participation's list only while the participation still has a call, unlock,
 * and then delete the object. On success the participation either takes the returned GUID or is
 * dropped as a duplicate of another participation in its list that already holds that GUID.
 */
#include "client_core/models/call/invitor.h"

#include "client_core/models/call/request_target.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

ParticipantInvitor::ParticipantInvitor(CallParticipation *participation, CallRequestTarget *call)
    : m_participation(participation), m_call(call)
{
    // The participation must not be null. m_call is not checked; failed uses it only for a local
    // participation that still has a call.
    WQ_ASSERT(participation);
    m_participation->addRef(this, __FILE__, __LINE__);
}

ParticipantInvitor::~ParticipantInvitor()
{
    m_participation->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void ParticipantInvitor::succeeded(const WqGuid &participant)
{
    UserModelsBase *user = m_participation->user();
    user->lockEvents(__FILE__, __LINE__);
    // A participation already detached from its call has no list to update, so only the object is
    // freed.
    if (m_participation->getCall() != nullptr) {
        ParticipantList *list = m_participation->getOwnerList();
        CallParticipation *existing = list->findParticipationByGuid(participant);
        // When the match is this participation itself, the GUID is already its own; the else
        // branch sets it again.
        if (existing != nullptr && existing != m_participation) {
            wq_printf("Invited participant duplicate of existing participant\n");
            list->queueListEvent(ParticipantListEvent::EVENT_TYPE_DUPLICATE, m_participation, existing);
            list->markGone(m_participation);
        } else {
            m_participation->setParticipationGuid(participant);
            wq_printf("Participant invite succeeded with guid %G\n", &participant);
        }
    }
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

void ParticipantInvitor::failed(uint32_t)
{
    UserModelsBase *user = m_participation->user();
    user->lockEvents(__FILE__, __LINE__);
    if (m_participation->getCall() != nullptr) {
        // The user invited himself to bring this client in: the call could
        // not become active.
        if (m_participation->isLocal())
            m_call->ownInvitationFailed();
        ParticipantList *list = m_participation->getOwnerList();
        // The participation is marked gone before its removal event is queued.
        list->markGone(m_participation);
        list->queueParticipationRemoved(m_participation);
    }
    // This runs even when the participation has left its call, so the failure reason is recorded
    // in every case.
    m_participation->setDisconnectReason(INVITATION_FAILED_STATUS, true);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

} // namespace Models
} // namespace ClientCore
