/*
 * Drives the desktop display-source functions against a fake backend that SetUp installs and
 * TearDown removes after shutting the sources down. Enumeration hands each monitor and window to a
 * visitor and reports whether the backend could be read. Monitor checks compare the backend's
 * monitors with the previous look and report the differences. The window watch forwards
 * appearances, title changes and removals to the registered handler. The Recorder turns each
 * handler call into a text line, and take() empties them, so each check sees only what happened
 * since the last one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/os/desktop/sources.h"
#include "platform/display_sources/fake/fake_backend.h"

namespace {

using namespace ClientCore::Os;

// Records every call as one line.
class Recorder : public WindowEventHandler, public MonitorEventHandler {
public:
    void windowAppeared(const WindowRecord &w) override { add("appeared " + std::to_string(w.window) + " " + w.title); }
    void windowGone(uint64_t window) override { add("gone " + std::to_string(window)); }
    void windowTitleChanged(const WindowRecord &w) override
    {
        add("title " + std::to_string(w.window) + " " + w.title);
    }
    void monitorAdded(const MonitorRecord &m) override { add("added " + std::to_string(m.monitor)); }
    void monitorRemoved(const MonitorRecord &m) override { add("removed " + std::to_string(m.monitor)); }
    void monitorChanged(const MonitorRecord &m) override
    {
        add("changed " + std::to_string(m.monitor) + " " + std::to_string(m.left) + "-" + std::to_string(m.right));
    }
    // Swaps the lines out under the lock, returning them and leaving the recorder empty in one
    // step.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

private:
    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class DesktopSourcesTest : public ::testing::Test {
protected:
    void SetUp() override { setDisplaySourceBackend(&desktop); }
    void TearDown() override
    {
        // Shutdown comes before the backend is detached, so a running watch stops while its
        // backend still exists.
        shutdownDisplaySources();
        setDisplaySourceBackend(nullptr);
    }
    FakeDisplaySources desktop;
};

TEST_F(DesktopSourcesTest, EnumerationVisitsEveryMonitorAndWindow)
{
    // The fields run id, left, right, top, bottom, as the visitor below prints them; monitor 6
    // spans 1920 to 3840.
    desktop.setMonitors({{5, 0, 1920, 0, 1080}, {6, 1920, 3840, 0, 1200}});
    desktop.addWindow(40, "Editor");
    desktop.addWindow(41, "");
    struct Visit : MonitorVisitor, WindowVisitor {
        std::vector<std::string> seen;
        void visitMonitor(const MonitorRecord &m) override
        {
            seen.push_back("m" + std::to_string(m.monitor) + ":" + std::to_string(m.left) + "," +
                           std::to_string(m.right) + "," + std::to_string(m.top) + "," + std::to_string(m.bottom));
        }
        void visitWindow(const WindowRecord &w) override
        {
            seen.push_back("w" + std::to_string(w.window) + ":" + w.title);
        }
    } visit;
    EXPECT_TRUE(enumerateMonitors(&visit));
    EXPECT_TRUE(enumerateWindows(&visit));
    // Monitors come in the order the backend gives them, then windows; an empty title passes
    // through as empty.
    EXPECT_EQ((std::vector<std::string>{"m5:0,1920,0,1080", "m6:1920,3840,0,1200", "w40:Editor", "w41:"}), visit.seen);

    // An unreachable backend makes both enumerations return false without calling the visitor.
    desktop.setBroken(true);
    visit.seen.clear();
    EXPECT_FALSE(enumerateMonitors(&visit));
    EXPECT_FALSE(enumerateWindows(&visit));
    EXPECT_TRUE(visit.seen.empty());
}

TEST_F(DesktopSourcesTest, MonitorChecksReportAddedRemovedAndMovedMonitors)
{
    desktop.setMonitors({{5, 0, 1920, 0, 1080}, {6, 1920, 3840, 0, 1080}});
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(setMonitorEventHandler(recorder));
    // The first look is taken when the handler is set: no report.
    checkMonitorsNow();
    EXPECT_TRUE(recorder->take().empty());

    desktop.setMonitors({{6, 0, 1920, 0, 1080}, {7, 1920, 2560, 0, 1024}});
    checkMonitorsNow();
    // Traced: 5 is no longer listed, so it is removed; 6 moved from 1920-3840 to 0-1920, so it
    // changed; 7 is new, so it is added.
    EXPECT_EQ((std::vector<std::string>{"removed 5", "changed 6 0-1920", "added 7"}), recorder->take());
    checkMonitorsNow();
    EXPECT_TRUE(recorder->take().empty());

    // At most eight monitors are followed.
    std::vector<DisplayMonitor> many;
    // Ids 1 to 10 with left at id*100, for example id 8 spanning 800-900; only ids up to 8 may be
    // reported as added.
    for (uint64_t id = 1; id <= 10; ++id)
        many.push_back({id, static_cast<int32_t>(id * 100), static_cast<int32_t>(id * 100 + 100), 0, 100});
    desktop.setMonitors(many);
    checkMonitorsNow();
    std::vector<std::string> lines = recorder->take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "added 9"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "added 8"), 1);

    // An unreachable desktop is no change.
    desktop.setBroken(true);
    checkMonitorsNow();
    EXPECT_TRUE(recorder->take().empty());

    // After the handler is taken back, an empty monitor list that would report removals reaches
    // nobody.
    unsetMonitorEventHandler(recorder.get());
    desktop.setBroken(false);
    desktop.setMonitors({});
    checkMonitorsNow();
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(DesktopSourcesTest, WindowWatchReportsChangesButNotThisProgramsWindows)
{
    desktop.addWindow(40, "Editor");
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(setWindowEventHandler(recorder));
    // Setting the window handler starts the watch, and windows already present (40) are not
    // reported as appearing.
    EXPECT_TRUE(desktop.isWatching());
    EXPECT_TRUE(recorder->take().empty());

    desktop.addWindow(41, "Mail");
    desktop.setTitle(40, "Editor - notes.txt");
    desktop.removeWindow(41);
    // The last argument is the window's owning process; a window of this process is left out of
    // the reports.
    desktop.addWindow(50, "Our own video window", static_cast<uint32_t>(getpid()));
    EXPECT_EQ((std::vector<std::string>{"appeared 41 Mail", "title 40 Editor - notes.txt", "gone 41"}),
              recorder->take());

    // Taken back: no more calls, though the watch itself runs on.
    unsetWindowEventHandler(recorder.get());
    desktop.removeWindow(40);
    EXPECT_TRUE(recorder->take().empty());

    // Null handlers are refused for both kinds.
    EXPECT_FALSE(setWindowEventHandler(nullptr));
    EXPECT_FALSE(setMonitorEventHandler(nullptr));
}

TEST_F(DesktopSourcesTest, ShutdownStopsTheWatch)
{
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(setWindowEventHandler(recorder));
    ASSERT_TRUE(setMonitorEventHandler(recorder));
    shutdownDisplaySources();
    // Shutdown ends the watch itself, not just the forwarding, so a window added afterwards
    // produces no call.
    EXPECT_FALSE(desktop.isWatching());
    desktop.addWindow(60, "After");
    EXPECT_TRUE(recorder->take().empty());
}

} // namespace
