/*
 * Ties whiteboard events to what they own: a sync event owns its drawing, and a co-application
 * event references its whiteboard.
 */
#include "client_core/models/whiteboard/events.h"

#include "client_core/models/whiteboard/board.h"
#include "client_core/models/whiteboard/drawing.h"

namespace ClientCore {
namespace Models {

WhiteboardEventSyncComplete::~WhiteboardEventSyncComplete()
{
    // Null after takeDrawing, so only a drawing the pop never moved is freed here.
    delete m_drawing;
}

WhiteboardCoAppEvent::WhiteboardCoAppEvent(EVENT_TYPE type, Whiteboard *whiteboard)
    : ModelEventBase(type), m_whiteboard(whiteboard)
{
    // Balanced by releaseModel in the destructor, whoever deletes the event.
    referenceModel(m_whiteboard, __FILE__, __LINE__);
}

WhiteboardCoAppEvent::~WhiteboardCoAppEvent()
{
    releaseModel(m_whiteboard, __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
