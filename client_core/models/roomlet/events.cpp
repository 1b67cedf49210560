/*
 * Constructors and destructors for the roomlet events. Member and call events take one model
 * reference when made and release it when destroyed, so the participant or call they name lives as
 * long as the event. An info-changed event is built either from given values or by reading a
 * roomlet list entry.
 */
#include "client_core/models/roomlet/events.h"

#include <cstring>

#include "client_core/models/base/model.h"
#include "client_core/models/roomlet_participant/participant.h"
#include "common/text_utils/wq_string_utils.h"

namespace ClientCore {
namespace Models {

RoomletEventMember::RoomletEventMember(EVENT_TYPE type, RoomletParticipant *participant)
    : RoomletEvent(type), m_participant(participant)
{
    // Released in the destructor, so the participant lives as long as the event.
    referenceModel(m_participant, __FILE__, __LINE__);
}

RoomletEventMember::~RoomletEventMember()
{
    releaseModel(m_participant, __FILE__, __LINE__);
}

RoomletEventInfoChanged::RoomletEventInfoChanged(const char *text, const WqGuid &branding,
                                                 const RoomletPermissions &rights, bool boardEnabled)
    : RoomletEvent(EVENT_TYPE_INFO_CHANGED), brandingGuid(branding), permissions(rights),
      messageBoardEnabled(boardEnabled)
{
    // A null name becomes empty; the copy is bounded by the name array.
    wq_string_copy(name, sizeof name, text != nullptr ? text : "");
}

RoomletEventInfoChanged::RoomletEventInfoChanged(const WqControl::RoomletListEntryInterface &entry)
    : RoomletEvent(EVENT_TYPE_INFO_CHANGED)
{
    messageBoardEnabled = entry.isMessageBoardEnabled();
    // The name starts empty, so it stays a terminated empty string if the entry writes nothing.
    name[0] = '\0';
    entry.getName(name, sizeof name);
    // Permissions are zeroed so that any field the entry does not fill reads as zero.
    std::memset(&permissions, 0, sizeof permissions);
    entry.getPermissions(&permissions);
    // A roomlet with no branding gets a nil GUID rather than whatever was in the field.
    if (!entry.getCallBrandingId(&brandingGuid))
        wq_guid_clear(&brandingGuid);
}

RoomletEventCall::RoomletEventCall(EVENT_TYPE type, Model *call) : RoomletEvent(type), m_call(call)
{
    // Same rule as member events: the call model is kept alive until the event is destroyed.
    referenceModel(m_call, __FILE__, __LINE__);
}

RoomletEventCall::~RoomletEventCall()
{
    releaseModel(m_call, __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
