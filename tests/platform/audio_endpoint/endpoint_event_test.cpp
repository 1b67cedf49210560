/*
 * Checks the two reset modes of EndpointEvent by polling with wait_any and a zero timeout, which
 * returns the index of a signalled event in the list or ENDPOINT_WAIT_TIMEOUT, and checks that a
 * signal from another thread ends an unbounded wait.
 */
#include "platform/audio_endpoint/endpoint_event.h"

#include <gtest/gtest.h>

#include "platform/threads/platform_thread.h"

TEST(EndpointEvent, AutoAndManualReset)
{
    EndpointEvent manual(true);
    EndpointEvent automatic(false);
    EndpointEvent *both[] = {&manual, &automatic};

    EXPECT_EQ(EndpointEvent::ENDPOINT_WAIT_TIMEOUT, EndpointEvent::wait_any(both, 2, 0));
    automatic.signal();
    EXPECT_EQ(1, EndpointEvent::wait_any(both, 2, 0));
    // The previous wait took the auto-reset signal, so the same poll now times out.
    EXPECT_EQ(EndpointEvent::ENDPOINT_WAIT_TIMEOUT, EndpointEvent::wait_any(both, 2, 0)); // taken

    // A manual-reset event wakes every wait until it is reset, and wins
    // over later events of the list.
    manual.signal();
    automatic.signal();
    EXPECT_EQ(0, EndpointEvent::wait_any(both, 2, 0));
    EXPECT_EQ(0, EndpointEvent::wait_any(both, 2, 0));
    manual.reset();
    EXPECT_EQ(1, EndpointEvent::wait_any(both, 2, 0));
    EXPECT_FALSE(manual.is_signalled());
}

TEST(EndpointEvent, SignalFromAnotherThreadWakesTheWait)
{
    EndpointEvent event(false);
    // The lambda holds event by reference; the join below keeps event alive until the thread has
    // finished.
    PlatformJoinableThread *thread = platform_thread_start_joinable([&] { event.signal(); });
    ASSERT_NE(nullptr, thread);
    EXPECT_TRUE(event.wait(EndpointEvent::ENDPOINT_WAIT_FOREVER));
    platform_thread_join(thread);
}
