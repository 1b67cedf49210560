/*
 * Runs the local video list against a real X server. SetUp starts Xvfb at 1600x900 and opens two
 * connections: an Xlib one for making windows and an X11 display source backend for the list.
 * TearDown ends these in reverse order. The test checks that only mapped ordinary windows follow
 * the screen-wide Desktop source, and that destroying the presented window stops the presentation
 * without a refresh.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "client_core/os/desktop/sources.h"
#include "platform/display_sources/x11/x11_backend.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/models/local_video/fake_root.h"
#include "tests/kit/peer/missing.h"
#include "tests/platform/display_sources/xvfb_server.h"

namespace {

using namespace LocalVideoFake;

// Makes a 200x100 top-level window at (x, 10), names it and maps it. Requests are buffered, so
// callers XSync before the backend looks.
Window makeWindow(Display *display, const char *title, int x)
{
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, 10, 200, 100, 0, 0, 0);
    XStoreName(display, window, title);
    XMapWindow(display, window);
    return window;
}

// Everything is ended in the right order whatever the test did: the
// desktop layer's threads, then the backend's connections, then the
// server.
class LocalVideoX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PeerKit::commandExists("Xvfb")) {
            // Without Xvfb the test is reported through PEER_MISSING rather than starting a
            // server.
            PEER_MISSING("Xvfb", "xvfb");
        }
        ASSERT_TRUE(server.start(1600, 900));
        display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(nullptr, display);
        // The backend opens its own connection, separate from display.
        backend = x11_display_sources_open(server.display().c_str());
        ASSERT_NE(nullptr, backend);
        ClientCore::Os::setDisplaySourceBackend(backend);
    }
    void TearDown() override
    {
        ClientCore::Os::shutdownDisplaySources();
        ClientCore::Os::setDisplaySourceBackend(nullptr);
        delete backend;
        // display stays null if SetUp stopped at its assertion.
        if (display)
            XCloseDisplay(display);
        server.stop();
    }

    XvfbServer server;
    Display *display = nullptr;
    DisplaySourceBackend *backend = nullptr;
};

TEST_F(LocalVideoX11Test, TheListFollowsARealDisplay)
{
    Window slides = makeWindow(display, "Slides", 10);
    Window mail = makeWindow(display, "Mail", 300);
    // Neither of these is shareable: a pop-up (override-redirect) and a
    // window never shown.
    XSetWindowAttributes popup = {};
    popup.override_redirect = True;
    Window menu = XCreateWindow(display, DefaultRootWindow(display), 50, 50, 80, 80, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect, &popup);
    XMapWindow(display, menu);
    Window hidden = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(display, hidden, "Hidden");
    // The sync makes all four windows exist on the server before the backend's connection looks at
    // them.
    XSync(display, False);

    {
        // Scoped so the root, and with it the list, is gone before TearDown shuts down the display
        // sources.
        FakeLocalVideoRoot root;
        root.makeList();
        root.list->refresh();
        EXPECT_EQ((std::vector<std::string>{"Desktop", "Slides", "Mail"}), root.titles());
        LocalVideoSource *desktop = nullptr;
        struct First : LocalVideoSourceListEnumerator {
            LocalVideoSource **out;
            void source(LocalVideoSource *source) override
            {
                if (!*out)
                    *out = source;
            }
        } first;
        first.out = &desktop;
        root.list->enumerateSources(&first);
        ASSERT_NE(nullptr, desktop);
        // The desktop source spans the whole 1600x900 screen given to server.start.
        EXPECT_EQ(0, desktop->getXFrom());
        EXPECT_EQ(1600, desktop->getXTo());
        EXPECT_EQ(900, desktop->getYTo());

        LocalVideoSource *presented = root.list->findSourceByWindow(slides);
        ASSERT_NE(nullptr, presented);
        EXPECT_NE(nullptr, root.list->findSourceByWindow(mail));
        root.lock();
        root.presented = presented;
        root.unlock();

        // The presented window is closed while presented: the watch thread
        // hears of it and the presentation stops.
        XDestroyWindow(display, slides);
        XSync(display, False);
        // The close is noticed on another thread, so the test polls for up to 3000 × 10 ms = 30 s.
        // stopCount reads under stopLock.
        for (int i = 0; i < 3000 && root.stopCount() == 0; ++i)
            platform_thread_sleep_ms(10);
        ASSERT_EQ(1u, root.stopCount());
        EXPECT_EQ(presented, root.stopped[0]);

        // The next refresh drops it; the other window stays.
        root.list->refresh();
        EXPECT_EQ((std::vector<std::string>{"Desktop", "Mail"}), root.titles());
    }
}

} // namespace
