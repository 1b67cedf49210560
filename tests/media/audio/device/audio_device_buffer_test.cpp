/*
 * Drives AudioDeviceBuffer against a RecordingTransport that copies each delivery and answers
 * playout with a counting sequence, and against TraceCapture, which counts traced messages.
 * Recording tests set rate and channels, store a block with SetRecordedSamples and then hand it
 * over with DeliverRecordedSamples. Playout tests call RequestPlayoutSamples and then
 * GetPlayoutData. Both halves refuse until their format is set, and the last test routes Trace and
 * Log output into a microlog.
 */
#include "media/audio/device/audio_device_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/media_common/debug_output/microlog.h"
#include "tests/media/audio/device/recording_transport.h"
#include "tests/media/audio/device/trace_capture.h"

using webrtc::AudioDeviceBuffer;

namespace {

// Each value equals its index, so a delivered sample's value tells which input position it came
// from.
std::vector<int16_t> ramp(size_t count)
{
    std::vector<int16_t> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<int16_t>(i);
    return values;
}

} // namespace

TEST(AudioDeviceBuffer, RecordedBlockSizeLimit)
{
    // A refused block leaves the last good one (and its count) in place, so
    // the next delivery cannot read past the stored bytes.
    AudioDeviceBuffer buffer;
    RecordingTransport transport;
    buffer.RegisterAudioCallback(&transport);
    buffer.SetRecordingSampleRate(48000);
    buffer.SetRecordingChannels(2);
    // 2 * 961 values leave room for one stereo frame more than the limit of 960 frames × 2
    // channels × 2 bytes = 3840 bytes.
    std::vector<int16_t> samples = ramp(2 * 961);
    EXPECT_EQ(0, buffer.SetRecordedSamples(samples.data(), 960));
    // 961 stereo frames would be 3844 bytes, so the block is refused and the delivery below still
    // carries the earlier 960.
    EXPECT_EQ(-1, buffer.SetRecordedSamples(samples.data(), 961));
    EXPECT_EQ(0, buffer.DeliverRecordedSamples());
    auto deliveries = transport.deliveries();
    ASSERT_EQ(1u, deliveries.size());
    EXPECT_EQ(960u, deliveries[0].samples_per_channel);
    // bytes_per_sample covers both channels: 2 × 2 = 4, so 960 × 4 / 2 = 1920 values reach the
    // transport.
    EXPECT_EQ(4, deliveries[0].bytes_per_sample);
    EXPECT_EQ(2, deliveries[0].channels);
    EXPECT_EQ(48000u, deliveries[0].sample_rate);
    EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 1920), deliveries[0].samples);
}

TEST(AudioDeviceBuffer, ChannelSelection)
{
    struct Case {
        AudioDeviceBuffer::ChannelType channel;
        int first; // first input index kept
        uint8_t bytes_per_sample;
    };
    // Right keeps the odd input indices (first 1) and left the even ones (first 0). Either way the
    // delivered block is one channel of 2-byte samples.
    for (const Case &c : {Case{AudioDeviceBuffer::kChannelRight, 1, 2}, Case{AudioDeviceBuffer::kChannelLeft, 0, 2}}) {
        AudioDeviceBuffer buffer;
        RecordingTransport transport;
        buffer.RegisterAudioCallback(&transport);
        buffer.SetRecordingSampleRate(48000);
        buffer.SetRecordingChannels(2);
        ASSERT_EQ(0, buffer.SetRecordingChannelSelect(c.channel));
        std::vector<int16_t> stereo = ramp(960);
        ASSERT_EQ(0, buffer.SetRecordedSamples(stereo.data(), 480));
        ASSERT_EQ(0, buffer.DeliverRecordedSamples());
        auto deliveries = transport.deliveries();
        ASSERT_EQ(1u, deliveries.size());
        EXPECT_EQ(c.bytes_per_sample, deliveries[0].bytes_per_sample);
        // 480 one-channel samples of 2 bytes each, half of the 960 stereo values.
        ASSERT_EQ(480u, deliveries[0].samples.size()); // 960 bytes
        for (size_t i = 0; i < 480; ++i)
            ASSERT_EQ(2 * i + c.first, static_cast<size_t>(deliveries[0].samples[i])) << i;
    }
    AudioDeviceBuffer mono;
    mono.SetRecordingChannels(1);
    // Channel selection is refused on a mono buffer.
    EXPECT_EQ(-1, mono.SetRecordingChannelSelect(AudioDeviceBuffer::kChannelLeft));
}

TEST(AudioDeviceBuffer, MissingFormatOrTransport)
{
    TraceCapture trace;
    AudioDeviceBuffer buffer;
    RecordingTransport transport;
    buffer.RegisterAudioCallback(&transport);
    std::vector<int16_t> samples = ramp(960);
    // No format yet: both halves refuse and the transport is never called.
    EXPECT_EQ(-1, buffer.SetRecordedSamples(samples.data(), 480));
    EXPECT_EQ(-1, buffer.DeliverRecordedSamples());
    buffer.SetRecordingChannels(1);
    ASSERT_EQ(0, buffer.SetRecordedSamples(samples.data(), 480));
    // Channels alone let a block be stored, but delivery and playout still need a rate.
    EXPECT_EQ(-1, buffer.DeliverRecordedSamples()); // rate still 0
    EXPECT_EQ(-1, buffer.RequestPlayoutSamples(480));
    EXPECT_TRUE(transport.deliveries().empty());
    EXPECT_EQ(0, transport.play_requests());

    // Fill the playout buffer once through a transport, then take the
    // transport away: the request answers 0 and the copy repeats the block.
    buffer.SetPlayoutSampleRate(48000);
    buffer.SetPlayoutChannels(1);
    // The transport then writes 7, 8, 9 and so on, and reports the full count.
    transport.set_play(7, 0);
    ASSERT_EQ(480, buffer.RequestPlayoutSamples(480));
    std::vector<int16_t> first(480);
    ASSERT_EQ(480, buffer.GetPlayoutData(first.data()));
    buffer.RegisterAudioCallback(nullptr);
    // Without a transport, the request answers 0 and traces once. GetPlayoutData still returns 480
    // and copies the previous block over the -1 fill.
    EXPECT_EQ(0, buffer.RequestPlayoutSamples(480));
    EXPECT_EQ(1, trace.count("failed to feed data to playout (AudioTransport does not exist)"));
    std::vector<int16_t> second(480, -1);
    EXPECT_EQ(480, buffer.GetPlayoutData(second.data()));
    EXPECT_EQ(first, second);
    EXPECT_EQ(7, second[0]);

    buffer.SetRecordingSampleRate(16000);
    // With a rate but no transport, delivery answers 0 and traces a warning instead of failing.
    EXPECT_EQ(0, buffer.DeliverRecordedSamples());
    EXPECT_EQ(1, trace.count("failed to deliver recorded data (AudioTransport does not exist)"));
    EXPECT_EQ(webrtc::kTraceWarning,
              trace.level_of("failed to deliver recorded data (AudioTransport does not exist)"));
    // A playout block beyond 3840 bytes is refused.
    EXPECT_EQ(-1, buffer.RequestPlayoutSamples(1921));
}

TEST(AudioDeviceBuffer, HighDelayWarningEvery501Calls)
{
    TraceCapture trace;
    AudioDeviceBuffer buffer;
    const std::string warning = "High audio device delay reported (render=200 ms, capture=150 ms)";
    // 200 + 150 ms warns on the first call. The next 500 calls stay quiet and the 502nd warns
    // again, so the warning repeats once every 501 high-delay calls.
    buffer.SetDelayInfo(200, 150, 0);
    EXPECT_EQ(1, trace.count(warning));
    for (int i = 0; i < 500; ++i)
        buffer.SetDelayInfo(200, 150, 0);
    EXPECT_EQ(1, trace.count(warning));
    buffer.SetDelayInfo(200, 150, 0);
    EXPECT_EQ(2, trace.count(warning));
    // A low total never warns, however long it lasts.
    for (int i = 0; i < 1200; ++i)
        buffer.SetDelayInfo(100, 100, 0);
    EXPECT_EQ(2, trace.count(warning));
}

TEST(AudioDeviceBuffer, MicrophoneLevelsAndDelays)
{
    AudioDeviceBuffer buffer;
    RecordingTransport transport;
    buffer.RegisterAudioCallback(&transport);
    buffer.SetRecordingSampleRate(16000);
    buffer.SetRecordingChannels(1);
    std::vector<int16_t> samples = ramp(160);
    ASSERT_EQ(0, buffer.SetRecordedSamples(samples.data(), 160));
    buffer.SetMicLevel(77);
    buffer.SetDelayInfo(40, 25, 0);

    // The transport returns 0 and answers 120 as the new level.
    transport.set_answers(0, 120);
    ASSERT_EQ(0, buffer.DeliverRecordedSamples());
    EXPECT_EQ(120u, buffer.GetNewMicLevel());
    // A transport answer of -1 means its level is not valid: kept.
    transport.set_answers(-1, 5);
    ASSERT_EQ(0, buffer.DeliverRecordedSamples());
    EXPECT_EQ(120u, buffer.GetNewMicLevel());

    auto deliveries = transport.deliveries();
    ASSERT_EQ(2u, deliveries.size());
    // total_delay_ms is render plus capture, 40 + 25 = 65, and current_mic_level is the level set
    // before delivery, 77.
    EXPECT_EQ(65u, deliveries[0].total_delay_ms);
    EXPECT_EQ(77u, deliveries[0].current_mic_level);
}

TEST(AudioDeviceTrace, WarningsAndErrorsReachTheMicrolog)
{
    // Trace and Log write to the attached microlog, which is detached before printing.
    microlog *log = microlog_create("webrtc_internal", nullptr);
    webrtc::TraceSetMicrolog(log);
    webrtc::Trace(webrtc::kTraceWarning, webrtc::kTraceAudioDevice, 0, "first %d", 1);
    webrtc::Trace(webrtc::kTraceInfo, webrtc::kTraceAudioDevice, 0, "not kept");
    webrtc::Trace(webrtc::kTraceError, webrtc::kTraceAudioDevice, 0, "second");
    webrtc::Log(webrtc::LS_ERROR, "logged %s", "too");
    webrtc::TraceSetMicrolog(nullptr);
    char text[4096];
    microlog_print(text, sizeof text, log);
    std::string printed(text);
    // Warnings appear with a WARNING: prefix, and both errors and LS_ERROR logs with ERROR:, each
    // with its format filled in. Info messages are not kept.
    EXPECT_NE(std::string::npos, printed.find("WARNING:first 1\n"));
    EXPECT_NE(std::string::npos, printed.find("ERROR:second\n"));
    EXPECT_NE(std::string::npos, printed.find("ERROR:logged too\n"));
    EXPECT_EQ(std::string::npos, printed.find("not kept"));
    microlog_destroy(log);
}
