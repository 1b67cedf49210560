/*
 * Keeps one whiteboard's server GUID, its announced and synchronised versions and its drawing.
 * Producers on other threads only queue events under the events mutex. popEvent, on the GUI
 * thread, applies what each event carries to these fields and then hands the event to the caller.
 * The drawing is owned here and is replaced as a whole when a synchronisation completes. isSynced
 * compares the announced version with the synchronised one, which starts nil.
 */
#include "client_core/models/whiteboard/board.h"

#include "client_core/models/whiteboard/coapp_boards.h"
#include "client_core/models/whiteboard/drawing.h"

namespace ClientCore {
namespace Models {

Whiteboard::Whiteboard(WhiteboardRootInterface *root, const WhiteboardCreation &creation)
    : Model(root->modelsBase(), false), m_whiteboardGuid(creation.whiteboardGuid),
      m_drawing(root->newDrawing()), m_syncedVersion(), m_remoteVersion(creation.remoteVersion),
      m_coApp(creation.coApp)
{
    // The synchronised version starts nil because no drawing has been synchronised yet; isSynced
    // becomes true only once the announced version compares equal to it.
    wq_guid_clear(&m_syncedVersion);
}

Whiteboard::~Whiteboard()
{
    // The drawing may be null when the root could not make one.
    delete m_drawing;
}

const std::string &Whiteboard::getModelName() const
{
    static const std::string name = "Whiteboard";
    return name;
}

bool Whiteboard::create()
{
    // A whiteboard that has a GUID already exists on the server, and without a co-application
    // there is no route for the request.
    if (hasGuid() || m_coApp == nullptr)
        return false;
    // True only means the request was sent; the GUID arrives later through queueCreateSucceeded
    // and is applied by popEvent.
    return m_coApp->createWhiteboard(this);
}

bool Whiteboard::isSynced() const
{
    return wq_guid_equal(&m_remoteVersion, &m_syncedVersion);
}

WhiteboardEvent *Whiteboard::popEvent()
{
    // The queue is shared with producers that queue under this mutex, so only the pop itself is
    // locked; the fields below are written only here on the GUI thread.
    m_user->lockEvents(__FILE__, __LINE__);
    auto *event = Model::popEvent<WhiteboardEvent>();
    m_user->unlockEvents(__FILE__, __LINE__);
    if (event == nullptr)
        return nullptr;
    switch (event->type) {
    case WhiteboardEvent::EVENT_TYPE_CREATE_SUCCEEDED:
        m_whiteboardGuid = static_cast<WhiteboardEventCreateSucceeded *>(event)->guid;
        break;
    case WhiteboardEvent::EVENT_TYPE_REMOTE_UPDATED:
        m_remoteVersion = static_cast<WhiteboardEventRemoteUpdated *>(event)->version;
        break;
    case WhiteboardEvent::EVENT_TYPE_SYNC_COMPLETE: {
        auto *sync = static_cast<WhiteboardEventSyncComplete *>(event);
        m_syncedVersion = sync->version;
        // The old drawing goes first; takeDrawing then nulls the event's pointer, so deleting the
        // event later does not free the drawing now held here.
        delete m_drawing;
        m_drawing = sync->takeDrawing();
        break;
    }
    // Create-failed and upload-complete carry nothing to apply here; the caller still receives
    // them.
    default:
        break;
    }
    return event;
}

void Whiteboard::acceptVisitor(whiteboard::PathVisitor *visitor, void *argument1, void *argument2)
{
    if (m_drawing != nullptr)
        m_drawing->accept(visitor, argument1, argument2);
}

bool Whiteboard::applyLocalAction(const whiteboard::LocalAction *action, void *argument1, void *argument2)
{
    if (m_drawing == nullptr)
        return false;
    m_drawing->applyLocalAction(action, argument1, argument2);
    return true;
}

void Whiteboard::queueCreateSucceeded(const WqGuid &guid)
{
    // The queue takes the new event; it is deleted by whoever pops it.
    queueEvent(new WhiteboardEventCreateSucceeded(guid), __FILE__, __LINE__);
}

void Whiteboard::queueRemoteUpdated(const WqGuid &version)
{
    queueEvent(new WhiteboardEventRemoteUpdated(version), __FILE__, __LINE__);
}

void Whiteboard::queueSyncComplete(const WqGuid &version, WhiteboardDrawing *drawing)
{
    queueEvent(new WhiteboardEventSyncComplete(version, drawing), __FILE__, __LINE__);
}

void Whiteboard::queueUploadComplete(const WqGuid &version)
{
    queueEvent(new WhiteboardEventUploadComplete(version), __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
