/*
 * A participant links one contact to one roomlet: the constructor takes a reference on each and
 * registers with both, and the destructor undoes that in reverse order. The member and
 * administrator flags and the name are set once from the entry; later changes are queued as events
 * and applied in popEvent under the events mutex. popEvent returns only events that change the
 * name or the member flag and deletes the rest. getName falls back to the contact's display name
 * when the stored name is empty.
 */
#include "client_core/models/roomlet_participant/participant.h"

#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_string_utils.h"

#include <cstring>

namespace ClientCore {
namespace Models {

namespace {
const std::string MODEL_NAME = "RoomletParticipant";
}

RoomletParticipantEvent::RoomletParticipantEvent(bool member, bool administrator, const char *text)
    : ModelEventBase(EVENT_TYPE_INFO_CHANGED), member(member), administrator(administrator)
{
    // A null name is stored as an empty string.
    wq_string_copy(name, sizeof name, text != nullptr ? text : "");
}

RoomletParticipant::RoomletParticipant(UserModelsBase *user, RoomletParticipantOwner *roomlet, Contact *contact)
    : Model(user, false), m_roomlet(roomlet), m_contact(contact), m_member(false), m_administrator(false)
{
    // References are taken before registering, so the roomlet and contact outlive every
    // registration.
    m_roomlet->roomletModel()->addRef(this, __FILE__, __LINE__);
    m_contact->addRef(this, __FILE__, __LINE__);
    m_roomlet->participantCreated(this);
    m_contact->addRoomletMembership(this);
}

RoomletParticipant::~RoomletParticipant()
{
    // Unregisters first, then drops the references, the reverse of the constructor.
    m_contact->removeRoomletMembership(this);
    m_roomlet->participantDestroyed(this);
    m_contact->release(this, __FILE__, __LINE__);
    m_roomlet->roomletModel()->release(this, __FILE__, __LINE__);
}

const std::string &RoomletParticipant::getModelName() const
{
    return MODEL_NAME;
}

std::string RoomletParticipant::getName() const
{
    // An empty name from the member list counts as no name, so the display name shows.
    return m_name.empty() ? m_contact->getDisplayName() : m_name;
}

uint32_t RoomletParticipant::getName(char *buffer, uint32_t size) const
{
    std::string name = getName();
    return wq_string_copy_n(buffer, size, name.data(), static_cast<uint32_t>(name.size()));
}

void RoomletParticipant::setFromEntry(bool member, bool administrator, const char *name)
{
    assertEventsLocked();
    m_member = member;
    m_administrator = administrator;
    // Bounded to ROOMLET_PARTICIPANT_NAME_SIZE - 1 bytes (255), so an unterminated buffer is never
    // read past that length.
    m_name = name != nullptr ? std::string(name, strnlen(name, ROOMLET_PARTICIPANT_NAME_SIZE - 1)) : "";
}

void RoomletParticipant::remove()
{
    ContactMethod *xmpp = m_contact->findMethodOfType(CONTACT_METHOD_TYPE_XMPP);
    WqGuid guid;
    // No XMPP method, or a roomlet whose GUID is still nil: nothing is sent and nothing is
    // reported.
    if (xmpp == nullptr || !m_roomlet->roomletGuid(&guid))
        return;
    m_roomlet->sendRemoveMember(guid, xmpp->getUri().c_str());
}

void RoomletParticipant::queueInfoChanged(bool member, bool administrator, const char *name)
{
    assertEventsLocked();
    // Only queues; the stored values change when popEvent applies the event.
    queueEvent(new RoomletParticipantEvent(member, administrator, name), __FILE__, __LINE__);
}

RoomletParticipantEvent *RoomletParticipant::popEvent()
{
    for (;;) {
        // Applied under the mutex: the member list's callbacks read the name
        // on the XMPP thread.
        m_user->lockEvents(__FILE__, __LINE__);
        RoomletParticipantEvent *event = Model::popEvent<RoomletParticipantEvent>();
        bool deliver = false;
        // Example: stored name "Ann", not a member; an event with member set and name "Ann" is
        // delivered through memberChanged, while an event changing only the administrator flag is
        // stored and deleted.
        if (event != nullptr && event->getType() == RoomletParticipantEvent::EVENT_TYPE_INFO_CHANGED) {
            bool memberChanged = event->member != m_member;
            m_member = event->member;
            m_administrator = event->administrator;
            // Compares contents up to the event buffer's terminator.
            if (m_name != event->name) {
                m_name = event->name;
                deliver = true;
            } else {
                deliver = memberChanged;
            }
        }
        m_user->unlockEvents(__FILE__, __LINE__);
        // A null event means the queue is empty.
        if (event == nullptr || deliver)
            return event;
        // An event that changes nothing visible is dropped, and the loop takes the next one.
        delete event;
    }
}

void RoomletParticipant::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  Contact %p\n", static_cast<void *>(m_contact));
    writer.printf("  Roomlet %p\n", static_cast<void *>(m_roomlet));
    // Uses getName, so the debug output shows the fallback name too.
    writer.printf("  Name: %s\n", getName().c_str());
}

} // namespace Models
} // namespace ClientCore
