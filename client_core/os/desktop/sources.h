#pragma once

// The desktop's display monitors and shareable top-level windows, named by
// opaque 64-bit ids, and watchers that report their changes.
//
// Listing: enumerateMonitors and enumerateWindows call a visitor once per
// monitor or window, synchronously, on the caller's thread.
// Watching: monitor handlers are told of monitors added, removed or whose
// rectangle changed, from a poll thread that compares the monitor set
// every MONITOR_POLL_PERIOD_MS (at most MONITORS_WATCHED_MAX monitors are
// followed); window handlers are told of windows that appeared, went
// (closed, hidden or minimised) or changed their title, from the backend's
// watch thread. Windows of this process are not reported by the watcher.
//
// Handlers are shared: the layer keeps its own shared_ptr while it calls
// one, so a handler taken back with unset... may still finish a call that
// had begun, but no new call starts once unset returns. Handlers are
// called one at a time per kind and must not call setDisplaySourceBackend,
// checkMonitorsNow, checkWindowsNow or shutdownDisplaySources.

#include <cstddef>
#include <cstdint>
#include <memory>

class DisplaySourceBackend;

namespace ClientCore {
namespace Os {

constexpr size_t WINDOW_TITLE_BYTES = 256; // UTF-8 of at most 255 bytes
constexpr uint32_t MONITORS_WATCHED_MAX = 8;
constexpr uint32_t MONITOR_POLL_PERIOD_MS = 1000;

struct MonitorRecord {
    uint64_t monitor;
    int32_t left;   // desktop coordinates
    int32_t right;
    int32_t top;
    int32_t bottom;
};

struct WindowRecord {
    char title[WINDOW_TITLE_BYTES]; // empty when the window has none
    uint64_t window;
};

class WindowVisitor {
public:
    virtual ~WindowVisitor() = default;
    virtual void visitWindow(const WindowRecord &window) = 0;
};

class MonitorVisitor {
public:
    virtual ~MonitorVisitor() = default;
    virtual void visitMonitor(const MonitorRecord &monitor) = 0;
};

class WindowEventHandler {
public:
    virtual ~WindowEventHandler() = default;
    virtual void windowAppeared(const WindowRecord &window) = 0;
    virtual void windowGone(uint64_t window) = 0;
    virtual void windowTitleChanged(const WindowRecord &window) = 0;
};

class MonitorEventHandler {
public:
    virtual ~MonitorEventHandler() = default;
    virtual void monitorAdded(const MonitorRecord &monitor) = 0;
    virtual void monitorRemoved(const MonitorRecord &monitor) = 0;
    virtual void monitorChanged(const MonitorRecord &monitor) = 0;
};

// Calls visitor for every monitor (its rectangle in desktop coordinates)
// in the desktop's order. False, with no call, when there is no desktop.
bool enumerateMonitors(MonitorVisitor *visitor);
// Calls visitor for every visible top-level window that is not a pop-up,
// child or minimised and has a non-empty rectangle, bottom to top. False,
// with no call, when there is no desktop.
bool enumerateWindows(WindowVisitor *visitor);

// Adds handler (not added twice) and starts the monitor poll thread on the
// first one. False for a null handler or when the thread cannot start.
// Waits for no handler call, so it may be called with a lock that
// handlers take (the list registers with the events mutex held).
bool setMonitorEventHandler(const std::shared_ptr<MonitorEventHandler> &handler);
// Takes handler back; unknown handlers are ignored. Never blocks, so it may
// be called with any lock held, also from a handler.
void unsetMonitorEventHandler(const MonitorEventHandler *handler);
// Adds handler and starts watching the windows on the first one. False for
// a null handler, or when there is no desktop to watch (the handler is
// then not kept). Waits for no handler call, as setMonitorEventHandler.
bool setWindowEventHandler(const std::shared_ptr<WindowEventHandler> &handler);
// As unsetMonitorEventHandler, for window handlers.
void unsetWindowEventHandler(const WindowEventHandler *handler);

// Compares the monitors or windows with the last look at once, on the
// caller's thread, and reports the differences to the handlers.
void checkMonitorsNow();
void checkWindowsNow();

// Replaces the desktop (not owned; it must outlive its use, until this is
// called again). Null goes back to the default: the X11 display of
// $DISPLAY, opened on first use. Forgets the last look at monitors and
// windows. Not from a handler, and not with a lock a handler takes.
void setDisplaySourceBackend(DisplaySourceBackend *backend);

// Stops the poll thread and the window watch and forgets every handler.
// Not from a handler, and not with a lock a handler takes.
void shutdownDisplaySources();

} // namespace Os
} // namespace ClientCore
