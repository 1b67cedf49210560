// Encode speed, bit rate and PSNR-Y of the codec's own encoder (adaptive
// rate control, one thread) at 640x360 and 1280x720 on the moving test
// pattern, next to libx264 (ultrafast, zero latency, no B-frames, one
// reference, one thread) asked for the bit rate our encoder reached, so
// that the two are compared at equal rate: frames per second, kbit/s and
// PSNR-Y (libx264's pictures as libavcodec decodes them).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/packetise/h264_packet_output.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

namespace {

// Frames per encode. The rate and fps arithmetic below also takes 30 frames to one second.
constexpr int kFrames = 30;

struct Sequence {
    YuvSequence yuv;
    Sequence(int w, int h) { yuv.synthesize(w, h, kFrames); }
};

// Sequences are cached per size and never freed. The returned reference therefore stays valid for
// the whole process, and each size is synthesised only once.
const Sequence &sequence(int w, int h)
{
    static std::map<std::pair<int, int>, Sequence *> cache;
    auto &s = cache[{w, h}];
    if (!s)
        s = new Sequence(w, h);
    return *s;
}

// Takes the mean squared error of the luma samples over w×h, then the PSNR against a peak of 255.
// Identical pictures give 99 instead of an infinite value, and an MSE of 1 gives about 48.13 dB.
double psnr_y(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, int w, int h)
{
    double sum = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int d = (int)a[(size_t)y * a_stride + x] - (int)b[(size_t)y * b_stride + x];
            sum += d * d;
        }
    double mse = sum / ((double)w * h);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Result {
    double seconds = 0;
    double bits = 0;
    double psnr = 0;
};

// A NAL sink that only counts bytes.
struct ByteCounter {
    double bytes = 0;
    std::vector<uint8_t> scratch;
    static void emit(void *user, uint8_t, const uint8_t *rbsp, size_t length)
    {
        ByteCounter *c = (ByteCounter *)user;
        // The scratch buffer grows to 1.5 times the payload plus one, room for
        // emulation-prevention bytes. Each NAL counts 5 bytes more than its escaped payload, so a
        // 1000-byte payload needing no escapes counts as 1005.
        c->scratch.resize(length + length / 2 + 1);
        // start code, header byte and the payload as it goes out
        c->bytes += 4 + 1 + (double)h264_emulation_prevention(rbsp, length, c->scratch.data());
    }
};

// Encodes all 30 frames at the target rate. Returns the wall time of the encode loop, the bits the
// sink counted and, when asked, the mean PSNR-Y of each reconstruction against its input.
Result encode_ours(const Sequence &s, int bitrate, bool measure_quality)
{
    YuvSequence yuv = s.yuv;
    h264_encoder_create_params p;
    // All parameters start at zero before the fields below are set.
    memset(&p, 0, sizeof(p));
    p.codec_name = "h264";
    p.name = "bench";
    p.packetization_mode = 1;
    h264_encoder *enc = h264_encoder_create(&p);
    ByteCounter counter;
    h264_nal_sink sink{ByteCounter::emit, &counter};
    h264_encoder_set_nal_sink(enc, &sink);
    h264_encoder_ratecontrol_params rc{0, bitrate};
    h264_encoder_ratecontrol(enc, &rc);
    Result r;
    double psnr = 0;
    benchmark::ClobberMemory();
    // With quality measurement on, the PSNR work falls inside this timed span. The benchmarks use
    // that run only for rate and PSNR, not for its time.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; i++) {
        h264_picture pic = yuv.frame(i);
        h264_encoder_input in{};
        in.picture = &pic;
        // Timestamps rise by 3000 per frame from a fixed start.
        in.timestamp = 900000 + 3000 * (uint64_t)i;
        h264_encoder_encode(enc, &in);
        if (measure_quality) {
            const h264_picture *recon = h264_encoder_reconstruction(enc);
            psnr += psnr_y(pic.planes[0], pic.strides[0], recon->planes[0], recon->strides[0], pic.width, pic.height);
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.bits = counter.bytes * 8;
    r.psnr = psnr / kFrames;
    h264_encoder_destroy(enc);
    return r;
}

// Encodes with libx264 through libavcodec at the given rate. When asked, it decodes the packets
// back to measure PSNR-Y. A missing encoder or a failed open returns a zeroed Result.
Result encode_x264(const Sequence &s, int bitrate, bool measure_quality)
{
    Result r;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return r;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = s.yuv.width;
    ctx->height = s.yuv.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 30};
    ctx->framerate = {30, 1};
    ctx->bit_rate = bitrate;
    ctx->gop_size = 250;
    ctx->max_b_frames = 0;
    ctx->refs = 1;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_log_set_level(AV_LOG_ERROR);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return r;
    }
    const AVCodec *dcodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *dctx = avcodec_alloc_context3(dcodec);
    dctx->thread_count = 1;
    avcodec_open2(dctx, dcodec, nullptr);
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = ctx->width;
    frame->height = ctx->height;
    av_frame_get_buffer(frame, 0);
    AVFrame *decoded = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    std::vector<std::vector<uint8_t>> packets;
    auto take = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    // The input holds planar 4:2:0 frames back to back. For 640x360 a frame is 345,600 bytes, with
    // the chroma planes starting 230,400 and 288,000 bytes into it.
    const size_t picture = (size_t)s.yuv.width * s.yuv.height * 3 / 2;
    double encode_seconds = 0;
    for (int i = 0; i < kFrames; i++) {
        av_frame_make_writable(frame);
        const uint8_t *src = s.yuv.data.data() + (size_t)i * picture;
        const uint8_t *planes[3] = {src, src + (size_t)s.yuv.width * s.yuv.height,
                                    src + (size_t)s.yuv.width * s.yuv.height * 5 / 4};
        // Rows are copied one at a time because the frame's line size can exceed the width.
        for (int c = 0; c < 3; c++) {
            int w = c ? s.yuv.width / 2 : s.yuv.width, h = c ? s.yuv.height / 2 : s.yuv.height;
            for (int y = 0; y < h; y++)
                memcpy(frame->data[c] + (size_t)y * frame->linesize[c], planes[c] + (size_t)y * w, (size_t)w);
        }
        frame->pts = i;
        // Only sending the frame and collecting packets is timed, not the copy into the frame.
        auto start = std::chrono::steady_clock::now();
        avcodec_send_frame(ctx, frame);
        take();
        encode_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    auto start = std::chrono::steady_clock::now();
    // A null frame flushes the encoder, so its last packets are also counted and timed.
    avcodec_send_frame(ctx, nullptr);
    take();
    encode_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double bytes = 0, psnr = 0;
    int shown = 0;
    // Every packet counts toward the byte total; packets are decoded only when quality is
    // measured.
    for (const auto &data : packets) {
        bytes += (double)data.size();
        if (!measure_quality)
            continue;
        pkt->data = (uint8_t *)data.data();
        pkt->size = (int)data.size();
        avcodec_send_packet(dctx, pkt);
        // With no B-frames, frames come out in input order, so the shown-th decoded frame is
        // compared with the shown-th source frame. At most 30 frames are compared.
        while (avcodec_receive_frame(dctx, decoded) == 0 && shown < kFrames) {
            psnr += psnr_y(s.yuv.data.data() + (size_t)shown * picture, s.yuv.width, decoded->data[0],
                           decoded->linesize[0], s.yuv.width, s.yuv.height);
            shown++;
        }
    }
    if (measure_quality) {
        avcodec_send_packet(dctx, nullptr);
        while (avcodec_receive_frame(dctx, decoded) == 0 && shown < kFrames) {
            psnr += psnr_y(s.yuv.data.data() + (size_t)shown * picture, s.yuv.width, decoded->data[0],
                           decoded->linesize[0], s.yuv.width, s.yuv.height);
            shown++;
        }
    }
    // The packet is pointed away from the vector's bytes before it is freed.
    pkt->data = nullptr;
    pkt->size = 0;
    r.seconds = encode_seconds;
    r.bits = bytes * 8;
    // PSNR is averaged over the frames actually decoded, and is zero if none were.
    r.psnr = shown ? psnr / shown : 0;
    av_packet_free(&pkt);
    av_frame_free(&decoded);
    av_frame_free(&frame);
    avcodec_free_context(&dctx);
    avcodec_free_context(&ctx);
    return r;
}

// 2 Mbit/s for widths of 1280 and above, 800 kbit/s otherwise; the height is not used.
int target_for(int w, int h)
{
    return w >= 1280 ? 2000000 : 800000;
}

// Our encoder's reached bit rate at a size (measured once).
int our_rate(int w, int h)
{
    // Computed once per size by an unmeasured encode. The bits over 30 frames, times 30 and
    // divided by kFrames, give bits per second: 1.9 million bits become 1,900,000 bit/s. A zero
    // entry means the size has not been measured yet.
    static std::map<std::pair<int, int>, int> rates;
    auto &r = rates[{w, h}];
    if (!r) {
        Result once = encode_ours(sequence(w, h), target_for(w, h), false);
        r = (int)(once.bits * 30.0 / kFrames);
    }
    return r;
}

void report(benchmark::State &state, const Result &quality, double seconds, int64_t runs)
{
    // fps divides all frames of the timed runs by their summed encode time, so 30 frames × 10 runs
    // over 2 s gives 150.
    state.counters["fps"] = benchmark::Counter((double)kFrames * (double)runs / seconds);
    // kbps converts the quality run's bits over 30 frames into a per-second rate.
    state.counters["kbps"] = quality.bits * 30.0 / kFrames / 1000.0;
    state.counters["psnr_y"] = quality.psnr;
}

// The time reported per iteration is the encoder's own loop time. The quality run after the loop
// supplies the rate and PSNR.
void BM_EncodeOurs(benchmark::State &state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    const Sequence &s = sequence(w, h);
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        Result r = encode_ours(s, target_for(w, h), false);
        seconds += r.seconds;
        runs++;
        // With manual time, this value rather than wall time is what the benchmark reports.
        state.SetIterationTime(r.seconds);
    }
    report(state, encode_ours(s, target_for(w, h), true), seconds, runs);
}

void BM_EncodeLibx264SameRate(benchmark::State &state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    const Sequence &s = sequence(w, h);
    // The target is the rate our encoder reached at this size, so the two encoders are compared at
    // equal rate.
    const int rate = our_rate(w, h);
    if (!avcodec_find_encoder_by_name("libx264")) {
        state.SkipWithError("libavcodec has no libx264 encoder");
        return;
    }
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        Result r = encode_x264(s, rate, false);
        seconds += r.seconds;
        runs++;
        state.SetIterationTime(r.seconds);
    }
    report(state, encode_x264(s, rate, true), seconds, runs);
}

// Manual time makes the reported times the encode spans set through SetIterationTime.
BENCHMARK(BM_EncodeOurs)->Args({640, 360})->Args({1280, 720})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibx264SameRate)
    ->Args({640, 360})
    ->Args({1280, 720})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
