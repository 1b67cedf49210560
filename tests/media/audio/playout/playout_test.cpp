// The playout path: device formats, drift skipping and re-basing, the
// speaker gain and its limit, the far-end feeding, bad blocks, the inputs
// following a processing-rate change, and the WAV taps.

#include <sys/stat.h>

#include <algorithm>

#include "media/audio/playout/play_data.h"
#include "media/audio/playout/wav_taps.h"
#include "media/audio/wav/wq_wav_file_writer.h"
#include "tests/media/audio/playout/playout_kit.h"

namespace {

using mic_kit::Db;
using mic_kit::Rms;

// Empty subclass so the single-format tests share PlayoutFixture: the wrapper, two producers and
// the manual clock that Play steps.
class PlayoutTest : public PlayoutFixture {};

// One device format for the parameterised test: the render rate, the channel count, and the flag
// passed first to webrtc_io_wrapper_set_effects, which turns the canceller on or off.
struct DeviceFormat {
    uint32_t rate;
    uint8_t channels;
    bool aec;
};

class PlayoutFormatTest : public PlayoutFixture, public ::testing::WithParamInterface<DeviceFormat> {};

TEST_P(PlayoutFormatTest, TheMixReachesTheDeviceInItsFormat)
{
    const DeviceFormat &f = GetParam();
    // The speaker gain is turned off so the device level can be compared directly with the
    // producer's tone.
    webrtc_io_wrapper_set_effects(wrapper, f.aec, true, true);
    wrapper->speaker_gain_enabled = false;
    Connect(0);
    // 400 ms is queued before playing starts so the input has enough to begin; each loop pass then
    // pushes one block per played block, which keeps the queue level steady.
    Push(0, 40, 1000, 8000);
    std::vector<int16_t> out, kept;
    for (int i = 0; i < 60; ++i) {
        Push(0, 1, 1000, 8000);
        // Every render block must report rate/100 frames, for example 441 at 44.1 kHz or 160 at 16
        // kHz.
        EXPECT_EQ(f.rate / 100, Play(&out, f.rate, f.channels));
        // Only the last 20 blocks are kept, after any start-up fade, and only rate/100 × channels
        // samples of each, because Play pads out with 64 spare samples.
        if (i >= 40)
            kept.insert(kept.end(), out.begin(), out.begin() + f.rate / 100 * f.channels);
    }
    EXPECT_EQ(f.rate, wrapper->playback_sample_rate);
    EXPECT_EQ(f.channels, wrapper->playback_num_channels);
    if (f.channels == 2) {
        // A mono mix (canceller on) is duplicated; without it, the stereo mix
        // of a mono producer has equal sides too.
        for (size_t i = 0; i + 1 < kept.size(); i += 2)
            ASSERT_EQ(kept[i], kept[i + 1]) << i;
    }
    // A sine with peak 8000 has an RMS of 8000/√2 ≈ 5657, so the kept signal must stay within 1.5
    // dB of the producer's level.
    EXPECT_NEAR(0.0, Db(Rms(kept.data(), kept.size()) / (8000.0 / std::sqrt(2.0))), 1.5);
    // Zero crossings on the interleaved samples give the pitch, which must stay 1000 Hz ± 20 at
    // every device rate.
    EXPECT_NEAR(1000.0, mic_kit::ZeroCrossingHz(kept, f.channels, f.rate), 20.0);
}

// Stereo and mono at 48 kHz, plus 44.1, 16 and 32 kHz; the canceller is on in three cases and off
// in two.
INSTANTIATE_TEST_SUITE_P(Devices, PlayoutFormatTest,
                         ::testing::Values(DeviceFormat{48000, 2, true}, DeviceFormat{48000, 1, true},
                                           DeviceFormat{44100, 2, false}, DeviceFormat{16000, 1, false},
                                           DeviceFormat{32000, 2, true}));

TEST_F(PlayoutTest, NoProducerPlaysSilence)
{
    std::vector<int16_t> out;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(480u, Play(&out));
    // Only the first 960 samples (480 stereo frames) are the block; the rest of out is padding.
    EXPECT_EQ(0.0, Rms(out.data(), 960));
}

TEST_F(PlayoutTest, BadBlocksLeaveTheDeviceBufferAlone)
{
    // Each case gives rate, bytes per sample, channels and the expected log line: a zero rate,
    // zero or three channels, or zero bytes per sample must each be rejected.
    const mic_kit::BadBlock cases[] = {
        {0, 2, 1, "NeedMorePlayData bad parameters 0 2 1"},
        {48000, 2, 0, "NeedMorePlayData bad parameters 48000 2 0"},
        {48000, 2, 3, "NeedMorePlayData bad parameters 48000 2 3"},
        {48000, 0, 2, "NeedMorePlayData bad parameters 48000 0 2"},
    };
    // Prefilled with 77 so that any write by the callback would show in out[0].
    std::vector<int16_t> out(2000, 77);
    for (const mic_kit::BadBlock &c : cases) {
        // 12345 is a sentinel that must survive each rejected call, which shows num_samples_out
        // was left unset.
        uint32_t produced = 12345;
        wrapper->transport->NeedMorePlayData(480, c.bytes, c.channels, c.rate, out.data(), produced, nullptr, nullptr);
        EXPECT_EQ(12345u, produced) << c.line;
        EXPECT_EQ(77, out[0]) << c.line;
        // The rejection is looked for in the microphone log.
        EXPECT_NE(std::string::npos, Log(WEBRTC_IO_LOG_MICROPHONE).find(c.line)) << c.line;
    }
}

TEST_F(PlayoutTest, StallSkipsTheLagAfterThreeLateBlocks)
{
    Connect(0);
    // One second of tone so input 0 has enough queued to skip from.
    Push(0, 100, 500, 3000);
    std::vector<int16_t> out;
    // Twenty on-time blocks give the drift measurement a baseline before the stall.
    for (int i = 0; i < 20; ++i)
        Play(&out);
    const uint32_t ticks = wrapper->playout_ticks;
    const float skipped = wrapper->inputs[0]->skipped_ms;
    // 100 ms without callbacks, then normal timing.
    Play(&out, 48000, 2, 110000);
    EXPECT_EQ(1u, wrapper->drift_run);
    Play(&out);
    EXPECT_EQ(2u, wrapper->drift_run);
    // Two late blocks in, nothing has been skipped yet.
    EXPECT_FLOAT_EQ(skipped, wrapper->inputs[0]->skipped_ms);
    Play(&out);
    // The third late block skips: the tick count grows by the three blocks played plus 10, the 100
    // ms lag at 10 ms per tick.
    EXPECT_EQ(ticks + 3 + 10, wrapper->playout_ticks);
    // The connected input skips exactly the 100 ms lag.
    EXPECT_FLOAT_EQ(skipped + 100.0f, wrapper->inputs[0]->skipped_ms);
    // The unconnected input skips nothing.
    EXPECT_FLOAT_EQ(0.0f, wrapper->inputs[1]->skipped_ms);
    Play(&out);
    // One on-time block ends the late run.
    EXPECT_EQ(0u, wrapper->drift_run);
}

TEST_F(PlayoutTest, LongStallRestartsTheMeasurement)
{
    Connect(0);
    Push(0, 100, 500, 3000);
    std::vector<int16_t> out;
    for (int i = 0; i < 20; ++i)
        Play(&out);
    const float skipped = wrapper->inputs[0]->skipped_ms;
    // A 500 ms gap is not skipped; the tick count starts again at 1.
    Play(&out, 48000, 2, 500000);
    EXPECT_EQ(1u, wrapper->playout_ticks);
    for (int i = 0; i < 15; ++i)
        Play(&out);
    // The restart leaves no late run and no skipped time.
    EXPECT_EQ(0u, wrapper->drift_run);
    EXPECT_FLOAT_EQ(skipped, wrapper->inputs[0]->skipped_ms);
}

TEST_F(PlayoutTest, SpeakerGainFallsForALoudFarEndAndClimbsBack)
{
    webrtc_io_wrapper_set_effects(wrapper, true, true, true);
    Connect(0);
    Push(0, 40, 1000, 16000);
    std::vector<int16_t> out;
    int16_t peak = 0;
    for (int i = 0; i < 60; ++i) {
        Push(0, 1, 1000, 16000);
        Play(&out);
        // Peaks are taken only after block 40, once the gain has settled; 960 samples is one 48
        // kHz stereo block.
        if (i > 40)
            for (size_t k = 0; k < 960; ++k)
                peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(out[k])));
    }
    // 16000 x 6 would clip: the gain holds the peaks near 0.7 of full scale.
    EXPECT_LT(wrapper->speaker_gain, 1.5f);
    // A gain of about 1.4 gives 16000 × 1.4 ≈ 22400, inside the 21500–23200 peak window checked
    // next.
    EXPECT_GT(wrapper->speaker_gain, 1.3f);
    EXPECT_LE(peak, 23200);
    EXPECT_GE(peak, 21500);
    // A quiet far end lets it climb one step per block, up to its maximum.
    const float before = wrapper->speaker_gain;
    for (int i = 0; i < 20; ++i) {
        Push(0, 1, 1000, 100);
        Play(&out);
    }
    // Twenty quiet blocks raise the gain by twenty steps, within 0.05.
    EXPECT_NEAR(before + 20 * WEBRTC_IO_SPEAKER_GAIN_STEP, wrapper->speaker_gain, 0.05f);
    // 100 s of quiet is enough steps to reach speaker_gain_max and stay capped there.
    for (int i = 0; i < 10000; ++i) {
        Push(0, 1, 1000, 100);
        Play(&out);
    }
    EXPECT_FLOAT_EQ(wrapper->speaker_gain_max, wrapper->speaker_gain);
}

TEST_F(PlayoutTest, FarEndFeedsTheCancellerOnlyWhenItIsOn)
{
    std::vector<int16_t> out;
    webrtc_io_wrapper_set_effects(wrapper, true, true, true);
    Play(&out);
    // start is read after one block, so the count below covers only the next five.
    const uint32_t start = wrapper->aec_far_frames;
    for (int i = 0; i < 5; ++i)
        Play(&out);
    // Exactly one far-end frame is fed per played block while the canceller is on.
    EXPECT_EQ(start + 5, wrapper->aec_far_frames.load());
    webrtc_io_wrapper_set_effects(wrapper, false, true, true);
    for (int i = 0; i < 5; ++i)
        Play(&out);
    // With the first effects flag off, no far-end frames are fed.
    EXPECT_EQ(start + 5, wrapper->aec_far_frames.load());
    EXPECT_EQ(std::string::npos, Log(WEBRTC_IO_LOG_AUDIO).find("BufferFarend failed"));
}

TEST_F(PlayoutTest, InputsFollowAProcessingRateChange)
{
    webrtc_io_wrapper_set_effects(wrapper, true, true, true);
    wrapper->speaker_gain_enabled = false;
    Connect(0);
    std::vector<int16_t> out;
    Play(&out);
    // Before the change, the input FIFOs run at 32 kHz.
    EXPECT_EQ(32000u, audio_resync_fifo_get_rate(wrapper->inputs[0]));
    // CPU tradeoff 1 moves processing to 48 kHz; the next block retunes both inputs, including the
    // unconnected one.
    webrtc_io_wrapper_set_cpu_tradeoff(wrapper, 1);
    Play(&out);
    EXPECT_EQ(48000, wrapper->processing_sample_rate);
    EXPECT_EQ(48000u, audio_resync_fifo_get_rate(wrapper->inputs[0]));
    EXPECT_EQ(48000u, audio_resync_fifo_get_rate(wrapper->inputs[1]));
    // The tone keeps its pitch and level at the new rate.
    Push(0, 40, 1000, 8000);
    std::vector<int16_t> kept;
    for (int i = 0; i < 60; ++i) {
        Push(0, 1, 1000, 8000);
        Play(&out);
        if (i >= 40)
            kept.insert(kept.end(), out.begin(), out.begin() + 960);
    }
    // The same pitch and level checks as the format test, now at 48 kHz stereo.
    EXPECT_NEAR(1000.0, mic_kit::ZeroCrossingHz(kept, 2, 48000), 20.0);
    EXPECT_NEAR(0.0, Db(Rms(kept.data(), kept.size()) / (8000.0 / std::sqrt(2.0))), 1.5);
}

TEST(WavTapKey, Fnv1aVectors)
{
    // Fixed keys for three strings, one of them empty; any change to how webrtc_io_tap_key hashes
    // its text changes them.
    const std::pair<const char *, uint32_t> cases[] = {
        {"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
    for (const auto &c : cases)
        EXPECT_EQ(c.second, webrtc_io_tap_key(c.first)) << c.first;
}

TEST_F(PlayoutTest, TapsWriteTheirFilesUnderThePrefix)
{
    // While the flag is on, each tap writes s_folder + prefix + tap name + ".wav".
    webrtc_io_wrapper_set_write_playback(wrapper, true, "ptap_");
    Connect(0);
    Push(0, 20, 1000, 3000);
    std::vector<int16_t> out;
    for (int i = 0; i < 10; ++i)
        Play(&out);
    webrtc_io_wrapper_set_write_playback(wrapper, false, "");
    // Closing all writers flushes the files before their sizes are read.
    wq_wav_file_close_all();
    for (const char *tap : {"1_pre_de", "2_pre_split", "3_split_0", "3_split_1", "4_final"}) {
        const std::string path = s_folder + "ptap_" + tap + ".wav";
        struct stat st = {};
        EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
        // A file larger than 44 bytes holds samples past the WAV header.
        EXPECT_GT(st.st_size, 44) << path;
        // The files are removed so the next run starts without them.
        std::remove(path.c_str());
    }
    // A prefix with a path in it writes nothing anywhere.
    webrtc_io_wrapper_set_write_playback(wrapper, true, "../escape_");
    // One block with the rejected prefix must create no file one folder up.
    Play(&out);
    wq_wav_file_close_all();
    struct stat st = {};
    EXPECT_NE(0, ::stat((s_folder + "../escape_1_pre_de.wav").c_str(), &st));
    webrtc_io_wrapper_set_write_playback(wrapper, false, "");
}

} // namespace
