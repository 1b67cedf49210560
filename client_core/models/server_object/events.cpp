/*
 * Out-of-line constructors and destructors for the server-object events that hold a model or read
 * a device-list entry. The roomlet-association and conference-lookup events take a model reference
 * when built and release it when deleted, so the model stays alive as long as any event naming it.
 * The conference-parameters event copies the entry's participation, or stays zero.
 */
#include "client_core/models/server_object/events.h"

#include "client_core/models/base/model.h"
#include "client_core/wq_control/device_list/device_list_entry.h"

namespace ClientCore {
namespace Models {

ServerObjectEventRoomletAssociationChanged::ServerObjectEventRoomletAssociationChanged(Model *roomlet)
    : ServerObjectEvent(EVENT_TYPE_ROOMLET_ASSOCIATION_CHANGED), roomlet(roomlet)
{
    referenceModel(roomlet, __FILE__, __LINE__);
}

ServerObjectEventRoomletAssociationChanged::~ServerObjectEventRoomletAssociationChanged()
{
    // Releases the reference the constructor took, with the same file and line bookkeeping.
    releaseModel(roomlet, __FILE__, __LINE__);
}

ServerObjectEventConferenceParametersChanged::ServerObjectEventConferenceParametersChanged()
    : ServerObjectEvent(EVENT_TYPE_CONFERENCE_PARAMETERS_CHANGED), parameters{}
{
}

ServerObjectEventConferenceParametersChanged::ServerObjectEventConferenceParametersChanged(
    const WqControl::DeviceListEntryInterface *entry)
    : ServerObjectEvent(EVENT_TYPE_CONFERENCE_PARAMETERS_CHANGED), parameters{}
{
    // A null entry leaves parameters all zero, the same result the default constructor gives.
    if (entry != nullptr)
        entry->getConferenceParticipation(&parameters);
}

ServerObjectEventConferenceLookupAlreadyKnown::ServerObjectEventConferenceLookupAlreadyKnown(Model *call)
    : ServerObjectEvent(EVENT_TYPE_CONFERENCE_LOOKUP_ALREADY_KNOWN), call(call)
{
    referenceModel(call, __FILE__, __LINE__);
}

ServerObjectEventConferenceLookupAlreadyKnown::~ServerObjectEventConferenceLookupAlreadyKnown()
{
    releaseModel(call, __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
