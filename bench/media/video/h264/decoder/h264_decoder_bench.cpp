// Decode speed of the codec's own decoder, one thread, on a CIF CABAC and a
// QCIF CAVLC conformance stream and on a 720p stream of our encoder, next
// to libavcodec's H.264 decoder with one thread on the same bytes; the frames of both are compared once (MD5 of all frames)
// before timing.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/data_structures/wq_md5.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "tests/kit/h264/conformance_file.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

namespace {

// Collects what the output callback sees: a count of pictures and, when md5 is set, a hash of
// their samples.
struct frame_sink {
    int frames = 0;
    md5_context *md5 = nullptr;
};

// Counts each output that carries a picture and, when a hash is attached, feeds it the cropped
// area of each plane row by row. Chroma crop sizes and offsets are halved as for 4:2:0, so a
// 176-wide crop hashes 88 chroma samples per row. The output's picture is released at the end of
// every call.
void on_output(void *user, const h264_decoder_output *out)
{
    frame_sink *sink = (frame_sink *)user;
    if (out->picture) {
        sink->frames++;
        if (sink->md5) {
            const h264_picture *p = &out->picture->view;
            for (int c = 0; c < 3; c++) {
                int w = c ? out->crop_width / 2 : out->crop_width, h = c ? out->crop_height / 2 : out->crop_height;
                int x = c ? out->crop_x / 2 : out->crop_x, y = c ? out->crop_y / 2 : out->crop_y;
                for (int row = 0; row < h; row++)
                    md5_update(sink->md5, p->planes[c] + (ptrdiff_t)(y + row) * p->strides[c] + x, (size_t)w);
            }
        }
    }
    h264_decoded_picture_release(out->picture);
}

// Decodes the whole buffer in one call, then flushes so that pictures still held inside come out
// through on_output before the decoder is destroyed. Returns the number of pictures counted.
int decode_ours(const std::vector<uint8_t> &data, md5_context *md5)
{
    frame_sink sink;
    sink.md5 = md5;
    h264_decoder_create_params params = {};
    params.output = on_output;
    params.output_user = &sink;
    params.flags = 1;
    params.codec_name = "h264";
    params.name = "bench";
    h264_decoder *dec = h264_decoder_create(&params);
    h264_decoder_decode_bytes(dec, data.data(), data.size());
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    return sink.frames;
}

int decode_libavcodec(const std::vector<uint8_t> &data, md5_context *md5)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    // One decoding thread matches our own decoder. A failed open returns -1 frames.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return -1;
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int frames = 0;
    // Pulls every frame the decoder has ready until avcodec_receive_frame reports none. Each plane
    // is hashed over the frame's width and height, halved for chroma.
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            frames++;
            if (md5)
                for (int c = 0; c < 3; c++) {
                    int w = c ? frame->width / 2 : frame->width, h = c ? frame->height / 2 : frame->height;
                    for (int row = 0; row < h; row++)
                        md5_update(md5, frame->data[c] + (ptrdiff_t)row * frame->linesize[c], (size_t)w);
                }
        }
    };
    const uint8_t *at = data.data();
    int left = (int)data.size();
    while (left > 0) {
        uint8_t *out = nullptr;
        int out_size = 0;
        // The parser returns how many input bytes it consumed and sets out_size once a whole
        // packet is ready. Each packet is sent as soon as it completes.
        int used = av_parser_parse2(parser, ctx, &out, &out_size, at, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += used;
        left -= used;
        if (out_size) {
            pkt->data = out;
            pkt->size = out_size;
            avcodec_send_packet(ctx, pkt);
            drain();
        }
    }
    uint8_t *out = nullptr;
    int out_size = 0;
    // A call with no input makes the parser hand over its last buffered packet.
    av_parser_parse2(parser, ctx, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (out_size) {
        pkt->data = out;
        pkt->size = out_size;
        avcodec_send_packet(ctx, pkt);
    }
    // A null packet puts the decoder into draining, so the final drain returns all remaining
    // frames.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return frames;
}

// Runs one decoder with a hash attached and formats the 16-byte digest as 32 lowercase hex
// characters. Each snprintf writes two digits and a terminator that the next call overwrites.
std::string md5_of(int (*decode)(const std::vector<uint8_t> &, md5_context *), const std::vector<uint8_t> &data)
{
    md5_context m;
    md5_init(&m);
    decode(data, &m);
    uint8_t d[16];
    md5_final(d, &m);
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Ten 720p pictures of our encoder (CAVLC, an intra picture and P pictures).
const std::vector<uint8_t> &our_720p_stream()
{
    // Encoded on first use and kept for the whole process.
    static const std::vector<uint8_t> stream = synthesized_stream(1280, 720, 10, 28.0f);
    return stream;
}

void run(benchmark::State &state, const char *name, bool ours)
{
    // A null name selects our encoder's 720p stream; otherwise the file is read from the h264
    // conformance directory.
    std::vector<uint8_t> data =
        name ? H264Kit::readBytes(H264Kit::conformancePath(std::string("h264/") + name)) : our_720p_stream();
    // An empty result is taken to mean the file is missing.
    if (data.empty()) {
        state.SkipWithError("conformance stream not found");
        return;
    }
    // Both decoders must give the same hash over all frames before either is timed.
    if (md5_of(decode_ours, data) != md5_of(decode_libavcodec, data)) {
        state.SkipWithError("the two decoders disagree on this stream");
        return;
    }
    int frames = 0;
    for (auto _ : state)
        frames += ours ? decode_ours(data, nullptr) : decode_libavcodec(data, nullptr);
    // kIsRate divides the frame total by the elapsed time, giving frames per second.
    state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

// Each stream runs once with our decoder and once with libavcodec.
void BM_OwnDecoderCif(benchmark::State &s) { run(s, "test_cif_P_CABAC_slice.264", true); }
void BM_LibavcodecCif(benchmark::State &s) { run(s, "test_cif_P_CABAC_slice.264", false); }
void BM_OwnDecoderQcifCavlc(benchmark::State &s) { run(s, "BA_MW_D.264", true); }
void BM_LibavcodecQcifCavlc(benchmark::State &s) { run(s, "BA_MW_D.264", false); }
void BM_OwnDecoder720p(benchmark::State &s) { run(s, nullptr, true); }
void BM_Libavcodec720p(benchmark::State &s) { run(s, nullptr, false); }

BENCHMARK(BM_OwnDecoderCif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavcodecCif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnDecoderQcifCavlc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavcodecQcifCavlc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnDecoder720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavcodec720p)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
