/*
 * Runs the X11 display-source backend against a private Xvfb server. Each test gets a fresh
 * 1600x900 server, a client connection of its own for making windows and monitors, and a backend
 * opened on the same display string. Windows are built with plain Xlib calls and tagged with the
 * window-manager properties the backend reads. The listWindows results are keyed by window id so
 * each window can be checked alone. Changes made on the test's connection are flushed with XSync
 * before the backend is asked, because the backend is opened from the display name rather than
 * from this connection.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/display_sources/x11/x11_backend.h"
#include "tests/kit/peer/missing.h"
#include "tests/platform/display_sources/xvfb_server.h"

namespace {

class X11BackendTest : public ::testing::Test {
protected:
    // Xvfb must be on the path; otherwise PEER_MISSING is reached before any server is started.
    void SetUp() override
    {
        if (!PeerKit::commandExists("Xvfb")) {
            PEER_MISSING("Xvfb", "xvfb");
        }
        // The 1600x900 size is the single screen that MonitorsComeFromRandr expects to see as one
        // monitor.
        ASSERT_TRUE(server.start(1600, 900));
        display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(nullptr, display);
        backend.reset(x11_display_sources_open(server.display().c_str()));
        ASSERT_NE(nullptr, backend);
    }
    // The backend is released first and the client connection closed next, so both end while the
    // server still runs; the server is stopped last.
    void TearDown() override
    {
        backend.reset();
        if (display)
            XCloseDisplay(display);
        server.stop();
    }

    // Creates a 120x80 window at the origin of the root window. A null title leaves WM_NAME unset,
    // and map=false keeps the window unmapped, which is what the not-shareable cases need.
    Window window(const char *title, bool map = true)
    {
        Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, 0);
        if (title)
            XStoreName(display, w, title);
        if (map)
            XMapWindow(display, w);
        return w;
    }
    // Interns every name and writes the atoms as a 32-bit ATOM list that replaces the property.
    // For example, {"_NET_WM_WINDOW_TYPE_DIALOG"} gives a one-atom window type.
    void setAtoms(Window w, const char *property, const std::vector<const char *> &values)
    {
        std::vector<Atom> atoms;
        for (const char *value : values)
            atoms.push_back(XInternAtom(display, value, False));
        XChangeProperty(display, w, XInternAtom(display, property, False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(atoms.data()), static_cast<int>(atoms.size()));
    }
    // XSync pushes all queued requests to the server before the backend looks. A failed
    // listWindows is reported by EXPECT_TRUE and yields an empty map; a repeated id would keep
    // only its last entry.
    std::map<uint64_t, DisplayWindow> listed()
    {
        XSync(display, False);
        std::vector<DisplayWindow> windows;
        EXPECT_TRUE(backend->listWindows(&windows));
        std::map<uint64_t, DisplayWindow> byId;
        for (const DisplayWindow &w : windows)
            byId[w.id] = w;
        return byId;
    }

    XvfbServer server;
    Display *display = nullptr;
    std::unique_ptr<DisplaySourceBackend> backend;
};

TEST_F(X11BackendTest, OnlyShareableWindowsAreListedWithTheirTitles)
{
    Window plain = window("Plain");
    Window utf8 = window("fallback");
    // The UTF-8 euro bytes go into _NET_WM_NAME as UTF8_STRING, and the check at the end expects
    // them to be chosen over the WM_NAME "fallback".
    const char *euro = "Costs \xe2\x82\xac 5";
    XChangeProperty(display, utf8, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(euro), static_cast<int>(strlen(euro)));
    Window latin1 = window("Caf\xe9"); // WM_NAME of type STRING is Latin-1
    Window untitled = window(nullptr);
    Window withPid = window("Pid");
    // Format-32 property data is handed to Xlib as longs, so the pid is held in an unsigned long.
    unsigned long pid = 4242;
    XChangeProperty(display, withPid, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    Window normal = window("Typed normal");
    setAtoms(normal, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});

    // Not shareable.
    Window unmapped = window("Unmapped", false);
    Window dialog = window("Dialog");
    setAtoms(dialog, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
    Window minimised = window("Minimised");
    setAtoms(minimised, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    Window child = window("Transient");
    XSetTransientForHint(display, child, plain);
    // An override-redirect window such as a menu bypasses the window manager and must not be
    // listed, even though it is mapped.
    XSetWindowAttributes popup = {};
    popup.override_redirect = True;
    Window menu = XCreateWindow(display, DefaultRootWindow(display), 5, 5, 40, 40, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect, &popup);
    XMapWindow(display, menu);

    // Six windows are expected: plain, utf8, latin1, untitled, withPid and normal; the five hidden
    // ones must be absent.
    std::map<uint64_t, DisplayWindow> byId = listed();
    EXPECT_EQ(6u, byId.size());
    EXPECT_STREQ("Plain", byId[plain].title);
    EXPECT_STREQ(euro, byId[utf8].title);
    // The Latin-1 byte 0xE9 is expected back as its two-byte UTF-8 form.
    EXPECT_STREQ("Caf\xc3\xa9", byId[latin1].title);
    EXPECT_STREQ("", byId[untitled].title);
    EXPECT_EQ(4242u, byId[withPid].processId);
    // A window without _NET_WM_PID reports process id 0.
    EXPECT_EQ(0u, byId[plain].processId);
    EXPECT_STREQ("Typed normal", byId[normal].title);
    for (Window hidden : {unmapped, dialog, minimised, child, menu})
        EXPECT_EQ(0u, byId.count(hidden)) << hidden;

    // Unmapping is going, for the list as for the watch.
    XUnmapWindow(display, plain);
    EXPECT_EQ(0u, listed().count(plain));
}

TEST_F(X11BackendTest, MonitorsComeFromRandr)
{
    std::vector<DisplayMonitor> monitors;
    ASSERT_TRUE(backend->listMonitors(&monitors));
    ASSERT_EQ(1u, monitors.size());
    EXPECT_EQ(0, monitors[0].left);
    EXPECT_EQ(1600, monitors[0].right);
    EXPECT_EQ(0, monitors[0].top);
    EXPECT_EQ(900, monitors[0].bottom);
    // The screen's id is kept so that, after a second monitor is added, the first can be checked
    // to keep the same id.
    uint64_t screen = monitors[0].id;
    EXPECT_NE(0u, screen);

    // A monitor of its own over the right half, as a second screen would be.
    XRRMonitorInfo *info = XRRAllocateMonitor(display, 0);
    ASSERT_NE(nullptr, info);
    // The monitor's name atom is what the listing reports as its id, as the comparison in the loop
    // below checks.
    info->name = XInternAtom(display, "HALF", False);
    info->x = 800;
    info->y = 0;
    info->width = 800;
    info->height = 900;
    info->mwidth = 200;
    info->mheight = 225;
    // XRRSetMonitor only queues the request; the XSync that follows makes it reach the server
    // before the backend lists again.
    XRRSetMonitor(display, DefaultRootWindow(display), info);
    XFree(info);
    XSync(display, False);

    ASSERT_TRUE(backend->listMonitors(&monitors));
    ASSERT_EQ(2u, monitors.size());
    bool half = false;
    for (const DisplayMonitor &m : monitors) {
        if (m.id == static_cast<uint64_t>(XInternAtom(display, "HALF", False))) {
            half = true;
            EXPECT_EQ(800, m.left);
            EXPECT_EQ(1600, m.right);
        } else {
            EXPECT_EQ(screen, m.id); // the same id poll after poll
        }
    }
    EXPECT_TRUE(half);
}

// A listener that counts; the watch thread calls it.
class Counter : public DisplayChangeListener {
public:
    // The watch thread calls this, so the count is atomic and can be read from the test thread.
    void windowsMayHaveChanged() override { ++calls; }
    std::atomic<int> calls{0};
};

// Uses polling, not signalling: each wait loop allows up to 3000 x 10 ms = 30 s for the count to
// grow. Both a new window and a rename must be heard, and after stopWindowWatch a destroyed window
// must leave the count unchanged.
TEST_F(X11BackendTest, TheWatchHearsWindowsComeAndGo)
{
    Counter counter;
    ASSERT_TRUE(backend->startWindowWatch(&counter));
    int before = counter.calls.load();
    Window w = window("Watched");
    XSync(display, False);
    for (int i = 0; i < 3000 && counter.calls.load() == before; ++i)
        usleep(10000);
    EXPECT_GT(counter.calls.load(), before);
    before = counter.calls.load();
    XStoreName(display, w, "Renamed");
    XSync(display, False);
    for (int i = 0; i < 3000 && counter.calls.load() == before; ++i)
        usleep(10000);
    EXPECT_GT(counter.calls.load(), before);
    backend->stopWindowWatch();
    int stopped = counter.calls.load();
    XDestroyWindow(display, w);
    XSync(display, False);
    // 50 ms gives a still-running watch time to report the destruction; after stopWindowWatch the
    // count must not move.
    usleep(50000);
    EXPECT_EQ(stopped, counter.calls.load());
}

} // namespace
