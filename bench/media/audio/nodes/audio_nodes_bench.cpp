// Costs of the audio nodes: one 10 ms mixer tick with 4, 16 and 64 talking
// inputs (each also listening), and the encoder and decoder node per G.711
// packet next to the bare codec call, so the difference is the node's own
// cost.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/audio/codec_lists/audio_codec_lists.h"
#include "media/audio/connection/audio_connection.h"
#include "media/audio/decoder_node/audio_decoder.h"
#include "media/audio/encoder_node/audio_encoder.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/mixer/audio_mixer.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "tests/media/audio/manual_clock_environment.h"

namespace {

// Mixer test rate: a 10 ms frame at 16000 Hz is 160 samples.
constexpr uint32_t kRate = 16000;

// Builds one S16 frame holding rate*ms/1000 samples of a sine at freq Hz with the given peak
// amplitude; only the sample rate is set in its metadata, and the caller owns the frame and must
// pass it to audioframe_destroy. For example, rate 8000 and ms 20 give 160 samples.
audioframe *tone_frame(uint32_t rate, int ms, double freq, double amplitude)
{
    const int32_t n = static_cast<int32_t>(rate) * ms / 1000;
    audioframe *f = audioframe_create(nullptr, AS_S16, n);
    for (int32_t i = 0; i < n; ++i)
        static_cast<int16_t *>(f->samples)[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * freq * i / rate));
    f->metadata.sample_rate = rate;
    return f;
}

// Audio input that counts the samples delivered to it. owner holds this, so the captureless
// callback can reach the Sink, and a Sink must stay at its address while it is connected. The
// vector below is sized once and never grows.
struct Sink {
    audio_input ai{};
    int64_t samples = 0;
    Sink()
    {
        audio_input_init(&ai);
        ai.owner = this;
        // Has no captures, so it converts to a plain function pointer; it returns true for every
        // frame.
        ai.add_frame = [](void *owner, audioframe *f) {
            static_cast<Sink *>(owner)->samples += f->num_samples;
            return true;
        };
    }
    ~Sink() { audio_input_destroy(&ai); }
};

// One timed iteration is one mixer tick. Each producer pushes one 10 ms frame, the manual clock
// moves 10 ms, and the mixer runs once. Items processed therefore counts ticks, whatever the input
// count.
void BM_MixerTick10ms(benchmark::State &state)
{
    const int inputs = static_cast<int>(state.range(0));
    ManualClockEnvironment env;
    mixer *m = mixer_create(env.environment(), "bench");
    mixer_set_duration(m, 10);
    // Both vectors are sized up front because their elements' addresses are handed to
    // audio_connect.
    std::vector<audio_output> producers(static_cast<size_t>(inputs));
    std::vector<Sink> sinks(static_cast<size_t>(inputs));
    std::vector<audioframe *> frames;
    for (int i = 0; i < inputs; i++) {
        audio_output_init(&producers[i]);
        // Producer i feeds mixer input i, and mixer output i goes to sink i, so every participant
        // both sends and receives.
        audio_connect(&producers[i], mixer_get_input(m, i));
        audio_connect(mixer_get_output(m, i), &sinks[i].ai);
        // Gives every input a different tone. Input 21, for example, gets 300+37*21 = 1077 Hz at
        // amplitude 500+100*(21%20) = 600.
        frames.push_back(tone_frame(kRate, 10, 300.0 + 37.0 * i, 500.0 + 100.0 * (i % 20)));
        // Ten copies (100 ms of audio) go in before timing starts; inside the loop each input then
        // gets exactly one frame per tick.
        for (int k = 0; k < 10; k++)
            audio_output_push_frame(&producers[i], frames.back());
    }
    for (auto _ : state) {
        for (int i = 0; i < inputs; i++)
            audio_output_push_frame(&producers[i], frames[i]);
        // 10000 us matches mixer_set_duration(m, 10) and the 10 ms frame length.
        env.advance_us(10000);
        mixer_run(m);
    }
    state.SetItemsProcessed(state.iterations());
    // Connections are removed before the producers and the mixer are destroyed. The sinks are
    // destroyed last, by the vector destructor on return.
    for (int i = 0; i < inputs; i++) {
        audio_disconnect(&producers[i]);
        audio_disconnect(mixer_get_output(m, i));
        audio_output_destroy(&producers[i]);
        audioframe_destroy(frames[i]);
    }
    mixer_destroy(m);
}
BENCHMARK(BM_MixerTick10ms)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// G.711 mu-law description: 8000 Hz with 20 ms frames gives 160 samples per frame, and 64000 bit/s
// gives 64000/8*0.02 = 160 bytes per packet, with one mono frame per RTP packet.
audio_codec_description pcmu()
{
    audio_codec_description d{};
    d.name = "g711u";
    d.sample_rate = 8000;
    d.rtp_clock_rate = 8000;
    d.bit_rate = 64000;
    d.frame_size_ms = 20;
    d.frames_per_rtp_packet = 1;
    d.max_channels = 1;
    return d;
}

// Each iteration pushes one 20 ms frame into the encoder node and runs it. Packets the node emits
// reach the builder's send callback, which counts them in sent. Items processed is that count
// rather than the iteration count.
void BM_EncoderNodePacket(benchmark::State &state)
{
    ManualClockEnvironment env;
    rtp_packet_builder *builder = rtp_packet_builder_create(env.environment());
    int64_t sent = 0;
    rtp_packet_builder_set_send_callback(builder, &sent, [](void *owner, rtp_packet *) { ++*static_cast<int64_t *>(owner); });
    audio_encoder *node = audio_encoder_create(env.environment(), builder, "bench");
    audio_codec_description d = pcmu();
    audio_encoder_configure(node, &d);
    // Enables the RFC 6464 audio-level extension with id 1.
    audio_encoder_set_rfc6464_id(node, 1);
    audio_output producer{};
    audio_output_init(&producer);
    audio_connect(&producer, audio_encoder_get_input(node));
    // 20 ms at 8000 Hz is 160 samples, one G.711 frame.
    audioframe *frame = tone_frame(8000, 20, 440.0, 3000.0);
    // Gives the frame an energy value of -20 and flags it as set, alongside the RFC 6464 id
    // configured above.
    frame->metadata.energy = -20.0f;
    frame->metadata.flags |= AUDIOFRAME_METADATA_ENERGY_SET;
    for (auto _ : state) {
        audio_output_push_frame(&producer, frame);
        audio_encoder_process(node);
    }
    state.SetItemsProcessed(sent);
    audio_disconnect(&producer);
    audio_output_destroy(&producer);
    audioframe_destroy(frame);
    audio_encoder_destroy(node);
    rtp_packet_builder_destroy(builder);
}
BENCHMARK(BM_EncoderNodePacket);

void BM_BareCodecEncode(benchmark::State &state)
{
    audio_codec_description d = pcmu();
    const audio_codec_entry *entry = nullptr;
    // Fills entry with the codec's function table; codec is the state that process and destroy
    // take.
    void *codec = audio_codec_list_create(&audio_encoder_codec_list, &d, &entry);
    audioframe *frame = tone_frame(8000, 20, 440.0, 3000.0);
    uint8_t out[512];
    for (auto _ : state) {
        uint32_t used = 0, bytes = 0;
        // 320 is the frame's 160 samples times two bytes each.
        entry->process(codec, frame->samples, 320, &used, out, sizeof out, &bytes);
        // Keeps the encode result observable so the call is not optimised away.
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
    audioframe_destroy(frame);
    entry->destroy(codec);
}
BENCHMARK(BM_BareCodecEncode);

// Each iteration advances the default media clock 20 ms and builds a packet with the next sequence
// number and timestamp 160*seq, which is 20 ms at 8000 Hz. The packet goes to the node and the
// local reference is dropped. Running output 0 then pushes decoded audio into the Sink.
void BM_DecoderNodePacket(benchmark::State &state)
{
    // The node is created with a null environment, and the loop drives the default clock, so the
    // global media environment is set up first.
    media_environment_initialise(-1);
    audio_decoder *node = audio_decoder_create(nullptr, "bench");
    audio_codec_description d = pcmu();
    audio_decoder_configure(node, 0, &d);
    Sink sink;
    audio_connect(audio_decoder_get_output(node, 0), &sink.ai);
    // 160 bytes is one 20 ms G.711 payload.
    std::vector<uint8_t> payload(160, 0x55);
    uint16_t seq = 0;
    for (auto _ : state) {
        media_clock_advance(media_environment_get_default_clock(), 20000);
        rtp_packet *p = rtp_packet_create(nullptr, 0, false, seq, 160u * seq, 0x1234, payload.data(), payload.size());
        seq++;
        audio_decoder_packet_rx(node, p);
        rtp_packet_release(p);
        audio_decoder_run(node, 0);
    }
    state.SetItemsProcessed(state.iterations());
    audio_disconnect(audio_decoder_get_output(node, 0));
    audio_decoder_destroy(node);
}
BENCHMARK(BM_DecoderNodePacket);

void BM_BareCodecDecode(benchmark::State &state)
{
    audio_codec_description d = pcmu();
    const audio_codec_entry *entry = nullptr;
    void *codec = audio_codec_list_create(&audio_decoder_codec_list, &d, &entry);
    std::vector<uint8_t> payload(160, 0x55);
    // 1024 samples of room, so sizeof out passes 2048.
    int16_t out[1024];
    for (auto _ : state) {
        uint32_t used = 0, bytes = 0;
        entry->process(codec, payload.data(), 160, &used, out, sizeof out, &bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
    entry->destroy(codec);
}
BENCHMARK(BM_BareCodecDecode);

} // namespace
BENCHMARK_MAIN();
