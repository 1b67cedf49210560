#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model.h"

namespace ClientCore {
namespace Models {

class LocalVideoSourceEvent;

enum LOCAL_VIDEO_SOURCE_KIND : int32_t {
    LOCAL_VIDEO_SOURCE_WINDOW = 0,
    LOCAL_VIDEO_SOURCE_MONITOR = 1,
};

// Where a monitor sits among the user's monitors.
enum MONITOR_POSITION : int32_t {
    MONITOR_POSITION_DESKTOP = 0, // the only monitor
    MONITOR_POSITION_LEFT = 1,
    MONITOR_POSITION_CENTRE = 2,
    MONITOR_POSITION_RIGHT = 3,
};

constexpr uint32_t LOCAL_VIDEO_TITLE_BYTES = 256; // UTF-8 of at most 255 bytes

// The creation record of the shell's factory. A window source has a title
// (copied, cut to 255 bytes; null is empty) and a window id; a monitor
// source a monitor id and its edges in desktop coordinates.
struct LocalVideoSourceCreation {
    int32_t kind; // LOCAL_VIDEO_SOURCE_KIND
    const char *title;
    uint64_t window;
    uint64_t monitor;
    int32_t xFrom;
    int32_t xTo;
    int32_t yFrom;
    int32_t yTo;
};

// One thing the user can present: a window or a monitor. Ids are the
// desktop's opaque ones (ClientCore::Os). A monitor's title is the name
// the list gives it, empty until named.
//
// Threads: the fields are written under the events mutex (by the list's
// refresh and pops); getters may be called by the GUI thread.
class LocalVideoSource : public Model {
public:
    LocalVideoSource(UserModelsBase *user, const LocalVideoSourceCreation &creation);
    ~LocalVideoSource() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    // The shell's wrapper: the title has changed (after setTitle).
    virtual void titleChanged() = 0;

    bool isWindow() const { return m_window != 0 || m_monitor == 0; }
    bool isMonitor() const { return !isWindow(); }
    uint64_t getWindow() const { return m_window; }
    uint64_t getMonitor() const { return m_monitor; }
    int32_t getMonitorPosition() const { return m_monitorPosition; }
    int32_t getXFrom() const { return m_xFrom; }
    int32_t getXTo() const { return m_xTo; }
    int32_t getYFrom() const { return m_yFrom; }
    int32_t getYTo() const { return m_yTo; }
    // Copies the title into buffer (size bytes, always terminated when
    // size > 0); returns the title's length.
    uint32_t getTitle(char *buffer, uint32_t size) const;
    const char *title() const { return m_title; }

    // Stores text (cut to 255 bytes; null is empty) and tells the wrapper.
    void setTitle(const char *text);

    // GUI thread: the next queued event (the caller deletes it), or null.
    LocalVideoSourceEvent *popEvent();

private:
    friend class LocalVideoSourceList;

    // Events mutex: the list names its monitors.
    void assignTitle(const char *text, int32_t position);

    const uint64_t m_window;
    const uint64_t m_monitor;
    const int32_t m_xFrom;
    const int32_t m_xTo;
    const int32_t m_yFrom;
    const int32_t m_yTo;
    char m_title[LOCAL_VIDEO_TITLE_BYTES];
    int32_t m_monitorPosition;
    bool m_seen;
};

} // namespace Models
} // namespace ClientCore
