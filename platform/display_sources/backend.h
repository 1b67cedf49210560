#pragma once

// What a desktop offers for screen sharing: its display monitors (each a
// rectangle in desktop coordinates) and its shareable top-level windows.
// Monitors and windows are named by opaque 64-bit ids that stay the same
// for the life of the monitor or window; 0 is never an id.
//
// A backend lists both on request and, once asked to watch, tells a
// listener (from a thread of its own) whenever the set of windows or a
// window's title may have changed; the listener lists again to find out
// what did. Threads: listMonitors and listWindows may be called from any
// thread, also while watching; each backend serialises itself.

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of a title buffer: UTF-8 of at most 255 bytes and its terminator.
constexpr size_t DISPLAY_TITLE_BYTES = 256;

struct DisplayMonitor {
    uint64_t id;
    int32_t left;   // desktop coordinates; right and bottom exclusive
    int32_t right;
    int32_t top;
    int32_t bottom;
};

// One visible top-level window that is not minimised, not a pop-up or
// transient child, and has a non-empty rectangle.
struct DisplayWindow {
    uint64_t id;
    uint32_t processId;                // 0 when the window does not say
    char title[DISPLAY_TITLE_BYTES];   // empty when the window has none
};

class DisplayChangeListener {
public:
    virtual ~DisplayChangeListener() = default;
    // The windows or their titles may have changed. Called on the backend's
    // watch thread; must not call startWindowWatch or stopWindowWatch.
    virtual void windowsMayHaveChanged() = 0;
};

class DisplaySourceBackend {
public:
    virtual ~DisplaySourceBackend() = default;
    // Replace *out with the monitors, in the desktop's own order. False
    // (out emptied) when the desktop cannot be asked.
    virtual bool listMonitors(std::vector<DisplayMonitor> *out) = 0;
    // Replace *out with the shareable windows, bottom to top.
    virtual bool listWindows(std::vector<DisplayWindow> *out) = 0;
    // Starts telling listener (not owned; it outlives the watch) of window
    // changes; false when watching cannot start. A second start replaces
    // the listener.
    virtual bool startWindowWatch(DisplayChangeListener *listener) = 0;
    // Ends the watch; when it returns the listener is not called any more
    // and no call is running. Never from the listener itself.
    virtual void stopWindowWatch() = 0;
};

// Copies the first bytes of text (length bytes, not terminated) into a
// title buffer, cut at DISPLAY_TITLE_BYTES - 1 bytes on a UTF-8 character
// boundary, always terminated.
void display_title_copy(char (&title)[DISPLAY_TITLE_BYTES], const char *text, size_t length);
