/*
 * Keeps one process-wide Desktop that turns a display backend's monitor and window lists into
 * added, removed and changed reports for registered handlers. Monitors are compared on a poll
 * thread that wakes every MONITOR_POLL_PERIOD_MS; windows are compared when the backend's window
 * watch calls windowsMayHaveChanged, or when a caller asks at once. Each comparison diffs the new
 * list against the stored last look by id and builds the report calls under a check lock. It then
 * makes those calls after releasing that lock, using a copy of the handler list. The enumerate
 * functions list straight from the backend, with no diff, cut or filter.
 */
#include "client_core/os/desktop/sources.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/display_sources/backend.h"
#include "platform/display_sources/x11/x11_backend.h"
#include "platform/threads/platform_thread.h"

namespace ClientCore {
namespace Os {

namespace {

MonitorRecord monitorRecord(const DisplayMonitor &monitor)
{
    return MonitorRecord{monitor.id, monitor.left, monitor.right, monitor.top, monitor.bottom};
}

WindowRecord windowRecord(const DisplayWindow &window)
{
    WindowRecord record;
    // The assert keeps the memcpy of the whole title buffer, terminator included, inside both
    // buffers should either size change.
    static_assert(sizeof(record.title) == sizeof(window.title), "title buffers differ");
    memcpy(record.title, window.title, sizeof(record.title));
    record.window = window.id;
    return record;
}

// The singleton state behind the exported functions: the backend in use, each kind's handler list
// and last look, and the poll thread; it is also the listener passed to the backend's window
// watch.
class Desktop : private DisplayChangeListener {
public:
    // Locks, outermost first: m_monitorDispatch or m_windowDispatch (held
    // while one kind's handlers are called, so reports keep their order;
    // never taken by set, unset or a first look), then m_monitorCheck or
    // m_windowCheck (one kind's comparison, and the backend is not swapped
    // under it), then m_lock (backend pointer, handler lists, thread
    // state). Only the dispatch locks are held over a call out.
    std::mutex m_monitorDispatch;
    std::mutex m_windowDispatch;
    std::mutex m_monitorCheck;
    std::mutex m_windowCheck;
    std::mutex m_lock;
    std::condition_variable m_wake;

    DisplaySourceBackend *m_chosen = nullptr;  // set by a test
    DisplaySourceBackend *m_default = nullptr; // the X11 display, owned
    // Set once the default has been tried, so a failed open of the X11 display is not retried on
    // every call and the default stays null.
    bool m_defaultTried = false;
    // True while the backend's window watch runs with this object as its listener; changed only
    // under m_lock.
    bool m_watching = false;

    std::vector<std::shared_ptr<MonitorEventHandler>> m_monitorHandlers;
    std::vector<std::shared_ptr<WindowEventHandler>> m_windowHandlers;
    PlatformJoinableThread *m_pollThread = nullptr;
    // Read by poll under m_lock after each wake; reset when a new thread starts, so a thread
    // started after shutdown keeps running.
    bool m_stopPoll = false;

    bool m_monitorsSeen = false; // m_monitors holds a first look
    std::vector<DisplayMonitor> m_monitors;
    bool m_windowsSeen = false;
    std::vector<DisplayWindow> m_windows;

    // m_lock held.
    DisplaySourceBackend *backendLocked()
    {
        // A chosen backend wins, so the X11 display is not opened at all while one is set.
        if (m_chosen)
            return m_chosen;
        if (!m_defaultTried) {
            m_defaultTried = true;
            m_default = x11_display_sources_open(nullptr);
        }
        return m_default;
    }

    // m_lock covers only the pointer read; callers use the backend after releasing it, which is
    // why setBackend also holds the check locks while swapping it.
    DisplaySourceBackend *backend()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return backendLocked();
    }

    // Compares the monitors with the last look and tells the handlers what
    // changed. The handlers are called under m_monitorDispatch alone (so
    // reports keep their order), never under m_monitorCheck, which callers
    // holding their own locks (the events mutex) take to set a first look.
    void checkMonitors()
    {
        std::lock_guard<std::mutex> dispatch(m_monitorDispatch);
        std::vector<std::function<void(MonitorEventHandler &)>> calls;
        std::vector<std::shared_ptr<MonitorEventHandler>> handlers;
        {
            std::lock_guard<std::mutex> check(m_monitorCheck);
            DisplaySourceBackend *desktop = backend();
            std::vector<DisplayMonitor> now;
            if (!desktop || !desktop->listMonitors(&now))
                return; // an unreachable desktop is no change
            // Only the first MONITORS_WATCHED_MAX monitors in the backend's order are compared and
            // stored; with 10 listed, the last 2 are never reported.
            if (now.size() > MONITORS_WATCHED_MAX)
                now.resize(MONITORS_WATCHED_MAX);
            // Without a previous look nothing is reported and the list only becomes the baseline,
            // so a first look never reports every monitor as added.
            if (m_monitorsSeen) {
                // A missing old id is reported removed with its old rectangle; a kept id whose
                // edges moved is reported changed with its new one. With old {1,2} and new {2,3},
                // 2 unmoved, the calls are removed(1) then added(3).
                for (const DisplayMonitor &old : m_monitors) {
                    auto it =
                        std::find_if(now.begin(), now.end(), [&](const DisplayMonitor &m) { return m.id == old.id; });
                    if (it == now.end()) {
                        MonitorRecord record = monitorRecord(old);
                        calls.push_back([record](MonitorEventHandler &h) { h.monitorRemoved(record); });
                    } else if (it->left != old.left || it->right != old.right || it->top != old.top ||
                               it->bottom != old.bottom) {
                        MonitorRecord record = monitorRecord(*it);
                        calls.push_back([record](MonitorEventHandler &h) { h.monitorChanged(record); });
                    }
                }
                for (const DisplayMonitor &monitor : now) {
                    auto it = std::find_if(m_monitors.begin(), m_monitors.end(),
                                           [&](const DisplayMonitor &m) { return m.id == monitor.id; });
                    if (it == m_monitors.end()) {
                        MonitorRecord record = monitorRecord(monitor);
                        calls.push_back([record](MonitorEventHandler &h) { h.monitorAdded(record); });
                    }
                }
            }
            m_monitors = now;
            m_monitorsSeen = true;
            // m_lock is taken innermost to copy the list; the copied shared_ptrs keep each handler
            // alive through its calls even if it is unset meanwhile.
            std::lock_guard<std::mutex> hold(m_lock);
            handlers = m_monitorHandlers;
        }
        // Each change goes to every handler before the next change goes to any, under the dispatch
        // lock only.
        for (auto &call : calls)
            for (auto &handler : handlers)
                call(*handler);
    }

    // The first look of a new watch: no report, so no dispatch lock.
    void lookAtMonitors()
    {
        std::lock_guard<std::mutex> check(m_monitorCheck);
        DisplaySourceBackend *desktop = backend();
        std::vector<DisplayMonitor> now;
        if (!desktop || !desktop->listMonitors(&now))
            return;
        if (now.size() > MONITORS_WATCHED_MAX)
            now.resize(MONITORS_WATCHED_MAX);
        m_monitors = now;
        m_monitorsSeen = true;
    }

    // The windows now, leaving out this program's own (its video and
    // share-menu windows come and go all the time). False when the desktop
    // cannot be asked.
    bool listWatchedWindows(std::vector<DisplayWindow> *now)
    {
        DisplaySourceBackend *desktop = backend();
        std::vector<DisplayWindow> listed;
        if (!desktop || !desktop->listWindows(&listed))
            return false;
        // Own windows are dropped before the diff and the stored look, so they never appear, go or
        // change title in reports.
        const uint32_t self = static_cast<uint32_t>(getpid());
        for (const DisplayWindow &window : listed) {
            if (window.processId != self)
                now->push_back(window);
        }
        return true;
    }

    // As checkMonitors, for the windows.
    void checkWindows()
    {
        std::lock_guard<std::mutex> dispatch(m_windowDispatch);
        std::vector<std::function<void(WindowEventHandler &)>> calls;
        std::vector<std::shared_ptr<WindowEventHandler>> handlers;
        {
            std::lock_guard<std::mutex> check(m_windowCheck);
            std::vector<DisplayWindow> now;
            if (!listWatchedWindows(&now))
                return;
            // As for monitors, but a gone report carries only the id, and the only change compared
            // is the title, as a terminated string.
            if (m_windowsSeen) {
                for (const DisplayWindow &old : m_windows) {
                    auto it =
                        std::find_if(now.begin(), now.end(), [&](const DisplayWindow &w) { return w.id == old.id; });
                    if (it == now.end()) {
                        uint64_t id = old.id;
                        calls.push_back([id](WindowEventHandler &h) { h.windowGone(id); });
                    } else if (strcmp(it->title, old.title) != 0) {
                        WindowRecord record = windowRecord(*it);
                        calls.push_back([record](WindowEventHandler &h) { h.windowTitleChanged(record); });
                    }
                }
                for (const DisplayWindow &window : now) {
                    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                                           [&](const DisplayWindow &w) { return w.id == window.id; });
                    if (it == m_windows.end()) {
                        WindowRecord record = windowRecord(window);
                        calls.push_back([record](WindowEventHandler &h) { h.windowAppeared(record); });
                    }
                }
            }
            m_windows = now;
            m_windowsSeen = true;
            std::lock_guard<std::mutex> hold(m_lock);
            handlers = m_windowHandlers;
        }
        for (auto &call : calls)
            for (auto &handler : handlers)
                call(*handler);
    }

    // The first look of a new watch: no report, so no dispatch lock.
    void lookAtWindows()
    {
        std::lock_guard<std::mutex> check(m_windowCheck);
        std::vector<DisplayWindow> now;
        if (!listWatchedWindows(&now))
            return;
        m_windows = now;
        m_windowsSeen = true;
    }

    // Called on the backend's watch thread; the report runs there, under m_windowDispatch.
    void windowsMayHaveChanged() override { checkWindows(); }

    void poll()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stopPoll) {
            // A notify without m_stopPoll set, or a spurious wake, just leads to an early check.
            m_wake.wait_for(hold, std::chrono::milliseconds(MONITOR_POLL_PERIOD_MS));
            if (m_stopPoll)
                break;
            // checkMonitors takes the dispatch and check locks, which rank above m_lock, and then
            // m_lock itself, so m_lock must be released first.
            hold.unlock();
            checkMonitors();
            hold.lock();
        }
    }

    // A handler already listed, compared by its shared_ptr's pointer, gives true without being
    // added again.
    bool addMonitorHandler(const std::shared_ptr<MonitorEventHandler> &handler)
    {
        if (!handler)
            return false;
        bool first;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (auto &known : m_monitorHandlers) {
                if (known == handler)
                    return true;
            }
            // The thread starts with the first handler ever or after shutdown; unsetting every
            // handler leaves it polling with nobody to call.
            if (!m_pollThread) {
                m_stopPoll = false;
                m_pollThread = platform_thread_start_joinable([this] { poll(); });
                if (!m_pollThread)
                    return false;
            }
            first = m_monitorHandlers.empty();
            m_monitorHandlers.push_back(handler);
        }
        if (first) {
            // The monitors may have changed while nobody listened.
            std::lock_guard<std::mutex> check(m_monitorCheck);
            // Cleared before the first look so that, if the backend does not answer, the next poll
            // records a baseline instead of reporting against a stale one.
            m_monitorsSeen = false;
        }
        // The first look, so that the first poll reports only changes.
        if (first)
            lookAtMonitors();
        return true;
    }

    // Matches by raw pointer, so a pointer never added erases nothing; the poll thread keeps
    // running.
    void removeMonitorHandler(const MonitorEventHandler *handler)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_monitorHandlers.erase(std::remove_if(m_monitorHandlers.begin(), m_monitorHandlers.end(),
                                               [&](const std::shared_ptr<MonitorEventHandler> &known) {
                                                   return known.get() == handler;
                                               }),
                                m_monitorHandlers.end());
    }

    bool addWindowHandler(const std::shared_ptr<WindowEventHandler> &handler)
    {
        if (!handler)
            return false;
        bool startWatch = false;
        DisplaySourceBackend *desktop;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (auto &known : m_windowHandlers) {
                if (known == handler)
                    return true;
            }
            // The backend is fetched, possibly opening the default, under m_lock; without one the
            // handler is not added.
            desktop = backendLocked();
            if (!desktop)
                return false;
            startWatch = !m_watching;
            m_windowHandlers.push_back(handler);
        }
        if (startWatch) {
            // The first look comes before the watch, so that its first
            // report is of a change.
            lookAtWindows();
            std::lock_guard<std::mutex> check(m_windowCheck);
            std::lock_guard<std::mutex> hold(m_lock);
            // The window check lock is held while the watch starts, so a report arriving at once
            // from the watch thread blocks until this call has returned and m_watching is set.
            m_watching = desktop->startWindowWatch(this);
            if (!m_watching) {
                m_windowHandlers.erase(std::find(m_windowHandlers.begin(), m_windowHandlers.end(), handler));
                return false;
            }
        }
        return true;
    }

    void removeWindowHandler(const WindowEventHandler *handler)
    {
        // The watch runs on until shutdown: stopping it here would wait for
        // the watch thread, which may be waiting for a lock of our caller.
        std::lock_guard<std::mutex> hold(m_lock);
        m_windowHandlers.erase(std::remove_if(m_windowHandlers.begin(), m_windowHandlers.end(),
                                              [&](const std::shared_ptr<WindowEventHandler> &known) {
                                                  return known.get() == handler;
                                              }),
                               m_windowHandlers.end());
    }

    // Neither check lock nor m_lock held.
    void stopWatch()
    {
        // m_watching is cleared under m_lock, but stopWindowWatch runs with no lock held, so a
        // watch thread blocked in checkWindows on those locks can finish.
        DisplaySourceBackend *desktop = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_watching)
                desktop = backendLocked();
            m_watching = false;
        }
        if (desktop)
            desktop->stopWindowWatch();
    }

    // Stops the old backend's watch, then swaps the backend and clears both looks under both check
    // locks and m_lock, in their order, so no comparison runs half on the old backend. New first
    // looks, and a new watch when window handlers exist, follow on the new one.
    void setBackend(DisplaySourceBackend *chosen)
    {
        stopWatch();
        bool watch;
        bool monitorsFollowed;
        {
            std::lock_guard<std::mutex> monitors(m_monitorCheck);
            std::lock_guard<std::mutex> windows(m_windowCheck);
            std::lock_guard<std::mutex> hold(m_lock);
            m_chosen = chosen;
            m_monitorsSeen = false;
            m_monitors.clear();
            m_windowsSeen = false;
            m_windows.clear();
            watch = !m_windowHandlers.empty();
            monitorsFollowed = !m_monitorHandlers.empty();
        }
        if (monitorsFollowed)
            lookAtMonitors();
        if (watch) {
            lookAtWindows();
            std::lock_guard<std::mutex> check(m_windowCheck);
            std::lock_guard<std::mutex> hold(m_lock);
            DisplaySourceBackend *desktop = backendLocked();
            // A null backend or a refused watch leaves m_watching false; the handlers stay listed,
            // and the next setWindowEventHandler tries to start the watch again.
            m_watching = desktop && desktop->startWindowWatch(this);
        }
    }

    void shutdown()
    {
        stopWatch();
        PlatformJoinableThread *thread;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopPoll = true;
            thread = m_pollThread;
            m_pollThread = nullptr;
            m_monitorHandlers.clear();
            m_windowHandlers.clear();
        }
        m_wake.notify_all();
        // Joined outside m_lock, which the poll thread needs to see m_stopPoll and to finish a
        // check.
        if (thread)
            platform_thread_join(thread);
        // The looks are cleared after the poll thread is gone, so a check it was running cannot
        // write a look back afterwards.
        std::lock_guard<std::mutex> monitors(m_monitorCheck);
        std::lock_guard<std::mutex> windows(m_windowCheck);
        std::lock_guard<std::mutex> hold(m_lock);
        m_monitorsSeen = false;
        m_monitors.clear();
        m_windowsSeen = false;
        m_windows.clear();
    }
};

// Lives for the whole process: the poll and watch threads may outlive any
// static destructor order.
Desktop &desktop()
{
    static Desktop *instance = new Desktop();
    return *instance;
}

} // namespace

// Lists on the caller's thread with no MONITORS_WATCHED_MAX cut and no last look touched; with a
// null visitor it only tells whether the desktop answers.
bool enumerateMonitors(MonitorVisitor *visitor)
{
    DisplaySourceBackend *backend = desktop().backend();
    std::vector<DisplayMonitor> monitors;
    if (!backend || !backend->listMonitors(&monitors))
        return false;
    if (visitor) {
        for (const DisplayMonitor &monitor : monitors)
            visitor->visitMonitor(monitorRecord(monitor));
    }
    return true;
}

// Unlike the watcher, this also lists this process's own windows.
bool enumerateWindows(WindowVisitor *visitor)
{
    DisplaySourceBackend *backend = desktop().backend();
    std::vector<DisplayWindow> windows;
    if (!backend || !backend->listWindows(&windows))
        return false;
    if (visitor) {
        for (const DisplayWindow &window : windows)
            visitor->visitWindow(windowRecord(window));
    }
    return true;
}

bool setMonitorEventHandler(const std::shared_ptr<MonitorEventHandler> &handler)
{
    return desktop().addMonitorHandler(handler);
}

void unsetMonitorEventHandler(const MonitorEventHandler *handler)
{
    desktop().removeMonitorHandler(handler);
}

bool setWindowEventHandler(const std::shared_ptr<WindowEventHandler> &handler)
{
    return desktop().addWindowHandler(handler);
}

void unsetWindowEventHandler(const WindowEventHandler *handler)
{
    desktop().removeWindowHandler(handler);
}

void checkMonitorsNow()
{
    desktop().checkMonitors();
}

void checkWindowsNow()
{
    desktop().checkWindows();
}

void setDisplaySourceBackend(DisplaySourceBackend *backend)
{
    desktop().setBackend(backend);
}

void shutdownDisplaySources()
{
    desktop().shutdown();
}

} // namespace Os
} // namespace ClientCore
