#pragma once

#include <cstdint>

#include "client_core/models/base/model_event_base.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Whiteboard;
class WhiteboardDrawing;

// The events of one whiteboard; the pop applies what each carries.
class WhiteboardEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_CREATE_SUCCEEDED = 0, // the server made it: its GUID
        EVENT_TYPE_CREATE_FAILED = 1,
        EVENT_TYPE_REMOTE_UPDATED = 2,  // the server announced a version
        EVENT_TYPE_SYNC_COMPLETE = 3,   // a version synchronised: the new drawing
        EVENT_TYPE_UPLOAD_COMPLETE = 4, // a version uploaded
    };

protected:
    explicit WhiteboardEvent(EVENT_TYPE type) : ModelEventBase(type) {}
};

class WhiteboardEventCreateSucceeded : public WhiteboardEvent {
public:
    explicit WhiteboardEventCreateSucceeded(const WqGuid &guid) : WhiteboardEvent(EVENT_TYPE_CREATE_SUCCEEDED), guid(guid)
    {
    }
    const WqGuid guid;
};

class WhiteboardEventCreateFailed : public WhiteboardEvent {
public:
    WhiteboardEventCreateFailed() : WhiteboardEvent(EVENT_TYPE_CREATE_FAILED) {}
};

class WhiteboardEventRemoteUpdated : public WhiteboardEvent {
public:
    explicit WhiteboardEventRemoteUpdated(const WqGuid &version)
        : WhiteboardEvent(EVENT_TYPE_REMOTE_UPDATED), version(version)
    {
    }
    const WqGuid version;
};

// Owns its drawing until the pop moves it into the whiteboard.
class WhiteboardEventSyncComplete : public WhiteboardEvent {
public:
    WhiteboardEventSyncComplete(const WqGuid &version, WhiteboardDrawing *drawing)
        : WhiteboardEvent(EVENT_TYPE_SYNC_COMPLETE), version(version), m_drawing(drawing)
    {
    }
    ~WhiteboardEventSyncComplete() override;
    WhiteboardDrawing *takeDrawing()
    {
        WhiteboardDrawing *drawing = m_drawing;
        m_drawing = nullptr;
        return drawing;
    }
    const WqGuid version;

private:
    WhiteboardDrawing *m_drawing;
};

class WhiteboardEventUploadComplete : public WhiteboardEvent {
public:
    explicit WhiteboardEventUploadComplete(const WqGuid &version)
        : WhiteboardEvent(EVENT_TYPE_UPLOAD_COMPLETE), version(version)
    {
    }
    const WqGuid version;
};

// The events of a whiteboard co-application: a whiteboard joins or leaves
// its set. Holds one reference on the whiteboard for the event's life.
class WhiteboardCoAppEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_WHITEBOARD_ADDED = 0,
        EVENT_TYPE_WHITEBOARD_REMOVED = 1,
    };
    WhiteboardCoAppEvent(EVENT_TYPE type, Whiteboard *whiteboard);
    ~WhiteboardCoAppEvent() override;
    Whiteboard *whiteboard() const { return m_whiteboard; }

private:
    Whiteboard *const m_whiteboard;
};

} // namespace Models
} // namespace ClientCore
