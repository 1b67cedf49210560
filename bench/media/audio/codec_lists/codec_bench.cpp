// Encode and decode cost of one 20 ms packet per codec: through our entry
// (the way the nodes call it) and through the bare library call, so the
// difference is the wrapper's overhead.

#include <benchmark/benchmark.h>

#include <opus/opus.h>
#include <speex/speex.h>
#include <spandsp.h>
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>
#include <vector>

#include "media/audio/codec_lists/audio_codec_lists.h"

namespace {

// The 440 Hz tone has amplitude 6000 and the 1000 Hz tone has amplitude 4000. Their peaks add to
// at most 10000, which fits in int16.
std::vector<int16_t> tone(uint32_t rate, int samples)
{
    std::vector<int16_t> x(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++)
        x[size_t(i)] =
            int16_t(6000 * std::sin(2 * M_PI * 440.0 * i / rate) + 4000 * std::sin(2 * M_PI * 1000.0 * i / rate));
    return x;
}

struct Codec {
    const char *name;
    uint32_t rate;
    uint32_t bit_rate;
    uint16_t frame_ms;
};

// The DenseRange(0, 8) registrations below index this table, so adding or removing an entry means
// changing that range. Index 8 is opus.
const Codec kCodecs[] = {
    {"g711u", 8000, 64000, 10},   {"g722", 16000, 64000, 10}, {"g729a", 8000, 8000, 10},
    {"g7231", 8000, 6300, 30},    {"amr", 8000, 12200, 20},   {"amr_wb", 16000, 18250, 20},
    {"speex_nb", 8000, 0, 20},    {"speex_wb", 16000, 0, 20}, {"opus", 48000, 32000, 20},
};

// The description is mono with one frame per RTP packet and an RTP clock rate equal to the sample
// rate. bit_rate is passed through as given, including the 0 for the speex entries.
audio_codec_description describe(const Codec &c)
{
    audio_codec_description d{};
    d.name = c.name;
    d.sample_rate = c.rate;
    d.rtp_clock_rate = c.rate;
    d.bit_rate = c.bit_rate;
    d.frame_size_ms = c.frame_ms;
    d.frames_per_rtp_packet = 1;
    d.max_channels = 1;
    return d;
}

// G.723.1 codes 30 ms; every other codec one 20 ms packet.
int packet_samples(const Codec &c)
{
    // Examples: opus gives 48000 * 20 / 1000 = 960 samples, g7231 gives 240, and g711u gives 160
    // even though its frame_ms is 10.
    return int(c.rate) * (c.frame_ms == 30 ? 30 : 20) / 1000;
}

void BM_WrapperEncode(benchmark::State &state)
{
    const Codec &c = kCodecs[state.range(0)];
    audio_codec_description d = describe(c);
    const audio_codec_entry *entry = nullptr;
    // The create call fills entry with the codec entry whose process and destroy are used below.
    void *enc = audio_codec_list_create(&audio_encoder_codec_list, &d, &entry);
    std::vector<int16_t> pcm = tone(c.rate, packet_samples(c));
    uint8_t out[1500];
    for (auto _ : state) {
        uint32_t used = 0, bytes = 0;
        // The input length is in bytes, two per int16 sample. used receives the amount consumed
        // and bytes the encoded size.
        entry->process(enc, pcm.data(), uint32_t(pcm.size()) * 2, &used, out, sizeof out, &bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(c.name);
    entry->destroy(enc);
}

void BM_WrapperDecode(benchmark::State &state)
{
    const Codec &c = kCodecs[state.range(0)];
    audio_codec_description d = describe(c);
    const audio_codec_entry *enc_entry = nullptr;
    const audio_codec_entry *dec_entry = nullptr;
    void *enc = audio_codec_list_create(&audio_encoder_codec_list, &d, &enc_entry);
    void *dec = audio_codec_list_create(&audio_decoder_codec_list, &d, &dec_entry);
    std::vector<int16_t> pcm = tone(c.rate, packet_samples(c));
    uint8_t payload[1500];
    uint32_t used = 0, bytes = 0;
    // A single packet is encoded before the loop, and the same payload is decoded on every
    // iteration while the decoder state carries over.
    enc_entry->process(enc, pcm.data(), uint32_t(pcm.size()) * 2, &used, payload, sizeof payload, &bytes);
    int16_t out[5760];
    for (auto _ : state) {
        uint32_t out_bytes = 0;
        // The output capacity is given in bytes: sizeof out is 11520.
        dec_entry->process(dec, payload, bytes, &used, out, sizeof out, &out_bytes);
        benchmark::DoNotOptimize(out_bytes);
    }
    state.SetLabel(c.name);
    enc_entry->destroy(enc);
    dec_entry->destroy(dec);
}

BENCHMARK(BM_WrapperEncode)->DenseRange(0, 8);
BENCHMARK(BM_WrapperDecode)->DenseRange(0, 8);

// Bare library calls for the same packets.
void BM_BareOpus(benchmark::State &state)
{
    int error = 0;
    OpusEncoder *enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    // The bitrate matches the 32000 in the opus entry of kCodecs.
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(6));
    OpusDecoder *dec = opus_decoder_create(48000, 1, &error);
    std::vector<int16_t> pcm = tone(48000, 960);
    uint8_t packet[1500];
    int16_t out[5760];
    // One packet is encoded before the loop so the decode variant has a valid n-byte packet.
    int n = opus_encode(enc, pcm.data(), 960, packet, sizeof packet);
    for (auto _ : state) {
        // The same function is registered twice: Arg 0 times encoding and Arg 1 times decoding.
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(opus_encode(enc, pcm.data(), 960, packet, sizeof packet));
        else
            benchmark::DoNotOptimize(opus_decode(dec, packet, n, out, 5760, 0));
    }
    state.SetLabel(state.range(0) == 0 ? "opus encode" : "opus decode");
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
}
BENCHMARK(BM_BareOpus)->Arg(0)->Arg(1);

void BM_BareSpeexWb(benchmark::State &state)
{
    void *enc = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    void *dec = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    spx_int32_t complexity = 3, quality = 8, enhance = 1;
    speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    speex_decoder_ctl(dec, SPEEX_SET_ENH, &enhance);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> pcm = tone(16000, 320);
    char packet[200];
    // One packet is encoded and written out, then bits is reset so the loop starts with an empty
    // bit buffer.
    speex_encode_int(enc, pcm.data(), &bits);
    int n = speex_bits_write(&bits, packet, sizeof packet);
    speex_bits_reset(&bits);
    int16_t out[320];
    for (auto _ : state) {
        if (state.range(0) == 0) {
            speex_encode_int(enc, pcm.data(), &bits);
            // Writing and then resetting on each iteration keeps the bit buffer from growing
            // across encodes.
            benchmark::DoNotOptimize(speex_bits_write(&bits, packet, sizeof packet));
            speex_bits_reset(&bits);
        } else {
            // The packet is loaded into bits before each decode because decoding consumes them.
            speex_bits_read_from(&bits, packet, n);
            benchmark::DoNotOptimize(speex_decode_int(dec, &bits, out));
        }
    }
    state.SetLabel(state.range(0) == 0 ? "speex_wb encode" : "speex_wb decode");
    speex_bits_destroy(&bits);
    speex_encoder_destroy(enc);
    speex_decoder_destroy(dec);
}
BENCHMARK(BM_BareSpeexWb)->Arg(0)->Arg(1);

void BM_BareG722(benchmark::State &state)
{
    g722_encode_state_t *enc = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t *dec = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> pcm = tone(16000, 320);
    uint8_t packet[160];
    int16_t out[320];
    // At 64 kbit/s the 320 samples encode to 160 bytes, which fills packet exactly.
    g722_encode(enc, packet, pcm.data(), 320);
    for (auto _ : state) {
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(g722_encode(enc, packet, pcm.data(), 320));
        else
            benchmark::DoNotOptimize(g722_decode(dec, out, packet, 160));
    }
    state.SetLabel(state.range(0) == 0 ? "g722 encode" : "g722 decode");
    g722_encode_free(enc);
    g722_decode_free(dec);
}
BENCHMARK(BM_BareG722)->Arg(0)->Arg(1);

void BM_BareG711u(benchmark::State &state)
{
    // A single G.711 state is shared by both encode and decode.
    g711_state_t *g = g711_init(nullptr, G711_ULAW);
    std::vector<int16_t> pcm = tone(8000, 160);
    uint8_t packet[160];
    int16_t out[160];
    g711_encode(g, packet, pcm.data(), 160);
    for (auto _ : state) {
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(g711_encode(g, packet, pcm.data(), 160));
        else
            benchmark::DoNotOptimize(g711_decode(g, out, packet, 160));
    }
    state.SetLabel(state.range(0) == 0 ? "g711u encode" : "g711u decode");
    g711_free(g);
}
BENCHMARK(BM_BareG711u)->Arg(0)->Arg(1);

void BM_BareG729(benchmark::State &state)
{
    bcg729EncoderChannelContextStruct *enc = initBcg729EncoderChannel(0);
    bcg729DecoderChannelContextStruct *dec = initBcg729DecoderChannel();
    std::vector<int16_t> pcm = tone(8000, 160);
    uint8_t packet[20];
    uint8_t length = 0;
    int16_t out[160];
    // bcg729 codes 80-sample frames into 10 bytes, so two calls cover one 20 ms packet in the
    // 20-byte buffer. length is overwritten by each call.
    bcg729Encoder(enc, pcm.data(), packet, &length);
    bcg729Encoder(enc, pcm.data() + 80, packet + 10, &length);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            bcg729Encoder(enc, pcm.data(), packet, &length);
            bcg729Encoder(enc, pcm.data() + 80, packet + 10, &length);
        } else {
            bcg729Decoder(dec, packet, 10, 0, 0, 0, out);
            bcg729Decoder(dec, packet + 10, 10, 0, 0, 0, out + 80);
        }
        // Both branches end with DoNotOptimize on out[0], whichever one ran.
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetLabel(state.range(0) == 0 ? "g729a encode" : "g729a decode");
    closeBcg729EncoderChannel(enc);
    closeBcg729DecoderChannel(dec);
}
BENCHMARK(BM_BareG729)->Arg(0)->Arg(1);

void BM_BareAmr(benchmark::State &state)
{
    void *enc = Encoder_Interface_init(0);
    void *dec = Decoder_Interface_init();
    std::vector<int16_t> pcm = tone(8000, 160);
    uint8_t packet[64];
    int16_t out[160];
    // MR122 matches the 12200 bit rate in the amr entry. The packet is encoded once before the
    // loop so decode has input.
    Encoder_Interface_Encode(enc, MR122, pcm.data(), packet, 0);
    for (auto _ : state) {
        if (state.range(0) == 0)
            benchmark::DoNotOptimize(Encoder_Interface_Encode(enc, MR122, pcm.data(), packet, 0));
        else
            Decoder_Interface_Decode(dec, packet, out, 0);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetLabel(state.range(0) == 0 ? "amr encode" : "amr decode");
    Encoder_Interface_exit(enc);
    Decoder_Interface_exit(dec);
}
BENCHMARK(BM_BareAmr)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
