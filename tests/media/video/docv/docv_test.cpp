// The document codec: which pictures the budget and the fixed interval let
// through, packets of a JPEG, the quality setting, and the decoder's
// reassembly, its limits and its recovery at the next picture.
#include <gtest/gtest.h>

#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/docv/docv_codec.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "tests/media/video/h263/h26x_rig.h"

using namespace h26x_rig;

namespace {

// Collects every JPEG the encoder outputs, in order.
struct Jpegs {
    std::vector<std::vector<uint8_t>> pictures;
    static void out(void *arg, const uint8_t *jpeg, size_t n)
    {
        static_cast<Jpegs *>(arg)->pictures.emplace_back(jpeg, jpeg + n);
    }
};

// Encodes count pictures 3000 ticks apart; returns the 1-based numbers of
// those sent.
std::vector<uint32_t> sent_pictures(void *enc, const Yuv &yuv, int count)
{
    std::vector<uint32_t> sent;
    for (int i = 0; i < count; i++) {
        videosurface *s = surface_of(yuv, static_cast<size_t>(i), 90000 + 3000u * static_cast<uint64_t>(i));
        const video_encoder_encode_args a{s, nullptr};
        docv_encode(enc, &a);
        videosurface_destroy(s);
        docv_encoder_state st;
        docv_encoder_get_state(enc, &st);
        if (st.last_bytes)
            sent.push_back(st.pictures);
    }
    return sent;
}

TEST(DocvEncoder, FixedIntervalAtBitRateZero)
{
    void *enc = docv_encoder_create(nullptr);
    Jpegs jpegs;
    docv_encoder_set_output(enc, Jpegs::out, &jpegs);
    // A {0, 0} setting gives bit rate 0, where every 32nd picture is sent: 32, 64 and 96 out of
    // 100.
    const video_encoder_ratecontrol rc{0, 0};
    docv_encoder_set_params(enc, &rc);
    Yuv yuv;
    yuv.synthesize(64, 48, 1);
    EXPECT_EQ((std::vector<uint32_t>{32, 64, 96}), sent_pictures(enc, yuv, 100));
    EXPECT_EQ(3u, jpegs.pictures.size());
    docv_encoder_destroy(enc);
}

TEST(DocvEncoder, BudgetSkipsAfterALargePicture)
{
    void *enc = docv_encoder_create(nullptr);
    Jpegs jpegs;
    docv_encoder_set_output(enc, Jpegs::out, &jpegs);
    Yuv noise;
    // Noise at full amplitude makes a large first JPEG, so the budget has to skip pictures after
    // it.
    noise.synthesize(320, 240, 1, 255);
    const std::vector<uint32_t> sent = sent_pictures(enc, noise, 60);
    ASSERT_FALSE(jpegs.pictures.empty());
    ASSERT_EQ(1u, sent[0]) << "the first picture is always sent";
    // 384000 bit/s at 30 pictures a second earns 12800 bits a picture: the
    // next one goes when the first one's bits are earned back.
    const size_t bits = jpegs.pictures[0].size() * 8;
    ASSERT_GT(bits, 12800u * 5);
    ASSERT_GE(sent.size(), 2u);
    // The next picture sent is 1 plus the bits divided by 12800, rounded up. An 80,000-bit first
    // picture gives 1 + 92799 / 12800 = 1 + 7 = 8.
    EXPECT_EQ(1 + (bits + 12799) / 12800, sent[1]);
    docv_encoder_state st;
    docv_encoder_get_state(enc, &st);
    // Skipped pictures still count, so all 60 are counted.
    EXPECT_EQ(60u, st.pictures);
    docv_encoder_destroy(enc);
}

TEST(DocvEncoder, QualitySettings)
{
    const struct {
        const char *name;
        video_encoder_ratecontrol rc;
        int quality;
        uint32_t bit_rate;
    } cases[] = {
        {"defaults kept by {0, 0} except the rate", {0, 0}, 75, 0},
        {"a quality and a rate", {40, 128000}, 40, 128000},
        {"a quality word of 0 keeps the quality", {0, 256000}, 75, 256000},
        {"above 100 is 100", {250, 1000}, 100, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        void *enc = docv_encoder_create(nullptr);
        docv_encoder_set_params(enc, &c.rc);
        docv_encoder_state st;
        docv_encoder_get_state(enc, &st);
        EXPECT_EQ(c.quality, st.quality);
        EXPECT_EQ(c.bit_rate, st.bit_rate);
        docv_encoder_destroy(enc);
    }
}

struct Coded {
    PacketLog packets;
    std::vector<uint8_t> jpeg;
};

// One picture through an encoder with a builder of max_payload bytes, and
// the same picture's JPEG through one without.
void code_one(const Yuv &yuv, int max_payload, Coded *out)
{
    rtp_packet_builder *b = builder_for(&out->packets, 100, max_payload);
    video_encoder_create_params ep{};
    ep.builder = b;
    void *enc = docv_encoder_create(&ep);
    void *plain = docv_encoder_create(nullptr);
    Jpegs jpegs;
    docv_encoder_set_output(plain, Jpegs::out, &jpegs);
    videosurface *s = surface_of(yuv, 0, 123456);
    const video_encoder_encode_args a{s, nullptr};
    docv_encode(enc, &a);
    docv_encode(plain, &a);
    videosurface_destroy(s);
    docv_encoder_destroy(enc);
    docv_encoder_destroy(plain);
    rtp_packet_builder_destroy(b);
    ASSERT_EQ(1u, jpegs.pictures.size());
    out->jpeg = jpegs.pictures[0];
}

TEST(DocvEncoder, PacketsOfAPicture)
{
    Yuv yuv;
    yuv.synthesize(320, 240, 1, 30);
    Coded c;
    ASSERT_NO_FATAL_FAILURE(code_one(yuv, 1200, &c));
    ASSERT_GT(c.jpeg.size(), 2400u);
    std::vector<uint8_t> joined;
    const size_t n = c.packets.packets.size();
    // Every packet except the last carries exactly 1200 bytes, so there are JPEG size / 1200
    // packets, rounded up.
    ASSERT_EQ((c.jpeg.size() + 1199) / 1200, n);
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i + 1 < n ? 1200u : c.jpeg.size() - 1200 * (n - 1), c.packets.payload_length(i));
        // Only the last packet has the marker, and every packet carries the surface's timestamp
        // 123456.
        EXPECT_EQ(i + 1 == n, c.packets.marker(i));
        EXPECT_EQ(123456u, c.packets.packets[i]->timestamp);
        joined.insert(joined.end(), c.packets.payload(i), c.packets.payload(i) + c.packets.payload_length(i));
    }
    // Joining the payloads gives back the JPEG byte for byte, so packets carry no bytes of their
    // own.
    EXPECT_EQ(c.jpeg, joined);
}

// Feeds the packets in the half-open range [from, to) and stops at the end of the log.
void feed(void *dec, const PacketLog &log, size_t from = 0, size_t to = SIZE_MAX)
{
    for (size_t i = from; i < log.packets.size() && i < to; i++)
        docv_decode_packet(dec, log.packets[i]);
}

TEST(DocvDecoder, PicturesLimitsAndRecovery)
{
    Yuv yuv;
    yuv.synthesize(320, 240, 1, 10);
    Coded c;
    // A 200-byte payload limit splits the picture into many packets, which the decoder must
    // reassemble.
    ASSERT_NO_FATAL_FAILURE(code_one(yuv, 200, &c));
    OutputLog out;
    const video_decoder_create_params dp = decoder_params(&out);
    void *dec = docv_decoder_create(&dp);

    // A whole picture.
    feed(dec, c.packets);
    ASSERT_EQ(1u, out.outputs.size());
    ASSERT_TRUE(out.outputs[0].picture);
    // The first whole picture reports that sync was gained, with status 0.
    EXPECT_TRUE(out.outputs[0].gained_sync);
    EXPECT_EQ(0u, out.outputs[0].status);
    videosurface *s = surface_of(yuv, 0, 0);
    const std::vector<uint8_t> in = planes_of(s);
    videosurface_destroy(s);
    ASSERT_EQ(in.size(), out.outputs[0].planes.size());
    EXPECT_GT(psnr(in.data(), out.outputs[0].planes.data(), in.size()), 30.0);

    // The first packet lost (no JPEG header): reported without a picture;
    // the next whole picture decodes again.
    const size_t n = c.packets.packets.size();
    ASSERT_GT(n, 4u);
    // Starting from packet 1 leaves out the JPEG header. The marker still produces an output, with
    // no picture and status 0.
    feed(dec, c.packets, 1);
    ASSERT_EQ(2u, out.outputs.size());
    EXPECT_FALSE(out.outputs[1].picture);
    EXPECT_EQ(0u, out.outputs[1].status);
    feed(dec, c.packets);
    ASSERT_EQ(3u, out.outputs.size());
    EXPECT_TRUE(out.outputs[2].picture);

    // More packets than a picture may have, without a marker: that picture
    // is dropped at its marker, and the next one decodes.
    for (uint32_t i = 0; i < DOCV_MAX_PACKETS + 20; i++)
        docv_decode_packet(dec, c.packets.packets[0]);
    EXPECT_EQ(3u, out.outputs.size());
    docv_decode_packet(dec, c.packets.packets[n - 1]);
    ASSERT_EQ(4u, out.outputs.size());
    EXPECT_FALSE(out.outputs[3].picture);
    feed(dec, c.packets);
    ASSERT_EQ(5u, out.outputs.size());
    EXPECT_TRUE(out.outputs[4].picture);

    // Packets held at destroy are released (the sanitizer build checks).
    feed(dec, c.packets, 0, 2);
    docv_decoder_destroy(dec);
}

TEST(DocvDecoder, PictureOverTheByteLimitIsDropped)
{
    OutputLog out;
    const video_decoder_create_params dp = decoder_params(&out);
    void *dec = docv_decoder_create(&dp);
    std::vector<uint8_t> payload(1400, 0xFF);
    // 1400-byte payloads, with enough packets to pass DOCV_MAX_JPEG_BYTES by more than one packet
    // while staying within DOCV_MAX_PACKETS, so only the byte limit can drop the picture.
    const size_t packets = DOCV_MAX_JPEG_BYTES / payload.size() + 2;
    ASSERT_LE(packets, DOCV_MAX_PACKETS);
    for (size_t i = 0; i < packets; i++) {
        // Consecutive sequence numbers and one timestamp make these packets a single picture, with
        // the marker on the last.
        rtp_packet *p = rtp_packet_create(nullptr, 100, i + 1 == packets, static_cast<uint16_t>(i), 9, 7,
                                          payload.data(), payload.size());
        docv_decode_packet(dec, p);
        rtp_packet_release(p);
    }
    ASSERT_EQ(1u, out.outputs.size());
    EXPECT_FALSE(out.outputs[0].picture);
    docv_decoder_destroy(dec);
}

} // namespace
