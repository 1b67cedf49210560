// The H.264 codec in the video nodes' tables: every H.264 name finds the
// encoder and decoder rows, pictures go through the encoder row into RTP
// packets and come back through the decoder row as surfaces of the same
// size and contents, the parse-only parser serves the video passthrough,
// and an RTP receiver with the "h264uc" probe sees every packet of its
// payload type and reads the PACSI summaries of a layered stream.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/video/decoder_node/decoder_codecs.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/encoder_node/encoder_codecs.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/h264/node_codecs/h264_node_codecs.h"
#include "media/video/h264/pacsi/h264_pacsi_probe.h"
#include "media/video/h264/parser/h264_parser.h"
#include "media/video/passthrough/video_passthrough.h"
#include "media/video/videosurface/videosurface.h"

namespace {

struct captured {
    std::vector<rtp_packet *> packets;
    static void on_packet(void *user, rtp_packet *p) { ((captured *)user)->packets.push_back(rtp_packet_add_ref(p)); }
    ~captured()
    {
        for (rtp_packet *p : packets)
            rtp_packet_release(p);
    }
};

struct decoded {
    std::vector<videosurface *> pictures;
    int records = 0;
    static void on_output(void *user, const video_decoder_output *o)
    {
        decoded *d = (decoded *)user;
        d->records++;
        if (o->surface != nullptr)
            d->pictures.push_back(videosurface_reference(o->surface));
    }
    ~decoded()
    {
        for (videosurface *s : pictures)
            videosurface_destroy(s);
    }
};

// A moving gradient, so that P-frames have something to code.
void paint(videosurface *s, int frame)
{
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++)
            s->y[y * s->stride_y + x] = (uint8_t)((x * 2 + y + frame * 3) & 0xFF);
    for (int y = 0; y < s->height / 2; y++)
        for (int x = 0; x < s->width / 2; x++) {
            s->u[y * s->stride_uv + x] = (uint8_t)(128 + ((x + frame) & 15));
            s->v[y * s->stride_uv + x] = (uint8_t)(128 - ((y + frame) & 15));
        }
}

double mean_luma_difference(const videosurface *a, const videosurface *b)
{
    double sum = 0;
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            sum += std::abs(a->y[y * a->stride_y + x] - b->y[y * b->stride_y + x]);
    return sum / (a->width * a->height);
}

TEST(H264NodeCodecs, EveryNameFindsTheRowsAndTheParserServesPassthrough)
{
    h264_node_codecs_register();
    h264_node_codecs_register();
    for (const char *name : {"h264", "h264hp", "h264uc", "h264_tip"}) {
        SCOPED_TRACE(name);
        const video_encoder_fns *e = video_encoder_codec_find(name);
        const video_decoder_fns *d = video_decoder_codec_find(name);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(e, h264_node_encoder_fns());
        EXPECT_EQ(d, h264_node_decoder_fns());
        video_encoder_create_params ep{};
        ep.codec_name = name;
        ep.node_name = "node test";
        void *encoder = e->create(&ep);
        ASSERT_NE(encoder, nullptr);
        e->destroy(encoder);
        video_decoder_create_params dp{};
        dp.codec_name = name;
        dp.node_name = "node test";
        void *decoder = d->create(&dp);
        ASSERT_NE(decoder, nullptr);
        d->destroy(decoder);
        // only the layered stream reads PACSI units on its receiver
        EXPECT_EQ(video_decoder_codec_find_probe(name),
                  strcmp(name, "h264uc") == 0 ? &h264_pacsi_probe_packet : nullptr);
    }
    EXPECT_EQ(video_passthrough_get_parser_ops(), h264_parser_passthrough_ops());
}

TEST(H264NodeCodecs, PicturesRoundTripThroughTheRows)
{
    h264_node_codecs_register();
    struct Case {
        const char *codec;
        uint8_t cabac;
    } cases[] = {{"h264", 0}, {"h264hp", 1}};
    const int kWidth = 176, kHeight = 144, kFrames = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        captured wire;
        rtp_packet_builder *pb = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_send_callback(pb, &wire, captured::on_packet);
        rtp_packet_builder_set_max_packet_size(pb, 1212);
        rtp_packet_builder_set_payload_type(pb, 96);
        rtp_packet_builder_set_is_video(pb, true);
        const video_encoder_fns *e = video_encoder_codec_find(c.codec);
        video_encoder_create_params ep{};
        ep.builder = pb;
        ep.use_cabac = c.cabac;
        ep.packetization_mode = 1;
        ep.codec_name = c.codec;
        ep.node_name = "node test";
        void *encoder = e->create(&ep);
        ASSERT_NE(encoder, nullptr);
        const video_encoder_ratecontrol rc{24, 0};
        e->ratecontrol(encoder, &rc);
        std::vector<videosurface *> sources;
        for (int i = 0; i < kFrames; i++) {
            videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, false);
            ASSERT_NE(s, nullptr);
            paint(s, i);
            s->metadata.rtp_timestamp = 3000 + 3000 * (uint64_t)i;
            s->metadata.ssrc = 1;
            const video_encoder_encode_args args{s, nullptr};
            e->encode(encoder, &args);
            sources.push_back(s);
        }
        e->destroy(encoder);
        ASSERT_FALSE(wire.packets.empty());

        decoded out;
        const video_decoder_fns *d = video_decoder_codec_find(c.codec);
        video_decoder_create_params dp{};
        dp.output = decoded::on_output;
        dp.output_argument = &out;
        dp.codec_name = c.codec;
        dp.node_name = "node test";
        void *decoder = d->create(&dp);
        ASSERT_NE(decoder, nullptr);
        for (rtp_packet *p : wire.packets) {
            video_decoder_decode_args args{};
            args.packet = p;
            d->decode(decoder, &args);
        }
        d->destroy(decoder);
        // the last picture ends with the next one's start or the destroy
        ASSERT_GE(out.pictures.size(), (size_t)kFrames - 1);
        for (size_t i = 0; i < out.pictures.size(); i++) {
            SCOPED_TRACE(i);
            const videosurface *got = out.pictures[i];
            ASSERT_EQ(got->fmt, (uint32_t)VIDEOSURFACE_PIXEL_FORMAT_YUV420);
            EXPECT_EQ(got->width, kWidth);
            EXPECT_EQ(got->height, kHeight);
            EXPECT_EQ(got->metadata.rtp_timestamp, sources[i]->metadata.rtp_timestamp);
            // QP 24 keeps the decoded picture close to its source, and far
            // from the picture a row or a frame away
            EXPECT_LT(mean_luma_difference(got, sources[i]), 3.0);
        }
        EXPECT_TRUE(out.pictures[0]->metadata.flags & VIDEOSURFACE_FLAG_INTRA);
        for (videosurface *s : sources)
            videosurface_destroy(s);
        rtp_packet_builder_destroy(pb);
    }
}

// The receiver's probe of the layered stream: our own PACSI units in the
// packets a three-layer encoder would send, each probed exactly once.
struct probe_log {
    static std::vector<std::vector<uint8_t>> seen;
    static void probe(rtp_packet *p, uint8_t info[6])
    {
        video_decoder_codec_find_probe("h264uc")(p, info);
        seen.emplace_back(info, info + 6);
    }
};
std::vector<std::vector<uint8_t>> probe_log::seen;

rtp_packet *packet_with(const std::vector<uint8_t> &payload, uint8_t payload_type, uint16_t sequence, uint32_t ssrc)
{
    return rtp_packet_create(nullptr, payload_type, true, sequence, 3000u * sequence, ssrc, payload.data(),
                             payload.size());
}

TEST(H264NodeCodecs, ReceiverProbeSeesEveryPacketAndReadsPacsi)
{
    h264_node_codecs_register();
    ASSERT_NE(video_decoder_codec_find_probe("h264uc"), nullptr);
    // a base-layer PACSI (I bit, priority id 16, temporal id 0), one of
    // layer 2 (priority id 18), the same PACSI first in a STAP-A, and a slice
    const std::vector<uint8_t> base = {0x7E, 0xD0, 0x80, 0x07, 0x21, 0x00, 0x00};
    const std::vector<uint8_t> top = {0x5E, 0x92, 0x80, 0x47, 0x21, 0x00, 0x01};
    const std::vector<uint8_t> stap = {0x78, 0x00, 0x07, 0x5E, 0x92, 0x80, 0x47, 0x21, 0x00, 0x01, 0x00, 0x02, 0x68, 0xCE};
    const std::vector<uint8_t> slice = {0x41, 0x9A, 0x22, 0x11, 0x08, 0x04};
    struct Expect {
        const std::vector<uint8_t> *payload;
        std::vector<uint8_t> info;  // has_pacsi, idr, base, layout_seen, present, prid
    } expected[] = {
        {&base, {1, 1, 1, 0, 0, 16}},
        {&slice, {0, 0, 0, 0, 0, 0}},
        {&top, {1, 0, 0, 0, 0, 18}},
        {&stap, {1, 0, 0, 0, 0, 18}},
    };
    probe_log::seen.clear();
    rtp_rx *rx = rtp_rx_create(nullptr, "probe test");
    ASSERT_NE(rx, nullptr);
    rtp_rx_add_payload_type(rx, 122, 0xFF, 90000, true, 0);
    rtp_rx_add_payload_type(rx, 96, 0xFF, 90000, true, 0);
    rtp_rx_set_payload_callback(rx, 122, probe_log::probe);
    uint16_t sequence = 10;
    for (const Expect &x : expected) {
        rtp_packet *p = packet_with(*x.payload, 122, sequence++, 0x4242);
        EXPECT_EQ(rtp_rx_receive(rx, p), RTP_RX_ACCEPTED);
        rtp_packet_release(p);
    }
    // a packet of another payload type is not the probe's
    rtp_packet *other = packet_with(slice, 96, sequence++, 0x4242);
    rtp_rx_receive(rx, other);
    rtp_packet_release(other);
    ASSERT_EQ(probe_log::seen.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < probe_log::seen.size(); i++)
        EXPECT_EQ(probe_log::seen[i], expected[i].info) << "packet " << i;
    rtp_rx_destroy(rx);
}

} // namespace
