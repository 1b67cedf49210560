/*
 * Tests the local video source list against a fake desktop backend. Each test installs
 * FakeDisplaySources as the display source backend and builds a FakeLocalVideoRoot, then makes the
 * list, refreshes it and checks titles, monitor positions and queued events. Monitor sources come
 * first, sorted by left edge and named by place, and windows follow them. Sources added or removed
 * through the queue only change the list when the list's event is popped. A closed presented
 * window reaches the root's stopPresenting without a refresh.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/os/desktop/sources.h"
#include "platform/display_sources/fake/fake_backend.h"
#include "tests/client_core/models/local_video/fake_root.h"

namespace {

using namespace LocalVideoFake;

class LocalVideoListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The backend is set before the root and its list exist, so every refresh in the test
        // reads this fake desktop.
        ClientCore::Os::setDisplaySourceBackend(&desktop);
        root = new FakeLocalVideoRoot();
    }
    void TearDown() override
    {
        // The root goes first. Its destructor drains events, releases and deletes the list and
        // reaps the sources. Only after that are the display sources shut down and the backend
        // cleared, so the next test starts without one.
        delete root;
        ClientCore::Os::shutdownDisplaySources();
        ClientCore::Os::setDisplaySourceBackend(nullptr);
    }

    // A fixture member, so it outlives the root, which is deleted in TearDown.
    FakeDisplaySources desktop;
    FakeLocalVideoRoot *root = nullptr;
};

struct MonitorCase {
    const char *name;
    std::vector<DisplayMonitor> monitors; // in the desktop's order
    std::vector<std::string> titles;      // the list's order
    // Positions and ids run parallel to titles, one entry per monitor in the list's order. The
    // window each case adds is not in them.
    std::vector<int32_t> positions;
    std::vector<uint64_t> ids;
};

class MonitorOrderTest : public LocalVideoListTest, public ::testing::WithParamInterface<MonitorCase> {};

// Each case adds one window, "Editor", which must come after every monitor. Monitor sources report
// window id 0, and the window reports position 0.
TEST_P(MonitorOrderTest, MonitorsSortByLeftEdgeAndAreNamedByPlace)
{
    const MonitorCase &c = GetParam();
    desktop.setMonitors(c.monitors);
    desktop.addWindow(900, "Editor");
    root->makeList();
    root->list->refresh();

    std::vector<std::string> expected = c.titles;
    expected.push_back("Editor");
    EXPECT_EQ(expected, root->titles());
    struct Collect : LocalVideoSourceListEnumerator {
        std::vector<LocalVideoSource *> sources;
        void source(LocalVideoSource *source) override { sources.push_back(source); }
    } collect;
    // enumerateSources returns how many sources it visited: every monitor plus the one window.
    ASSERT_EQ(c.titles.size() + 1, root->list->enumerateSources(&collect));
    for (size_t i = 0; i < c.titles.size(); ++i) {
        EXPECT_TRUE(collect.sources[i]->isMonitor());
        EXPECT_EQ(c.positions[i], collect.sources[i]->getMonitorPosition()) << i;
        EXPECT_EQ(c.ids[i], collect.sources[i]->getMonitor()) << i;
        EXPECT_EQ(0u, collect.sources[i]->getWindow());
    }
    EXPECT_TRUE(collect.sources.back()->isWindow());
    EXPECT_EQ(0, collect.sources.back()->getMonitorPosition());
    // Naming in a refresh is quiet.
    for (TestSource *source : root->live)
        EXPECT_EQ(0u, source->pendingEventCount());
    EXPECT_EQ(0u, root->list->pendingEventCount());
}

// In "four" the left edges are -1000, 0, 2000 and 3000, so the list order is ids 11, 12, 13, 14.
// The outer two are named Left and Right and both inner ones Centre. A single monitor is named
// Desktop.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorOrderTest,
    ::testing::Values(
        MonitorCase{"one", {{11, 0, 1920, 0, 1080}}, {"Desktop"}, {MONITOR_POSITION_DESKTOP}, {11}},
        MonitorCase{"two",
                    {{12, 1920, 3840, 0, 1080}, {11, 0, 1920, 0, 1080}},
                    {"Left monitor", "Right monitor"},
                    {MONITOR_POSITION_LEFT, MONITOR_POSITION_RIGHT},
                    {11, 12}},
        MonitorCase{"four",
                    {{13, 2000, 3000, 0, 800}, {11, -1000, 0, 0, 800}, {14, 3000, 4000, 0, 800}, {12, 0, 2000, 0, 800}},
                    {"Left monitor", "Centre monitor", "Centre monitor", "Right monitor"},
                    {MONITOR_POSITION_LEFT, MONITOR_POSITION_CENTRE, MONITOR_POSITION_CENTRE, MONITOR_POSITION_RIGHT},
                    {11, 12, 13, 14}},
        // Equal left edges keep the order in which the desktop gave them.
        MonitorCase{"equalEdges",
                    {{21, 0, 1920, 0, 1080}, {22, 0, 1280, 1080, 2100}, {23, 1920, 3000, 0, 1080}},
                    {"Left monitor", "Centre monitor", "Right monitor"},
                    {MONITOR_POSITION_LEFT, MONITOR_POSITION_CENTRE, MONITOR_POSITION_RIGHT},
                    {21, 22, 23}}),
    [](const ::testing::TestParamInfo<MonitorCase> &info) { return std::string(info.param.name); });

TEST_F(LocalVideoListTest, RefreshKeepsKnownSourcesAndDropsGoneOnes)
{
    desktop.setMonitors({{1, 0, 1920, 0, 1080}});
    desktop.addWindow(100, "Editor");
    desktop.addWindow(101, "");
    root->makeList();
    root->list->refresh();
    EXPECT_EQ((std::vector<std::string>{"Desktop", "Editor", ""}), root->titles());
    LocalVideoSource *editor = root->list->findSourceByWindow(100);
    ASSERT_NE(nullptr, editor);
    // Three sources: the monitor and both windows, including the untitled one.
    EXPECT_EQ(3, root->made);

    // Nothing changed: nothing made, nothing released, nothing queued.
    root->list->refresh();
    // made is only counted in newLocalVideoSource, so an unchanged 3 shows no source was created
    // again.
    EXPECT_EQ(3, root->made);
    EXPECT_EQ(editor, root->list->findSourceByWindow(100));
    EXPECT_EQ(0u, root->list->pendingEventCount());
    for (TestSource *source : root->live)
        EXPECT_EQ(0u, source->pendingEventCount());

    // A window closed: its source goes at the next refresh, the rest stay.
    desktop.removeWindow(100);
    // The dropped source is not deleted here. reap deletes it once isDestroyed holds, taking live
    // from 3 to 2.
    root->list->refresh();
    EXPECT_EQ(nullptr, root->list->findSourceByWindow(100));
    EXPECT_EQ((std::vector<std::string>{"Desktop", ""}), root->titles());
    root->reap();
    EXPECT_EQ(2u, root->live.size());

    // A second monitor appears on the left: both are named again.
    desktop.setMonitors({{1, 0, 1920, 0, 1080}, {2, -1280, 0, 0, 1024}});
    // Monitor 2's left edge of -1280 sorts before monitor 1's 0, so the former Desktop becomes
    // Right monitor.
    root->list->refresh();
    EXPECT_EQ((std::vector<std::string>{"Left monitor", "Right monitor", ""}), root->titles());
    EXPECT_NE(nullptr, root->list->findSourceByMonitor(2));
}

TEST_F(LocalVideoListTest, TitlesAreCutToWholeCharactersAndSetTitleTellsTheWrapper)
{
    // 254 bytes of 'a' and then two two-byte characters make 258 bytes. Neither é survives, so the
    // cut leaves no part of a character.
    std::string longTitle(254, 'a');
    longTitle += "\xc3\xa9\xc3\xa9"; // the second é would end at byte 258
    desktop.addWindow(7, longTitle.c_str());
    root->makeList();
    root->list->refresh();
    LocalVideoSource *source = root->list->findSourceByWindow(7);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(longTitle.substr(0, 254), source->title());
    char small[5];
    // With a 5-byte buffer, getTitle copies 4 bytes plus the terminator and returns 4.
    EXPECT_EQ(4u, source->getTitle(small, sizeof small));
    EXPECT_STREQ("aaaa", small);

    TestSource *test = static_cast<TestSource *>(source);
    // setTitle calls titleChanged on the wrapper once, which TestSource counts.
    source->setTitle("Renamed");
    EXPECT_STREQ("Renamed", source->title());
    EXPECT_EQ(1, test->titleChanges);
}

TEST_F(LocalVideoListTest, QueuedAddsAndRemovalsApplyAtThePop)
{
    desktop.setMonitors({{1, 0, 1920, 0, 1080}});
    root->makeList();
    root->list->refresh();
    LocalVideoSource *first = root->list->findSourceByMonitor(1);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("Desktop", first->title());

    root->lock();
    // A monitor with id 2 spanning x 1920..3840, made through the root's factory under the events
    // lock, like the other list calls here.
    LocalVideoSourceCreation creation = {LOCAL_VIDEO_SOURCE_MONITOR, nullptr, 0, 2, 1920, 3840, 0, 1080};
    LocalVideoSource *second = root->newLocalVideoSource(creation);
    root->list->addSource(second, false);
    root->unlock();
    // Not in the list until popped.
    EXPECT_EQ(nullptr, root->list->findSourceByMonitor(2));
    EXPECT_EQ(1u, root->list->pendingEventCount());

    // Popping applies the add. Unlike a refresh, the renaming of both monitors then queues one
    // title event on each.
    LocalVideoSourceListEvent *event = root->list->popEvent();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(LocalVideoSourceListEvent::EVENT_TYPE_SOURCE_ADDED, event->type);
    EXPECT_EQ(second, event->source());
    delete event;
    EXPECT_EQ((std::vector<std::string>{"Left monitor", "Right monitor"}), root->titles());
    // Named with events this time, one on each monitor.
    EXPECT_EQ(1u, first->pendingEventCount());
    EXPECT_EQ(1u, second->pendingEventCount());
    LocalVideoSourceEvent *title = first->popEvent();
    ASSERT_NE(nullptr, title);
    EXPECT_EQ(LocalVideoSourceEvent::EVENT_TYPE_TITLE_CHANGED, title->type);
    delete title;
    EXPECT_EQ(nullptr, first->popEvent());
    root->drain();

    root->lock();
    // With the left monitor removed, monitor 2 is alone, so it is renamed Desktop and gets one
    // more title event.
    root->list->queueSourceRemoved(first);
    root->unlock();
    delete root->list->popEvent();
    EXPECT_EQ((std::vector<std::string>{"Desktop"}), root->titles());
    EXPECT_EQ(MONITOR_POSITION_DESKTOP, second->getMonitorPosition());
    EXPECT_EQ(1u, second->pendingEventCount());
    root->drain();
    // Only the removed first source is deleted, so one remains in live.
    root->reap();
    EXPECT_EQ(1u, root->live.size());
    EXPECT_EQ(nullptr, root->list->popEvent());
}

TEST_F(LocalVideoListTest, DummySourceArrivesThroughAQueuedEvent)
{
    root->makeList();
    root->lock();
    // addDummySource only queues. The list stays empty until the event is popped, and then the
    // dummy is found by its reserved window id.
    root->list->addDummySource();
    root->unlock();
    EXPECT_EQ(0u, root->list->enumerateSources(nullptr));
    delete root->list->popEvent();
    LocalVideoSource *dummy = root->list->findSourceByWindow(LocalVideoSourceList::DUMMY_SOURCE_WINDOW);
    ASSERT_NE(nullptr, dummy);
    EXPECT_STREQ("dummySource", dummy->title());
    EXPECT_EQ(1u, root->list->enumerateSources(nullptr));
}

TEST_F(LocalVideoListTest, ClosingThePresentedWindowStopsThePresentation)
{
    desktop.addWindow(100, "Slides");
    desktop.addWindow(101, "Mail");
    root->makeList();
    root->list->refresh();
    root->lock();
    // presented is read by presentedSource and cleared by stopPresenting, both under the events
    // lock, so it is set under that lock too.
    root->presented = root->list->findSourceByWindow(100);
    root->unlock();
    ASSERT_NE(nullptr, root->presented);

    // Another window going changes nothing until the next refresh.
    desktop.removeWindow(101);
    EXPECT_EQ(0u, root->stopCount());
    EXPECT_NE(nullptr, root->list->findSourceByWindow(101));

    // A title change is not acted on either.
    desktop.setTitle(100, "Slides (2)");
    EXPECT_EQ(0u, root->stopCount());

    // Closing the presented window is acted on at once, without a refresh. stopPresenting records
    // the source and clears presented.
    desktop.removeWindow(100);
    ASSERT_EQ(1u, root->stopCount());
    // The stopped source is still found by window id 100, since only a refresh drops a closed
    // window.
    EXPECT_EQ(root->list->findSourceByWindow(100), root->stopped[0]);
    EXPECT_EQ(nullptr, root->presented);
}

TEST_F(LocalVideoListTest, TheDestroyedListHearsNoMoreOfTheDesktop)
{
    desktop.addWindow(100, "Slides");
    root->makeList();
    root->list->refresh();
    root->lock();
    LocalVideoSource *slides = root->list->findSourceByWindow(100);
    // The extra reference keeps the source alive after the list is gone.
    slides->addRef(this, __FILE__, __LINE__); // the call's own hold
    root->presented = slides;
    LocalVideoSourceList *list = root->list;
    // By the time the list is deleted, the root has been told through localVideoSourceListGone.
    root->list->release(root, __FILE__, __LINE__);
    delete root->list;
    root->list = nullptr;
    root->unlock();
    EXPECT_EQ(list, root->listGone);

    // With the list gone, closing the presented window no longer reaches stopPresenting.
    desktop.removeWindow(100);
    EXPECT_EQ(0u, root->stopCount());
    root->lock();
    // Dropping the test's own reference lets reap delete the last source.
    slides->release(this, __FILE__, __LINE__);
    root->presented = nullptr;
    root->unlock();
    root->reap();
    EXPECT_TRUE(root->live.empty());
}

TEST_F(LocalVideoListTest, WithoutADesktopTheListIsEmpty)
{
    // A broken desktop gives an empty list rather than an exception.
    desktop.setBroken(true);
    root->makeList();
    root->list->refresh();
    EXPECT_EQ(0u, root->list->enumerateSources(nullptr));
}

} // namespace
