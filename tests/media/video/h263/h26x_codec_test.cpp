// The H.263 and H.261 codecs end to end through a packet builder and our
// decoders: the sizes pictures are coded at, intra pictures and requests,
// buffer overflows and the overload size, the rate settings and the bit
// bucket, packet sizes and headers, and what the decoders refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/h263/h26x_codec.h"
#include "media/video/h263/rtp_payload.h"
#include "tests/media/video/h263/h26x_rig.h"

using namespace h26x_rig;

namespace {

// The first RTP dynamic payload type. Runs that use it get the packetization other than RFC 2190,
// and the encoder may then code sizes outside the standard formats (source format 0 in
// CodedSizes).
constexpr uint8_t kDynamic = 96;

// Joins one encoder and one decoder through a packet log. The builder writes every packet that
// encode() produces into packets, and decode() copies the packets from index fed onward into the
// decoder, whose pictures land in decoded. A test can drop packets by moving fed forward before
// calling decode().
struct H263Run {
    PacketLog packets;
    rtp_packet_builder *builder = nullptr;
    void *encoder = nullptr;
    OutputLog decoded;
    void *decoder = nullptr;
    // Advances by 3000 after each encode, so every picture gets a later time than the one before
    // it.
    uint64_t timestamp = 900000;
    // Index of the first logged packet not yet given to the decoder; decode() leaves it at the
    // packet count.
    size_t fed = 0;

    // The builder comes first because the encoder is created with it. max_payload caps each
    // payload's length, which PacketsAtGobStarts checks.
    H263Run(uint8_t payload_type, int max_payload = 1200)
    {
        builder = builder_for(&packets, payload_type, max_payload);
        video_encoder_create_params ep{};
        ep.builder = builder;
        encoder = ipp_h263_encoder_create(&ep);
        const video_decoder_create_params dp = decoder_params(&decoded);
        decoder = ipp_h263_decoder_create(&dp);
    }
    // The encoder was created with the builder, and the log holds the built packets. So both
    // codecs are destroyed first, then the packets are cleared, and the builder goes last.
    ~H263Run()
    {
        ipp_h263_encoder_destroy(encoder);
        ipp_h263_decoder_destroy(decoder);
        packets.clear();
        rtp_packet_builder_destroy(builder);
    }
    void encode(const Yuv &yuv, size_t i)
    {
        // Picture i of the source is wrapped in a surface carrying the current timestamp, and the
        // surface is destroyed as soon as the encode call returns.
        videosurface *s = surface_of(yuv, i, timestamp);
        timestamp += 3000;
        const video_encoder_encode_args a{s, nullptr};
        ipp_h263_encode(encoder, &a);
        videosurface_destroy(s);
    }
    // Hands the packets not yet decoded to the decoder.
    void decode()
    {
        for (; fed < packets.packets.size(); fed++) {
            rtp_packet *p = packets.packets[fed];
            // The decoder gets a new packet built from the logged bytes, released after the call.
            // The logged packet stays for the payload() and marker() checks.
            rtp_packet *copy = rtp_packet_create_from_data(nullptr, p->data, static_cast<size_t>(p->length), "h263 test", false);
            ipp_h263_decode_packet(decoder, copy);
            rtp_packet_release(copy);
        }
    }
    // Snapshot of the encoder's state after its last call, returned by value.
    h263_encoder_state state() const
    {
        h263_encoder_state s;
        ipp_h263_encoder_state(encoder, &s);
        return s;
    }
    void fixed_qp(uint32_t qp)
    {
        // Rate 0 with a QP fixes the QP without touching the rate. fixed_qp(0) sends {0, 0}, which
        // RateSettings shows leaves an earlier QP in place.
        const video_encoder_ratecontrol rc{qp, 0};
        ipp_h263_set_rate(encoder, &rc);
    }
};

// Mean of one luma row. planes starts with the luma plane, stored row after row with width samples
// per row. CodedSizes reads row 0 to tell a black bar (under 24) from picture content (over 40 at
// mid height).
double luma_row_mean(const Output &o, int row)
{
    double sum = 0;
    for (int x = 0; x < o.width; x++)
        sum += o.planes[static_cast<size_t>(row) * o.width + x];
    return sum / o.width;
}

// Each case gives the source size, the payload type and the size the encoder must code. Under RFC
// 2190 only the standard formats are coded, and the picture is letterboxed into one: 1280x720
// becomes 704x576 (format 4) with black rows. Under the dynamic type the size is kept or each side
// is rounded up to a multiple of 16, e.g. 200x120 becomes 208x128 with source format 0.
TEST(H263Encoder, CodedSizes)
{
    const struct {
        int width, height;
        uint8_t payload_type;
        int coded_width, coded_height, source_format;
        bool bars; // letterboxed with black rows on top
    } cases[] = {
        {1280, 720, RFC2190_PAYLOAD_TYPE, 704, 576, 4, true},
        {1280, 720, kDynamic, 1280, 720, 0, false},
        {640, 360, kDynamic, 640, 368, 0, false}, // stretched: under 3 % of aspect change
        {400, 300, RFC2190_PAYLOAD_TYPE, 352, 288, 3, true},
        {320, 192, RFC2190_PAYLOAD_TYPE, 176, 144, 2, true},
        {176, 144, kDynamic, 176, 144, 0, false},
        {200, 120, kDynamic, 208, 128, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " pt " + std::to_string(c.payload_type));
        H263Run run(c.payload_type);
        Yuv yuv;
        yuv.synthesize(c.width, c.height, 1);
        run.encode(yuv, 0);
        const h263_encoder_state st = run.state();
        EXPECT_EQ(c.coded_width, st.width);
        EXPECT_EQ(c.coded_height, st.height);
        EXPECT_EQ(c.source_format, st.source_format);
        ASSERT_FALSE(run.packets.packets.empty());
        if (c.payload_type == RFC2190_PAYLOAD_TYPE) {
            // In the RFC 2190 mode A header the top three bits of byte 1 are the SRC field, which
            // must repeat the picture's source format.
            EXPECT_EQ(c.source_format, run.packets.payload(0)[1] >> 5);
        }
        run.decode();
        ASSERT_EQ(1u, run.decoded.pictures());
        const Output &o = run.decoded.outputs.back();
        EXPECT_EQ(c.coded_width, o.width);
        EXPECT_EQ(c.coded_height, o.height);
        // Only letterboxed pictures have a dark first row, while the middle row must show the
        // synthesized picture in every case.
        EXPECT_EQ(c.bars, luma_row_mean(o, 0) < 24) << luma_row_mean(o, 0);
        EXPECT_GT(luma_row_mean(o, o.height / 2), 40);
    }
}

// The first picture is intra. A request with iframe_request 0 before picture 4 has no effect,
// while a request of 1 before picture 3 makes that picture intra. The decoder must report the same
// pattern.
TEST(H263Encoder, IntraPicturesAndRequests)
{
    H263Run run(RFC2190_PAYLOAD_TYPE);
    Yuv yuv;
    yuv.synthesize(352, 288, 6);
    std::vector<bool> intra;
    for (size_t i = 0; i < 6; i++) {
        if (i == 4) {
            video_encoder_control c{};
            c.iframe_request = 0; // only a non-zero request counts
            ipp_h263_request_intra(run.encoder, &c);
        }
        if (i == 3) {
            video_encoder_control c{};
            c.iframe_request = 1;
            ipp_h263_request_intra(run.encoder, &c);
        }
        // Packets logged before this picture; the first new one carries this picture's payload
        // header.
        const size_t before = run.packets.packets.size();
        run.encode(yuv, i);
        const h263_encoder_state st = run.state();
        intra.push_back(st.intra);
        ASSERT_GT(run.packets.packets.size(), before);
        // the RFC 2190 I bit: 0 for intra pictures
        EXPECT_EQ(st.intra ? 0 : 1, (run.packets.payload(before)[1] >> 4) & 1);
    }
    // Pictures 0 and 3 are intra and the rest are predicted.
    EXPECT_EQ((std::vector<bool>{true, false, false, true, false, false}), intra);
    run.decode();
    ASSERT_EQ(6u, run.decoded.outputs.size());
    std::vector<bool> iframes;
    for (const Output &o : run.decoded.outputs) {
        iframes.push_back(o.iframe);
        // The decoder must report gaining sync and set the intra surface flag exactly on intra
        // pictures. No picture may carry an error code or a nonzero status.
        EXPECT_EQ(o.iframe, o.gained_sync);
        EXPECT_EQ(o.iframe, (o.flags & VIDEOSURFACE_FLAG_INTRA) != 0);
        EXPECT_EQ(0u, o.error_code);
        EXPECT_EQ(0u, o.status);
    }
    EXPECT_EQ(intra, iframes);
}

// Each case applies one rate control and reads the state back. The bucket follows the rate: with
// the default 384000, fill and start level are 384000 / 15 = 25600 and the ceiling is 384000 / 8 =
// 48000; 256000 gives 256000 / 15 and 256000 / 8. A nonzero rate clears any QP sent with it, and a
// QP over 31 is stored as 31.
TEST(H263Encoder, RateSettings)
{
    const struct {
        const char *name;
        video_encoder_ratecontrol rc;
        int fixed_qp;
        uint32_t bit_rate;
        double fill, ceiling;
    } cases[] = {
        {"{0, 0} changes nothing", {0, 0}, 0, 384000, 25600, 48000},
        {"a fixed QP", {12, 0}, 12, 384000, 25600, 48000},
        {"a QP above 31 is clamped", {40, 0}, 31, 384000, 25600, 48000},
        {"a rate clears the QP and refills the bucket", {5, 256000}, 0, 256000, 256000 / 15, 256000 / 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H263Run run(kDynamic);
        ipp_h263_set_rate(run.encoder, &c.rc);
        const h263_encoder_state st = run.state();
        EXPECT_EQ(c.fixed_qp, st.fixed_qp);
        EXPECT_EQ(c.bit_rate, st.bit_rate);
        // Right after set_rate the fill equals the start level.
        EXPECT_EQ(c.fill, st.fill);
        EXPECT_EQ(c.fill, st.start_level);
        EXPECT_EQ(c.ceiling, st.ceiling);
    }
    // A fixed QP is kept by a later {0, 0}.
    H263Run run(kDynamic);
    run.fixed_qp(9);
    run.fixed_qp(0);
    EXPECT_EQ(9, run.state().fixed_qp);
}

// The low rate must run first: its mean QP is kept in qp_low_rate, and the 2 Mbit/s case must come
// in below it, so the case order matters. Each rate codes 30 pictures of moving content.
TEST(H263Encoder, BucketFollowsTheRate)
{
    const struct {
        uint32_t rate;
        bool skips;
    } cases[] = {{20000, true}, {2000000, false}};
    int qp_low_rate = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        H263Run run(kDynamic);
        const video_encoder_ratecontrol rc{0, c.rate};
        ipp_h263_set_rate(run.encoder, &rc);
        Yuv yuv;
        yuv.synthesize(352, 288, 30, 20);
        int skipped = 0, qp_sum = 0, coded = 0;
        size_t bytes = 0;
        for (size_t i = 0; i < 30; i++) {
            const size_t before = run.packets.packets.size();
            run.encode(yuv, i);
            const h263_encoder_state st = run.state();
            // Only pictures that are not skipped count toward the mean QP.
            if (st.skipped) {
                skipped++;
            } else {
                qp_sum += st.qp;
                coded++;
            }
            for (size_t k = before; k < run.packets.packets.size(); k++)
                bytes += run.packets.payload_length(k);
            // After every picture the bucket must stay at or under its ceiling.
            EXPECT_LE(st.fill, st.ceiling);
            // QP 0 is let through; any other QP must lie in 2..31.
            EXPECT_GE(st.qp == 0 ? 2 : st.qp, 2);
            EXPECT_LE(st.qp, 31);
        }
        EXPECT_EQ(c.skips, skipped > 0) << skipped;
        ASSERT_GT(coded, 0);
        const int mean_qp = qp_sum / coded;
        if (c.skips) {
            qp_low_rate = mean_qp;
            // one second of pictures stays near the rate (the bucket's start
            // level and ceiling allow a little more)
            EXPECT_LT(bytes * 8, c.rate * 3);
        } else {
            EXPECT_LT(mean_qp, qp_low_rate);
        }
        run.decode();
        // The decoder must show exactly as many pictures as were coded, so skipped pictures yield
        // no decoded picture.
        EXPECT_EQ(static_cast<size_t>(coded), run.decoded.pictures());
    }
}

// A noisy QCIF picture at the highest QP overflows, so it is dropped with no packets and the
// overload size starts. The next 60 pictures are coded at 1024x768 whatever the source, counted
// down in forced_frames. The picture after the last forced one returns to the source size and,
// being a new size, is intra. The decoder sees the 60 forced pictures plus that one, 61 in all.
TEST(H263Encoder, OverflowAtQp31StartsTheOverloadSize)
{
    H263Run run(kDynamic);
    run.fixed_qp(31);
    Yuv noise;
    noise.synthesize(176, 144, 1, 255);
    Yuv flat;
    flat.synthesize(176, 144, 1);
    run.encode(noise, 0);
    h263_encoder_state st = run.state();
    ASSERT_TRUE(st.overflow) << "a noisy picture at QP 31 must not fit 8192 bytes";
    EXPECT_TRUE(st.skipped);
    EXPECT_EQ(60, st.forced_frames);
    EXPECT_EQ(1, st.forced_level);
    EXPECT_TRUE(run.packets.packets.empty());
    // Each of the 60 forced pictures keeps the overload size. After the last one, forced_frames
    // and forced_level are back to 0.
    for (int i = 0; i < 60; i++) {
        run.encode(flat, 0);
        st = run.state();
        ASSERT_FALSE(st.overflow) << i;
        EXPECT_EQ(1024, st.width) << i;
        EXPECT_EQ(768, st.height) << i;
    }
    EXPECT_EQ(0, st.forced_frames);
    EXPECT_EQ(0, st.forced_level);
    run.encode(flat, 0);
    st = run.state();
    EXPECT_EQ(176, st.width);
    EXPECT_EQ(144, st.height);
    EXPECT_TRUE(st.intra); // a new size starts again
    run.decode();
    ASSERT_EQ(61u, run.decoded.pictures());
    EXPECT_EQ(1024, run.decoded.outputs[0].width);
    EXPECT_EQ(176, run.decoded.outputs.back().width);
}

// At a fixed QP below 31 an overflowing picture does not start the overload size. Instead both
// complexity estimates are doubled from their values before the encode.
TEST(H263Encoder, OverflowBelowQp31RaisesTheComplexities)
{
    H263Run run(RFC2190_PAYLOAD_TYPE);
    run.fixed_qp(8);
    Yuv noise;
    noise.synthesize(176, 144, 2, 255);
    const h263_encoder_state before = run.state();
    run.encode(noise, 0);
    const h263_encoder_state st = run.state();
    ASSERT_TRUE(st.overflow);
    EXPECT_EQ(0, st.forced_frames);
    EXPECT_EQ(2 * before.complexity_intra, st.complexity_intra);
    EXPECT_EQ(2 * before.complexity_predicted, st.complexity_predicted);
    // The dropped picture was never sent, so the next one cannot refer to it.
    EXPECT_TRUE(st.next_intra);
}

// QP 4 on CIF makes GOBs longer than a 300-byte payload, so the small limit forces cuts inside
// GOBs. Under RFC 2190 the mode B flag (F, the top bit of byte 0) must appear exactly when the
// limit is under 1000. Under the dynamic type, packets with the P bit set are counted; with 18
// GOBs per CIF picture and 3 pictures, more than 18 are expected.
TEST(H263Encoder, PacketsAtGobStarts)
{
    const struct {
        uint8_t payload_type;
        int max_payload;
    } cases[] = {{RFC2190_PAYLOAD_TYPE, 1200}, {RFC2190_PAYLOAD_TYPE, 300}, {kDynamic, 1200}, {kDynamic, 300}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.payload_type) + " L " + std::to_string(c.max_payload));
        H263Run run(c.payload_type, c.max_payload);
        run.fixed_qp(4); // pictures of about 15000 bytes: GOBs longer than small packets
        Yuv yuv;
        yuv.synthesize(352, 288, 3, 8);
        for (size_t i = 0; i < 3; i++)
            run.encode(yuv, i);
        int mode_b = 0, stripped = 0, markers = 0;
        for (size_t i = 0; i < run.packets.packets.size(); i++) {
            // The payload, without the RTP header, must fit the limit given to the builder.
            EXPECT_LE(run.packets.payload_length(i), static_cast<size_t>(c.max_payload));
            const uint8_t *p = run.packets.payload(i);
            // Each picture puts one marker on its last packet, so three pictures give three
            // markers and the last logged packet carries one.
            markers += run.packets.marker(i);
            if (c.payload_type == RFC2190_PAYLOAD_TYPE) {
                mode_b += p[0] >> 7;
                // The low six bits of byte 0 are SBIT and EBIT. H.263 pieces begin and end on byte
                // boundaries here, so both fields are 0.
                EXPECT_EQ(0, p[0] & 0x3f) << "pieces are whole bytes";
                // a mode A packet starts with a start code
                if (!(p[0] >> 7)) {
                    // After the 4-byte mode A header come the 16 zero bits and the one that open
                    // an H.263 start code.
                    EXPECT_TRUE(p[4] == 0 && p[5] == 0 && (p[6] & 0x80)) << i;
                }
            } else {
                stripped += (p[0] >> 2) & 1;
            }
        }
        EXPECT_EQ(3, markers);
        EXPECT_TRUE(run.packets.marker(run.packets.packets.size() - 1));
        if (c.payload_type == RFC2190_PAYLOAD_TYPE) {
            EXPECT_EQ(c.max_payload < 1000, mode_b > 0);
        } else {
            EXPECT_GT(stripped, 18);
        }
        run.decode();
        ASSERT_EQ(3u, run.decoded.pictures());
        for (size_t i = 0; i < 3; i++) {
            videosurface *s = surface_of(yuv, i, 0);
            const std::vector<uint8_t> in = planes_of(s);
            videosurface_destroy(s);
            // Decoded pictures must match the source above 35 dB PSNR, however the picture was cut
            // into packets.
            EXPECT_GT(psnr(in.data(), run.decoded.outputs[i].planes.data(), in.size()), 35.0) << i;
        }
    }
}

// Builds a bare RTP packet: version 2, the marker bit and payload type in byte 1, the sequence
// number big-endian in bytes 2 and 3, fixed nonzero timestamp and SSRC bytes, then the payload.
// The bytes live in a static vector, so the pointer the lambda returns stays valid after it
// returns; each call overwrites them.
rtp_packet *packet(uint8_t pt, bool marker, const std::vector<uint8_t> &payload, uint16_t seq = 1)
{
    return rtp_packet_create_from_data(nullptr,
                                       [&] {
                                           static std::vector<uint8_t> b;
                                           b.assign(12, 0);
                                           b[0] = 0x80;
                                           b[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
                                           b[2] = static_cast<uint8_t>(seq >> 8);
                                           b[3] = static_cast<uint8_t>(seq);
                                           b[7] = 0x10;
                                           b[11] = 0x42;
                                           b.insert(b.end(), payload.begin(), payload.end());
                                           return b.data();
                                       }(),
                                       12 + payload.size(), "h263 test", false);
}

// A packet the decoder cannot use gives either one output with a case-specific error code, status
// 1 and no picture, or no output at all. A 9-byte mode B payload and a 2-byte dynamic payload are
// both ignored without output.
TEST(H263Decoder, RefusalsAndErrors)
{
    struct Case {
        const char *name;
        uint8_t pt;
        std::vector<uint8_t> payload;
        size_t outputs;
        uint32_t error;
    };
    const Case cases[] = {
        {"no start code", kDynamic, {0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}, 1, 99},
        // a picture start code followed by a PTYPE that does not begin "10"
        {"bad picture header", kDynamic, {0, 0, 0x00, 0x00, 0x80, 0x02, 0x3f, 0xff, 0xff}, 1, 98},
        {"an RFC 2190 mode B packet of 9 bytes is ignored", RFC2190_PAYLOAD_TYPE, {0x80, 0, 0, 0, 0, 0, 0, 0, 0x11}, 0, 0},
        {"a payload under 3 bytes is ignored", kDynamic, {0x04, 0}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputLog log;
        const video_decoder_create_params dp = decoder_params(&log);
        void *d = ipp_h263_decoder_create(&dp);
        rtp_packet *p = packet(c.pt, true, c.payload);
        ipp_h263_decode_packet(d, p);
        rtp_packet_release(p);
        ASSERT_EQ(c.outputs, log.outputs.size());
        if (c.outputs) {
            EXPECT_EQ(c.error, log.outputs[0].error_code);
            EXPECT_EQ(1u, log.outputs[0].status);
            EXPECT_FALSE(log.outputs[0].picture);
        }
        ipp_h263_decoder_destroy(d);
    }
}

// Picture 3 is requested as intra. The packets of picture 0, up to and including its marked last
// packet, are skipped by moving fed. Pictures 1 and 2 give outputs with status 1 and no picture.
// Picture 3 is the first shown and the only intra one, and picture 4 is shown after it.
TEST(H263Decoder, NothingShownBeforeAnIntraPicture)
{
    H263Run run(kDynamic);
    Yuv yuv;
    yuv.synthesize(176, 144, 5);
    for (size_t i = 0; i < 5; i++) {
        if (i == 3) {
            video_encoder_control c{};
            c.iframe_request = 1;
            ipp_h263_request_intra(run.encoder, &c);
        }
        run.encode(yuv, i);
    }
    // Lose the first picture's packets.
    size_t first_end = 0;
    // The first marker ends picture 0.
    while (!run.packets.marker(first_end))
        first_end++;
    run.fed = first_end + 1;
    run.decode();
    ASSERT_EQ(4u, run.decoded.outputs.size());
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const Output &o = run.decoded.outputs[i];
        EXPECT_EQ(i >= 2, o.picture);
        EXPECT_EQ(i >= 2 ? 0u : 1u, o.status);
        EXPECT_EQ(i == 2, o.iframe);
    }
    const Output &shown = run.decoded.outputs[2];
    // Shown pictures must carry the builder's SSRC and have their creation time set.
    EXPECT_EQ(rtp_packet_builder_get_ssrc(run.builder), shown.ssrc);
    EXPECT_NE(0u, shown.flags & VIDEOSURFACE_SOURCE_CREATION_TIME_SET);
}

// The H.261 counterpart of H263Run, on static payload type 31, the RTP type assigned to H.261. It
// has no fed counter: decode(from) feeds every packet from index from, so a second call would feed
// those packets again.
struct H261Run {
    PacketLog packets;
    rtp_packet_builder *builder;
    void *encoder;
    OutputLog decoded;
    void *decoder;
    uint64_t timestamp = 1800000;
    H261Run(int max_payload = 1200)
    {
        builder = builder_for(&packets, 31, max_payload);
        video_encoder_create_params ep{};
        ep.builder = builder;
        encoder = ipp_h261_encoder_create(&ep);
        const video_decoder_create_params dp = decoder_params(&decoded);
        decoder = ipp_h261_decoder_create(&dp);
    }
    ~H261Run()
    {
        ipp_h261_encoder_destroy(encoder);
        ipp_h261_decoder_destroy(decoder);
        packets.clear();
        rtp_packet_builder_destroy(builder);
    }
    void encode(const Yuv &yuv, size_t i)
    {
        videosurface *s = surface_of(yuv, i, timestamp);
        timestamp += 3000;
        const video_encoder_encode_args a{s, nullptr};
        ipp_h261_encode(encoder, &a);
        videosurface_destroy(s);
    }
    void decode(size_t from = 0)
    {
        for (size_t i = from; i < packets.packets.size(); i++) {
            rtp_packet *p = packets.packets[i];
            rtp_packet *copy = rtp_packet_create_from_data(nullptr, p->data, static_cast<size_t>(p->length), "h261 test", false);
            ipp_h261_decode_packet(decoder, copy);
            rtp_packet_release(copy);
        }
    }
};

// H.261 codes only QCIF and CIF, so 320x192 becomes 176x144 and 640x480 becomes 352x288. The last
// two cases fix a QP. The decoder's first output shows nothing but is marked intra; the three
// predicted pictures after it are shown at the coded size.
TEST(H261Codec, SizesPacketsAndTheFirstPicture)
{
    const struct {
        int width, height, coded_width, coded_height, max_payload;
        uint32_t qp;
    } cases[] = {
        {352, 288, 352, 288, 1200, 0},
        {176, 144, 176, 144, 500, 0},
        {320, 192, 176, 144, 1200, 4},
        {640, 480, 352, 288, 400, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        H261Run run(c.max_payload);
        if (c.qp) {
            const video_encoder_ratecontrol rc{c.qp, 0};
            ipp_h261_set_rate(run.encoder, &rc);
        }
        Yuv yuv;
        yuv.synthesize(c.width, c.height, 4);
        for (size_t i = 0; i < 4; i++)
            run.encode(yuv, i);
        int sbit = 0, markers = 0;
        for (size_t i = 0; i < run.packets.packets.size(); i++) {
            const uint8_t *p = run.packets.payload(i);
            EXPECT_LE(run.packets.payload_length(i), static_cast<size_t>(c.max_payload));
            // Every RFC 4587 header must set V, the low bit of byte 0.
            EXPECT_EQ(1, p[0] & 1) << "V";
            // SBIT is the top three bits of byte 0. It is nonzero in at least one packet because
            // H.261 GOBs need not start on a byte.
            sbit += (p[0] >> 5) != 0;
            markers += run.packets.marker(i);
        }
        EXPECT_EQ(4, markers);
        EXPECT_GT(sbit, 0) << "GOBs of H.261 begin at any bit";
        run.decode();
        ASSERT_EQ(4u, run.decoded.outputs.size());
        EXPECT_FALSE(run.decoded.outputs[0].picture) << "the first decode call shows nothing";
        EXPECT_TRUE(run.decoded.outputs[0].iframe);
        for (size_t i = 1; i < 4; i++) {
            SCOPED_TRACE(i);
            const Output &o = run.decoded.outputs[i];
            ASSERT_TRUE(o.picture);
            EXPECT_EQ(c.coded_width, o.width);
            EXPECT_EQ(c.coded_height, o.height);
            EXPECT_FALSE(o.iframe);
            // PSNR is only checked where the size is unchanged, since a scaled picture cannot be
            // compared sample by sample with its source.
            if (c.width == c.coded_width) {
                videosurface *s = surface_of(yuv, i, 0);
                const std::vector<uint8_t> in = planes_of(s);
                videosurface_destroy(s);
                EXPECT_GT(psnr(in.data(), o.planes.data(), in.size()), 30.0);
            }
        }
    }
}

// Decoding starts at the second picture, so picture 0 is never seen. Picture 4, made intra by
// request, is the first shown (output 3), and picture 5 is shown after it.
TEST(H261Codec, NothingShownBeforeAnIntraPicture)
{
    H261Run run;
    Yuv yuv;
    yuv.synthesize(176, 144, 6);
    size_t second_picture = 0;
    for (size_t i = 0; i < 6; i++) {
        if (i == 1)
            second_picture = run.packets.packets.size();
        if (i == 4) {
            video_encoder_control c{};
            c.iframe_request = 1;
            ipp_h261_request_intra(run.encoder, &c);
        }
        run.encode(yuv, i);
    }
    run.decode(second_picture);
    ASSERT_EQ(5u, run.decoded.outputs.size());
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i >= 3, run.decoded.outputs[i].picture);
        EXPECT_EQ(i == 3, run.decoded.outputs[i].iframe);
    }
}

// A packet whose bits are all trimmed away by SBIT and EBIT gives one output with error 20 and
// status 1. A payload of 2 bytes or fewer is ignored and adds no output.
TEST(H261Decoder, EmptyPacketRange)
{
    OutputLog log;
    const video_decoder_create_params dp = decoder_params(&log);
    void *d = ipp_h261_decoder_create(&dp);
    // SBIT 7 and EBIT 1 leave nothing of a 5-byte payload.
    rtp_packet *p = packet(31, false, {0xE4, 0, 0, 0, 0x80});
    ipp_h261_decode_packet(d, p);
    rtp_packet_release(p);
    ASSERT_EQ(1u, log.outputs.size());
    EXPECT_EQ(20u, log.outputs[0].error_code);
    EXPECT_EQ(1u, log.outputs[0].status);
    // Two bytes or fewer are ignored.
    p = packet(31, true, {0xE4, 0});
    ipp_h261_decode_packet(d, p);
    rtp_packet_release(p);
    EXPECT_EQ(1u, log.outputs.size());
    ipp_h261_decoder_destroy(d);
}

} // namespace
