// H.263 CIF pictures (a moving pattern with some noise) at a fixed QP of 6:
// - encode through ipp_h263_encode with a packet builder (payload type 34),
//   next to the platform codec alone (libavcodec's h263 encoder, the same
//   one `ffmpeg -c:v h263` runs);
// - decode of the packets through ipp_h263_decode_packet, next to the codec
//   alone on whole pictures;
// - packetisation alone: GOB scan, planning and the packet builder writes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/h263/h26x_codec.h"
#include "media/video/h263/rtp_payload.h"
#include "media/video/h263/start_codes.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/avcodec_video/avcodec_video.h"

namespace {

// CIF size, 30 pictures cycled, QP held at 6.
constexpr int kW = 352, kH = 288, kFrames = 30, kQp = 6;

// Built once on first call and then kept. Each picture is 4:2:0 in 152064 bytes (352 * 288 * 3 /
// 2), with chroma left at 128. Luma is a sine-cosine pattern shifted 3 pixels a frame, plus noise
// from -4 to 4 drawn from a linear congruential generator seeded with 7. The seed carries across
// pictures, so each one is different but the set is the same every run.
std::vector<std::vector<uint8_t>> &frames()
{
    static std::vector<std::vector<uint8_t>> f;
    if (f.empty()) {
        uint32_t seed = 7;
        for (int i = 0; i < kFrames; i++) {
            std::vector<uint8_t> p(kW * kH * 3 / 2, 128);
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++) {
                    seed = seed * 1103515245 + 12345;
                    p[y * kW + x] = static_cast<uint8_t>(128 + 60 * std::sin((x + 3 * i) * 0.05) * std::cos(y * 0.06) +
                                                         static_cast<int>((seed >> 16) % 9) - 4);
                }
            f.push_back(std::move(p));
        }
    }
    return f;
}

// Copies row by row because the surface's strides may be wider than kW; the flat picture has none.
videosurface *surface(int i, uint64_t ts)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kW, kH, false);
    const uint8_t *f = frames()[static_cast<size_t>(i % kFrames)].data();
    for (int y = 0; y < kH; y++)
        memcpy(s->y + y * s->stride_y, f + y * kW, kW);
    for (int y = 0; y < kH / 2; y++) {
        memcpy(s->u + y * s->stride_uv, f + kW * kH + y * (kW / 2), kW / 2);
        memcpy(s->v + y * s->stride_uv, f + kW * kH * 5 / 4 + y * (kW / 2), kW / 2);
    }
    s->metadata.rtp_timestamp = ts;
    s->metadata.frame_period = 3000;
    s->metadata.resolution_byte = 1;
    return s;
}

// keep adds a reference to each packet the builder sends so it outlives the callback; stream()
// copies these and then releases them. drop discards every packet, so the builder's work is done
// but nothing is kept.
std::vector<rtp_packet *> g_packets;
void keep(void *, rtp_packet *p) { g_packets.push_back(rtp_packet_add_ref(p)); }
void drop(void *, rtp_packet *) {}

// Payload type is RFC2190_PAYLOAD_TYPE with a 1240-byte packet limit; BM_PacketiseCif takes its
// payload limit from the same builder setup.
rtp_packet_builder *builder(rtp_packet_builder_send_fn send)
{
    rtp_packet_builder *b = rtp_packet_builder_create(nullptr);
    rtp_packet_builder_set_send_callback(b, nullptr, send);
    rtp_packet_builder_set_payload_type(b, RFC2190_PAYLOAD_TYPE);
    rtp_packet_builder_set_max_packet_size(b, 1240);
    return b;
}

// The 30 surfaces are built before timing. Each iteration encodes the next one, with its timestamp
// overwritten by a count rising 3000 at a time, so the encoder sees time moving forward even when
// pictures repeat.
void BM_WrapperEncodeCif(benchmark::State &state)
{
    rtp_packet_builder *b = builder(drop);
    video_encoder_create_params ep{};
    ep.builder = b;
    void *enc = ipp_h263_encoder_create(&ep);
    const video_encoder_ratecontrol rc{kQp, 0};
    ipp_h263_set_rate(enc, &rc);
    std::vector<videosurface *> in;
    for (int i = 0; i < kFrames; i++)
        in.push_back(surface(i, 3000u * static_cast<uint64_t>(i)));
    int i = 0;
    uint64_t ts = 0;
    for (auto _ : state) {
        // Takes the next of the 30 prepared surfaces.
        videosurface *s = in[static_cast<size_t>(i++ % kFrames)];
        s->metadata.rtp_timestamp = ts += 3000;
        const video_encoder_encode_args a{s, nullptr};
        ipp_h263_encode(enc, &a);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    for (videosurface *s : in)
        videosurface_destroy(s);
    ipp_h263_encoder_destroy(enc);
    rtp_packet_builder_destroy(b);
}
BENCHMARK(BM_WrapperEncodeCif)->Unit(benchmark::kMillisecond);

// Each iteration copies the picture into the encoder's own input planes using the encoder's
// strides, and that copy is timed. The 147456-byte buffer takes the coded picture, with n set to
// its size.
void BM_LibavcodecEncodeCif(benchmark::State &state)
{
    const avcv_encoder_params p{AVCV_H263, kW, kH, 1001, 30000, 0, 0, 0};
    avcv_encoder *e = avcv_encoder_open(&p);
    std::vector<uint8_t> out(147456);
    int i = 0;
    for (auto _ : state) {
        uint8_t *y, *u, *v;
        int sy, sc;
        // The encoder supplies the plane pointers and strides to write the next picture into.
        avcv_encoder_input(e, &y, &u, &v, &sy, &sc);
        const uint8_t *f = frames()[static_cast<size_t>(i % kFrames)].data();
        for (int r = 0; r < kH; r++)
            memcpy(y + r * sy, f + r * kW, kW);
        for (int r = 0; r < kH / 2; r++) {
            memcpy(u + r * sc, f + kW * kH + r * (kW / 2), kW / 2);
            memcpy(v + r * sc, f + kW * kH * 5 / 4 + r * (kW / 2), kW / 2);
        }
        size_t n;
        const bool first = i == 0;
        i++;
        avcv_encode(e, first, kQp, i, out.data(), out.size(), &n);
        benchmark::DoNotOptimize(n);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    avcv_encoder_close(e);
}
BENCHMARK(BM_LibavcodecEncodeCif)->Unit(benchmark::kMillisecond);

// One stream of kFrames pictures as packets and as whole pictures.
struct Stream {
    std::vector<rtp_packet *> packets;
    // Whole coded pictures from the builder-less encoder, used by the codec-alone decode and by
    // BM_PacketiseCif.
    std::vector<std::vector<uint8_t>> pictures;
};
void picture_out(void *arg, const uint8_t *data, size_t n)
{
    static_cast<Stream *>(arg)->pictures.emplace_back(data, data + n);
}

// Built once: two encoders with the same rate get the same 30 surfaces. The first sends through a
// builder to keep, giving RTP packets; the second has no builder and writes whole pictures through
// picture_out.
Stream &stream()
{
    static Stream s;
    if (s.packets.empty()) {
        rtp_packet_builder *b = builder(keep);
        video_encoder_create_params ep{};
        ep.builder = b;
        void *enc = ipp_h263_encoder_create(&ep);
        video_encoder_create_params raw{};
        void *enc2 = ipp_h263_encoder_create(&raw);
        ipp_h263_set_output(enc2, picture_out, &s);
        const video_encoder_ratecontrol rc{kQp, 0};
        ipp_h263_set_rate(enc, &rc);
        ipp_h263_set_rate(enc2, &rc);
        for (int i = 0; i < kFrames; i++) {
            videosurface *sf = surface(i, 3000u * static_cast<uint64_t>(i));
            const video_encoder_encode_args a{sf, nullptr};
            ipp_h263_encode(enc, &a);
            ipp_h263_encode(enc2, &a);
            videosurface_destroy(sf);
        }
        ipp_h263_encoder_destroy(enc);
        ipp_h263_encoder_destroy(enc2);
        // Each kept packet is parsed again from its bytes into a new packet, as a receiver would
        // get it, and the builder's originals are released.
        for (rtp_packet *p : g_packets)
            s.packets.push_back(rtp_packet_create_from_data(nullptr, p->data, static_cast<size_t>(p->length), "bench", false));
        for (rtp_packet *p : g_packets)
            rtp_packet_release(p);
        g_packets.clear();
        rtp_packet_builder_destroy(b);
    }
    return s;
}

// Adds one only for outputs that carry a surface, so shown counts pictures put out, not callbacks.
void count_output(void *arg, const video_decoder_output *o) { *static_cast<int *>(arg) += o->surface != nullptr; }

// A new decoder each iteration decodes the whole 30-picture stream from its start, so an iteration
// is one full stream and fps is iterations times kFrames.
void BM_WrapperDecodeCif(benchmark::State &state)
{
    Stream &s = stream();
    int shown = 0;
    for (auto _ : state) {
        video_decoder_create_params dp{};
        dp.output = count_output;
        dp.output_argument = &shown;
        void *dec = ipp_h263_decoder_create(&dp);
        for (rtp_packet *p : s.packets)
            ipp_h263_decode_packet(dec, p);
        ipp_h263_decoder_destroy(dec);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    // Pictures shown per full stream, averaged over iterations.
    state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WrapperDecodeCif)->Unit(benchmark::kMillisecond);

// The same per-stream pattern on whole pictures: a new decoder each iteration, all 30 pictures fed
// through it.
void BM_LibavcodecDecodeCif(benchmark::State &state)
{
    Stream &s = stream();
    for (auto _ : state) {
        avcv_decoder *d = avcv_decoder_open(AVCV_H263);
        for (const std::vector<uint8_t> &pic : s.pictures) {
            avcv_picture out;
            benchmark::DoNotOptimize(avcv_decode(d, pic.data(), pic.size(), &out));
        }
        avcv_decoder_close(d);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibavcodecDecodeCif)->Unit(benchmark::kMillisecond);

// The packet path of the encoder for one coded picture: start-code scan,
// planning, and header plus payload copies through the packet builder.
void BM_PacketiseCif(benchmark::State &state)
{
    Stream &s = stream();
    rtp_packet_builder *b = builder(drop);
    // The payload bytes a packet can carry under the builder's 1240-byte limit; h263_plan_pieces
    // keeps every piece within it.
    const int limit = rtp_packet_builder_max_payload(b);
    std::vector<h263_piece> pieces(1024);
    size_t i = 0, packets = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> &pic = s.pictures[i++ % s.pictures.size()];
        // The picture's size goes in as bits (bytes * 8) with room for at most 64 GOBs, well above
        // the 18 of a CIF picture.
        uint32_t gobs[65];
        const int n = h26x_gob_list(H26X_STREAM_H263, pic.data(), pic.size() * 8, gobs, 64);
        const int count = h263_plan_pieces(gobs, n, limit, pieces.data(), 1024);
        rtp_packet_builder_set_timestamp(b, ts += 3000, 0);
        for (int k = 0; k < count; k++) {
            // Each piece is written as len + 4 bytes: the 4-byte RFC 2190 mode A header, then the
            // piece's bytes. A 1000-byte piece writes 1004.
            const size_t len = pieces[static_cast<size_t>(k)].end_byte - pieces[static_cast<size_t>(k)].start_byte;
            uint8_t *p = rtp_packet_data(b, static_cast<int>(len) + 4);
            rfc2190_write_mode_a(p, 3, false);
            memcpy(p + 4, pic.data() + pieces[static_cast<size_t>(k)].start_byte, len);
            rtp_packet_bytes_written(b, static_cast<int>(len) + 4);
            // k + 1 == count holds only for the last piece, so only it closes the picture.
            rtp_packet_complete(b, k + 1 == count, true, nullptr, 0);
        }
        packets += static_cast<size_t>(count);
    }
    // Average packets per coded picture over all iterations.
    state.counters["packets_per_picture"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
    rtp_packet_builder_destroy(b);
}
BENCHMARK(BM_PacketiseCif)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
