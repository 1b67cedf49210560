// Opus entries: refused configurations, channel changes, concealment
// lengths, long packets, statistics and encoder hints.

#include "media/audio/opus/opus_wrapper.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <vector>

#include "media/audio/frame/audioframe.h"
#include "media/audio/opus/opus_wrapper_internal.h"
#include "tests/media/audio/signal_measures.h"

namespace {

// Builds the description each test starts from: 48 kHz, 20 ms and mono unless changed, with the
// RTP clock fixed at 48000 and a 32 kb/s bit rate whatever the sample rate is. Tests vary only the
// rate, the frame length, the channel limit or the bit rate.
audio_codec_description opus_description(uint32_t rate = 48000, uint16_t frame_ms = 20, uint32_t max_channels = 1)
{
    audio_codec_description d{};
    d.name = "opus";
    d.sample_rate = rate;
    d.rtp_clock_rate = 48000;
    d.bit_rate = 32000;
    d.frame_size_ms = frame_ms;
    d.frames_per_rtp_packet = 1;
    d.carried = 1;
    d.max_channels = max_channels;
    return d;
}

// A packet from libopus itself of the given channels and length.
std::vector<uint8_t> library_packet(int channels, int samples_per_channel)
{
    int error = 0;
    // The reference encoder always runs at 48 kHz in VOIP mode, so a packet of samples_per_channel
    // samples lasts that many 48 kHz ticks, for example 960 for 20 ms.
    OpusEncoder *enc = opus_encoder_create(48000, channels, OPUS_APPLICATION_VOIP, &error);
    // The tones are interleaved, so a stereo packet needs samples_per_channel times two samples.
    std::vector<int16_t> pcm = signal_measures::two_tones(48000, samples_per_channel * channels);
    std::vector<uint8_t> packet(4000);
    int n = opus_encode(enc, pcm.data(), samples_per_channel, packet.data(), int(packet.size()));
    opus_encoder_destroy(enc);
    // A failed encode returns a negative count, and the packet is then cut to empty; every caller
    // asserts that the packet is not empty before using it.
    packet.resize(n > 0 ? size_t(n) : 0);
    return packet;
}

// Hands the instance the default frame context through its control entry; decode_frame yields no
// frame until this has been done.
void give_context(const audio_codec_entry &entry, void *instance)
{
    audio_codec_control control{};
    control.context_present = 1;
    control.context = audioframe_context_default();
    entry.control(instance, &control);
}

TEST(OpusWrapperTest, RefusesWhatOpusCannotCode)
{
    struct Case {
        uint32_t rate;
        uint16_t frame_ms;
        bool encoder;
        bool decoder;
    };
    // Each row gives the rate and frame length and whether the encoder and the decoder are
    // expected to accept them. For example, 16 kHz/20 ms passes only the decoder, 44.1 kHz fails
    // both, and a zero frame length still passes the decoder.
    const Case cases[] = {
        {48000, 20, true, true}, {48000, 10, true, true},  {48000, 60, true, true},
        {48000, 30, false, true}, // 30 ms is no Opus frame length
        {16000, 20, false, true}, // the encoder runs at 48 kHz only; decoders at any Opus rate
        {44100, 20, false, false}, {48000, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.frame_ms));
        audio_codec_description d = opus_description(c.rate, c.frame_ms);
        void *enc = opus_encoder_entry.create(&d);
        EXPECT_EQ(c.encoder, enc != nullptr);
        if (enc)
            opus_encoder_entry.destroy(enc);
        void *dec = opus_decoder_entry.create(&d);
        EXPECT_EQ(c.decoder, dec != nullptr);
        if (dec)
            opus_decoder_entry.destroy(dec);
    }
}

TEST(OpusWrapperTest, BitRateFromTheDescriptionOrTheLibrary)
{
    // A zero bit rate leaves the choice to the library, so only a positive rate is checked; other
    // values must arrive at the encoder unchanged.
    for (uint32_t bit_rate : {0u, 16000u, 64000u}) {
        audio_codec_description d = opus_description();
        d.bit_rate = bit_rate;
        void *enc = opus_encoder_entry.create(&d);
        ASSERT_NE(nullptr, enc) << bit_rate;
        opus_int32 actual = 0;
        // Reads the rate straight from the library encoder held in the wrapper, through the
        // internal header, rather than trusting the entry.
        opus_encoder_ctl(static_cast<opus_wrapper *>(enc)->enc, OPUS_GET_BITRATE(&actual));
        if (bit_rate)
            EXPECT_EQ(opus_int32(bit_rate), actual);
        else
            EXPECT_GT(actual, 0);
        opus_encoder_entry.destroy(enc);
    }
}

TEST(OpusWrapperTest, IllegalEncodeLengthIsAnErrorNotACrash)
{
    audio_codec_description d = opus_description();
    void *enc = opus_encoder_entry.create(&d);
    ASSERT_NE(nullptr, enc);
    // 1440 mono samples are 30 ms at 48 kHz, a length Opus cannot code. The process lengths are in
    // bytes, hence the factor of two.
    std::vector<int16_t> pcm(1440); // 30 ms
    uint8_t out[1500];
    // Both outputs start at 7, so the test can see that a refusal resets bytes to 0.
    uint32_t used = 7, bytes = 7;
    EXPECT_EQ(-1, opus_encoder_entry.process(enc, pcm.data(), 1440 * 2, &used, out, sizeof out, &bytes));
    EXPECT_EQ(0u, bytes);
    // The next, legal packet is coded.
    EXPECT_EQ(0, opus_encoder_entry.process(enc, pcm.data(), 960 * 2, &used, out, sizeof out, &bytes));
    // used reports the bytes taken from the input: 960 samples times 2 is 1920.
    EXPECT_EQ(960u * 2, used);
    EXPECT_GT(bytes, 0u);
    opus_encoder_entry.destroy(enc);
}

TEST(OpusWrapperTest, StereoPacketDecodesAsMonoWhenLimitedToOneChannel)
{
    std::vector<uint8_t> stereo = library_packet(2, 960);
    ASSERT_FALSE(stereo.empty());
    ASSERT_EQ(2, opus_packet_get_nb_channels(stereo.data()));
    // With a limit of one channel, the same stereo packet must come out as AS_S16; with two, it
    // must come out as AS_S16_STEREO. In both cases it holds 960 samples per channel.
    for (uint32_t max_channels : {1u, 2u}) {
        audio_codec_description d = opus_description(48000, 20, max_channels);
        void *dec = opus_decoder_entry.create(&d);
        ASSERT_NE(nullptr, dec);
        uint32_t used = 0;
        // Without a context no frame can be made.
        EXPECT_EQ(nullptr, opus_decoder_entry.decode_frame(dec, stereo.data(), uint32_t(stereo.size()), &used));
        give_context(opus_decoder_entry, dec);
        audioframe *frame = opus_decoder_entry.decode_frame(dec, stereo.data(), uint32_t(stereo.size()), &used);
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(max_channels == 1 ? uint32_t(AS_S16) : uint32_t(AS_S16_STEREO), frame->sample_type);
        EXPECT_EQ(960, frame->num_samples);
        EXPECT_EQ(48000u, frame->metadata.sample_rate);
        // The whole packet counts as consumed.
        EXPECT_EQ(stereo.size(), used);
        audioframe_destroy(frame);
        opus_decoder_entry.destroy(dec);
    }
}

TEST(OpusWrapperTest, LongPacketsFitTheDecodeFrame)
{
    audio_codec_description d = opus_description();
    void *dec = opus_decoder_entry.create(&d);
    give_context(opus_decoder_entry, dec);
    // These lengths run from 10 ms to 120 ms at 48 kHz. The frame must hold every sample, so a
    // decoded frame must fit 5760 samples per channel.
    for (int samples : {480, 960, 1920, 2880, 5760}) {
        std::vector<uint8_t> packet = library_packet(1, samples);
        ASSERT_FALSE(packet.empty()) << samples;
        uint32_t used = 0;
        audioframe *frame = opus_decoder_entry.decode_frame(dec, packet.data(), uint32_t(packet.size()), &used);
        ASSERT_NE(nullptr, frame) << samples;
        EXPECT_EQ(samples, frame->num_samples);
        audioframe_destroy(frame);
    }
    opus_decoder_entry.destroy(dec);
}

TEST(OpusWrapperTest, ConcealmentLengthFollowsTheRoom)
{
    audio_codec_description d = opus_description();
    void *dec = opus_decoder_entry.create(&d);
    // A real packet is decoded first, so the later calls with no input conceal after real audio.
    std::vector<uint8_t> packet = library_packet(1, 960);
    std::vector<int16_t> out(1920);
    uint32_t used = 0, bytes = 0;
    ASSERT_EQ(0, opus_decoder_entry.process(dec, packet.data(), uint32_t(packet.size()), &used, out.data(),
                                            uint32_t(out.size()) * 2, &bytes));
    const struct {
        uint32_t room_samples;
        uint32_t concealed;
    } cases[] = {{480, 480}, {720, 480}, {959, 480}, {960, 960}, {1920, 960}};
    for (const auto &c : cases) {
        // A null packet of length 0 asks the decoder for concealment.
        EXPECT_EQ(0, opus_decoder_entry.process(dec, nullptr, 0, &used, out.data(), c.room_samples * 2, &bytes));
        EXPECT_EQ(c.concealed * 2, bytes) << c.room_samples;
    }
    opus_decoder_entry.destroy(dec);
}

TEST(OpusWrapperTest, StatisticsCountGoodAndFailedPackets)
{
    audio_codec_description d = opus_description();
    void *dec = opus_decoder_entry.create(&d);
    std::vector<uint8_t> packet = library_packet(1, 960);
    // 5760 samples of room fits any packet length, so the three good decodes cannot fail for lack
    // of room.
    std::vector<int16_t> out(5760);
    uint32_t used = 0, bytes = 0;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(0, opus_decoder_entry.process(dec, packet.data(), uint32_t(packet.size()), &used, out.data(),
                                                uint32_t(out.size()) * 2, &bytes));
    // Too little room for the packet's 20 ms.
    EXPECT_EQ(-1, opus_decoder_entry.process(dec, packet.data(), uint32_t(packet.size()), &used, out.data(), 480 * 2,
                                             &bytes));
    // A failure writes nothing, yet the packet is still reported as consumed, so a caller moves
    // past it.
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(packet.size(), used);
    const uint8_t broken[] = {0xff, 0xff, 0xff}; // code 3 with an impossible frame count
    EXPECT_EQ(-1, opus_decoder_entry.process(dec, broken, sizeof broken, &used, out.data(), uint32_t(out.size()) * 2,
                                             &bytes));
    audio_codec_stats stats{};
    audio_codec_control control{};
    control.stats_request = 1;
    control.stats = &stats;
    opus_decoder_entry.control(dec, &control);
    EXPECT_EQ(1, stats.valid);
    // The three good decodes count as ok, and both the lack of room and the broken packet count as
    // failed.
    EXPECT_EQ(3, stats.frames_ok);
    EXPECT_EQ(2, stats.frames_failed);
    opus_decoder_entry.destroy(dec);
}

TEST(OpusWrapperTest, ThrottleLowersComplexity)
{
    audio_codec_description d = opus_description();
    void *enc = opus_encoder_entry.create(&d);
    auto *wrapper = static_cast<opus_wrapper *>(enc);
    // Each pair gives a throttle and the complexity expected after it. The pairs fit six minus the
    // throttle, floored at zero: 1 gives 5, and 6, 7 or 200 give 0.
    const int cases[][2] = {{0, 6}, {1, 5}, {6, 0}, {7, 0}, {200, 0}};
    for (const auto &c : cases) {
        audio_codec_control control{};
        control.throttle_present = 1;
        control.throttle = uint16_t(c[0]);
        opus_encoder_entry.control(enc, &control);
        opus_int32 complexity = -1;
        opus_encoder_ctl(wrapper->enc, OPUS_GET_COMPLEXITY(&complexity));
        EXPECT_EQ(c[1], complexity) << c[0];
    }
    audio_codec_control control{};
    control.packet_loss_present = 1;
    // A packet_loss of 64 is expected to reach the encoder as 25 percent.
    control.packet_loss = 64;
    opus_encoder_entry.control(enc, &control);
    opus_int32 loss = -1;
    opus_encoder_ctl(wrapper->enc, OPUS_GET_PACKET_LOSS_PERC(&loss));
    EXPECT_EQ(25, loss);
    opus_encoder_entry.destroy(enc);
}

TEST(OpusWrapperTest, EncodeFrameFollowsTheFrameChannels)
{
    audio_codec_description d = opus_description();
    void *enc = opus_encoder_entry.create(&d);
    // 1920 samples are enough for 960 stereo pairs; the mono frames use the first 960.
    std::vector<int16_t> pcm = signal_measures::two_tones(48000, 960 * 2);
    // The same encoder goes from mono to stereo and back, and each packet's channel count must
    // follow the frame it was given.
    for (uint32_t channels : {1u, 2u, 1u}) {
        audioframe *frame = audioframe_create_from_s16(nullptr, pcm.data(), 960, channels);
        uint8_t out[1500];
        uint32_t bytes = 0;
        ASSERT_EQ(0, opus_encoder_entry.encode_frame(enc, frame, out, sizeof out, &bytes));
        ASSERT_GT(bytes, 0u);
        EXPECT_EQ(int(channels), opus_packet_get_nb_channels(out));
        audioframe_destroy(frame);
    }
    // Opus codes at most two channels.
    audioframe *lcr = audioframe_create_silence(nullptr, AS_S16_LCR, 960, 48000);
    uint8_t out[1500];
    uint32_t bytes = 0;
    // The three-channel frame is refused with -1 instead of being coded.
    EXPECT_EQ(-1, opus_encoder_entry.encode_frame(enc, lcr, out, sizeof out, &bytes));
    audioframe_destroy(lcr);
    opus_encoder_entry.destroy(enc);
}

} // namespace
