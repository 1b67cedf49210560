/*
 * Each source-list event holds one reference on its source: it is taken in the constructor and
 * released in the destructor, so the source stays alive while the event is queued or being
 * handled.
 */
#include "client_core/models/local_video/events.h"

#include "client_core/models/local_video/source.h"

namespace ClientCore {
namespace Models {

LocalVideoSourceListEvent::LocalVideoSourceListEvent(EVENT_TYPE type, LocalVideoSource *source)
    : ModelEventBase(type), m_source(source)
{
    referenceModel(m_source, __FILE__, __LINE__);
}

LocalVideoSourceListEvent::~LocalVideoSourceListEvent()
{
    releaseModel(m_source, __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
