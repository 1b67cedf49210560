/*
 * Gives root events that name models one counted reference per named model. The reference is taken
 * in the constructor and dropped in the destructor, so each named model outlives its event.
 */
#include "client_core/models/base/model_events.h"

#include "client_core/models/base/model.h"

namespace ClientCore {
namespace Models {

ModelPointerEvent::ModelPointerEvent(EVENT_TYPE type, Model *model) : ModelEvent(type), m_model(model)
{
    referenceModel(m_model, __FILE__, __LINE__);
}

ModelPointerEvent::~ModelPointerEvent()
{
    releaseModel(m_model, __FILE__, __LINE__);
}

ConnectionEvent::ConnectionEvent(EVENT_TYPE type, const WqGuid &connection, Model *source, Model *sink)
    : ModelEvent(type), connection(connection), source(source), sink(sink)
{
    referenceModel(source, __FILE__, __LINE__);
    referenceModel(sink, __FILE__, __LINE__);
}

ConnectionEvent::~ConnectionEvent()
{
    // The ends are released in reverse of the order they were taken; a null end takes and drops
    // nothing.
    releaseModel(sink, __FILE__, __LINE__);
    releaseModel(source, __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
