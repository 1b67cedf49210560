// The keepalive on the manual clock and a recording connection: the
// schedule and its announcement, stopping, the quiet stop of a server
// without keepalives, lost keepalives, and the deferred destroy.

#include "client_core/wq_control/keepalive/keepalive_sender.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/wq_random/wq_random.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"
#include "tests/client_core/wq_control/timers/manual_control_timers.h"

using namespace ClientCore::WqControl;

namespace {

// Counts the lost-keepalive reports. A test can then assert exactly how many were made.
class Events : public KeepaliveEventHandler {
public:
    void failed() override { ++failures; }
    int failures = 0;
};

class KeepaliveSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wq_random_initialise();
        // The server is set before any interval, so the first keepalive has somewhere to go.
        sender = new KeepaliveSender(&events, &timers, &xmpp);
        sender->setServer("management.example.net");
    }
    void TearDown() override
    {
        // While keepalives are outstanding, destroy() only marks the sender. It is freed when the
        // last one ends.
        if (sender != nullptr)
            sender->destroy();
        // Whatever is still outstanding ends as the XMPP client would end
        // it, so that the deferred destroy completes.
        for (size_t i = 0; i < xmpp.m_sent.size(); ++i)
            if (answered.count(i) == 0)
                answer(i, 1);
    }
    // Answers the n-th keepalive sent: 0 success, 1 no answer, else an error.
    void answer(size_t n, uint32_t status)
    {
        ASSERT_LT(n, xmpp.m_sent.size());
        Xmpp::IqResponseHandler *handler = xmpp.m_sent[n].handler;
        // Each keepalive is answered at most once. A second answer to the same handler would be a
        // test error.
        ASSERT_EQ(0u, answered.count(n));
        answered.insert(n);
        if (status == 0)
            ControlFake::result(handler, "");
        else if (status == 1)
            handler->noResponse(0);
        else
            ControlFake::error(handler, status);
    }

    ControlFake::Connection xmpp;
    ControlTimersFake::ManualTimers timers;
    Events events;
    KeepaliveSender *sender = nullptr;
    std::set<size_t> answered; // indices into xmpp.m_sent
};

TEST_F(KeepaliveSenderTest, OneAtOnceThenOneEveryIntervalEachAnnouncingTwice)
{
    // Setting an interval sends one keepalive at once. The next follows after exactly 30000 ms,
    // not 29999, and each one announces 60, twice the interval.
    ASSERT_TRUE(sender->setInterval(30));
    ASSERT_EQ(1u, xmpp.m_sent.size());
    const XmppFake::SentIq first = xmpp.m_sent[0];
    EXPECT_EQ("management.example.net", first.to);
    EXPECT_EQ(Xmpp::IQ_TYPE_GET, first.type);
    EXPECT_EQ(16u, first.id.size());
    EXPECT_TRUE(ControlFake::wellFormed(first.payload));
    EXPECT_EQ("<clientKeepalive xmlns=\"" + std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) +
                  "\" nextKeepalive=\"60\"/>",
              first.payload);
    timers.advance(29999);
    EXPECT_EQ(1u, xmpp.m_sent.size());
    timers.advance(1);
    EXPECT_EQ(2u, xmpp.m_sent.size());
    timers.advance(30000);
    ASSERT_EQ(3u, xmpp.m_sent.size());
    EXPECT_EQ(first.payload, xmpp.m_sent[2].payload);
    for (size_t i = 0; i < 3; ++i)
        answer(i, 0);
    EXPECT_EQ(0, events.failures);
}

TEST_F(KeepaliveSenderTest, IntervalZeroStopsButAnswersStillCount)
{
    sender->setInterval(30);
    answer(0, 0);
    timers.advance(30000);
    ASSERT_EQ(2u, xmpp.m_sent.size());
    // Interval 0 stops the timer: no sends over the next 120 s.
    EXPECT_TRUE(sender->setInterval(0));
    timers.advance(120000);
    EXPECT_EQ(2u, xmpp.m_sent.size());
    // The one sent before the stop is still answered, and its loss counts.
    answer(1, 1);
    EXPECT_EQ(1, events.failures);
}

TEST_F(KeepaliveSenderTest, AServerWithoutKeepalivesStopsThemQuietly)
{
    sender->setInterval(30);
    // Feature-not-implemented on the first keepalive stops them without a report: the interval
    // drops to 0 and the timer is disarmed.
    answer(0, Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED);
    EXPECT_EQ(0, events.failures);
    EXPECT_EQ(0u, sender->interval());
    EXPECT_FALSE(timers.timer(0)->armed);
    timers.advance(90000);
    EXPECT_EQ(1u, xmpp.m_sent.size());
    // A new server and interval start them again.
    sender->setServer("other.example.net");
    ASSERT_TRUE(sender->setInterval(30));
    ASSERT_EQ(2u, xmpp.m_sent.size());
    EXPECT_EQ("other.example.net", xmpp.m_sent[1].to);
    timers.advance(30000);
    EXPECT_EQ(3u, xmpp.m_sent.size());
}

TEST_F(KeepaliveSenderTest, LostKeepalivesAreReportedOnceEach)
{
    struct Row {
        const char *name;
        std::vector<uint32_t> answers;
        int failures;
    };
    // After a success, feature-not-implemented counts as lost like any other error. Each lost
    // keepalive is one report, so two losses give 2.
    const Row rows[] = {
        {"a success, then a time-out", {0, 1}, 1},
        {"a time-out of the very first one: the server is lost", {1}, 1},
        {"feature-not-implemented after a success", {0, Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED}, 1},
        {"an error of another kind first", {Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE}, 1},
        {"two lost after a success", {0, 1, Xmpp::STANZA_ERROR_ITEM_NOT_FOUND}, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        events.failures = 0;
        xmpp.m_sent.clear();
        answered.clear();
        sender->setServer("management.example.net");
        sender->setInterval(30);
        // One interval per extra keepalive, so exactly one keepalive is sent per scripted answer.
        for (size_t i = 1; i < row.answers.size(); ++i)
            timers.advance(30000);
        ASSERT_EQ(row.answers.size(), xmpp.m_sent.size());
        for (size_t i = 0; i < row.answers.size(); ++i)
            answer(i, row.answers[i]);
        EXPECT_EQ(row.failures, events.failures);
        // After a report the timer keeps going: the owner decides.
        EXPECT_EQ(30u, sender->interval());
        // Stops the timer so that the next row's setInterval starts from a sent count of zero.
        sender->setInterval(0);
    }
}

TEST_F(KeepaliveSenderTest, ARefusedSendRestoresTheCountAndTheTimerTriesAgain)
{
    xmpp.m_accept = false;
    // The refused send makes setInterval return false, but the timer still sends after one
    // interval.
    EXPECT_FALSE(sender->setInterval(30));
    xmpp.m_accept = true;
    timers.advance(30000);
    EXPECT_EQ(1u, xmpp.m_sent.size());
    answer(0, 0);
    // destroy() with nothing outstanding frees at once (the sanitizer build
    // sees a leak otherwise).
}

TEST_F(KeepaliveSenderTest, DestroyWithTwoOutstandingFreesOnTheSecondAnswerAndReportsNothing)
{
    sender->setInterval(30);
    answer(0, 0);
    timers.advance(30000);
    timers.advance(30000);
    ASSERT_EQ(3u, xmpp.m_sent.size());
    sender->destroy();
    sender = nullptr;
    // destroy() disarms the timer at once, so no more keepalives are sent.
    EXPECT_TRUE(timers.timer(0)->armed == false);
    timers.advance(90000);
    EXPECT_EQ(3u, xmpp.m_sent.size());
    // A time-out and an error after destroy() give no report. The second answer frees the sender,
    // which destroys its timer.
    answer(1, 1);
    answer(2, Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE);
    EXPECT_EQ(0, events.failures);
    EXPECT_TRUE(timers.timer(0)->destroyed);
}

} // namespace
