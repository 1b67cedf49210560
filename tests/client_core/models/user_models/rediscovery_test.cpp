// The models' root rediscovering after keepalive failures: at once the
// first time, then after waits that double up to the longest, never two
// waits at once, nothing after the sign-out, and a fresh start once the
// connection has been calm for long enough. The clock is the test's.

#include <gtest/gtest.h>

#include <vector>

#include "client_core/models/user_models/user_models.h"
#include "common/wq_random/wq_random.h"
#include "tests/client_core/models/user_models/fake_parts.h"
#include "tests/client_core/wq_control/timers/manual_control_timers.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tools/models_driver/plain_models.h"

using namespace ClientCore::Models;

namespace {

const char MANAGEMENT[] = "management.example.net";

// Builds the root on fakes that share the manual clock, and SetUp leaves it signed in with no
// exchange in flight, so each test starts right after a finished discovery.
class RediscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wq_random_initialise();
        // The clock is handed to the parts before the root is created, so any wait timer the root
        // makes runs only when a test advances it.
        parts.manualTimers = &clock;
        UserModelsConfig config;
        config.eventHandler = &handler;
        config.wrapperFactory = &factory;
        config.xmppClient = &xmpp;
        config.connectionParts = &parts;
        config.dummySource = true;
        root = UserModels::create(&config);
        ASSERT_NE(nullptr, root);
        root->connect();
        finishDiscovery();
    }
    void TearDown() override
    {
        if (root == nullptr)
            return;
        // Pending TURN requests are answered first so that no exchange is still open when the root
        // is told to disconnect.
        while (!parts.turns.empty())
            parts.answerTurn(0);
        drain();
        root->disconnect(0);
        drain();
        // A discovery still running after the disconnect is failed here so that the root can go on
        // to destroy its models.
        if (parts.current != nullptr) {
            parts.current->handler->failed(1);
            drain();
        }
        ASSERT_TRUE(root->allModelsDestroyed());
        root->releaseRootModels();
        // Collection is retried up to ten times, because the DESTROYED event that nulls root may
        // only appear after a later collect and drain.
        for (int i = 0; i < 10 && root != nullptr; ++i) {
            factory.collect(root);
            drain();
        }
        EXPECT_EQ(nullptr, root);
        // The root destroyed its wait timer.
        EXPECT_EQ(0u, clock.live());
    }
    void drain()
    {
        // Pops events until none are left or the root is gone, collecting after each one so that
        // released models are freed while draining.
        while (root != nullptr) {
            ModelEvent *event = root->popEvent();
            if (event == nullptr)
                break;
            if (event->type == ModelEvent::EVENT_TYPE_DESTROYED)
                root = nullptr;
            delete event;
            if (root != nullptr)
                factory.collect(root);
        }
    }
    // The running discovery chooses the server, which answers the hello
    // and the TURN request.
    void finishDiscovery()
    {
        ASSERT_NE(nullptr, parts.current);
        parts.current->handler->serverChosen(MANAGEMENT);
        parts.answerHello(MANAGEMENT);
        drain();
        ASSERT_FALSE(parts.turns.empty());
        parts.answerTurn(1);
        drain();
        ASSERT_EQ(0, root->exchangesInFlight());
    }
    void keepaliveFails()
    {
        parts.keepaliveHandler->failed();
        drain();
    }

    ControlTimersFake::ManualTimers clock;
    ModelsDriver::CountingEventHandler handler;
    ModelsDriver::PlainModelFactory factory;
    XmppFake::RecordingConnection xmpp;
    UserModelsFake::Parts parts;
    UserModels *root = nullptr;
};

TEST_F(RediscoveryTest, EachFailureInARowWaitsTwiceAsLongUpToTheLongestWait)
{
    // Only the first failure restarts at once. After that the wait starts at 1000 ms and doubles:
    // 1000, 2000, and so on up to 64000. The next doubling would be 128000, but it is capped at
    // 120000 and then stays there.
    const uint64_t waits[] = {0, 1000, 2000, 4000, 8000, 16000, 32000, 64000, 120000, 120000};
    for (uint64_t wait : waits) {
        SCOPED_TRACE(wait);
        const int before = parts.discoveriesCreated;
        keepaliveFails();
        if (wait != 0) {
            EXPECT_EQ(before, parts.discoveriesCreated);
            // A second failure while waiting changes nothing.
            keepaliveFails();
            // At one millisecond short of the wait no discovery has started yet; the final
            // millisecond starts exactly one.
            clock.advance(wait - 1);
            drain();
            EXPECT_EQ(before, parts.discoveriesCreated);
            clock.advance(1);
            drain();
        }
        ASSERT_EQ(before + 1, parts.discoveriesCreated);
        finishDiscovery();
    }
}

TEST_F(RediscoveryTest, ACalmPeriodStartsTheCountAgain)
{
    keepaliveFails();
    finishDiscovery();
    // Failing again soon: a wait.
    clock.advance(USER_MODELS_REDISCOVERY_FIRST_WAIT_MS);
    int before = parts.discoveriesCreated;
    keepaliveFails();
    EXPECT_EQ(before, parts.discoveriesCreated);
    // Only one wait has passed since the previous rediscovery, so this failure still waits the
    // first wait.
    clock.advance(USER_MODELS_REDISCOVERY_FIRST_WAIT_MS);
    drain();
    ASSERT_EQ(before + 1, parts.discoveriesCreated);
    finishDiscovery();
    // Long after: at once.
    clock.advance(USER_MODELS_REDISCOVERY_CALM_MS + 1);
    before = parts.discoveriesCreated;
    keepaliveFails();
    EXPECT_EQ(before + 1, parts.discoveriesCreated);
    finishDiscovery();
}

TEST_F(RediscoveryTest, ASignOutDropsTheWaitAndLaterFailuresStartNothing)
{
    keepaliveFails();
    finishDiscovery();
    const int before = parts.discoveriesCreated;
    keepaliveFails(); // waits
    root->disconnect(0);
    drain();
    // Advancing by the longest wait would fire any pending wait, so no new discovery shows that
    // the sign-out really dropped it.
    clock.advance(USER_MODELS_REDISCOVERY_LONGEST_WAIT_MS);
    drain();
    keepaliveFails();
    EXPECT_EQ(before, parts.discoveriesCreated);
    // No live timers are left, which shows the wait timer was destroyed and not just left unfired.
    EXPECT_EQ(0u, clock.live());
}

} // namespace
