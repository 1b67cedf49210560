#include "media/media_common/media_diagnostics/media_diagnostics.h"

#include <string>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_time.h"

namespace {

uint64_t g_nowUs = 1000000000;
uint64_t fakeNow() { return g_nowUs; }

std::string print(bool names = true)
{
    char text[8192];
    const size_t length = media_diagnostics_print(text, sizeof text, names);
    EXPECT_EQ(length, std::string(text).size());
    return text;
}

// One test: the register is process-wide and its first-set state matters.
TEST(MediaDiagnostics, RegisterLifecycle)
{
    media_time_set_override(fakeNow);
    EXPECT_EQ(print(), ""); // before any set call: nothing at all

    media_diagnostics_set(7, 1, MEDIA_DIAGNOSTICS_PACKET_LOSS, 2, 15, 2000);
    g_nowUs += 500000;
    EXPECT_EQ(print(), "4294967303 500 50 2 15 packet loss\n");
    EXPECT_EQ(print(false), "4294967303 500 50 2 15 \n");

    // Expired: printed once more, then gone; the object stays 10 s after
    // its last touch, so the register prints "no messages".
    g_nowUs += 2000000;
    EXPECT_EQ(print(), "4294967303 2500 50 2 15 packet loss\n");
    EXPECT_EQ(print(), "no messages\n");

    // A level-0 call never creates an event; it deactivates an active one.
    media_diagnostics_set(7, 1, MEDIA_DIAGNOSTICS_NETWORK_JITTER, 0, 0, 1000);
    EXPECT_EQ(print(), "no messages\n");
    media_diagnostics_set(7, 1, MEDIA_DIAGNOSTICS_NETWORK_JITTER, 1, 3, 100000);
    media_diagnostics_set(7, 1, MEDIA_DIAGNOSTICS_NETWORK_JITTER, 0, 4, 100000);
    EXPECT_EQ(print(), "4294967303 0 53 0 4 network jitter\n");

    // Nine distinct active events of one object: the ninth replaces the last slot.
    const int codes[9] = {1, 2, 3, 4, 10, 11, 12, 13, 14};
    for (int code : codes)
        media_diagnostics_set(9, 0, code, 3, static_cast<uint32_t>(code), 100000);
    const std::string nine = print();
    EXPECT_NE(nine.find("9 0 1 3 1 audio echo\n"), std::string::npos) << nine;
    EXPECT_NE(nine.find("9 0 14 3 14 microphone is noisy\n"), std::string::npos);
    EXPECT_EQ(nine.find("9 0 13 3 13"), std::string::npos) << nine;

    // Objects whose events all expired are removed 10 s after their last touch.
    for (int code : codes)
        media_diagnostics_set(9, 0, code, 0, 0, 0);
    g_nowUs += 200000000;
    print();             // prints the remaining expired events once more
    EXPECT_EQ(print(), "no messages\n");
    media_time_set_override(nullptr);
}

TEST(MediaDiagnostics, EventNames)
{
    EXPECT_STREQ(media_diagnostics_event_name(0), "none");
    EXPECT_STREQ(media_diagnostics_event_name(54), "recevied media packet reordering");
    EXPECT_STREQ(media_diagnostics_event_name(70), "video loss");
    EXPECT_STREQ(media_diagnostics_event_name(51), "unknown");
}

} // namespace
