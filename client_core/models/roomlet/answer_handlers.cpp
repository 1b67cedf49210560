/*
 * Answer handlers for two roomlet requests. Each holds references from construction, so the
 * roomlet, and for an invitation the invited participant, outlive the request. Each reports the
 * answer to the roomlet and then deletes itself, and its destructor releases those references
 * under the events lock. The report comes before the delete, so the roomlet is still referenced
 * while it handles the answer.
 */
#include "client_core/models/roomlet/answer_handlers.h"

#include "client_core/models/roomlet/model.h"

namespace ClientCore {
namespace Models {

RoomletCreator::RoomletCreator(Roomlet *roomlet) : m_roomlet(roomlet)
{
    m_roomlet->addRef(this, __FILE__, __LINE__);
}

RoomletCreator::~RoomletCreator()
{
    m_roomlet->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void RoomletCreator::succeeded(const WqGuid &guid)
{
    // On success the roomlet gets the new GUID; on failure, below, it gets null, and the status is
    // ignored.
    m_roomlet->createFinished(this, &guid);
    delete this;
}

void RoomletCreator::failed(uint32_t)
{
    m_roomlet->createFinished(this, nullptr);
    delete this;
}

RoomletParticipantInvitor::RoomletParticipantInvitor(Roomlet *roomlet, RoomletParticipant *participant)
    : m_roomlet(roomlet), m_participant(participant)
{
    m_roomlet->addRef(this, __FILE__, __LINE__);
    m_participant->addRef(this, __FILE__, __LINE__);
}

RoomletParticipantInvitor::~RoomletParticipantInvitor()
{
    // The participant is released before the roomlet that owns it.
    m_participant->releaseUnderEventsLock(this, __FILE__, __LINE__);
    m_roomlet->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

// The member shows only when the member list lists it, whatever the answer.
void RoomletParticipantInvitor::succeeded()
{
    // Both answers do the same thing: the roomlet only forgets this invitor, and membership comes
    // from the member list.
    m_roomlet->invitorFinished(this);
    delete this;
}

void RoomletParticipantInvitor::failed(uint32_t)
{
    m_roomlet->invitorFinished(this);
    delete this;
}

} // namespace Models
} // namespace ClientCore
