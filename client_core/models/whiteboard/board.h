#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/media_stream/whiteboard_interface.h"
#include "client_core/models/whiteboard/events.h"
#include "client_core/models/whiteboard/root.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class WhiteboardCoApp;
class WhiteboardDrawing;

// One shared whiteboard: its GUID on the server (nil until created), the
// version last synchronised and the latest the server announced, and the
// drawing. A call presents it by its GUID (Call::presentWhiteboard).
//
// Threads: the create answer queues on the XMPP receive thread with the
// events mutex held; pops, create and the drawing run on the GUI thread.
class Whiteboard : public Model, public WhiteboardInterface {
public:
    // The caller holds the events mutex. Makes a new, empty drawing.
    Whiteboard(WhiteboardRootInterface *root, const WhiteboardCreation &creation);
    // Events mutex held; destroys the drawing.
    ~Whiteboard() override;

    const std::string &getModelName() const override;

    // ---- GUI thread ----
    // Only for a whiteboard without GUID that has a co-application: sends
    // the create request through it. False otherwise or when not sent.
    bool create();
    bool hasGuid() const { return !wq_guid_null(&m_whiteboardGuid); }
    const WqGuid &getGuid() const { return m_whiteboardGuid; }
    // The announced version is the synchronised one.
    bool isSynced() const;
    const WqGuid &getSyncedVersion() const { return m_syncedVersion; }
    const WqGuid &getRemoteVersion() const { return m_remoteVersion; }
    WhiteboardCoApp *getCoApp() const { return m_coApp; }
    const WhiteboardDrawing *getDrawing() const { return m_drawing; }
    // The oldest event (the caller deletes it), null when none; what the
    // event carries is applied first.
    WhiteboardEvent *popEvent();

    // ---- WhiteboardInterface (GUI thread) ----
    // Nothing without a drawing.
    void acceptVisitor(whiteboard::PathVisitor *visitor, void *argument1, void *argument2) override;
    // False without a drawing; else the action goes to it and true.
    bool applyLocalAction(const whiteboard::LocalAction *action, void *argument1, void *argument2) override;

    // ---- Producers (events mutex held) ----
    void queueCreateSucceeded(const WqGuid &guid);
    void queueRemoteUpdated(const WqGuid &version);
    // drawing: the synchronised drawing (ownership passes to the event).
    void queueSyncComplete(const WqGuid &version, WhiteboardDrawing *drawing);
    void queueUploadComplete(const WqGuid &version);

private:
    WqGuid m_whiteboardGuid;
    WhiteboardDrawing *m_drawing; // owned; null when none could be made
    WqGuid m_syncedVersion;
    WqGuid m_remoteVersion;
    WhiteboardCoApp *const m_coApp; // no reference
};

} // namespace Models
} // namespace ClientCore
