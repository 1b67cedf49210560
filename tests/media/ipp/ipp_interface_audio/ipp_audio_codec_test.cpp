// Speech-codec wrapper: frame cutting (full, short and bad remainders),
// output room, statistics, the frame-length rule and the byte-order repair.

#include "media/ipp/ipp_interface_audio/ipp_audio_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/ipp/ipp_interface_audio/ipp_swap_repair.h"
#include "media/ipp/ipp_stuff/ipp_stuff.h"
#include "platform/threads/platform_thread.h"
#include "tests/media/audio/signal_measures.h"

namespace {

// Exercises the speech-codec wrapper through its decoder and encoder entry tables, built from
// codec table rows by describe, and reads decoder statistics through a control request in
// stats_of. The G.729A and AMR tests check how a payload is cut into frames. Whole frames decode,
// a remainder too short to be a frame counts as a bad length, and output room limits how many
// frames are decoded. Statistics accumulate over a decoder's life, so later expectations include
// earlier calls. The swap-repair tests step that state directly, and the ipp_stuff tests cover
// allocator setup and zeroed blocks, also from four threads at once.
audio_codec_description describe(const char *name)
{
    const ipp_audio_codec_row *row = ipp_audio_codec_find(name);
    audio_codec_description d{};
    d.name = name;
    d.sample_rate = row->sample_rate;
    d.rtp_clock_rate = row->rtp_clock_rate;
    d.bit_rate = row->bit_rate;
    d.frame_size_ms = row->frame_size_ms;
    d.frames_per_rtp_packet = row->frames_per_rtp_packet;
    d.max_channels = 1;
    return d;
}

audio_codec_stats stats_of(void *decoder)
{
    audio_codec_stats stats{};
    audio_codec_control control{};
    // stats_request asks control to fill the stats it points to.
    control.stats_request = 1;
    control.stats = &stats;
    ipp_audio_decoder_entry.control(decoder, &control);
    return stats;
}

// Two real G.729A frames from our encoder.
std::vector<uint8_t> g729_frames(int count)
{
    audio_codec_description d = describe("g729a");
    void *enc = ipp_audio_encoder_entry.create(&d);
    std::vector<int16_t> pcm = signal_measures::two_tones(8000, 80 * count);
    // 10 bytes per G.729A frame plus 16 spare; out is then cut to the bytes written.
    std::vector<uint8_t> out(size_t(count) * 10 + 16);
    uint32_t used = 0, bytes = 0;
    EXPECT_EQ(0, ipp_audio_encoder_entry.process(enc, pcm.data(), uint32_t(pcm.size()) * 2, &used, out.data(),
                                                 uint32_t(out.size()), &bytes));
    EXPECT_EQ(uint32_t(count) * 10, bytes);
    ipp_audio_encoder_entry.destroy(enc);
    out.resize(bytes);
    return out;
}

TEST(IppAudioCodecTest, FrameBytesFollowRateAndLength)
{
    const struct {
        const char *name;
        uint32_t bytes;
    } cases[] = {{"g711a", 80}, {"g722", 80}, {"g7221", 60}, {"g7221c", 80}, {"g728", 20},
                 {"g729a", 10}, {"g7231", 24}, {"amr", 31},  {"amr_wb", 46}};
    for (const auto &c : cases) {
        const ipp_audio_codec_row *row = ipp_audio_codec_find(c.name);
        ASSERT_NE(nullptr, row) << c.name;
        // Bytes in one frame, computed from the row's frame length and bit rate.
        EXPECT_EQ(c.bytes, ipp_audio_frame_bytes(row->frame_size_ms, row->bit_rate)) << c.name;
    }
    EXPECT_EQ(nullptr, ipp_audio_codec_find("g729"));
    EXPECT_EQ(nullptr, ipp_audio_codec_find(nullptr));
}

TEST(IppAudioCodecTest, G729PacketOfTwoFramesAndASid)
{
    audio_codec_description d = describe("g729a");
    void *dec = ipp_audio_decoder_entry.create(&d);
    ASSERT_NE(nullptr, dec);
    std::vector<uint8_t> packet = g729_frames(2);
    // Two 10-byte voice frames and a 2-byte SID make 22 bytes and three frames, so 3 × 80 = 240
    // samples.
    packet.push_back(0x3a); // a 2-byte SID frame
    packet.push_back(0x40);
    ASSERT_EQ(22u, packet.size());
    int16_t pcm[1024];
    uint32_t used = 0, bytes = 0;
    EXPECT_EQ(0, ipp_audio_decoder_entry.process(dec, packet.data(), 22, &used, pcm, sizeof pcm, &bytes));
    EXPECT_EQ(22u, used);
    EXPECT_EQ(240u * 2, bytes);
    audio_codec_stats stats = stats_of(dec);
    EXPECT_EQ(1, stats.valid);
    EXPECT_EQ(3, stats.frames_ok);
    EXPECT_EQ(0, stats.frames_bad_length);

    // 21 bytes: two frames, then a remainder of 1 that is no frame.
    EXPECT_EQ(0, ipp_audio_decoder_entry.process(dec, packet.data(), 21, &used, pcm, sizeof pcm, &bytes));
    // Counters accumulate: 3 + 2 = 5 frames ok, and the 1-byte remainder is the one bad length.
    EXPECT_EQ(20u, used);
    EXPECT_EQ(160u * 2, bytes);
    stats = stats_of(dec);
    EXPECT_EQ(5, stats.frames_ok);
    EXPECT_EQ(1, stats.frames_bad_length);
    EXPECT_EQ(0, stats.frames_failed);

    // Room for one frame only: decoding stops there.
    EXPECT_EQ(0, ipp_audio_decoder_entry.process(dec, packet.data(), 22, &used, pcm, 100 * 2, &bytes));
    // 100 samples of room hold one 80-sample frame, so only the first 10 bytes are used.
    EXPECT_EQ(10u, used);
    EXPECT_EQ(80u * 2, bytes);

    // An empty payload conceals one frame.
    EXPECT_EQ(0, ipp_audio_decoder_entry.process(dec, nullptr, 0, &used, pcm, sizeof pcm, &bytes));
    EXPECT_EQ(0u, used);
    EXPECT_EQ(80u * 2, bytes);
    ipp_audio_decoder_entry.destroy(dec);
}

TEST(IppAudioCodecTest, EncoderCodesWholeFramesOnly)
{
    audio_codec_description d = describe("g711u");
    void *enc = ipp_audio_encoder_entry.create(&d);
    std::vector<int16_t> pcm = signal_measures::two_tones(8000, 250);
    uint8_t out[400];
    uint32_t used = 0, bytes = 0;
    EXPECT_EQ(0, ipp_audio_encoder_entry.process(enc, pcm.data(), 250 * 2, &used, out, sizeof out, &bytes));
    EXPECT_EQ(240u * 2, used); // three 80-sample frames; 10 samples left over
    EXPECT_EQ(240u, bytes);
    // Too little room for the next frame is an error.
    EXPECT_EQ(-1, ipp_audio_encoder_entry.process(enc, pcm.data(), 160 * 2, &used, out, 100, &bytes));
    // The failed call reports no bytes, even though the first 80-byte frame would fit in 100.
    EXPECT_EQ(0u, bytes);
    ipp_audio_encoder_entry.destroy(enc);
}

TEST(IppAudioCodecTest, DecoderCountsWrongPayloads)
{
    audio_codec_description d = describe("amr");
    void *dec = ipp_audio_decoder_entry.create(&d);
    ASSERT_NE(nullptr, dec);
    uint8_t payload[62] = {};
    int16_t pcm[640];
    uint32_t used = 0, bytes = 0;
    // 62 bytes are two 31-byte AMR frames, 2 × 160 samples. Below, 30 bytes is no whole frame, so
    // nothing is used and it counts as a bad length.
    EXPECT_EQ(0, ipp_audio_decoder_entry.process(dec, payload, 62, &used, pcm, sizeof pcm, &bytes));
    EXPECT_EQ(62u, used);
    EXPECT_EQ(320u * 2, bytes);
    EXPECT_EQ(0, ipp_audio_decoder_entry.process(dec, payload, 30, &used, pcm, sizeof pcm, &bytes));
    EXPECT_EQ(0u, used);
    EXPECT_EQ(0u, bytes);
    audio_codec_stats stats = stats_of(dec);
    EXPECT_EQ(2, stats.frames_ok);
    EXPECT_EQ(1, stats.frames_bad_length);
    ipp_audio_decoder_entry.destroy(dec);
}

TEST(IppSwapRepairTest, FlipsAfterThirtyNetFailuresAtMostFourTimes)
{
    ipp_swap_repair repair{};
    EXPECT_TRUE(ipp_swap_repair_muted(&repair));
    // 29 failures: no flip yet; a good frame takes 2 off.
    for (int i = 0; i < 29; i++)
        EXPECT_FALSE(ipp_swap_repair_step(&repair, IPP_SWAP_REPAIR_FAILED));
    EXPECT_FALSE(ipp_swap_repair_step(&repair, IPP_SWAP_REPAIR_GOOD));
    // A good frame takes 2 off: 29 - 2 = 27. Concealment also takes 2 (27 - 2 = 25) but does not
    // count as a good frame.
    EXPECT_EQ(27, repair.recent_failures);
    EXPECT_FALSE(ipp_swap_repair_step(&repair, IPP_SWAP_REPAIR_CONCEALED));
    EXPECT_EQ(25, repair.recent_failures);
    EXPECT_EQ(1, repair.good_frames); // concealment is no good frame
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(ipp_swap_repair_step(&repair, IPP_SWAP_REPAIR_FAILED));
    // 25 + 4 = 29 stays short of the limit. The fifth failure reaches 30, flips swap and clears
    // both counters.
    EXPECT_TRUE(ipp_swap_repair_step(&repair, IPP_SWAP_REPAIR_FAILED));
    EXPECT_TRUE(repair.swap);
    EXPECT_EQ(0, repair.recent_failures);
    EXPECT_EQ(0, repair.good_frames);
    EXPECT_EQ(1, repair.corrections);

    // Muted until more than 30 good frames.
    for (int i = 0; i < 30; i++)
        ipp_swap_repair_step(&repair, IPP_SWAP_REPAIR_GOOD);
    EXPECT_TRUE(ipp_swap_repair_muted(&repair));
    ipp_swap_repair_step(&repair, IPP_SWAP_REPAIR_GOOD);
    EXPECT_FALSE(ipp_swap_repair_muted(&repair));

    // A lone failure among good frames never adds up: 1 is not above 1.
    for (int i = 0; i < 100; i++)
        ipp_swap_repair_step(&repair, i % 2 ? IPP_SWAP_REPAIR_GOOD : IPP_SWAP_REPAIR_FAILED);
    EXPECT_EQ(1, repair.corrections);

    // Three more corrections, then the flag stays.
    for (int round = 0; round < 5; round++)
        for (int i = 0; i < 30; i++)
            ipp_swap_repair_step(&repair, IPP_SWAP_REPAIR_FAILED);
    // The count stops at 4 although every round reaches 30 failures, and four flips from false
    // leave swap false.
    EXPECT_EQ(4, repair.corrections);
    EXPECT_FALSE(repair.swap); // flipped four times in all
}

TEST(IppStuffTest, BlocksComeZeroedAndGoBack)
{
    ipp_media_init(nullptr);
    ipp_media_init(nullptr); // once only
    EXPECT_FALSE(ipp_use_primitives());
    auto *a = static_cast<uint8_t *>(ipp_malloc(100, "test"));
    std::memset(a, 0xab, 100);
    ipp_free(a);
    auto *b = static_cast<uint8_t *>(ipp_calloc(100, "test"));
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(0, b[i]);
    ipp_free(b);
    // ipp_free accepts a null pointer.
    ipp_free(nullptr);
}

// First use from several threads at once: one allocator, set up once, and
// blocks from every thread kept apart.
TEST(IppStuffTest, ConcurrentFirstUse)
{
    std::vector<PlatformJoinableThread *> threads;
    for (int t = 0; t < 4; t++) {
        threads.push_back(platform_thread_start_joinable([t] {
            std::vector<uint8_t *> blocks;
            for (int i = 0; i < 200; i++) {
                auto *b = static_cast<uint8_t *>(ipp_calloc(size_t(16 + i), "test"));
                // Each thread tags its blocks with its own index and checks them only after all
                // 200 are allocated, so a block shared with another thread would show.
                b[0] = uint8_t(t);
                blocks.push_back(b);
            }
            for (uint8_t *b : blocks) {
                EXPECT_EQ(uint8_t(t), b[0]);
                ipp_free(b);
            }
        }));
    }
    for (PlatformJoinableThread *thread : threads)
        platform_thread_join(thread);
    EXPECT_FALSE(ipp_use_primitives());
}

} // namespace
