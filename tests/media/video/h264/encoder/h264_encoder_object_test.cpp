/*
 * Checks the encoder object apart from encoding: defaults chosen by codec name at creation,
 * h264_encoder_control applying its valid fields, parsing of "key=value;" tune text, the
 * process-wide tune string with its thread safety, the hand-over of a pending message to another
 * thread, and the error names and temporal layer lookup. Most tests create an encoder with
 * make_encoder and destroy it at the end. Tests that print capture stdout so their logging can be
 * checked or kept quiet.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/threads/platform_thread.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

namespace {

TEST(H264EncoderObjectTest, DefaultsPerCodecName)
{
    struct Case {
        const char *codec;
        int is_tip, is_uc, is_hp, poc_type, frame_num_bits;
        uint64_t min_interval;
        int32_t max_slice;
        int16_t superblock;
        uint8_t skipping, discardable, packetization;
    };
    // The tip codec differs in most columns; a null codec name gets the same defaults as "h264".
    const Case cases[] = {
        {"h264", 0, 0, 0, 2, 6, 1000, 61440, 24, 1, 1, 1},
        {"h264hp", 0, 0, 1, 2, 6, 1000, 61440, 24, 1, 1, 1},
        {"h264uc", 0, 1, 0, 2, 8, 3000, 61440, 24, 1, 1, 1},
        {"h264_tip", 1, 0, 0, 0, 8, 1000, 3200, 8, 0, 0, 0},
        {nullptr, 0, 0, 0, 2, 6, 1000, 61440, 24, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec ? c.codec : "(none)");
        h264_encoder *enc = make_encoder(c.codec, nullptr, nullptr, 1);
        EXPECT_EQ(H264_ENCODER_MARKER_ALIVE, enc->marker);
        EXPECT_EQ(c.is_tip, enc->is_tip);
        EXPECT_EQ(c.is_uc, enc->is_uc);
        EXPECT_EQ(c.is_hp, enc->is_hp);
        EXPECT_EQ(c.poc_type, enc->poc_type);
        EXPECT_EQ(4, enc->log2_max_poc_lsb_minus4);
        EXPECT_EQ(c.frame_num_bits, enc->frame_num_bits);
        EXPECT_EQ(c.min_interval, enc->min_frame_interval);
        EXPECT_EQ(c.max_slice, enc->tune.max_slice_size_bytes);
        EXPECT_EQ(c.superblock, enc->tune.superblock_size);
        EXPECT_EQ(c.skipping, enc->params.frame_skipping);
        EXPECT_EQ(c.discardable, enc->params.use_discardable_frames);
        EXPECT_EQ(c.packetization, enc->params.packetization_mode);
        EXPECT_EQ(H264_LOCAL_FEATURES, enc->local_features);
        EXPECT_EQ(0xffffu, enc->loss_history);
        EXPECT_EQ(-1, enc->iframe_request_id);
        EXPECT_EQ(1, enc->num_temporal_layers);
        EXPECT_FLOAT_EQ(100.0f, enc->max_mb_bits);
        h264_encoder_destroy(enc);
    }
}

TEST(H264EncoderObjectTest, ControlFieldsInOrder)
{
    h264_encoder *enc = make_encoder("h264uc");
    h264_encoder_control_params p;
    memset(&p, 0, sizeof(p));
    p.iframe = 1;
    p.iframe_request_id_valid = 1;
    p.iframe_request_id = 5;
    h264_encoder_control(enc, &p);
    EXPECT_EQ(1, enc->intra_request);
    enc->intra_request = 0;
    // A request with the same id as the last one is ignored, so no I-frame is requested a second
    // time.
    h264_encoder_control(enc, &p);  // the same request id again: no I-frame
    EXPECT_EQ(0, enc->intra_request);

    // layers: 3 in use; a refresh request naming only layer 1 is not for an I-frame
    memset(&p, 0, sizeof(p));
    p.temporal_layers_valid = 1;
    p.temporal_layers = 3;
    // Changing the number of temporal layers also asks for an I-frame.
    h264_encoder_control(enc, &p);
    EXPECT_EQ(3, enc->num_temporal_layers);
    EXPECT_EQ(1, enc->intra_request);
    enc->intra_request = 0;
    memset(&p, 0, sizeof(p));
    p.iframe = 1;
    p.iframe_sfr_valid = 1;
    // Refresh bits map layer n to bit 16 + n: bit 17 is layer 1 alone, which is not enough for an
    // I-frame.
    p.iframe_sfr = 1ull << 17;  // layer 1
    h264_encoder_control(enc, &p);
    EXPECT_EQ(0, enc->intra_request);
    p.iframe_sfr = (1ull << 17) | (1ull << 16);  // layer 0 too
    h264_encoder_control(enc, &p);
    EXPECT_EQ(1, enc->intra_request);
    enc->intra_request = 0;
    // Bit 20 is layer 4, and with 3 layers in use it names no layer; that also yields an I-frame.
    p.iframe_sfr = 1ull << 20;  // no layer in use
    h264_encoder_control(enc, &p);
    EXPECT_EQ(1, enc->intra_request);

    memset(&p, 0, sizeof(p));
    p.gdr = 1;
    p.loss_report_valid = 1;
    p.loss_report = 0;
    p.periodic_gdr_valid = 1;
    p.periodic_gdr_ms = 5000;
    p.periodic_iframe_valid = 1;
    p.periodic_iframe_ms = 120000;
    p.tune = "skip_bias=12";
    h264_encoder_control(enc, &p);
    EXPECT_EQ(4, enc->gdr_step);
    // Each report of 0 widens the run of set bits by one: 0xffff, then 0x1ffff, then 0x3ffff.
    EXPECT_EQ(0x1ffffu, enc->loss_history);
    EXPECT_EQ(5000u, enc->periodic_gdr_ms);
    EXPECT_EQ(120000u, enc->periodic_iframe_ms);
    EXPECT_EQ(12, enc->tune.skip_bias);
    enc->gdr_step = 2;
    // gdr_step is nonzero, so the refresh is not restarted and keeps step 2.
    h264_encoder_control(enc, &p);  // a refresh already runs: its step stays
    EXPECT_EQ(2, enc->gdr_step);
    EXPECT_EQ(0x3ffffu, enc->loss_history);
    h264_encoder_destroy(enc);
}

TEST(H264EncoderObjectTest, TuneKeys)
{
    h264_encoder_tuning t;
    h264_encoder_tuning_defaults(&t, false, false);
    h264_encoder_apply_tune_text(&t, "quality=100;dbf=0;i4=0;superblock_size=16;max_slice_size_bytes=1200;"
                                     "high_motion_discardable=70;high_motion_non_discardable=40");
    EXPECT_EQ(100, t.quality);
    EXPECT_EQ(80, t.i4_try_inter);
    EXPECT_EQ(0, t.dbf);
    EXPECT_EQ(0, t.i4);
    EXPECT_EQ(16, t.superblock_size);
    EXPECT_EQ(1200, t.max_slice_size_bytes);
    EXPECT_EQ(70, t.high_motion_discardable);
    EXPECT_EQ(40, t.high_motion_non_discardable);
    // Keys missing from the text keep their defaults: partition_search 1 and skip_bias 69.
    EXPECT_EQ(1, t.partition_search);  // absent keys keep their values
    EXPECT_EQ(69, t.skip_bias);

    int32_t v = 7;
    // Without '=' the key does not match, so the call fails and v keeps 7.
    EXPECT_FALSE(h264_parse_param_int("skip_bias 3", "skip_bias", &v));
    EXPECT_EQ(7, v);
    // An empty value parses as 0, and the value stops at ';'.
    EXPECT_TRUE(h264_parse_param_int("skip_bias=;x=1", "skip_bias", &v));
    EXPECT_EQ(0, v);
}

TEST(H264EncoderObjectTest, ProcessTuneStringAppliesAtCreation)
{
    testing::internal::CaptureStdout();
    // The tune string is process-wide and is read when an encoder is created; setting it prints
    // the line checked below.
    h264_encoder_set_tune_string("partition_search=0;skip_bias=33");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("h264 encoder tune string set to \"partition_search=0;skip_bias=33\"\n", out);
    h264_encoder *enc = make_encoder("h264");
    EXPECT_EQ(0, enc->tune.partition_search);
    EXPECT_EQ(33, enc->tune.skip_bias);
    h264_encoder_destroy(enc);
    testing::internal::CaptureStdout();
    // Resetting it to "" keeps later tests on the default tuning.
    h264_encoder_set_tune_string("");
    testing::internal::GetCapturedStdout();
}

// done counts the threads that have finished; torn is set once a reader sees a mixed string.
struct TuneRace {
    std::atomic<int> done{0};
    std::atomic<bool> torn{false};
};

void write_tune_strings(void *argument)
{
    TuneRace *race = (TuneRace *)argument;
    for (int i = 0; i < 2000; i++)
        h264_encoder_set_tune_string(i & 1 ? "skip_bias=11;quality=11" : "skip_bias=22;quality=22");
    race->done.fetch_add(1);
}

void read_tune_strings(void *argument)
{
    TuneRace *race = (TuneRace *)argument;
    for (int i = 0; i < 2000; i++) {
        char copy[256];
        h264_encoder_get_tune_string(copy, sizeof(copy));
        h264_encoder_tuning t;
        h264_encoder_tuning_defaults(&t, false, false);
        h264_encoder_apply_tune_text(&t, copy);
        // An empty copy is not checked.
        if (copy[0] && t.skip_bias != t.quality)
            race->torn.store(true);
    }
    race->done.fetch_add(1);
}

// The debug console may set the string while encoders read it: a reader
// sees either the old or the new text, never a mixture.
TEST(H264EncoderObjectTest, TuneStringIsNeverReadTorn)
{
    testing::internal::CaptureStdout();
    TuneRace race;
    ASSERT_TRUE(platform_thread_start(write_tune_strings, &race));
    ASSERT_TRUE(platform_thread_start(read_tune_strings, &race));
    // The main thread polls until both workers have counted themselves done.
    while (race.done.load() < 2)
        platform_thread_sleep_ms(1);
    h264_encoder_set_tune_string("");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(race.torn.load());
}

// stop works both ways: the test sets it to ask the worker to end, and the worker clears it as it
// leaves, so the encoder is not destroyed while the worker still reads it.
struct PendingRace {
    h264_encoder *enc;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
};

void take_pending(void *argument)
{
    PendingRace *race = (PendingRace *)argument;
    uint8_t buffer[64];
    while (!race->stop.load())
        if (h264_encoder_get_pending_message(race->enc, buffer, sizeof(buffer)))
            race->taken.fetch_add(1);
    race->stop.store(false);
}

// Slot 7 runs on another worker while type-6 messages arrive.
TEST(H264EncoderObjectTest, PendingMessageIsHandedOverUnderTheLock)
{
    h264_encoder *enc = make_encoder("h264");
    PendingRace race;
    race.enc = enc;
    ASSERT_TRUE(platform_thread_start(take_pending, &race));
    std::vector<uint8_t> m = media_control_message(6, 8, 1);
    for (int i = 0; i < 500; i++) {
        h264_encoder_media_control(enc, m.data(), m.size());
        platform_thread_sleep_ms(0);
    }
    race.stop.store(true);
    while (race.stop.load())
        platform_thread_sleep_ms(1);
    uint8_t buffer[64];
    int left = h264_encoder_get_pending_message(enc, buffer, sizeof(buffer)) ? 1 : 0;
    // At least one message reaches a reader, and at most one per message fed (500), since each
    // pending message is handed out once.
    EXPECT_GE(race.taken.load() + left, 1);
    EXPECT_LE(race.taken.load() + left, 500);
    h264_encoder_destroy(enc);
}

TEST(H264EncoderObjectTest, ErrorNamesAndFirstLayer)
{
    EXPECT_STREQ("PT FU-A in STAP", h264_encoder_error_name(0));
    EXPECT_STREQ("Packetization loop", h264_encoder_error_name(7));
    // Names are indexed 0 to 7; any later index gives "Unknown".
    EXPECT_STREQ("Unknown", h264_encoder_error_name(8));
    h264_encoder *enc = make_encoder("h264uc");
    testing::internal::CaptureStdout();
    h264_encoder_internal_error(enc, H264_ENC_ERR_PACKET_SIZE);
    EXPECT_EQ("h264_encoder test internal error [Packet size]\n", testing::internal::GetCapturedStdout());
    // H264_ENC_ERR_PACKET_SIZE sets bit 6 of error_flags.
    EXPECT_EQ(1u << 6, enc->error_flags);
    enc->num_temporal_layers = 2;
    // The mask uses bit 16 + layer: with 2 layers, bit 17 gives layer 1, bit 18 names layer 2,
    // which is not in use, and an empty mask gives -1.
    EXPECT_EQ(1, h264_uc_first_layer(enc, 1u << 17, 0));
    EXPECT_EQ(-1, h264_uc_first_layer(enc, 1u << 18, 0));  // layer 2 is not in use
    EXPECT_EQ(-1, h264_uc_first_layer(enc, 0, 0));
    h264_encoder_destroy(enc);
}

} // namespace
