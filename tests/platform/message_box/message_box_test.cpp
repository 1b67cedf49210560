/*
 * Tests the fatal message box hook. With no handler, platform_message_box_fatal prints "caption:
 * text" to standard error and answers cancel. With a handler installed through
 * platform_message_box_set_handler, that handler receives the user pointer, caption and text, and
 * its answer is returned. The handler is process-wide, so TearDown clears it after each test.
 */
#include "platform/message_box/message_box.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts calls, keeps copies of the last caption and text, and answers with reply, which is retry
// unless a test changes it.
struct Recorder {
    int calls = 0;
    std::string caption;
    std::string text;
    PlatformMessageBoxAnswer reply = PLATFORM_MESSAGE_BOX_RETRY;
};

PlatformMessageBoxAnswer recordingHandler(void *user, const char *caption, const char *text)
{
    auto *recorder = static_cast<Recorder *>(user);
    ++recorder->calls;
    recorder->caption = caption;
    recorder->text = text;
    return recorder->reply;
}

class MessageBox : public ::testing::Test {
protected:
    void TearDown() override { platform_message_box_set_handler(nullptr, nullptr); }
};

TEST_F(MessageBox, WithoutHandlerTextGoesToStandardErrorAndAnswersCancel)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform_message_box_fatal("Fatal Error", "Unsupported version"), PLATFORM_MESSAGE_BOX_CANCEL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal Error: Unsupported version\n");
}

TEST_F(MessageBox, InstalledHandlerIsAskedAndItsAnswerReturned)
{
    Recorder recorder;
    platform_message_box_set_handler(recordingHandler, &recorder);
    EXPECT_EQ(platform_message_box_fatal("cap", "body"), PLATFORM_MESSAGE_BOX_RETRY);
    recorder.reply = PLATFORM_MESSAGE_BOX_CANCEL;
    // Null caption and text reach the handler as empty strings; the recorder stores "" for both.
    EXPECT_EQ(platform_message_box_fatal(nullptr, nullptr), PLATFORM_MESSAGE_BOX_CANCEL);
    EXPECT_EQ(recorder.calls, 2);
    EXPECT_EQ(recorder.caption, "");
    EXPECT_EQ(recorder.text, "");
}

TEST_F(MessageBox, ClearingTheHandlerRestoresTheDefault)
{
    Recorder recorder;
    platform_message_box_set_handler(recordingHandler, &recorder);
    // A null handler with a non-null user pointer still brings back the default path.
    platform_message_box_set_handler(nullptr, &recorder);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform_message_box_fatal("c", "t"), PLATFORM_MESSAGE_BOX_CANCEL);
    // The printed text is only drained here; this test checks the answer and that the recorder was
    // never called.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.calls, 0);
}

} // namespace
