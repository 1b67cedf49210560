// The whiteboard codec: a 2500-byte batch goes out as parts of 1200, 1200
// and 100 bytes and comes back as one surface after the last; single parts
// are delivered at once; parts out of order, short or malformed are dropped
// with their outcome, and a new part 0 always starts again; a text that does
// not parse delivers nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/whiteboard/whiteboard_codec.h"
#include "media/video/whiteboard/whiteboard_json.h"

namespace {

// Packets the encoder sends through the builder. capture takes a reference on each one so the test
// can read and decode it after the send, and release() gives these references back.
std::vector<rtp_packet *> g_packets;
void capture(void *, rtp_packet *p) { g_packets.push_back(rtp_packet_add_ref(p)); }

// One entry for each batch the decoder delivers, so the count shows when a batch is complete.
std::vector<std::vector<whiteboard::Message>> g_delivered;
void output(void *, const video_decoder_output *out)
{
    // The ASSERTs leave this void callback early on failure, so nothing is recorded for a bad
    // output.
    ASSERT_NE(out->surface, nullptr);
    ASSERT_EQ(out->surface->fmt, VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD);
    // The list is copied by value out of the surface's raw data.
    g_delivered.push_back(*static_cast<videosurface_whiteboard_list *>(out->surface->raw));
}

class WhiteboardCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals are shared by every test, so each test starts with them empty.
        g_packets.clear();
        g_delivered.clear();
        m_builder = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_send_callback(m_builder, nullptr, capture);
        // A packet size whose payload room is 1206 bytes.
        rtp_packet_builder_set_max_packet_size(m_builder, 1300);
        // Asks for the payload room at 1300 bytes to learn the header overhead, then sets the size
        // so that the payload room is exactly 1206 bytes: 6 bytes of part header plus 1200 bytes
        // of text, the part size the first test expects.
        const int overhead = 1300 - rtp_packet_builder_max_payload(m_builder);
        rtp_packet_builder_set_max_packet_size(m_builder, 1206 + overhead);
        ASSERT_EQ(rtp_packet_builder_max_payload(m_builder), 1206);
        video_encoder_create_params ep{};
        ep.builder = m_builder;
        m_encoder = whiteboard_encoder_fns()->create(&ep);
        video_decoder_create_params dp{};
        dp.output = output;
        m_decoder = whiteboard_decoder_fns()->create(&dp);
    }
    void TearDown() override
    {
        // The builder is destroyed last, after the codecs that were given it and after the
        // captured packets are released.
        whiteboard_encoder_fns()->destroy(m_encoder);
        whiteboard_decoder_fns()->destroy(m_decoder);
        release();
        rtp_packet_builder_destroy(m_builder);
    }
    void release()
    {
        for (rtp_packet *p : g_packets)
            rtp_packet_release(p);
        g_packets.clear();
    }
    // Sends a batch whose JSON text is exactly bytes long.
    std::vector<whiteboard::Message> send(size_t bytes)
    {
        // "[" + "\"" + filler + "\"" + "]"
        std::vector<whiteboard::Message> batch = {{"\"" + std::string(bytes - 4, 'w') + "\""}};
        // A whiteboard surface of size 0 x 0 whose raw data is the message list the encoder reads.
        videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD, 0, 0, false);
        *static_cast<videosurface_whiteboard_list *>(s->raw) = batch;
        const video_encoder_encode_args args = {s, nullptr};
        // The parts reach g_packets through capture during this call, since the tests read them
        // right after send returns.
        whiteboard_encoder_fns()->encode(m_encoder, &args);
        videosurface_destroy(s);
        return batch;
    }
    int decode(rtp_packet *p)
    {
        const video_decoder_decode_args args = {{0, 0}, p};
        whiteboard_decoder_fns()->decode(m_decoder, &args);
        // The outcome of the decode just made, one of the WHITEBOARD_ values.
        return whiteboard_decoder_last_outcome(m_decoder);
    }
    // A packet with this payload.
    rtp_packet *raw(const std::vector<uint8_t> &payload)
    {
        // The caller owns the packet and must release it.
        return rtp_packet_create(media_environment_get_rtp_context(), 96, true, 1, 0, 1, payload.data(),
                                 payload.size());
    }
    // Three 16-bit big-endian fields: text length, part index and last part index, of which only
    // the low 16 bits are kept. Then come actual bytes that repeat text, and actual may differ
    // from len to make malformed parts; part(2, 0, 0, 3) is {0,2,0,0,0,0,'x','x','x'}.
    static std::vector<uint8_t> part(uint32_t len, uint32_t n, uint32_t last, size_t actual, const char *text = "x")
    {
        std::vector<uint8_t> p = {uint8_t(len >> 8), uint8_t(len), uint8_t(n >> 8), uint8_t(n), uint8_t(last >> 8),
                                  uint8_t(last)};
        for (size_t i = 0; i < actual; i++)
            p.push_back(static_cast<uint8_t>(text[i % strlen(text)]));
        return p;
    }
    rtp_packet_builder *m_builder = nullptr;
    void *m_encoder = nullptr;
    void *m_decoder = nullptr;
};

TEST_F(WhiteboardCodecTest, BatchIsCutIntoPartsAndPutBackTogether)
{
    const auto batch = send(2500);
    ASSERT_EQ(g_packets.size(), 3u);
    const uint32_t sizes[] = {1200, 1200, 100};
    for (size_t i = 0; i < 3; i++) {
        rtp_packet *p = g_packets[i];
        const uint8_t *h = p->data + p->header_length;
        // Each payload is its text part plus the 6-byte header.
        EXPECT_EQ(p->length - p->header_length, static_cast<int>(sizes[i] + 6));
        EXPECT_EQ(uint32_t(h[0] << 8 | h[1]), sizes[i]);
        EXPECT_EQ(uint32_t(h[2] << 8 | h[3]), i);
        // Every part carries the same last index, 2, for a batch of three parts.
        EXPECT_EQ(uint32_t(h[4] << 8 | h[5]), 2u);
        EXPECT_EQ(decode(p), WHITEBOARD_OK);
        // Only the third part completes the batch and delivers it.
        EXPECT_EQ(g_delivered.size(), i == 2 ? 1u : 0u);
    }
    ASSERT_EQ(g_delivered[0].size(), 1u);
    EXPECT_EQ(g_delivered[0][0].json_text, batch[0].json_text);
}

TEST_F(WhiteboardCodecTest, SinglePartIsDeliveredAtOnce)
{
    send(100);
    ASSERT_EQ(g_packets.size(), 1u);
    EXPECT_EQ(decode(g_packets[0]), WHITEBOARD_OK);
    EXPECT_EQ(g_delivered.size(), 1u);
}

TEST_F(WhiteboardCodecTest, BadPartsAreDroppedAndPartZeroStartsAgain)
{
    send(2500);
    ASSERT_EQ(g_packets.size(), 3u);
    // Part 0 lost: part 1 is out of order.
    EXPECT_EQ(decode(g_packets[1]), WHITEBOARD_OUT_OF_ORDER);
    // Part 2 is out of order too, because no message was started.
    EXPECT_EQ(decode(g_packets[2]), WHITEBOARD_OUT_OF_ORDER);
    EXPECT_TRUE(g_delivered.empty());
    // The next message is taken whole, with nothing stale joined to it.
    EXPECT_EQ(decode(g_packets[0]), WHITEBOARD_OK);
    // Decoding part 0 a second time drops the first start, so only one batch comes out.
    EXPECT_EQ(decode(g_packets[0]), WHITEBOARD_OK); // a repeated part 0 restarts
    EXPECT_EQ(decode(g_packets[1]), WHITEBOARD_OK);
    EXPECT_EQ(decode(g_packets[2]), WHITEBOARD_OK);
    ASSERT_EQ(g_delivered.size(), 1u);
    // 2498 is the message text without the batch brackets.
    EXPECT_EQ(g_delivered[0][0].json_text.size(), 2500u - 2);

    struct Case {
        const char *name;
        std::vector<uint8_t> payload;
        int outcome;
    } cases[] = {
        {"five bytes", {0, 1, 0, 0, 0}, WHITEBOARD_BAD_HEADER},
        {"empty part", part(0, 0, 0, 0), WHITEBOARD_BAD_HEADER},
        {"more than it says", part(2, 0, 0, 3), WHITEBOARD_BAD_HEADER},
        {"fewer than it says", part(4, 0, 0, 3), WHITEBOARD_SHORT_PART},
        {"too many parts", part(1, 0, 1024, 1), WHITEBOARD_TOO_MANY},
        {"not JSON", part(3, 0, 0, 3, "[1,"), WHITEBOARD_PARSE_ERROR},
    };
    for (const Case &c : cases) {
        rtp_packet *p = raw(c.payload);
        EXPECT_EQ(decode(p), c.outcome) << c.name;
        rtp_packet_release(p);
    }
    // A different last part in the middle of a message.
    rtp_packet *first = raw(part(1, 0, 2, 1, "["));
    rtp_packet *wrong = raw(part(1, 1, 3, 1, "1"));
    EXPECT_EQ(decode(first), WHITEBOARD_OK);
    // The second part names 3 as the last part while the message started with 2.
    EXPECT_EQ(decode(wrong), WHITEBOARD_WRONG_LAST);
    rtp_packet_release(first);
    rtp_packet_release(wrong);
    // Still only the batch decoded earlier: none of the malformed parts delivered anything.
    EXPECT_EQ(g_delivered.size(), 1u);
}

TEST(WhiteboardJsonTest, BatchTextRoundTrip)
{
    std::vector<whiteboard::Message> batch = {{"{\"a\":1}"}, {"[2,3]"}, {"\"t\""}};
    std::string text;
    whiteboard::messagesToJsonText(batch, text);
    // Each message text is placed unchanged as one element of a single JSON array.
    EXPECT_EQ(text, "[{\"a\":1},[2,3],\"t\"]");
    std::vector<whiteboard::Message> back;
    ASSERT_TRUE(whiteboard::messagesFromJsonText(back, text.c_str()));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].json_text, "[2,3]");
    // Text that is not an array fails and leaves back as it was, still three messages.
    EXPECT_FALSE(whiteboard::messagesFromJsonText(back, "{\"a\":1}"));
    EXPECT_EQ(back.size(), 3u);
}

} // namespace
