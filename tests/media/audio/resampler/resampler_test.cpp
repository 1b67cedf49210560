/*
 * Tests two parts: audioframe_resampler used directly, and the wq_resampler node placed between a
 * producer and a consumer. The direct cases check that frames keep their metadata, that the state
 * is rebuilt when the channel count changes and dropped when the rates are equal, that the 10 ms
 * helpers always return out_rate/100 samples, and that resample-and-mix adds into a frame of the
 * same type. The node cases connect an audio_output producer to the node's input and the node's
 * output to a Sink built from plain callbacks. They check what the node refuses with no consumer,
 * how it converts frames and rescales space answers, and which notices and calls it passes on or
 * stops.
 */
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/audio/resampler/wq_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/audio/frame/audioframe.h"

namespace {

// Builds n samples of a 440 Hz sine with peak 10000, the same value on every channel, as float or
// int16 depending on type, and stamps the given rate.
audioframe *tone(uint32_t type, int32_t n, uint32_t rate, double hz = 440.0)
{
    audioframe *f = audioframe_create(nullptr, type, n);
    const uint32_t ch = audio_sample_num_channels(type);
    for (int32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < ch; ++c) {
            const double v = 10000.0 * std::sin(2 * M_PI * hz * i / rate);
            if (audio_sample_is_float_type(type))
                static_cast<float *>(f->samples)[i * ch + c] = static_cast<float>(v);
            else
                static_cast<int16_t *>(f->samples)[i * ch + c] = static_cast<int16_t>(v);
        }
    f->metadata.sample_rate = rate;
    return f;
}

TEST(AudioframeResamplerTest, FrameResamplingRules)
{
    audioframe_resampler *r = audioframe_resampler_create(nullptr);
    audioframe *in = tone(AS_S16, 441, 44100);
    in->metadata.rtp_timestamp = 1234;
    // 441 samples at 44.1 kHz is 10 ms, which is at most 320 samples at 32 kHz; the test accepts
    // 301 to 320.
    audioframe *out = audioframe_resampler_resample(r, in, 32000);
    ASSERT_NE(out, nullptr);
    EXPECT_LE(out->num_samples, 320);
    EXPECT_GT(out->num_samples, 300);
    EXPECT_EQ(out->metadata.sample_rate, 32000u);
    // The RTP timestamp is copied through unchanged, and the state is sized for one channel.
    EXPECT_EQ(out->metadata.rtp_timestamp, 1234u);
    EXPECT_EQ(r->channels, 1u);
    audioframe_validate(out, "resampled");

    // A stereo frame after a mono one rebuilds the state for two channels.
    audioframe *st = tone(AS_FLOAT_STEREO, 441, 44100);
    // The stereo float frame after a mono one must rebuild the state for two channels and keep the
    // float stereo type.
    audioframe *st_out = audioframe_resampler_resample(r, st, 32000);
    EXPECT_EQ(r->channels, 2u);
    EXPECT_EQ(st_out->sample_type, static_cast<uint32_t>(AS_FLOAT_STEREO));

    // Equal rates: the same frame, and no state is kept.
    EXPECT_EQ(audioframe_resampler_resample(r, in, 44100), in);
    EXPECT_EQ(r->speex_resampler_state, nullptr);
    audioframe_destroy(in);
    // A null frame yields null.
    EXPECT_EQ(audioframe_resampler_resample(r, nullptr, 8000), nullptr);

    // Re-tuning to other rates keeps one state.
    audio_resampler_set_rates(r, 48000, 16000, 1);
    auto *state = r->speex_resampler_state;
    audio_resampler_set_rates(r, 32000, 16000, 1);
    EXPECT_EQ(r->speex_resampler_state, state);
    EXPECT_EQ(r->in_rate, 32000u);
    // A zero input rate aborts with the assertion text in_rate!=0.
    EXPECT_DEATH(audio_resampler_set_rates(r, 0, 16000, 1), "in_rate!=0");

    for (audioframe *f : {in, out, st, st_out})
        audioframe_destroy(f);
    audioframe_resampler_free(r);
}

TEST(AudioframeResamplerTest, TenMsFormsAlwaysGiveOutRateOverHundred)
{
    audioframe_resampler *r = audioframe_resampler_create(nullptr);
    // 480 stereo frames is 10 ms at 48 kHz; 160 stereo frames is 10 ms at 16 kHz.
    std::vector<int16_t> in(480 * 2, 1000), out(160 * 2, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(audioframe_resampler_resample_s16_10ms(r, in.data(), 48000, out.data(), 16000, 2), 160);
    EXPECT_NEAR(out[319], 1000, 30); // settled DC passes through
    std::vector<float> fin(441, 500.0f), fout(441, 0.0f), mix(320, 1.0f);
    // At equal rates, 441 samples come out with their values unchanged.
    EXPECT_EQ(audioframe_resampler_resample_float_10ms(r, fin.data(), 44100, fout.data(), 44100, 1), 441);
    EXPECT_FLOAT_EQ(fout[440], 500.0f);
    for (int i = 0; i < 5; ++i)
        audioframe_resampler_mix_float_10ms(r, fin.data(), 44100, mix.data(), 32000, 1);
    EXPECT_NEAR(mix[319], 1.0f + 5 * 500.0f, 100.0f);
    audioframe_resampler_free(r);
}

TEST(AudioframeResamplerTest, ResampleAndMixAccumulates)
{
    audioframe_resampler *r = audioframe_resampler_create(nullptr);
    audioframe *in = tone(AS_FLOAT, 480, 48000);
    audioframe *mix = audioframe_create_silence(nullptr, AS_FLOAT, 160, 16000);
    // The 480 samples at 48 kHz are resampled to 160 and added into the silent float frame, so its
    // energy becomes non-zero.
    audioframe_resampler_resample_and_mix(r, in, 16000, mix);
    float energy = 0;
    for (int i = 0; i < 160; ++i)
        energy += std::fabs(static_cast<float *>(mix->samples)[i]);
    EXPECT_GT(energy, 0.0f);
    audioframe *s16 = audioframe_create_silence(nullptr, AS_S16, 160, 16000);
    // Mixing into a frame of another sample type aborts.
    EXPECT_DEATH(audioframe_resampler_resample_and_mix(r, in, 16000, s16), "frame->sample_type==mix_frame->sample_type");
    for (audioframe *f : {in, mix, s16})
        audioframe_destroy(f);
    audioframe_resampler_free(r);
}

// A consumer that keeps what it is given and reports a fixed space.
struct Sink {
    // The input the node's output connects to; its callbacks reach this Sink through owner.
    audio_input ai;
    std::vector<audioframe *> frames;
    // When false, sink_add refuses every frame.
    bool accept = true;
    // Notify codes in the order they arrive.
    std::vector<uint32_t> notices;
    int forwarded = 0;
};

bool sink_add(void *owner, audioframe *f)
{
    auto *s = static_cast<Sink *>(owner);
    if (!s->accept)
        return false;
    // A reference is taken so the Sink holds each frame until TearDown destroys it.
    s->frames.push_back(audioframe_reference(f));
    return true;
}
// Always reports 100 ms, at the Sink's own rate.
float sink_space(void *) { return 100.0f; }
void sink_notify(void *owner, uint32_t code, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    static_cast<Sink *>(owner)->notices.push_back(code);
}
// Reports 16000 as the consumer's sample rate.
void sink_format(void *, audio_format_descriptor *d)
{
    *d = {1, 1, 16000, AS_S16};
}
int32_t sink_forward(void *owner, int32_t v)
{
    static_cast<Sink *>(owner)->forwarded++;
    // Doubling the value shows the answer came from here.
    return v * 2;
}

class WqResamplerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        audio_input_init(&m_sink.ai);
        m_sink.ai.owner = &m_sink;
        m_sink.ai.add_frame = sink_add;
        m_sink.ai.get_space_left_ms = sink_space;
        m_sink.ai.notify = sink_notify;
        m_sink.ai.format_query = sink_format;
        m_sink.ai.forward = sink_forward;
        // The node converts to 16 kHz.
        m_node = wq_resampler_create(nullptr, 16000, "test");
        audio_output_init(&m_producer);
    }
    void TearDown() override
    {
        // Connections are undone only where they still exist; then the node, producer and sink are
        // destroyed, and the kept frames are released last.
        if (m_producer.connected_to != nullptr)
            audio_disconnect(&m_producer);
        if (wq_resampler_get_output(m_node)->connected_to != nullptr)
            audio_disconnect(wq_resampler_get_output(m_node));
        wq_resampler_destroy(m_node);
        audio_output_destroy(&m_producer);
        audio_input_destroy(&m_sink.ai);
        for (audioframe *f : m_sink.frames)
            audioframe_destroy(f);
    }

    Sink m_sink;
    wq_resampler *m_node = nullptr;
    audio_output m_producer;
};

TEST_F(WqResamplerTest, WithoutConsumerRefusesWithoutResampling)
{
    audio_connect(&m_producer, wq_resampler_get_input(m_node));
    audioframe *f = tone(AS_S16, 480, 48000);
    // With no consumer, the push is refused and the frame's 48 kHz is not learned: the input rate
    // stays 8000.
    EXPECT_FALSE(audio_output_push_frame(&m_producer, f));
    EXPECT_EQ(wq_resampler_get_input_rate(m_node), 8000u);
    audio_format_descriptor d{9, 9, 9, 9};
    m_producer.format_query(m_producer.consumer, &d);
    // The format query zeroes the rate, and the space reported is 0.
    EXPECT_EQ(d.sample_rate, 0u);
    EXPECT_FLOAT_EQ(m_producer.get_space_left_ms(m_producer.consumer), 0.0f);
    audioframe_destroy(f);
}

TEST_F(WqResamplerTest, ConvertsFramesAndTranslatesAnswers)
{
    audio_connect(wq_resampler_get_output(m_node), &m_sink.ai);
    audio_connect(&m_producer, wq_resampler_get_input(m_node));
    audioframe *f = tone(AS_S16, 480, 48000);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(audio_output_push_frame(&m_producer, f));
    ASSERT_EQ(m_sink.frames.size(), 3u);
    EXPECT_EQ(m_sink.frames[0]->metadata.sample_rate, 16000u);
    // 480 samples at 48 kHz become at most 160 at 16 kHz.
    EXPECT_LE(m_sink.frames[0]->num_samples, 160);
    EXPECT_EQ(wq_resampler_get_input_rate(m_node), 48000u);
    // 100 ms at the consumer's rate is 300 ms at the producer's 48 kHz.
    EXPECT_FLOAT_EQ(m_producer.get_space_left_ms(m_producer.consumer), 300.0f);
    // Format notices stop here; lateness goes on.
    audio_output_send_format(&m_producer, 48000, 1);
    audio_output_send_lateness(&m_producer, 20);
    EXPECT_EQ(m_sink.notices, std::vector<uint32_t>{AUDIO_NOTIFY_LATE});
    audio_format_descriptor d{};
    m_producer.format_query(m_producer.consumer, &d);
    EXPECT_EQ(d.sample_rate, 16000u);
    // forward reaches sink_forward, which returns 21 doubled.
    EXPECT_EQ(m_producer.forward(m_producer.consumer, 21), 42);

    m_sink.accept = false;
    EXPECT_FALSE(audio_output_push_frame(&m_producer, f));
    // The refused frame counts its 160 resampled samples as dropped.
    EXPECT_EQ(wq_resampler_get_dropped_samples(m_node), 160u);

    // Pass-through keeps each frame's rate.
    wq_resampler_set_output_rate(m_node, 0);
    m_sink.accept = true;
    EXPECT_TRUE(audio_output_push_frame(&m_producer, f));
    EXPECT_EQ(m_sink.frames.back(), f);
    EXPECT_FLOAT_EQ(m_producer.get_space_left_ms(m_producer.consumer), 100.0f);
    audioframe_destroy(f);
    // Destroying the node while its input is still connected aborts.
    EXPECT_DEATH(wq_resampler_destroy(m_node), "ai->connected_to==0");
}

} // namespace
