/*
 * Tests CustomInvite's request cycle against a fake clock. Each test drives get() through the
 * fixture helper, which counts send attempts through a callback whose success the test sets. The
 * test then answers with textReceived or failureReceived and checks the outputs, state(), expiry()
 * and the writeDebug dump. The cases are no server, one request at a time, refresh after a
 * lifetime, a busy retry, a lasting failure and a request that cannot be sent.
 */
#include <gtest/gtest.h>

#include <string>

#include "client_core/models/call/custom_invite.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "protocols/xmpp/types.h"
#include "tests/client_core/models/call/fake_clock.h"

using namespace ClientCore::Models;

namespace {

class CustomInviteTest : public ::testing::Test {
protected:
    // Presets wait to 12345 and final to false before each call, so a check shows whether get()
    // wrote them; a wait left untouched shows as 12345 rather than passing as 0.
    std::string get(bool haveServer = true)
    {
        wait = 12345;
        final = false;
        // The callback counts every send attempt and returns sendWorks; a false return is handled
        // like a busy service, as the last test shows.
        return invite.get(haveServer, [this]() {
            ++sent;
            return sendWorks;
        }, &wait, &final);
    }
    std::string dump()
    {
        StringWriter writer;
        invite.writeDebug(writer);
        return writer.text;
    }

    CallFake::FakeClock clock;
    CustomInvite invite{&clock};
    int sent = 0;
    bool sendWorks = true;
    uint64_t wait = 0;
    bool final = false;
};

TEST_F(CustomInviteTest, WithoutAServerNothingIsAskedAndTheShellWaitsASecond)
{
    final = true;
    uint64_t w = 0;
    // f starts true so the check shows that get(false, ...) sets the wait to 1000 but leaves final
    // alone.
    bool f = true;
    EXPECT_EQ("", invite.get(false, [this]() { return ++sent, true; }, &w, &f));
    EXPECT_EQ(1000u, w);
    EXPECT_TRUE(f) << "final is left as it was";
    EXPECT_EQ(0, sent);
    EXPECT_EQ(CUSTOM_INVITE_NOT_ATTEMPTED, invite.state());
    EXPECT_EQ("  Custom invite not attempted\n", dump());
}

TEST_F(CustomInviteTest, OneRequestUntilTheTextComesThenRefreshAfterItsLifetime)
{
    EXPECT_EQ("", get());
    EXPECT_EQ(1, sent);
    EXPECT_EQ(0u, wait);
    EXPECT_FALSE(final);
    EXPECT_EQ("  Custom invite request in progress\n", dump());
    get();
    EXPECT_EQ(1, sent) << "one request at a time";

    invite.textReceived("Dial 123", 3600);
    EXPECT_EQ("Dial 123", get());
    EXPECT_TRUE(final);
    EXPECT_EQ(1, sent);
    EXPECT_EQ("  Got custom invite; refresh in 3600 seconds\n", dump());

    // Exactly 3600 s reaches the expiry without passing it, so nothing is sent; one more second is
    // needed before the refresh goes out.
    clock.advanceMs(3600 * 1000);
    get();
    EXPECT_EQ(1, sent) << "not yet past the expiry";
    clock.advanceMs(1000);
    EXPECT_EQ("Dial 123", get()) << "the old text stays until the new one comes";
    EXPECT_EQ(2, sent);
    EXPECT_FALSE(final);
    get();
    EXPECT_EQ(2, sent) << "an expired text is asked for once while the request is out";
}

TEST_F(CustomInviteTest, ABusyRetryAfterAnExpiryWaitsItsSecond)
{
    get();
    invite.textReceived("Old", 60);
    // 61 s is past the 60 s lifetime, so the text has expired and the next get() sends a second
    // request.
    clock.advanceMs(61 * 1000);
    get();
    EXPECT_EQ(2, sent);
    invite.failureReceived(Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT);
    get();
    EXPECT_EQ(2, sent) << "the expired text does not override the retry's wait";
    EXPECT_EQ(1000u, wait);
    // After the full 1000 ms wait the third request goes out, while the old text is still
    // returned.
    clock.ms += 1000;
    EXPECT_EQ("Old", get());
    EXPECT_EQ(3, sent);
}

TEST_F(CustomInviteTest, ATextWithoutLifetimeNeverExpires)
{
    get();
    invite.textReceived("Forever", 0);
    // A lifetime of 0 gives expiry 0, and 100 days later no new request is made.
    EXPECT_EQ(0, invite.expiry());
    clock.advanceMs(100ull * 24 * 3600 * 1000);
    EXPECT_EQ("Forever", get());
    EXPECT_EQ(1, sent);
    EXPECT_TRUE(final);
}

TEST_F(CustomInviteTest, ABusyServiceIsAskedAgainAfterOneSecond)
{
    get();
    invite.failureReceived(Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT);
    EXPECT_EQ(CUSTOM_INVITE_RETRY, invite.state());
    EXPECT_EQ("  Custom invite will try again in 1000ms\n", dump());
    // 400 ms into the 1000 ms retry, get() reports the remaining 600 ms and sends nothing.
    clock.ms += 400;
    get();
    EXPECT_EQ(1, sent);
    EXPECT_EQ(600u, wait);
    EXPECT_FALSE(final);
    clock.ms += 600;
    get();
    EXPECT_EQ(2, sent);
    EXPECT_EQ(0u, wait);
    EXPECT_EQ(CUSTOM_INVITE_IN_PROGRESS, invite.state());
}

TEST_F(CustomInviteTest, AnyOtherFailureIsFinalUntilAnEarlierTextExpires)
{
    get();
    invite.failureReceived(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(CUSTOM_INVITE_FAILED, invite.state());
    clock.advanceMs(10ull * 3600 * 1000);
    get();
    EXPECT_EQ(1, sent) << "no expiry: failed for good";
    EXPECT_TRUE(final);

    // With an earlier text the failure lasts until that text's expiry.
    CustomInvite other(&clock);
    uint64_t w = 0;
    bool f = false;
    int n = 0;
    // A second invite on the same clock with its own send counter, so the fixture's counts are not
    // disturbed.
    auto send = [&n]() { return ++n, true; };
    other.get(true, send, &w, &f);
    other.textReceived("Old", 60);
    clock.advanceMs(61 * 1000);
    other.get(true, send, &w, &f);
    EXPECT_EQ(2, n);
    other.failureReceived(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ("Old", other.get(true, send, &w, &f));
    EXPECT_EQ(3, n) << "the earlier expiry has passed, so it is asked again";
}

TEST_F(CustomInviteTest, ARequestThatCannotBeSentIsRetriedLikeABusyService)
{
    // The send callback now returns false, so the first request counts as sent but fails.
    sendWorks = false;
    get();
    EXPECT_EQ(1, sent);
    EXPECT_EQ(CUSTOM_INVITE_RETRY, invite.state());
    EXPECT_EQ(1000u, wait);
    EXPECT_FALSE(final);
    sendWorks = true;
    clock.ms += 1000;
    get();
    EXPECT_EQ(2, sent);
    EXPECT_EQ(CUSTOM_INVITE_IN_PROGRESS, invite.state());
}

} // namespace
