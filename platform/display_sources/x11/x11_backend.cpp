/*
 * Lists an X display's monitors and windows over one connection guarded by a mutex, and watches
 * for window changes on a second connection from a joinable thread. startWindowWatch makes a wake
 * pipe, selects events on the watch connection, then starts the thread. stopWindowWatch writes a
 * byte to the pipe, joins the thread and closes the pipe, so a stopped watch has no thread and no
 * descriptors. The list calls use only the main connection and the thread only the watch
 * connection, so no Xlib connection is used by two threads. Each connection interns its own atoms.
 */
#include "platform/display_sources/x11/x11_backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/display_sources/x11/x11_properties.h"
#include "platform/threads/platform_thread.h"

namespace {

class X11DisplaySources : public DisplaySourceBackend {
public:
    X11DisplaySources(Display *display, Display *watchDisplay) : m_display(display), m_watchDisplay(watchDisplay)
    {
        x11_atoms_intern(m_display, &m_atoms);
        x11_atoms_intern(m_watchDisplay, &m_watchAtoms);
        // m_randr stays false when the extension is missing or older than 1.5; listMonitors then
        // falls back to the whole screen.
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        // RandR 1.5 brought the monitor list.
        m_randr = XRRQueryExtension(m_display, &eventBase, &errorBase) &&
                  XRRQueryVersion(m_display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
    }

    ~X11DisplaySources() override
    {
        // Stopping first joins the thread before its connection is closed.
        stopWindowWatch();
        XCloseDisplay(m_watchDisplay);
        XCloseDisplay(m_display);
    }

    bool listMonitors(std::vector<DisplayMonitor> *out) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        out->clear();
        Window root = DefaultRootWindow(m_display);
        if (m_randr) {
            int count = 0;
            // True asks for active monitors only.
            XRRMonitorInfo *monitors = XRRGetMonitors(m_display, root, True, &count);
            if (monitors) {
                for (int i = 0; i < count; ++i) {
                    const XRRMonitorInfo &info = monitors[i];
                    DisplayMonitor monitor;
                    // The name atom stays with the monitor across polls;
                    // an unnamed one falls back to its place in the list.
                    monitor.id = info.name != None ? static_cast<uint64_t>(info.name) : static_cast<uint64_t>(i + 1);
                    monitor.left = info.x;
                    // Right and bottom are exclusive: a 1920 by 1080 monitor at x 1920, y 0 gives
                    // left 1920, right 3840, top 0, bottom 1080.
                    monitor.right = info.x + info.width;
                    monitor.top = info.y;
                    monitor.bottom = info.y + info.height;
                    out->push_back(monitor);
                }
                XRRFreeMonitors(monitors);
            }
        }
        // Also covers RandR being present but reporting no monitors: the default screen becomes
        // monitor id 1.
        if (out->empty()) {
            int screen = DefaultScreen(m_display);
            out->push_back(DisplayMonitor{1, 0, DisplayWidth(m_display, screen), 0, DisplayHeight(m_display, screen)});
        }
        return true;
    }

    bool listWindows(std::vector<DisplayWindow> *out) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        out->clear();
        std::vector<Window> candidates;
        // Windows that fail any check in x11_read_window, including ones gone since they were
        // listed, are dropped from the result.
        x11_candidate_windows(m_display, m_atoms, &candidates);
        for (Window window : candidates) {
            DisplayWindow record;
            if (x11_read_window(m_display, m_atoms, window, &record))
                out->push_back(record);
        }
        return true;
    }

    bool startWindowWatch(DisplayChangeListener *listener) override
    {
        // Restarting joins any running watch first, so at most one watch thread exists.
        stopWindowWatch();
        // The write end is nonblocking so that stop never blocks on a full pipe.
        if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        // Set before the thread starts; the thread reads it without the lock.
        m_listener = listener;
        // Selected before this returns, so that no change made after the
        // caller's first look can slip past the watch.
        selectInputs();
        // The thread uses this object, which the destructor's stop keeps alive until the join.
        m_thread = platform_thread_start_joinable([this] { watch(); });
        // m_thread stays null, so a later stop returns early; the pipe is closed here instead.
        if (!m_thread) {
            closeWake();
            return false;
        }
        return true;
    }

    void stopWindowWatch() override
    {
        // Without a thread there is no pipe to write or close.
        if (!m_thread)
            return;
        const char stop = 's';
        ssize_t written = write(m_wake[1], &stop, 1);
        (void)written; // a full pipe already wakes the thread
        // Once joined, no listener call is running and none will follow, as the interface
        // promises.
        platform_thread_join(m_thread);
        m_thread = nullptr;
        closeWake();
    }

private:
    void closeWake()
    {
        close(m_wake[0]);
        close(m_wake[1]);
        // -1 marks the pipe as closed.
        m_wake[0] = m_wake[1] = -1;
    }

    // Follows the root's children and client list, and the properties of
    // every candidate window (titles and states live there).
    void selectInputs()
    {
        Window root = DefaultRootWindow(m_watchDisplay);
        // Substructure events on the root report top-level windows created, destroyed, mapped or
        // moved; property changes on the root report the client lists.
        XSelectInput(m_watchDisplay, root, SubstructureNotifyMask | PropertyChangeMask);
        std::vector<Window> candidates;
        x11_candidate_windows(m_watchDisplay, m_watchAtoms, &candidates);
        for (Window window : candidates)
            XSelectInput(m_watchDisplay, window, PropertyChangeMask | StructureNotifyMask);
        // Flushes the selections to the server before returning, so events from later changes are
        // generated.
        XSync(m_watchDisplay, False);
    }

    bool relevant(const XEvent &event) const
    {
        switch (event.type) {
        case CreateNotify:
        case DestroyNotify:
        case MapNotify:
        case UnmapNotify:
        case ReparentNotify:
        // Comes from the StructureNotify selected on each candidate.
        case ConfigureNotify: // a window may grow from or shrink to nothing
            return true;
        case PropertyNotify: {
            Atom atom = event.xproperty.atom;
            return atom == m_watchAtoms.netClientList || atom == m_watchAtoms.netClientListStacking ||
                   atom == m_watchAtoms.netWmName || atom == XA_WM_NAME || atom == m_watchAtoms.netWmState ||
                   atom == m_watchAtoms.wmState || atom == m_watchAtoms.netWmWindowType;
        }
        default:
            return false;
        }
    }

    void watch()
    {
        // A change between the caller's first look and the selection above
        // made no event: look once now.
        m_listener->windowsMayHaveChanged();
        pollfd fds[2] = {{ConnectionNumber(m_watchDisplay), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (;;) {
            bool changed = false;
            // Every queued event is drained before polling, because Xlib may already hold events
            // read from the socket that poll would never report.
            while (XPending(m_watchDisplay) > 0) {
                XEvent event;
                XNextEvent(m_watchDisplay, &event);
                changed = changed || relevant(event);
            }
            if (changed) {
                // New windows need their properties selected before the listener looks at them.
                selectInputs();
                m_listener->windowsMayHaveChanged();
                continue; // selecting may have brought more events
            }
            fds[0].revents = fds[1].revents = 0;
            // Any poll error, EINTR included, is retried.
            if (poll(fds, 2, -1) < 0)
                continue;
            // Any activity on the wake pipe means stop; the byte is left unread because the pipe
            // is closed after the join.
            if (fds[1].revents)
                return;
            if (fds[0].revents & (POLLERR | POLLHUP))
                return; // the server went away
        }
    }

    Display *const m_display;
    Display *const m_watchDisplay;
    X11Atoms m_atoms;
    X11Atoms m_watchAtoms;
    bool m_randr = false;
    std::mutex m_lock; // m_display
    DisplayChangeListener *m_listener = nullptr;
    PlatformJoinableThread *m_thread = nullptr;
    int m_wake[2] = {-1, -1};
};

} // namespace

DisplaySourceBackend *x11_display_sources_open(const char *displayName)
{
    // The handler is installed before any connection exists, so errors on either connection are
    // ignored.
    x11_ignore_errors();
    Display *display = XOpenDisplay(displayName);
    if (!display)
        return nullptr;
    Display *watchDisplay = XOpenDisplay(displayName);
    if (!watchDisplay) {
        XCloseDisplay(display);
        return nullptr;
    }
    return new X11DisplaySources(display, watchDisplay);
}
