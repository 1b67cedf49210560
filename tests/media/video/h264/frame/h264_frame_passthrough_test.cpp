// The frame driver's passthrough: a source whose frames a scripted registry
// hands out is forwarded through the encoder's own packet builder byte for
// byte (escaped units untouched, members of an aggregate and FU-A fragments
// each in a packet of their own, the source's marker, the input's
// timestamp), and every way of leaving the forwarding makes the next input
// an I-frame of the encoder's own.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/passthrough/h264_encoder_passthrough.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// One frame the scripted registry hands out: its position, whether it is a key frame, and its RTP
// payloads.
struct source_frame {
    uint64_t position;
    bool key;
    bool clean;                  // the parser attached hints
    std::vector<bytes> payloads; // RTP payloads, the last one with the marker
};

// Implements the passthrough registry's callbacks from a script. Each get_frames call consumes
// next whole, and the counters record leaves and key-frame requests for the tests to check.
struct scripted_registry {
    std::vector<source_frame> next;  // handed out at the next attempt
    int key_requests = 0, leaves = 0;
    int token = 0;
    bool refuse = false;                  // joins answer no entry
    h264_passthrough_limits limits{};     // of the last join

    // A call with join false is a leave: it is counted and answers null. A join records the limits
    // and, unless refuse is set, answers the address of token as an opaque entry.
    static video_passthrough_entry *check_join(void *user, uint64_t, bool join, const h264_passthrough_limits *l,
                                               uint32_t *)
    {
        scripted_registry *r = (scripted_registry *)user;
        if (!join) {
            r->leaves++;
            return nullptr;
        }
        if (l)
            r->limits = *l;
        if (r->refuse)
            return nullptr;
        return reinterpret_cast<video_passthrough_entry *>(&r->token);
    }
    static bool can_join(void *, video_passthrough_entry *) { return true; }
    // Builds one RTP surface per scripted frame, up to count. Key frames are flagged complete and
    // intra, and clean frames get a hint map. Each payload becomes one packet from source SSRC
    // 0x5151, with sequence numbers from 100 and the marker on the last. Example: three payloads
    // give sequences 100, 101 and 102, with the marker on 102.
    static int get_frames(void *user, video_passthrough_entry *, uint64_t, uint64_t, videosurface **out, int count,
                          uint64_t *positions, bool *inconsistent)
    {
        scripted_registry *r = (scripted_registry *)user;
        *inconsistent = false;
        int n = 0;
        for (const source_frame &f : r->next) {
            if (n == count)
                break;
            videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, 16, 16, false);
            if (f.key)
                s->metadata.flags |= VIDEOSURFACE_FLAG_COMPLETE_FRAME | VIDEOSURFACE_FLAG_INTRA;
            if (f.clean)
                s->mh = mhint_create(16, 16, true);
            videosurface_rtp_list *list = videosurface_rtp_packets(s);
            for (size_t i = 0; i < f.payloads.size(); i++) {
                const bool marker = i + 1 == f.payloads.size();
                list->packets[list->num_packets++] =
                    rtp_packet_create(nullptr, 97, marker, (uint16_t)(100 + i), (uint32_t)f.position, 0x5151,
                                      f.payloads[i].data(), f.payloads[i].size());
            }
            out[n] = s;
            positions[n] = f.position;
            n++;
        }
        // Cleared even when count cut the list short, so each scripted frame is handed out at most
        // once.
        r->next.clear();
        return n;
    }
    // Destroys the surfaces that get_frames created.
    static void release_frame(void *, videosurface *s) { videosurface_destroy(s); }
    static void key_frame(void *user, video_passthrough_entry *) { ((scripted_registry *)user)->key_requests++; }
    static void release_entry(void *, video_passthrough_entry *) {}
    // The initializer follows the field order of h264_passthrough_registry.
    h264_passthrough_registry ops()
    {
        return {this, check_join, can_join, get_frames, release_frame, key_frame, release_entry};
    }
};

struct sent_packet {
    bytes payload;
    bool marker;
    uint32_t timestamp;
    uint32_t ssrc;
};

// Records what the builder sends, the encoder's log lines and its status reports.
struct wire {
    std::vector<sent_packet> packets;
    std::vector<std::string> lines;
    int forwarded_reports = 0;
    uint32_t report_reason = 0;

    static void on_packet(void *user, rtp_packet *p)
    {
        sent_packet s;
        s.payload.assign(p->data + p->header_length, p->data + p->length);
        s.marker = (p->flags & RTP_PACKET_MARKER) != 0;
        // Read from RTP header bytes 4 to 7, big-endian, as in the loopback test.
        s.timestamp = (uint32_t)p->data[4] << 24 | (uint32_t)p->data[5] << 16 | (uint32_t)p->data[6] << 8 | p->data[7];
        s.ssrc = p->ssrc;
        ((wire *)user)->packets.push_back(s);
    }
    // The wire is the first entry of the user array. Lines longer than 511 characters are cut.
    static void on_log(void *const user[4], const char *format, ...)
    {
        char line[512];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        ((wire *)user[0])->lines.push_back(line);
    }
    // Only reports with forwarding set are counted, and the last such report's reason is kept.
    static void on_status(void *user, const h264_encoder_status *status)
    {
        if (status->passthrough_forwarding) {
            ((wire *)user)->forwarded_reports++;
            ((wire *)user)->report_reason = status->passthrough_reason;
        }
    }
    // Returns the first logged line containing text, or null when none does.
    const std::string *line_with(const char *text) const
    {
        for (const std::string &l : lines)
            if (l.find(text) != std::string::npos)
                return &l;
        return nullptr;
    }
};

// The types of the NAL units a payload carries (an FU-A: its unit's).
std::vector<int> unit_types(const bytes &p)
{
    std::vector<int> types;
    if (p.empty())
        return types;
    const int type = p[0] & 0x1F;
    // Walks the aggregate's size-prefixed members. It stops at a zero size or at a member that
    // would run past the end, so such a member's type is not listed.
    if (type == 24) {
        for (size_t at = 1; at + 2 < p.size();) {
            const size_t n = (size_t)p[at] << 8 | p[at + 1];
            at += 2;
            if (n == 0 || at + n > p.size())
                break;
            types.push_back(p[at] & 0x1F);
            at += n;
        }
    } else if (type == 28) {
        // In an FU-A the second byte's low five bits are the fragmented unit's type.
        if (p.size() >= 2)
            types.push_back(p[1] & 0x1F);
    } else {
        types.push_back(type);
    }
    return types;
}

// A key frame: parameter sets aggregated, an IDR slice whose bytes hold
// emulation-prevention bytes, and a slice in two FU-A fragments.
const bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0x00, 0x00, 0x03, 0x00, 0x40};
const bytes kPps = {0x68, 0xCE, 0x38, 0x80};
const bytes kIdr = {0x65, 0x88, 0x00, 0x00, 0x03, 0x01, 0x7F, 0x00, 0x00, 0x03, 0x00, 0x21};
const bytes kFuStart = {0x7C, 0x85, 0x88, 0x00, 0x00, 0x03, 0x02, 0x10};
const bytes kFuEnd = {0x7C, 0x45, 0x33, 0x00, 0x00, 0x03, 0x03, 0x44};
const bytes kSlice = {0x41, 0x9A, 0x00, 0x00, 0x03, 0x00, 0x12, 0x34};
const bytes kSei = {0x06, 0x05, 0x01, 0xAA, 0x80};

// Builds an aggregate payload: one header byte, then each unit behind its two-byte big-endian
// size. Example: kSps and kPps give 1 + 2 + 9 + 2 + 4 = 18 bytes.
bytes stap_a(const std::vector<bytes> &units)
{
    bytes p = {0x78};
    for (const bytes &u : units) {
        p.push_back((uint8_t)(u.size() >> 8));
        p.push_back((uint8_t)u.size());
        p.insert(p.end(), u.begin(), u.end());
    }
    return p;
}

struct leave_case {
    const char *name;
    bool switch_off;          // the process-wide switch goes off
    bool unclean;             // else the source's next frame is not clean
};

// An encoder in front of an RTP packet builder, joined to a scripted
// registry, fed with pictures of the compose that name source 42.
struct rig {
    // Holds a builder capped at 1212 bytes, an encoder on adaptive rate control at 2 Mbit/s, a log
    // callback, an optional media control message and the scripted registry. Remote features go in
    // bytes 16 and 17 of that message, and reflected features in bytes 20 to 23, low byte first.
    wire out;
    scripted_registry registry;
    h264_passthrough_registry ops;
    rtp_packet_builder *pb = nullptr;
    h264_packet_builder table{};
    ManualClock clock;
    h264_encoder *enc = nullptr;
    videosurface *composed = nullptr;
    YuvSequence yuv;
    const h264_layout *layout = nullptr;

    rig(int width, int height, uint32_t remote_features, uint32_t reflected_features = 0)
    {
        yuv.synthesize(width, height, 4);
        pb = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_send_callback(pb, &out, wire::on_packet);
        rtp_packet_builder_set_max_packet_size(pb, 1212);
        rtp_packet_builder_set_payload_type(pb, 96);
        rtp_packet_builder_set_is_video(pb, true);
        table.rtp = pb;
        enc = make_encoder("h264", &clock.owner, &table);
        enc->params.status_callback = wire::on_status;
        enc->params.status_user = &out;
        h264_encoder_ratecontrol_params rc{0, 2000000};
        h264_encoder_ratecontrol(enc, &rc);
        h264_encoder_control_params control{};
        control.log_callback_valid = 1;
        control.log_callback = wire::on_log;
        control.log_user[0] = &out;
        h264_encoder_control(enc, &control);
        if (remote_features) {
            std::vector<uint8_t> hello = media_control_message(1, 16);
            hello[16] = (uint8_t)remote_features;
            hello[17] = (uint8_t)(remote_features >> 8);
            for (int b = 0; b < 4; b++)
                hello[20 + b] = (uint8_t)(reflected_features >> (8 * b));
            h264_encoder_media_control(enc, hello.data(), hello.size());
        }
        // ops is a member, so the table handed to the encoder lives as long as the rig.
        ops = registry.ops();
        h264_encoder_set_passthrough_registry(enc, &ops);
        composed = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, false);
    }
    ~rig()
    {
        videosurface_destroy(composed);
        h264_encoder_destroy(enc);
        rtp_packet_builder_destroy(pb);
    }
    // Each input names source 42 at its own timestamp, so every encode gives the encoder a source
    // to join or forward.
    int encode(int i, uint64_t ts)
    {
        clock.ticks_90khz = ts;
        h264_picture p = yuv.frame(i);
        videosurface_set_passthrough_source(composed, 42, ts, true, 0);
        h264_encoder_input in{};
        in.picture = &p;
        in.timestamp = ts;
        in.ssrc = 7;
        in.surface = composed;
        in.passthrough_layout = layout;
        return h264_encoder_encode(enc, &in);
    }
};

TEST(H264FramePassthrough, ForwardsByteExactAndLeavesWithAnIFrame)
{
    const leave_case cases[] = {
        {"frame the parser did not find clean", false, true},
        {"switched off", true, false},
    };
    const int kWidth = 176, kHeight = 144;
    for (const leave_case &c : cases) {
        SCOPED_TRACE(c.name);
        rig r(kWidth, kHeight, 0);
        wire &out = r.out;
        scripted_registry &registry = r.registry;
        h264_encoder *enc = r.enc;
        auto encode = [&](int i, uint64_t ts) { return r.encode(i, ts); };

        // a key frame, forwarded as it came
        registry.next = {{3000, true, true, {stap_a({kSps, kPps}), kIdr, kFuStart, kFuEnd}}};
        // The first key frame is forwarded straight away.
        ASSERT_EQ(encode(0, 3000), H264_ENCODE_FORWARDED);
        // Each aggregate member and each FU-A fragment is expected in a packet of its own,
        // unchanged.
        const std::vector<bytes> key_units = {kSps, kPps, kIdr, kFuStart, kFuEnd};
        ASSERT_EQ(out.packets.size(), key_units.size());
        for (size_t i = 0; i < key_units.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(out.packets[i].payload, key_units[i]);
            EXPECT_EQ(out.packets[i].marker, i + 1 == key_units.size());
            EXPECT_EQ(out.packets[i].timestamp, 3000u);
            // Forwarded packets carry the encoder's SSRC rather than the source's 0x5151.
            EXPECT_NE(out.packets[i].ssrc, 0x5151u) << "our own stream, not the source's";
        }
        EXPECT_EQ(h264_encoder_last_frame(enc)->passthrough_state, (uint8_t)H264_PT_FORWARDING);
        // While forwarding, the local features switch to the passthrough set.
        EXPECT_EQ(enc->local_features, H264_LOCAL_FEATURES_PASSTHROUGH);
        EXPECT_EQ(out.forwarded_reports, 1);
        EXPECT_NE(out.line_with("moving to join state"), nullptr);

        // a P frame behind an aggregate that starts with an SEI
        out.packets.clear();
        registry.next = {{6000, false, true, {stap_a({kSei, kSlice}), kSlice}}};
        ASSERT_EQ(encode(1, 6000), H264_ENCODE_FORWARDED);
        ASSERT_EQ(out.packets.size(), 1u);
        EXPECT_EQ(out.packets[0].payload, kSlice);
        EXPECT_TRUE(out.packets[0].marker);
        EXPECT_EQ(out.packets[0].timestamp, 6000u);
        EXPECT_EQ(out.forwarded_reports, 2);

        // the forwarding ends: this input is coded, as an I-frame
        out.packets.clear();
        // The switch is process-wide, so it is turned back on right after this encode to keep
        // later cases unaffected.
        if (c.switch_off)
            h264_passthrough_set_enabled(false);
        if (c.unclean)
            registry.next = {{9000, false, false, {kSlice}}};
        ASSERT_EQ(encode(2, 9000), H264_ENCODE_CODED);
        h264_passthrough_set_enabled(true);
        const h264_encoder_frame_info *info = h264_encoder_last_frame(enc);
        EXPECT_TRUE(info->intra);
        // Leaving the forwarding requests the I-frame.
        EXPECT_TRUE(info->intra_reasons & H264_INTRA_REQUESTED);
        EXPECT_NE(info->passthrough_state, (uint8_t)H264_PT_FORWARDING);
        // The passthrough feature set is withdrawn only when the switch goes off.
        EXPECT_EQ(enc->local_features, c.switch_off ? H264_LOCAL_FEATURES : H264_LOCAL_FEATURES_PASSTHROUGH);
        ASSERT_FALSE(out.packets.empty());
        // Types 7 and 5 are SPS and IDR, looked for inside aggregates and fragments as well: the
        // encoder's own key frame must carry its parameter sets.
        bool sps = false, idr = false;
        for (const sent_packet &p : out.packets) {
            for (int type : unit_types(p.payload)) {
                sps |= type == 7;
                idr |= type == 5;
            }
            EXPECT_NE(p.payload, kSlice) << "nothing of the source after leaving";
        }
        EXPECT_TRUE(sps);
        EXPECT_TRUE(idr);
        EXPECT_TRUE(out.packets.back().marker);
        EXPECT_EQ(out.packets.back().timestamp, 9000u);
        // the leave line gives the rate control's bit buffer, which a
        // 2 Mbit/s target keeps well above zero here
        const std::string *leave = out.line_with("leave passthrough from state 4");
        ASSERT_NE(leave, nullptr);
        const size_t at = leave->find("bb=");
        ASSERT_NE(at, std::string::npos);
        // The number right after "bb=" is parsed.
        EXPECT_GT(atof(leave->c_str() + at + 3), 1000.0) << *leave;
        // Leaving adds no forwarding report.
        EXPECT_EQ(out.forwarded_reports, 2);

        h264_encoder_destroy(enc);
        // Cleared so that the rig's destructor does not destroy the encoder a second time.
        r.enc = nullptr;
        EXPECT_EQ(registry.leaves, 1) << "the held source is left when the encoder goes";
    }
}

// serialize writes two fixed bytes and then the hash, big-endian: hash 9 gives A5 01 00 00 00 09.
// It writes nothing and returns 0 when fewer than six bytes fit.
struct fake_layout {
    uint32_t hash;
    static int serialize(const void *l, uint8_t *buffer, int capacity, const char *)
    {
        const uint32_t h = ((const fake_layout *)l)->hash;
        const uint8_t bytes[6] = {0xA5, 0x01, (uint8_t)(h >> 24), (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h};
        if (capacity < 6)
            return 0;
        memcpy(buffer, bytes, 6);
        return 6;
    }
    static uint32_t hash_of(const void *l) { return ((const fake_layout *)l)->hash; }
};

// With LAYI the layout is sent at index 0 (a key frame) and at index 3 (hash 5 becomes 9). After
// the send at index 5, with the hash unchanged, the next comes eight frames later at index 13.
// Without LAYI it is never sent.
TEST(H264FramePassthrough, LayoutGoesAheadOfKeyFramesChangesAndEveryEighthFrame)
{
    struct Case {
        const char *name;
        uint32_t remote;  // the far end's features
        std::vector<uint32_t> hashes;   // the layout of each input
        std::vector<bool> key;          // the source frame is a key frame
        std::vector<bool> layout_sent;  // an SEI leads the frame's units
    } cases[] = {
        {"key frame, change, every eighth",
         H264_FEATURE_LAYI,
         {5, 5, 5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"far end without layouts", 0, {5, 5, 9}, {1, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig r(176, 144, c.remote);
        fake_layout layout{0};
        h264_layout record{fake_layout::serialize, fake_layout::hash_of, &layout};
        r.layout = &record;
        for (size_t i = 0; i < c.hashes.size(); i++) {
            SCOPED_TRACE(i);
            layout.hash = c.hashes[i];
            const uint64_t ts = 3000 * (i + 1);
            r.out.packets.clear();
            r.registry.next = {{ts, (bool)c.key[i], true, {c.key[i] ? kIdr : kSlice}}};
            // The synthesized sequence has four pictures, so inputs cycle through them.
            ASSERT_EQ(r.encode((int)(i % 4), ts), H264_ENCODE_FORWARDED);
            ASSERT_EQ(r.out.packets.size(), c.layout_sent[i] ? 2u : 1u);
            if (c.layout_sent[i]) {
                // Type 6 is SEI. It goes ahead of the source's unit, without the marker, at the
                // same timestamp.
                EXPECT_EQ(unit_types(r.out.packets[0].payload), std::vector<int>{6});
                EXPECT_FALSE(r.out.packets[0].marker);
                EXPECT_EQ(r.out.packets[0].timestamp, (uint32_t)ts);
            }
            EXPECT_EQ(r.out.packets.back().payload, c.key[i] ? kIdr : kSlice) << "the source's unit unchanged";
            EXPECT_EQ(h264_encoder_last_frame(r.enc)->layout_sent, c.layout_sent[i] ? 1 : 0);
        }
    }
}

// Packets of an aggregate whose last member is the start of a fragment
// (the private form only both ends with FRAG take).
bool is_aggfrag(const bytes &p)
{
    // Needs the aggregate type in the first byte and a last listed member of type 28.
    const std::vector<int> types = unit_types(p);
    return (p.empty() ? 0 : p[0] & 0x1F) == 24 && !types.empty() && types.back() == 28;
}

TEST(H264FramePassthrough, WaitingForTheReducedWordWithdrawsFeatureFragmentation)
{
    const uint32_t remote = H264_FEATURE_HLLO | H264_FEATURE_RPS | H264_FEATURE_FRAG;
    struct Case {
        const char *name;
        uint8_t packetization_mode;
        bool source;    // the picture names a source (else state 0, the full word)
        bool fu_a;      // the coded I-frame's slice travels as FU-A fragments
    } cases[] = {
        {"no source, mode 0: FRAG fragments", 0, false, true},
        {"waiting for the reduced word, mode 0", 0, true, false},
        {"waiting for the reduced word, mode 1 keeps FU-A", 1, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The far end reflects H264_LOCAL_FEATURES, not the reduced passthrough word, so the
        // encoder keeps waiting.
        rig r(176, 144, remote, H264_LOCAL_FEATURES);
        r.enc->params.packetization_mode = c.packetization_mode;
        rtp_packet_builder_set_max_packet_size(r.pb, 400);  // the I-frame's slice needs several packets
        // With the switch off no source is joined, and the state is H264_PT_NOT_POSSIBLE.
        if (!c.source)
            h264_passthrough_set_enabled(false);
        r.registry.next = {{3000, true, true, {kIdr}}};
        const int outcome = r.encode(0, 3000);
        h264_passthrough_set_enabled(true);
        ASSERT_EQ(outcome, H264_ENCODE_CODED);
        EXPECT_EQ(h264_encoder_last_frame(r.enc)->passthrough_state,
                  (uint8_t)(c.source ? H264_PT_WAIT_FEATURES : H264_PT_NOT_POSSIBLE));
        if (c.source) {
            EXPECT_EQ(r.registry.key_requests, 1);
            EXPECT_EQ(r.enc->local_features, H264_LOCAL_FEATURES_PASSTHROUGH);
        }
        bool fu_a = false;
        for (const sent_packet &p : r.out.packets) {
            EXPECT_NE(p.payload, kIdr) << "the source is not forwarded before the far end takes the word";
            // While waiting for the reduced word, no packet may be the private aggregate.
            EXPECT_FALSE(c.source && is_aggfrag(p.payload));
            fu_a |= !p.payload.empty() && (p.payload[0] & 0x1F) == 28;
        }
        EXPECT_EQ(fu_a, c.fu_a);
    }
}

TEST(H264FramePassthrough, HeldSourceWithoutHintsRaisesTheSkipThreshold)
{
    struct Case {
        const char *name;
        bool switch_off;
        bool refuse;      // the registry answers no entry
        bool hints;       // the frame at the stored position carries its hint map
        bool skipped;
    } cases[] = {
        {"switched off: no entry", true, false, false, false},
        {"join refused: no entry", false, true, false, false},
        {"held, waiting for a key frame, no hints", false, false, false, true},
        {"held with the stored position's hints", false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig r(176, 144, 0);
        // Skipping is allowed so that a raised threshold can show as a skipped input.
        r.enc->params.frame_skipping = 1;
        // two frames coded while the source sends no key frame
        ASSERT_EQ(r.encode(0, 3000), H264_ENCODE_CODED);
        ASSERT_EQ(r.encode(1, 6000), H264_ENCODE_CODED);
        ASSERT_EQ(h264_encoder_last_frame(r.enc)->passthrough_state, (uint8_t)H264_PT_WAIT_KEY_FRAME);
        // an empty bit buffer: this interval brings it to at most one
        // frame's worth (2 Mbit/s over 1/30 s), below half a tenth of a
        // second (100000 bits) but above zero
        rtp_packet_builder_take_bytes_sent(r.pb);
        // Both the builder's byte count and the bit buffer are reset, so only this interval's bits
        // are counted.
        r.enc->rc.bit_buffer = 0.0f;
        r.registry.refuse = c.refuse;
        if (c.hints)  // the picture keeps the position it was first tagged with
            r.registry.next = {{3000, false, true, {kSlice}}};
        if (c.switch_off)
            h264_passthrough_set_enabled(false);
        const int outcome = r.encode(2, 9000);
        h264_passthrough_set_enabled(true);
        // Skipping shows either as an input that is dropped or as a coded skip picture.
        if (c.skipped) {
            EXPECT_TRUE(outcome == H264_ENCODE_SKIPPED || outcome == H264_ENCODE_SKIP_PICTURE) << outcome;
        } else {
            EXPECT_EQ(outcome, H264_ENCODE_CODED);
        }
    }
}

// Join limits come from the compose's metadata. A zero frame size falls back to the input's own
// size: 176x144 is 11x9 = 99 macroblocks. A frame period of 3000 ticks at 90 kHz is 30 frames a
// second.
TEST(H264FramePassthrough, JoinLimitsComeFromThePictureMetadata)
{
    struct Case {
        const char *name;
        uint32_t max_frame_size, frame_period;  // the compose's metadata
        uint32_t join_frame_size, join_interval;
    } cases[] = {
        {"CIF at 30 frames a second", 396, 3000, 396, 3000},
        {"no limits: the input's own size", 0, 0, 99, 0},
        {"frame rate only", 0, 6000, 99, 6000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig r(176, 144, 0);
        r.composed->metadata.max_framesize_in_macroblocks = c.max_frame_size;
        r.composed->metadata.frame_period = c.frame_period;
        r.registry.next = {{3000, true, true, {kIdr}}};
        ASSERT_EQ(r.encode(0, 3000), H264_ENCODE_FORWARDED);
        EXPECT_EQ(r.registry.limits.frame_size, c.join_frame_size);
        EXPECT_EQ(r.registry.limits.frame_interval, c.join_interval);
        EXPECT_GT(r.registry.limits.packet_size, 0u);
    }
}

} // namespace
