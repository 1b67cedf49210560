// The video encoder node with a fake codec table that records every call:
// the queue's 3/2 alternation, conversion by the accepted mask (and skipped
// frames whose conversion fails), retransmission hysteresis on the packet
// builder, the absolute-send-time extension, feedback and the query answer,
// refused codec names and creations, reconfiguration, recording names, and
// the report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/connection/backchannel.h"
#include "media/video/connection/video_connection.h"
#include "media/video/encoder_node/encoder_codecs.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/encoder_node/video_encoder_node.h"
#include "media/video/layout/layout_info.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// What the fake codec saw.
struct FakeCodec {
    // Counts of fake_create calls, failing ones included, and fake_destroy calls; SetUp replaces
    // the whole struct, so each test starts from zero.
    int creates = 0, destroys = 0;
    // When set, fake_create still counts and copies the parameters but returns null, which the
    // node sees as a codec that cannot be created.
    bool fail_create = false;
    // When set, every encode also pushes one packet through the builder, which is the only way the
    // send callback and so g_sent get anything.
    bool write_packet = false;
    std::vector<uint32_t> encoded_formats;
    std::vector<videosurface *> encoded_surfaces; // pointers only, for identity
    std::vector<video_encoder_ratecontrol> ratecontrols;
    std::vector<video_encoder_control> controls;
    std::vector<size_t> media_controls;
    // A copy of the last creation parameters; tests reach the node's builder and feedback callback
    // through it, so they are usable only after a configure that created an instance.
    video_encoder_create_params params{};
    // Serves one queued message: fake_pending fills the whole buffer with 0x6A and clears the
    // flag, so the next query finds nothing.
    bool pending_message = false;
};
// One global instance because the table's functions are plain pointers; fake_create hands out its
// address as the instance.
FakeCodec g_codec;

void *fake_create(const video_encoder_create_params *p)
{
    g_codec.creates++;
    g_codec.params = *p;
    return g_codec.fail_create ? nullptr : &g_codec;
}
void fake_destroy(void *) { g_codec.destroys++; }
// Records the format and address of each surface the node encodes; with write_packet set it writes
// a 10-byte payload of 0x55 and completes the packet, which makes the builder call capture.
void fake_encode(void *, const video_encoder_encode_args *a)
{
    g_codec.encoded_formats.push_back(a->surface->fmt);
    g_codec.encoded_surfaces.push_back(a->surface);
    if (g_codec.write_packet) {
        rtp_packet_builder *pb = g_codec.params.builder;
        uint8_t *p = rtp_packet_data(pb, 10);
        memset(p, 0x55, 10);
        rtp_packet_bytes_written(pb, 10);
        rtp_packet_complete(pb, true, true, nullptr, 0);
    }
}
void fake_ratecontrol(void *, const video_encoder_ratecontrol *rc) { g_codec.ratecontrols.push_back(*rc); }
void fake_control(void *, const video_encoder_control *c) { g_codec.controls.push_back(*c); }
void fake_media_control(void *, const uint8_t *, size_t length) { g_codec.media_controls.push_back(length); }
// Returns false with the buffer untouched when nothing is pending; otherwise fills the whole
// buffer, not a message of its own length.
bool fake_pending(void *, uint8_t *buffer, size_t size)
{
    if (!g_codec.pending_message)
        return false;
    memset(buffer, 0x6A, size);
    g_codec.pending_message = false;
    return true;
}

// Entries are positional; the seventh is null and the eighth is the pending-message hook used by
// the query answer.
const video_encoder_fns kFake = {fake_create,  fake_destroy,       fake_encode, fake_ratecontrol,
                                 fake_control, fake_media_control, nullptr,     fake_pending};

// Each sent packet gets an extra reference so it stays readable after the builder lets go;
// TearDown releases them.
std::vector<rtp_packet *> g_sent;
void capture(void *, rtp_packet *p) { g_sent.push_back(rtp_packet_add_ref(p)); }

class VideoEncoderNodeTest : public ::testing::Test {
protected:
    // The codec table is registered before the node exists, and the global retransmission switch
    // starts off so only tests that turn it on see retransmission.
    void SetUp() override
    {
        g_codec = FakeCodec();
        ASSERT_TRUE(video_encoder_codec_register("h264", &kFake));
        m_builder = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_send_callback(m_builder, nullptr, capture);
        const video_encoder_node_params p = {nullptr, m_builder, "enc0"};
        m_node = video_encoder_node_create(&p);
        video_encoder_set_rtp_retransmission(false);
    }
    // The node goes before the builder it sends through, and passing null unregisters the fake so
    // the next SetUp registers it anew.
    void TearDown() override
    {
        video_encoder_node_destroy(m_node);
        rtp_packet_builder_destroy(m_builder);
        video_encoder_codec_register("h264", nullptr);
        for (rtp_packet *p : g_sent)
            rtp_packet_release(p);
        g_sent.clear();
    }
    // Returns the node's result as is: 0 when configured, -1 when the name or creation is refused,
    // and 1 when retransmission is forced. Payload type 96 and producer bytes 7 and 9 are checked
    // later in the builder and the query answer.
    int configure(const char *codec, uint32_t formats = 1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420, uint8_t force = 0,
                  uint32_t bit_rate = 0)
    {
        video_encoder_configure cfg{};
        snprintf(cfg.codec_name, sizeof cfg.codec_name, "%s", codec);
        cfg.accepted_formats = formats;
        cfg.force_retransmission = force;
        cfg.bit_rate = bit_rate;
        cfg.producer_bytes[0] = 7;
        cfg.producer_bytes[1] = 9;
        return video_encoder_node_configure(m_node, 96, &cfg);
    }
    // The test's own surface is destroyed straight after the add, so anything the node queued must
    // outlive it; the return value is the queue length after the add.
    int add(uint32_t fmt = VIDEOSURFACE_PIXEL_FORMAT_YUV420, uint32_t flags = 0)
    {
        videosurface *s = videosurface_create(fmt, 64, 48, false);
        s->metadata.flags |= flags;
        const int n = video_encoder_node_add_surface(m_node, s);
        videosurface_destroy(s);
        return n;
    }
    // Calls the callback the node gave the codec at creation, as a codec would; setting
    // requirements byte 0 is what later shows up as size_valid in the query answer.
    void feedback(uint32_t local, uint32_t remote, uint8_t passthrough = 0, uint32_t failure = 0, uint8_t iframe = 0)
    {
        video_encoder_feedback fb{};
        fb.local_features = local;
        fb.remote_features = remote;
        fb.passthrough = passthrough;
        fb.passthrough_failure = failure;
        fb.iframe_sent = iframe;
        fb.requirements.bytes[0] = 1; // size valid
        g_codec.params.feedback(g_codec.params.feedback_argument, &fb);
    }
    // A reset report returns the counts and then clears them, so the next report starts at
    // EncoderFramesIn 0.
    std::string report(bool reset = false)
    {
        char text[1024];
        video_encoder_node_report(m_node, text, sizeof text, reset);
        return text;
    }
    rtp_packet_builder *m_builder = nullptr;
    video_encoder_node *m_node = nullptr;
};

// Eight adds with no codec give lengths 1, 2, 3 and then 3 five times, so five drops. After
// configure each process encodes one frame: 3 become 2, the 9th add makes 3, a process leaves 2,
// and the 10th add drops one to stay at 2, giving 6 drops out of 10 in.
TEST_F(VideoEncoderNodeTest, QueueAlternatesBetweenThreeAndTwo)
{
    // No codec takes anything: three fill the queue, then each add drops one.
    const int expected_length[] = {1, 2, 3, 3, 3, 3, 3, 3};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(add(), expected_length[i]) << i;
    EXPECT_NE(report().find("EncoderFramesDropped 5\n"), std::string::npos);

    // With two queued, an even-numbered frame drops the oldest, an odd one not.
    ASSERT_EQ(configure("h264"), 0);
    video_encoder_node_process(m_node, nullptr); // 2 left, 8 in so far
    EXPECT_EQ(add(), 3);                         // 9th: odd, limit 3, no drop
    video_encoder_node_process(m_node, nullptr); // 2 left
    EXPECT_EQ(add(), 2);                         // 10th: even, limit 2, drops one
    EXPECT_NE(report().find("EncoderFramesDropped 6\n"), std::string::npos);
    EXPECT_NE(report().find("EncoderFramesIn 10\n"), std::string::npos);
}

// Each case reconfigures with a new mask and encodes one frame, checking the format the codec
// received, not the one added.
TEST_F(VideoEncoderNodeTest, ConversionByAcceptedMask)
{
    const uint32_t yuv420 = 1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420, rgb32 = 1u << VIDEOSURFACE_PIXEL_FORMAT_RGB32,
                   nv12 = 1u << VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, gpu = 1u << VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU;
    struct Case {
        const char *name;
        uint32_t mask, input, expected;
    } cases[] = {
        {"RGB32 only converts YUV420", rgb32, VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_RGB32},
        {"YUV420 in the mask is preferred", yuv420 | rgb32, VIDEOSURFACE_PIXEL_FORMAT_RGB565,
         VIDEOSURFACE_PIXEL_FORMAT_YUV420},
        {"accepted input passes", yuv420 | rgb32, VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_RGB32},
        {"else the lowest accepted format", nv12 | rgb32, VIDEOSURFACE_PIXEL_FORMAT_YUV422,
         VIDEOSURFACE_PIXEL_FORMAT_RGB32},
        {"the GPU bit is ignored", gpu | yuv420, VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV420},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(configure("h264", c.mask), 0);
        g_codec.encoded_formats.clear();
        add(c.input);
        video_encoder_node_process(m_node, nullptr);
        ASSERT_EQ(g_codec.encoded_formats.size(), 1u);
        EXPECT_EQ(g_codec.encoded_formats[0], c.expected);
    }
    // An accepted surface is handed on itself, not a copy.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, false);
    ASSERT_EQ(configure("h264", yuv420), 0);
    video_encoder_node_add_surface(m_node, s);
    video_encoder_node_process(m_node, nullptr);
    EXPECT_EQ(g_codec.encoded_surfaces.back(), s);
    videosurface_destroy(s);
}

// One frame per process call: the first call takes the greyscale frame, fails to convert it and
// encodes nothing, and the second call encodes the next frame, leaving exactly one failure
// counted.
TEST_F(VideoEncoderNodeTest, FrameWhoseConversionFailsIsSkippedAndCounted)
{
    ASSERT_EQ(configure("h264", 1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420), 0);
    add(VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE); // no converter to YUV420
    add();
    video_encoder_node_process(m_node, nullptr);
    EXPECT_TRUE(g_codec.encoded_formats.empty());
    video_encoder_node_process(m_node, nullptr);
    EXPECT_EQ(g_codec.encoded_formats.size(), 1u);
    EXPECT_NE(report().find("EncoderConversionFailures 1\n"), std::string::npos);
}

// Feedback with the 0x2000 bit in both feature sets asks for retransmission; the builder state
// only flips after seven frames of the opposite wish, in both directions, and switching on sets
// the extension id given to set_retransmission.
TEST_F(VideoEncoderNodeTest, RetransmissionHysteresis)
{
    ASSERT_EQ(configure("h264"), 0);
    video_encoder_set_rtp_retransmission(true);
    video_encoder_node_set_retransmission(m_node, true, true, true, 5, true, true);
    feedback(0x2002, 0x2002);
    // Each step queues one frame, encodes it and reports the builder state after that frame.
    auto step = [this] {
        add();
        video_encoder_node_process(m_node, nullptr);
        return rtp_packet_builder_rtx_enabled(m_builder);
    };
    for (int i = 1; i <= 6; i++)
        EXPECT_FALSE(step()) << "wanted frame " << i;
    EXPECT_TRUE(step()) << "the seventh wanted frame switches it on";
    int id = 0;
    EXPECT_TRUE(rtp_packet_builder_get_rtx_extension_id(m_builder, &id));
    EXPECT_EQ(id, 5);
    feedback(0x2002, 0x0002); // the far end stops offering it
    for (int i = 1; i <= 6; i++)
        EXPECT_TRUE(step()) << "unwanted frame " << i;
    EXPECT_FALSE(step()) << "the seventh unwanted frame switches it off";

    // A single-pane picture marked for it qualifies without main video.
    feedback(0x2002, 0x2002);
    // This second run starts from off after the first part and needs the same seven frames; each
    // surface carries both the RTX_ALLOWED flag and a one-pane layout.
    video_encoder_node_set_retransmission(m_node, false, false, false, 0, true, false);
    for (int i = 0; i < 7; i++) {
        videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, false);
        s->metadata.flags |= VIDEOSURFACE_FLAG_RTX_ALLOWED;
        s->layout = layout_info_create(1);
        s->layout->num_panes = 1;
        video_encoder_node_add_surface(m_node, s);
        videosurface_destroy(s);
        video_encoder_node_process(m_node, nullptr);
    }
    EXPECT_TRUE(rtp_packet_builder_rtx_enabled(m_builder));
}

// With force set, configure returns 1 and the first frame turns retransmission on without waiting
// seven frames; connecting and disconnecting an output on the node's input, then processing,
// switches it off again.
TEST_F(VideoEncoderNodeTest, ForcedRetransmissionIsOnAtOnceAndDisconnectTurnsItOff)
{
    EXPECT_EQ(configure("h264", 1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1), 1);
    video_encoder_node_set_retransmission(m_node, true, true, true, 3, false, false);
    add();
    video_encoder_node_process(m_node, nullptr);
    EXPECT_TRUE(rtp_packet_builder_rtx_enabled(m_builder));
    video_output_connection out;
    video_output_connection_init(&out, nullptr, nullptr);
    ASSERT_TRUE(video_connection_connect(&out, video_encoder_node_get_input(m_node)));
    video_connection_disconnect(&out);
    video_encoder_node_process(m_node, nullptr);
    EXPECT_FALSE(rtp_packet_builder_rtx_enabled(m_builder));
    video_output_connection_destroy(&out);
}

// The first encoded packet carries no extension 3 and the second carries 3 bytes, so the stamp
// starts with packets after the first.
TEST_F(VideoEncoderNodeTest, SendTimeExtensionOnLaterPackets)
{
    ASSERT_EQ(configure("h264"), 0);
    g_codec.write_packet = true;
    video_encoder_node_set_send_time_extension(m_node, 3);
    add();
    video_encoder_node_process(m_node, nullptr);
    add();
    video_encoder_node_process(m_node, nullptr);
    // Read after both packets were sent, so now is not earlier than the stamp; the stamp is NTP
    // bits 14 to 37, 1 << 18 is one second in that unit, and masking the difference keeps it right
    // when the 24-bit value wraps.
    const uint64_t ntp = media_clock_get_ntp(media_environment_get_default_clock());
    ASSERT_EQ(g_sent.size(), 2u);
    uint8_t ext[8] = {};
    EXPECT_EQ(rtp_packet_get_header_extension(g_sent[0], 3, ext, sizeof ext), 0u);
    ASSERT_EQ(rtp_packet_get_header_extension(g_sent[1], 3, ext, sizeof ext), 3u);
    const uint32_t stamped = (uint32_t(ext[0]) << 16) | (uint32_t(ext[1]) << 8) | ext[2];
    const uint32_t now = static_cast<uint32_t>((ntp >> 14) & 0xFFFFFF);
    EXPECT_LE((now - stamped) & 0xFFFFFF, 1u << 18) << "within a second of now in 6.18 seconds";
}

// Only "h264" is registered in SetUp, so "vp8" configures with no instance and nothing is created.
TEST_F(VideoEncoderNodeTest, CodecNamesAndCreation)
{
    // A name whose table is empty: no instance, nothing encoded.
    EXPECT_EQ(configure("vp8"), 0);
    add();
    video_encoder_node_process(m_node, nullptr);
    EXPECT_EQ(g_codec.creates, 0);
    // A name outside the table is refused and reported, not fatal.
    EXPECT_EQ(configure("h266"), -1);
    EXPECT_NE(report().find("EncoderCodecRefused h266\n"), std::string::npos);
    video_encoder_node_process(m_node, nullptr);
    // A codec that cannot be created likewise.
    g_codec.fail_create = true;
    // h264uc is served by the table registered under h264: fake_create is reached and its null
    // makes configure return -1.
    EXPECT_EQ(configure("h264uc"), -1);
    EXPECT_NE(report().find("EncoderCodecRefused h264uc\n"), std::string::npos);
    g_codec.fail_create = false;
    // The four H.264 modes share the table; the name reaches the codec.
    ASSERT_EQ(configure("h264_tip", 1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420, 0, 512000), 0);
    EXPECT_STREQ(g_codec.params.codec_name, "h264_tip");
    EXPECT_STREQ(g_codec.params.node_name, "enc0");
    EXPECT_EQ(report().find("EncoderCodecRefused"), std::string::npos);
    ASSERT_EQ(g_codec.ratecontrols.size(), 1u);
    EXPECT_EQ(g_codec.ratecontrols[0].bit_rate, 512000u);
    EXPECT_EQ(g_codec.ratecontrols[0].fixed_qp, 0u);
    ASSERT_EQ(g_codec.controls.size(), 1u);
    EXPECT_EQ(g_codec.controls[0].trace_present, 1);
    // Reconfiguring destroys the old instance first.
    const int destroys = g_codec.destroys;
    ASSERT_EQ(configure("h264"), 0);
    EXPECT_EQ(g_codec.destroys, destroys + 1);
    EXPECT_EQ(rtp_packet_builder_get_payload_type(m_builder), 96);

    char list[128];
    // Each name ends with a space, and registering "vp8" brings in webm, vp8 and vp9 together.
    video_encoder_node_codec_list(list, sizeof list);
    EXPECT_STREQ(list, "h264 h264uc h264_tip h261 h263 ");
    video_encoder_codec_register("vp8", &kFake);
    video_encoder_node_codec_list(list, sizeof list);
    EXPECT_STREQ(list, "h264 h264uc h264_tip h261 h263 webm vp8 vp9 ");
    video_encoder_codec_register("vp8", nullptr);
    // Registering an unknown name is refused.
    EXPECT_FALSE(video_encoder_codec_register("h266", &kFake));
}

// Feedback with failure reason 0x41 and one I-frame sent; get_features returns the local and
// remote masks exactly as fed back.
TEST_F(VideoEncoderNodeTest, FeedbackQueryAnswerAndReport)
{
    ASSERT_EQ(configure("h264"), 0);
    video_encoder_node_set_far_end_lipsync(m_node, true);
    feedback(0x202, 0x200, 0, 0x41, 1);
    uint32_t local = 0, remote = 0;
    video_encoder_node_get_features(m_node, &local, &remote);
    EXPECT_EQ(local, 0x202u);
    EXPECT_EQ(remote, 0x200u);

    g_codec.pending_message = true;
    video_output_connection out;
    video_output_connection_init(&out, nullptr, nullptr);
    ASSERT_TRUE(video_connection_connect(&out, video_encoder_node_get_input(m_node)));
    video_backchannel answer;
    // The query answer combines the codec requirements, the producer bytes from configure and the
    // pending codec message; extension byte 63 being 0x6A shows at least 64 bytes came from
    // fake_pending.
    ASSERT_TRUE(video_output_connection_query(&out, &answer));
    EXPECT_EQ(answer.size_valid, 1);   // the codec's requirements
    EXPECT_EQ(answer.encoder_answer, 1);
    EXPECT_EQ(answer.producer_values[0], 7);
    EXPECT_EQ(answer.producer_values[1], 9);
    EXPECT_EQ(answer.zero_delay, 1);
    EXPECT_EQ(answer.consumer_count_valid, 1);
    EXPECT_EQ(answer.consumer_count, 1);
    EXPECT_EQ(answer.hint_mode, 1);
    EXPECT_EQ(answer.extension_present, 1);
    EXPECT_EQ(answer.extension[63], 0x6A);
    ASSERT_TRUE(video_output_connection_query(&out, &answer));
    EXPECT_EQ(answer.extension_present, 0); // handed once
    video_connection_disconnect(&out);
    video_output_connection_destroy(&out);

    // Six adds with no process: the queue keeps three, so three are dropped, which is the 50
    // percent the node still reports after the reset report.
    for (int i = 0; i < 6; i++)
        add();
    const std::string r = report(true);
    EXPECT_NE(r.find("EncoderFramesIn 6\nEncoderFramesDropped 3\nEncoderMode Normal\nIFrames 1\n"), std::string::npos)
        << r;
    EXPECT_NE(r.find("PassthroughFailureReason [0x41],Disabled,NoID\n"), std::string::npos) << r;
    EXPECT_EQ(video_encoder_node_get_drop_percentage(m_node), 50u);
    EXPECT_NE(report().find("EncoderFramesIn 0\n"), std::string::npos);
    // Passthrough set in feedback switches the mode line and removes the failure reason line even
    // though 0x41 is sent again.
    feedback(0x202, 0x200, 1, 0x41);
    EXPECT_NE(report().find("EncoderMode Passthrough\n"), std::string::npos);
    EXPECT_EQ(report().find("PassthroughFailureReason"), std::string::npos);

    uint32_t average = 0, maximum = 0;
    video_encoder_node_get_latency(m_node, &average, &maximum);
    EXPECT_GE(maximum, average);
}

// The data folder is a fresh temporary directory; names with a parent step, a subdirectory, an
// absolute path or a leading dot are refused.
TEST_F(VideoEncoderNodeTest, RecordingTakesOnlyPlainNamesInTheDataFolder)
{
    char pattern[] = "/tmp/halyard_encrec_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/";
    wq_media_set_data_folder(dir.c_str());
    for (const char *bad : {"../escape_64x48_30.yuv", "sub/clip_64x48_30.yuv", "/tmp/abs_64x48_30.yuv",
                            ".hidden_64x48_30.yuv"})
        EXPECT_FALSE(video_encoder_node_record_input(m_node, bad)) << bad;
    // Two 64x48 YUV420 frames are 2 * 64 * 48 * 1.5 = 9216 bytes; recording is stopped with null
    // before the file is opened and measured.
    ASSERT_TRUE(video_encoder_node_record_input(m_node, "clip_64x48_30.yuv"));
    add();
    add();
    EXPECT_TRUE(video_encoder_node_record_input(m_node, nullptr));
    FILE *f = fopen((dir + "clip_64x48_30.yuv").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    EXPECT_EQ(ftell(f), 2 * 64 * 48 * 3 / 2);
    fclose(f);
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
