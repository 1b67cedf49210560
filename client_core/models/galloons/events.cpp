/*
 * Events that carry a model take a reference on it when constructed and release it when destroyed,
 * so a pairing session or galloon stays alive while its event waits in a queue, until the popper
 * deletes the event.
 */
#include "client_core/models/galloons/events.h"

#include "client_core/models/galloons/galloon.h"

namespace ClientCore {
namespace Models {

GalloonEventAddPairingSession::GalloonEventAddPairingSession(PairingSession *session, Model *model)
    : GalloonEvent(EVENT_TYPE_ADD_PAIRING_SESSION), m_session(session), m_model(model)
{
    referenceModel(m_model, __FILE__, __LINE__);
}

GalloonEventAddPairingSession::~GalloonEventAddPairingSession()
{
    releaseModel(m_model, __FILE__, __LINE__);
}

GalloonListEvent::GalloonListEvent(EVENT_TYPE type, Galloon *galloon) : ModelEventBase(type), m_galloon(galloon)
{
    referenceModel(m_galloon, __FILE__, __LINE__);
}

GalloonListEvent::~GalloonListEvent()
{
    releaseModel(m_galloon, __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
