// The video decoder node with a fake codec table: payload types and codec
// changes with the control replay, refused configurations, behaviours and
// the usage record, pane and whole-picture consumers, full-update back-off
// and the out-of-sync message, hellos, the late consumer, clock-rate
// smoothing, error names, the feature print and the report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/work_queue/work_queue.h"
#include "media/video/connection/backchannel.h"
#include "media/video/connection/video_connection.h"
#include "media/video/decoder_node/decoder_codecs.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/decoder_node/video_decoder_node.h"
#include "media/video/layout/layout_info.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Single fake codec shared by every codec instance: create hands back &g_fake itself, so one
// object records the calls and also scripts what the next decode returns. SetUp resets it before
// each test.
struct FakeDecoder {
    // Names are pushed in creation order, so a codec change shows up as a new entry.
    std::vector<std::string> created; // codec names
    int destroys = 0;
    int decodes = 0;
    // Each control is copied in arrival order, so a test can pick out the settings replayed to a
    // newly created codec.
    std::vector<video_decoder_control> controls;
    // Copy of the latest create parameters; fake_decode reaches the node only through its output
    // callback and argument.
    video_decoder_create_params params{};
    // What the next decode gives back.
    bool emit_surface = true;
    // Feature words copied into every decode's output; acknowledged_local is always set to local.
    uint32_t local = 0, remote = 0;
    uint32_t error_code = 0;
    uint8_t gained_sync = 0;
    // When set, each emitted surface takes its own reference, and TearDown drops the test's
    // reference.
    layout_info *layout = nullptr;
    wq_media_control_container *pane_data = nullptr;
    // Used to compare the decoder's own surface with what a consumer received.
    std::vector<videosurface *> emitted; // pointers only
    // Stamps each surface's source creation time in 90 kHz ticks, so node timing follows the
    // test's clock.
    media_clock *clock = nullptr;
};
// Global because the codec table holds plain function pointers with no test argument.
FakeDecoder g_fake;

// Records the codec name and the parameters, then returns the shared fake as the codec handle.
void *fake_create(const video_decoder_create_params *p)
{
    g_fake.created.push_back(p->codec_name);
    g_fake.params = *p;
    return &g_fake;
}
void fake_destroy(void *) { g_fake.destroys++; }
// Builds one output from the scripted fields and delivers it through the node's output callback
// before returning, so packet() sees the whole decode synchronously.
void fake_decode(void *, const video_decoder_decode_args *a)
{
    g_fake.decodes++;
    video_decoder_output out{};
    out.local_features = g_fake.local;
    out.remote_features = g_fake.remote;
    out.acknowledged_local = g_fake.local;
    out.error_code = g_fake.error_code;
    out.gained_sync = g_fake.gained_sync;
    videosurface *s = nullptr;
    if (g_fake.emit_surface) {
        // Fixed 640x360 picture. The pane and scaling tests derive their 320x180 expectations from
        // this size.
        s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 640, 360, false);
        // Carries the packet's RTP timestamp, so the node can pair the picture with its packet.
        s->metadata.rtp_timestamp = a->packet->x_timestamp;
        videosurface_set_source_creation_time(s, media_clock_get_90khz(g_fake.clock));
        if (g_fake.layout != nullptr)
            s->layout = layout_info_reference(g_fake.layout);
        if (g_fake.pane_data != nullptr)
            s->pane_data = wq_media_control_container_add_ref(g_fake.pane_data);
        g_fake.emitted.push_back(s);
    }
    out.surface = s;
    // Anything the node or a consumer keeps past this call needs its own reference, because the
    // fake releases its reference on the next line.
    g_fake.params.output(g_fake.params.output_argument, &out);
    videosurface_destroy(s);
}
void fake_control(void *, const video_decoder_control *c) { g_fake.controls.push_back(*c); }
// Table order is create, destroy, decode, control. SetUp registers it under both h264 and h263, so
// switching between them destroys one fake codec and creates another.
const video_decoder_fns kFake = {fake_create, fake_destroy, fake_decode, fake_control};

// A consumer with wishes; it keeps what it is given.
struct Consumer {
    // Input side that the node's outputs connect to; this Consumer is its owner.
    video_input_connection in;
    // Whether query reports a wanted size; width and height are only meaningful when it is true.
    bool size = false;
    int width = 0, height = 0;
    bool count = true;
    // Each entry holds a reference taken in add; the destructor releases them.
    std::vector<videosurface *> got;
    // Keeps a reference to every delivered surface and returns 1 for each one.
    static int add(void *owner, videosurface *s)
    {
        Consumer *c = static_cast<Consumer *>(owner);
        c->got.push_back(videosurface_reference(s));
        return 1;
    }
    // Answers the node's backchannel query with this consumer's wishes; a reported consumer count
    // is always 1.
    static void query(void *owner, video_backchannel *answer)
    {
        Consumer *c = static_cast<Consumer *>(owner);
        answer->size_valid = c->size;
        answer->wanted_width = static_cast<uint16_t>(c->width);
        answer->wanted_height = static_cast<uint16_t>(c->height);
        answer->consumer_count_valid = c->count;
        answer->consumer_count = 1;
    }
    Consumer() { video_input_connection_init(&in, this, add, query, nullptr); }
    // Disconnects first so no surface arrives during cleanup. It waits until all rows of each kept
    // surface are written before releasing it, then runs the work queue before the connection is
    // destroyed.
    ~Consumer()
    {
        if (in.connected_to != nullptr)
            video_connection_disconnect(in.connected_to);
        for (videosurface *s : got) {
            videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
            videosurface_destroy(s);
        }
        work_queue_run();
        video_input_connection_destroy(&in);
    }
};

// Collects what the node sends out: message bytes, and the clock time in microseconds of each
// full-update request.
struct Sent {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint64_t> full_update_times;
    media_clock *clock = nullptr;
};

// Copies each message, because the node's buffer is not kept after the call.
void send_message(void *argument, const uint8_t *message, size_t length, uint32_t)
{
    static_cast<Sent *>(argument)->messages.emplace_back(message, message + length);
}
// Only the time is recorded; the tests check the gaps between requests, not their contents.
void full_update(void *argument, uint8_t, uint32_t, uint32_t, uint8_t)
{
    Sent *s = static_cast<Sent *>(argument);
    s->full_update_times.push_back(media_clock_get_us(s->clock));
}

// Description with only the name filled in; snprintf truncates a name longer than the field.
video_codec_description codec(const char *name)
{
    video_codec_description d{};
    snprintf(d.codec_name, sizeof d.codec_name, "%s", name);
    return d;
}

class VideoDecoderNodeTest : public ::testing::Test {
protected:
    // Registers the fake under two names so codec changes can be tested. It copies the global
    // environment so that replacing its clock leaves the global one alone, and starts that clock
    // 10,000,000 µs in.
    void SetUp() override
    {
        g_fake = FakeDecoder();
        ASSERT_TRUE(video_decoder_codec_register("h264", &kFake));
        ASSERT_TRUE(video_decoder_codec_register("h263", &kFake));
        m_env = *media_environment_get_global();
        m_env.default_clock = media_clock_create(m_env.default_block_allocator, -1);
        media_clock_advance(m_env.default_clock, 10000000);
        g_fake.clock = m_env.default_clock;
        m_sent.clock = m_env.default_clock;
        video_decoder_node_params p{};
        p.environment = &m_env;
        p.full_update = full_update;
        p.full_update_argument = &m_sent;
        p.send_message = send_message;
        p.send_message_argument = &m_sent;
        p.name = "dec0";
        // Both callbacks share m_sent, so messages and full-update times come from the same clock.
        m_node = video_decoder_node_create(&p);
    }
    // Disconnects outputs 0 to 7 before destroying the node, then unregisters both names by
    // registering nullptr.
    void TearDown() override
    {
        for (uint32_t i = 0; i < 8; i++)
            video_connection_disconnect(video_decoder_node_get_output(m_node, i));
        video_decoder_node_destroy(m_node);
        media_clock_destroy(m_env.default_clock);
        video_decoder_codec_register("h264", nullptr);
        video_decoder_codec_register("h263", nullptr);
        layout_info_destroy(g_fake.layout);
        wq_media_control_container_release(g_fake.pane_data);
    }
    // One packet of payload type pt, received and decoded.
    void packet(uint8_t pt = 96)
    {
        const uint8_t payload[20] = {1, 2, 3};
        rtp_packet *p = rtp_packet_create(m_env.rtp != nullptr ? m_env.rtp : media_environment_get_rtp_context(), pt,
                                          true, m_seq, m_ts, 0x1234, payload, sizeof payload);
        m_seq++;
        m_ts += 3000;
        video_decoder_node_packet_rx(m_node, p);
        // The test drops its own reference right after handing the packet over.
        rtp_packet_release(p);
        video_decoder_node_run(m_node);
    }
    // The report is written into a 4096-byte buffer; reset is passed straight through.
    std::string report(bool reset = false)
    {
        char text[4096];
        video_decoder_node_report(m_node, text, sizeof text, reset);
        return text;
    }
    void connect(uint32_t index, Consumer &c)
    {
        ASSERT_TRUE(video_connection_connect(video_decoder_node_get_output(m_node, index), &c.in));
    }
    // Picks messages whose second byte equals type; messages shorter than 8 bytes never match.
    std::vector<std::vector<uint8_t>> messages_of_type(uint8_t type)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &m : m_sent.messages)
            if (m.size() >= 8 && m[1] == type)
                out.push_back(m);
        return out;
    }
    media_environment m_env{};
    video_decoder_node *m_node = nullptr;
    Sent m_sent;
    uint16_t m_seq = 100;
    uint32_t m_ts = 9000;
};

// Only payload type 96 is configured. A 97 packet creates no codec and adds no octets to the
// report; the first 96 packet creates the codec and decodes once.
TEST_F(VideoDecoderNodeTest, UnknownPayloadTypeIsDroppedAndCountsNothing)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_ALWAYS);
    packet(97);
    EXPECT_TRUE(g_fake.created.empty());
    EXPECT_NE(report().find("DecoderOctetsReceived 0\n"), std::string::npos);
    packet(96);
    ASSERT_EQ(g_fake.created.size(), 1u);
    EXPECT_EQ(g_fake.decodes, 1);
}

TEST_F(VideoDecoderNodeTest, RefusedConfigurationsAreReported)
{
    const video_codec_description bad = codec("h266");
    // An unregistered name is refused and reported with both the name and the payload type.
    EXPECT_FALSE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &bad));
    EXPECT_NE(report().find("DecoderConfigurationRefused unknown codec h266 for payload type 96\n"),
              std::string::npos);
    const video_codec_description h264 = codec("h264");
    // Payload types 96 to 111 fill all 16 slots.
    for (uint8_t pt = 96; pt < 96 + 16; pt++)
        ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, pt, 0xFF, &h264));
    EXPECT_FALSE(video_decoder_node_add_payload_type(m_node, 120, 0xFF, &h264)); // the 17th
    EXPECT_NE(report().find("no room for codec h264 of payload type 120"), std::string::npos);
    // An existing payload type can be updated even though the table is full.
    EXPECT_TRUE(video_decoder_node_add_payload_type(m_node, 100, 0xFF, &h264)); // an existing one updates
    // A nullptr description removes the entry and frees a slot, so 120 fits on the next line.
    EXPECT_TRUE(video_decoder_node_add_payload_type(m_node, 100, 0xFF, nullptr)); // removal
    EXPECT_TRUE(video_decoder_node_add_payload_type(m_node, 120, 0xFF, &h264));
    // A name without a codec in this build: packets are not decoded, nothing ends.
    const video_codec_description vp8 = codec("vp8");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &vp8));
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_ALWAYS);
    packet(96);
    EXPECT_NE(report().find("PacketsDroppedNoCodec 1\n"), std::string::npos);
}

TEST_F(VideoDecoderNodeTest, CodecChangeReplaysTheSettings)
{
    const video_codec_description h264 = codec("h264"), h263 = codec("h263");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 34, 0xFF, &h263));
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_ALWAYS);
    // The throttle is set before any codec exists; the error behaviour is set after the first
    // codec.
    video_decoder_node_set_throttle(m_node, 3);
    packet(96);
    video_decoder_node_set_error_behaviour(m_node, 2);
    packet(34);
    packet(96);
    // The sequence h264, h263, h264 creates three codecs. Only two are destroyed here, because the
    // third lives until TearDown.
    EXPECT_EQ(g_fake.created, (std::vector<std::string>{"h264", "h263", "h264"}));
    EXPECT_EQ(g_fake.destroys, 2);
    // Each new codec first gets the replay: throttle, tune flag and trace
    // always; the error behaviour once it was set.
    std::vector<video_decoder_control> replays;
    // A replay is recognised by carrying throttle and trace together. The first lacks the error
    // behaviour because it had not yet been set.
    for (const auto &c : g_fake.controls)
        if (c.throttle_present && c.trace_present)
            replays.push_back(c);
    ASSERT_EQ(replays.size(), 3u);
    EXPECT_EQ(replays[0].error_behaviour_present, 0);
    EXPECT_EQ(replays[0].throttle_level, 3);
    EXPECT_EQ(replays[1].error_behaviour_present, 1);
    EXPECT_EQ(replays[1].error_behaviour, 2u);
    EXPECT_NE(report().find("CodecChangeCount 3\n"), std::string::npos);
}

TEST_F(VideoDecoderNodeTest, WhileConnectedBehaviourAndTheUsageRecord)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    // No consumer and a sender without the usage message: dropped, counted.
    packet();
    EXPECT_EQ(g_fake.decodes, 0);
    EXPECT_NE(report().find("PacketsDroppedNoOutput 1\n"), std::string::npos);
    // Learn that both ends speak hello and usage, then the packet is decoded
    // and the usage says 0x180 at 64000 with no consumers.
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_ALWAYS);
    // Under ALWAYS the packet decodes and the node learns the feature words from the output, so
    // the later WHILE_CONNECTED packet is decoded even with no consumer.
    g_fake.local = g_fake.remote = 0x402;
    packet();
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_WHILE_CONNECTED);
    // The clock moves on 600,000 µs before the packet that is expected to carry the usage.
    media_clock_advance(m_env.default_clock, 600000);
    const int decodes = g_fake.decodes;
    packet();
    EXPECT_EQ(g_fake.decodes, decodes + 1);
    // The node sent at least one message with type 9, read here as the usage.
    const auto usage = messages_of_type(9);
    ASSERT_FALSE(usage.empty());
    const std::vector<uint8_t> &u = usage.back();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[0], 0x12);
    // 28 is the 36-byte message less its first 8 bytes. The multi-byte fields that follow are read
    // little-endian.
    EXPECT_EQ(u[3], 28);
    EXPECT_EQ(u[8], 1);  // size known
    EXPECT_EQ(u[9], 1);  // bit rate known
    EXPECT_EQ(u[11], 1); // consumer count known
    EXPECT_EQ(u[12] | u[13] << 8, 0);
    EXPECT_EQ(u[14] | u[15] << 8, 180);
    EXPECT_EQ(u[16] | u[17] << 8 | u[18] << 16 | u[19] << 24, 64000);
    EXPECT_EQ(u[24] | u[25] << 8, 0);
    // Never decode.
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_NEVER);
    packet();
    EXPECT_EQ(g_fake.decodes, decodes + 1);
}

TEST_F(VideoDecoderNodeTest, PaneConsumersOfOnePaneShareAnEntry)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    // Two 320x180 panes side by side, with ids 5 and 6. All three outputs select pane 5.
    g_fake.layout = layout_info_create(2);
    g_fake.layout->num_panes = 2;
    g_fake.layout->panes[0] = layout_pane{5, 0, 0, 320, 180, 0x2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    g_fake.layout->panes[1] = layout_pane{6, 320, 0, 320, 180, 0x2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    g_fake.local = g_fake.remote = 0x1402; // hello, usage, pane usage
    Consumer a, b, c;
    a.size = true, a.width = 640, a.height = 360;
    b.size = true, b.width = 1280, b.height = 720;
    for (uint32_t i = 0; i < 3; i++)
        video_decoder_node_set_output_pane(m_node, i, true, 5);
    connect(0, a);
    connect(1, b);
    connect(2, c);
    packet();
    packet();
    for (Consumer *k : {&a, &b, &c}) {
        ASSERT_FALSE(k->got.empty());
        EXPECT_EQ(k->got.back()->width, 320);
        EXPECT_EQ(k->got.back()->height, 180);
        // Each pane consumer gets a 320x180 crop of the 640x360 picture, flagged with
        // PASSTHROUGH_STOP.
        EXPECT_TRUE(k->got.back()->metadata.flags & VIDEOSURFACE_FLAG_PASSTHROUGH_STOP);
    }
    const auto lpus = messages_of_type(34);
    ASSERT_FALSE(lpus.empty());
    lpu read{};
    // The pane usage body starts after an 8-byte header.
    lpu_deserialize(lpus.back().data() + 8, lpus.back().size() - 8, &read);
    // Three consumers of pane 5 produce one entry. Its size is 4096x4096 even though a asked for
    // 640x360, b for 1280x720 and c gave no size.
    ASSERT_EQ(read.num_panes, 1);
    EXPECT_EQ(read.panes[0].uid, 5u);
    EXPECT_EQ(read.panes[0].width, 4096);
    EXPECT_EQ(read.panes[0].height, 4096);
    EXPECT_EQ(read.panes[0].usage, 3);
    const auto usage = messages_of_type(9);
    ASSERT_FALSE(usage.empty());
    // Pane consumers leave the whole-picture usage without a size but counted as three receivers.
    EXPECT_EQ(usage.back()[8], 0);                  // no size
    EXPECT_EQ(usage.back()[24] | usage.back()[25] << 8, 3); // three receivers
}

TEST_F(VideoDecoderNodeTest, WholePictureConsumersGetScaledHalvings)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    // The scaling switch takes no node, so it is turned off again right after the packet.
    video_decoder_set_output_scaling(true);
    Consumer small, exact;
    small.size = true, small.width = 200, small.height = 100;
    connect(0, small);
    connect(1, exact);
    packet();
    video_decoder_set_output_scaling(false);
    ASSERT_EQ(small.got.size(), 1u);
    // small wants 200x100. Halving 640x360 once gives 320x180; a second halving gives 160, which
    // is narrower than 200, so halving stops at 320.
    EXPECT_EQ(small.got[0]->width, 320); // 640 halved once; 160 would be below 200
    EXPECT_EQ(small.got[0]->height, 180);
    ASSERT_EQ(exact.got.size(), 1u);
    // exact reports no size and gets the full 640-wide picture.
    EXPECT_EQ(exact.got[0]->width, 640);
}

TEST_F(VideoDecoderNodeTest, LateConsumerGetsTheLastFrameWithinHalfASecond)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    // ALWAYS lets the first packet decode with no consumer, so there is a last frame to hand out.
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_ALWAYS);
    packet();
    media_clock_advance(m_env.default_clock, 400000);
    Consumer early;
    connect(0, early);
    // Connecting 400,000 µs after that frame delivers it at once.
    EXPECT_EQ(early.got.size(), 1u);
    media_clock_advance(m_env.default_clock, 200000);
    Consumer late;
    connect(1, late);
    // At 600,000 µs, past half a second, a new consumer gets nothing until the next frame.
    EXPECT_TRUE(late.got.empty());
}

TEST_F(VideoDecoderNodeTest, FullUpdateRequestsBackOff)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_ALWAYS);
    // With no surface the node never gains sync, so it keeps requesting full updates.
    g_fake.emit_surface = false;
    // Out of sync from the start: requests every 250 ms, doubling after 8.
    for (int step = 0; step < 400; step++) {
        packet();
        media_clock_advance(m_env.default_clock, 50000);
    }
    const std::vector<uint64_t> &t = m_sent.full_update_times;
    ASSERT_GE(t.size(), 20u);
    for (size_t i = 1; i < 20; i++) {
        // Gaps 1 to 7 are 250,000 µs, gaps 8 to 15 are 500,000 µs and the rest 1,000,000 µs. The
        // first 20 requests therefore span 1,750,000 + 4,000,000 + 4,000,000 µs, well inside the
        // 20 s loop.
        const uint64_t expected = i < 8 ? 250000 : i < 16 ? 500000 : 1000000;
        EXPECT_EQ(t[i] - t[i - 1], expected) << "gap " << i;
    }
    EXPECT_TRUE(video_decoder_node_report_due(m_node));
    // Gaining sync stops them; an error loses sync and starts again at 250 ms.
    g_fake.gained_sync = 1;
    packet();
    g_fake.gained_sync = 0;
    const size_t before = t.size();
    // One second of packets after sync was gained brings no request.
    for (int step = 0; step < 20; step++) {
        packet();
        media_clock_advance(m_env.default_clock, 50000);
    }
    EXPECT_EQ(t.size(), before);
    // An error after sync loses it. The next request follows 250,000 µs after the first new one,
    // so the back-off starts over.
    g_fake.error_code = 5;
    packet();
    g_fake.error_code = 0;
    packet();
    media_clock_advance(m_env.default_clock, 250000);
    packet();
    ASSERT_GE(t.size(), before + 2);
    EXPECT_EQ(t[before + 1] - t[before], 250000u);
    const std::string r = report();
    // The out-of-sync start is not counted as a loss, so exactly one loss and one gain are
    // reported.
    EXPECT_NE(r.find("LostSync 1\n"), std::string::npos) << r;
    EXPECT_NE(r.find("GainedSync 1\n"), std::string::npos) << r;

    // With reference-picture feedback on both ends it is a message instead.
    g_fake.local = g_fake.remote = 0x6;
    packet();
    g_fake.error_code = 17;
    packet();
    g_fake.error_code = 0;
    media_clock_advance(m_env.default_clock, 300000);
    packet();
    const auto oos = messages_of_type(3);
    ASSERT_FALSE(oos.empty());
    ASSERT_EQ(oos.back().size(), 24u);
    // 16 is the 24-byte message less its first 8 bytes.
    EXPECT_EQ(oos.back()[3], 16);
    EXPECT_EQ(oos.back()[8] | oos.back()[9] << 8, 256);
}

TEST_F(VideoDecoderNodeTest, HelloWhileTheCodecSpeaksIt)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_ALWAYS);
    packet();
    // With no features reported, no type 1 message is sent.
    EXPECT_TRUE(messages_of_type(1).empty());
    g_fake.local = 0x2003;
    g_fake.remote = 0x2;
    // The feature words only reach the node in this decode's output, so the hello goes out with
    // the next packet.
    packet(); // the codec now reports hello
    packet(); // so this packet says hello at once
    const auto hellos = messages_of_type(1);
    ASSERT_EQ(hellos.size(), 1u);
    ASSERT_EQ(hellos[0].size(), 24u);
    // The hello carries the local word in bytes 16 and 17 and the remote word in byte 20.
    EXPECT_EQ(hellos[0][16] | hellos[0][17] << 8, 0x2003);
    EXPECT_EQ(hellos[0][20], 0x2);
    // Right after the first hello, another packet sends none; one second later the next is due.
    packet(); // acknowledged: the next hello is a second away
    EXPECT_EQ(messages_of_type(1).size(), 1u);
    media_clock_advance(m_env.default_clock, 1000000);
    packet();
    EXPECT_EQ(messages_of_type(1).size(), 2u);
}

TEST_F(VideoDecoderNodeTest, ServerNamesDrawnIntoACopy)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    g_fake.layout = layout_info_create(1);
    g_fake.layout->num_panes = 1;
    // One pane covers the whole 640x360 picture, and the pane data names its server.
    g_fake.layout->panes[0] = layout_pane{5, 0, 0, 640, 360, 0x2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    g_fake.pane_data = wq_media_control_container_create(nullptr, "test pane data", 256);
    wq_media_control_container_append(g_fake.pane_data, WQ_MEDIA_CONTROL_PANE_SERVER_NAME, 4, 5, "srv1");
    Consumer c;
    connect(0, c);
    // Returns the first and last rows containing a luma value of 255, or -1 and -1 when there is
    // none.
    auto lit_rows = [](videosurface *s) {
        int first = -1, last = -1;
        for (int r = 0; r < s->height; r++)
            for (int x = 0; x < s->width; x++)
                if (s->y[r * s->stride_y + x] == 255) {
                    if (first < 0)
                        first = r;
                    last = r;
                }
        return std::make_pair(first, last);
    };
    packet();
    ASSERT_EQ(c.got.size(), 1u);
    // With the overlay off the consumer gets the very surface the fake decoded, and it has no 255
    // luma.
    EXPECT_EQ(c.got[0], g_fake.emitted.back()); // off: the picture itself
    EXPECT_EQ(lit_rows(c.got[0]).first, -1);
    video_decoder_node_set_overlay_server_name(m_node, true);
    packet();
    ASSERT_EQ(c.got.size(), 2u);
    // With the overlay on the consumer gets a different surface with lit rows, so the decoder's
    // own picture is left untouched.
    EXPECT_NE(c.got[1], g_fake.emitted.back()); // on: a copy with the name
    const auto rows = lit_rows(c.got[1]);
    // The text lies in the bottom rows, from row 330 up to below 337, which is 360 * 15 / 16
    // truncated.
    EXPECT_GE(rows.first, 330);
    EXPECT_LT(rows.second, 360 * 15 / 16);
    // The copy keeps the layout of the decoded picture.
    EXPECT_NE(c.got[1]->layout, nullptr);
}

TEST_F(VideoDecoderNodeTest, LipSyncLinkRecordOnceFramesAreShown)
{
    const video_codec_description h264 = codec("h264");
    ASSERT_TRUE(video_decoder_node_add_payload_type(m_node, 96, 0xFF, &h264));
    video_decoder_node_set_behaviour(m_node, VIDEO_DECODER_ALWAYS);
    // Before any frame is shown there is nothing to link, so no message is sent and false is
    // returned.
    EXPECT_FALSE(video_decoder_node_rtcp_lipsync(m_node, 0x1122334455667788ull, 4242));
    packet(); // the first frame starts the playout mapping, the next one follows it
    packet();
    const size_t before = m_sent.messages.size();
    ASSERT_TRUE(video_decoder_node_rtcp_lipsync(m_node, 0x1122334455667788ull, 4242));
    // Once frames have been shown, the lip-sync call sends exactly one 48-byte message straight
    // away.
    ASSERT_EQ(m_sent.messages.size(), before + 1);
    const std::vector<uint8_t> &m = m_sent.messages.back();
    ASSERT_EQ(m.size(), 48u);
    uint64_t ntp = 0;
    uint32_t rtp = 0, rate = 0, playout_rate = 0;
    // Fields are copied in host byte order. The rate sits at offset 12 of the first 24-byte half,
    // and the playout rate at the same offset of the second half.
    memcpy(&ntp, m.data(), 8);
    memcpy(&rtp, m.data() + 8, 4);
    memcpy(&rate, m.data() + 12, 4);
    memcpy(&playout_rate, m.data() + 24 + 12, 4);
    EXPECT_EQ(ntp, 0x1122334455667788ull);
    EXPECT_EQ(rtp, 4242u);
    EXPECT_EQ(rate, 90000u);
    EXPECT_EQ(playout_rate, 90000u);
}

TEST(VideoDecoderRulesTest, ClockRateSmoothingAndFixup)
{
    uint32_t kept = 90000;
    bool on = false;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 60; i++) {
        // Each step moves the kept rate a quarter of the way toward the measured one, truncated.
        // 90000 + (100000 − 90000) / 4 = 92500, then 92500 + 7500 / 4 = 94375.
        kept = video_decoder_smooth_clock_rate(kept, 100000);
        on = video_decoder_fixup_after(on, kept);
        seen.push_back(kept);
        EXPECT_FALSE(on) << kept;
    }
    EXPECT_EQ(seen[0], 92500u);
    EXPECT_EQ(seen[1], 94375u);
    // Truncation leaves the rate one short of 100000 after 60 steps, and the fixup never turns on
    // on the way there.
    EXPECT_EQ(seen.back(), 99999u);
    kept = 90000;
    bool turned_on = false;
    for (int i = 0; i < 60; i++) {
        // Heading for 110000, the fixup turns on only once the kept rate is above 100000.
        kept = video_decoder_smooth_clock_rate(kept, 110000);
        on = video_decoder_fixup_after(on, kept);
        if (on && !turned_on) {
            turned_on = true;
            EXPECT_GT(kept, 100000u);
        }
    }
    EXPECT_TRUE(turned_on);
    EXPECT_TRUE(video_decoder_fixup_after(true, 96000));  // still on within 10000
    EXPECT_FALSE(video_decoder_fixup_after(true, 94999)); // off within 5000
    // Measured rates of 45000 and 150000 leave the kept rate at 90000.
    EXPECT_EQ(video_decoder_smooth_clock_rate(90000, 45000), 90000u); // out of range: ignored
    EXPECT_EQ(video_decoder_smooth_clock_rate(90000, 150000), 90000u);
}

TEST(VideoDecoderRulesTest, ErrorNamesAndFeaturePrint)
{
    // Names come from a table with gaps: 48 lies between named codes and is "unknown", while 100
    // is "unspecified error".
    EXPECT_STREQ(video_decoder_error_name(0), "ok");
    EXPECT_STREQ(video_decoder_error_name(30), "bitbuffer overflow");
    EXPECT_STREQ(video_decoder_error_name(47), "missing nalu");
    EXPECT_STREQ(video_decoder_error_name(48), "unknown");
    EXPECT_STREQ(video_decoder_error_name(97), "can't start sequence");
    EXPECT_STREQ(video_decoder_error_name(100), "unspecified error");
    uint32_t word = 0;
    // After error 8, a later 9 leaves the word at 8, so the first error is kept.
    video_decoder_es_error(&word, 8);
    video_decoder_es_error(&word, 9);
    EXPECT_EQ(word, 8u);
    char text[256];
    // Each feature prints as a tag and a letter: L for the local word only, R for the remote word
    // only, B for both, - for neither. The one bit 0x2003 and 0x1002 share gives the single B.
    video_decoder_features_print(text, sizeof text, 0x2003, 0x1002);
    EXPECT_STREQ(text, "SPR L,HLLO B,RPS -,RPR -,CABC -,DSCF -,FEC -,FRAG -,RETR L,LAYI -,USGE -,PART -,PANE R,PDAT -,");
    char list[128];
    // Every registered codec name is followed by a space, the last one included.
    video_decoder_node_codec_list(list, sizeof list);
    EXPECT_STREQ(list, "h264 h264uc h264_tip h261 h263 ");
}

} // namespace
