// The encoder's passthrough over a scripted registry: the state sequence
// of attempts (preconditions, no source, the far end still reflecting RPS,
// waiting for a key frame, the join on the later of two key frames, late
// key frames, a frame the parser did not find clean, refusals and an
// inconsistent registry), and the NAL units forwarded from each payload.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/passthrough/h264_encoder_passthrough.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface.h"

namespace {

using bytes = std::vector<uint8_t>;

// position is the frame's place on the registry's clock: get_frames reports it back and uses it as
// the RTP timestamp, and the forward timestamps the test checks are these same values.
struct frame_spec {
    uint64_t position;
    bool key;
    bool clean;  // the parser attached hints
};

// A registry whose answers each step sets; it counts joins, leaves, key-frame requests and
// releases so the test can check that every handed-out frame and entry comes back.
struct fake_registry {
    bool can_join = true;
    bool inconsistent = false;
    std::vector<frame_spec> frames;  // handed out at the next attempt
    int joins = 0, leaves = 0, key_requests = 0, frames_released = 0, entries_released = 0;
    int entry_token = 0;

    // A leave only counts and returns null; a join returns the address of entry_token, a pointer
    // the fake itself never dereferences.
    static video_passthrough_entry *check_join(void *user, uint64_t, bool join, const h264_passthrough_limits *,
                                               uint32_t *)
    {
        fake_registry *r = (fake_registry *)user;
        if (!join) {
            r->leaves++;
            return nullptr;
        }
        r->joins++;
        return reinterpret_cast<video_passthrough_entry *>(&r->entry_token);
    }
    static bool entry_can_join(void *user, video_passthrough_entry *) { return ((fake_registry *)user)->can_join; }
    // Makes one RTP surface per frame_spec, stopping at count: key frames get the complete-frame
    // and intra flags, clean ones an mhint. The list is then emptied, so an attempt sees frames
    // only in the step that set them.
    static int get_frames(void *user, video_passthrough_entry *, uint64_t, uint64_t, videosurface **out, int count,
                          uint64_t *positions, bool *inconsistent)
    {
        fake_registry *r = (fake_registry *)user;
        *inconsistent = r->inconsistent;
        int n = 0;
        for (const frame_spec &f : r->frames) {
            if (n == count)
                break;
            videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, 16, 16, false);
            if (f.key)
                s->metadata.flags |= VIDEOSURFACE_FLAG_COMPLETE_FRAME | VIDEOSURFACE_FLAG_INTRA;
            if (f.clean)
                s->mh = mhint_create(16, 16, true);
            // one slice per frame, its first byte says which frame it is
            const bytes payload = {(uint8_t)(f.key ? 0x65 : 0x41), (uint8_t)(f.position / 1000), 0x80};
            rtp_packet *p = rtp_packet_create(nullptr, 96, true, 1, (uint32_t)f.position, 0x77, payload.data(),
                                              payload.size());
            videosurface_rtp_list *list = videosurface_rtp_packets(s);
            list->packets[list->num_packets++] = p;
            out[n] = s;
            positions[n] = f.position;
            n++;
        }
        r->frames.clear();
        return n;
    }
    // Counts before destroying, which lets the test check that the number released equals the
    // number of frames handed out.
    static void release_frame(void *user, videosurface *s)
    {
        ((fake_registry *)user)->frames_released++;
        videosurface_destroy(s);
    }
    static void request_key_frame(void *user, video_passthrough_entry *) { ((fake_registry *)user)->key_requests++; }
    static void release_entry(void *user, video_passthrough_entry *) { ((fake_registry *)user)->entries_released++; }

    // Aggregate initialisation is positional, so the callbacks must stay in the order of
    // h264_passthrough_registry's members.
    h264_passthrough_registry ops()
    {
        return {this, check_join, entry_can_join, get_frames, release_frame, request_key_frame, release_entry};
    }
};

// Records each forwarded unit with its timestamp and counts packet ends, hello acknowledgements
// and I-frame requests.
struct fake_output {
    std::vector<bytes> units;
    std::vector<uint64_t> timestamps;
    int packets_ended = 0, hello_acks = 0, iframes = 0;
    uint32_t hello_features = 0;
    std::vector<std::string> logs;

    static void forward(void *user, const uint8_t *p, size_t n, uint64_t ts, bool)
    {
        fake_output *o = (fake_output *)user;
        o->units.emplace_back(p, p + n);
        o->timestamps.push_back(ts);
    }
    static void end_packet(void *user) { ((fake_output *)user)->packets_ended++; }
    static void hello(void *user, uint32_t features)
    {
        ((fake_output *)user)->hello_acks++;
        ((fake_output *)user)->hello_features = features;
    }
    static void iframe(void *user) { ((fake_output *)user)->iframes++; }
    static void log(void *user, const char *line) { ((fake_output *)user)->logs.push_back(line); }
    // The seventh callback is left null.
    h264_passthrough_output ops() { return {this, forward, end_packet, hello, iframe, log, nullptr}; }
    bool logged(const char *text) const
    {
        for (const auto &l : logs)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// One attempt: the input and registry answers on the left, the expected state, result, reason
// bits, forwarded positions, running I-frame count and lagging value on the right.
struct step {
    bool switch_on;
    bool has_source;
    bool source_flag;
    bool rps_reflected;
    bool can_join;
    bool inconsistent;
    std::vector<frame_spec> frames;
    uint32_t state;
    bool forwarded;
    uint32_t reason_bits;                   // must all be set
    std::vector<uint64_t> forwarded_frames; // positions of the slices forwarded at this step
    int iframes_total;                      // I-frames the encoder was asked for so far
    uint8_t lagging;
};

struct state_case {
    const char *name;
    std::vector<step> steps;
};

// ON and OFF make the boolean columns of the step tables readable.
constexpr bool ON = true, OFF = false;

// Each case runs its steps in order on one passthrough object with a fresh registry and output.
// After every attempt, state, return value, reason bits, this step's forwarded timestamps, I-frame
// count, lagging, hello acks and local features are checked.
TEST(H264EncoderPassthroughTest, StateSequence)
{
    const uint32_t IFR = H264_PT_REASON_IFR, CAPS = H264_PT_REASON_CAPS;
    // In "join on the later key frame" the batch holds key frames at 1000 and 7000, and only 7000
    // and 10000 are forwarded. In "unclean frame leaves" a frame without hints drops to state 3
    // and asks for one I-frame. A key frame at 90000 does not rejoin, the one at 50000 sets
    // lagging, and 106000 rejoins.
    const state_case cases[] = {
        {"switched off", {{OFF, ON, ON, OFF, ON, OFF, {}, 0, false, H264_PT_REASON_DISABLED, {}, 0, 0}}},
        {"no source", {{ON, OFF, OFF, OFF, ON, OFF, {}, 0, false, H264_PT_REASON_NO_ID, {}, 0, 0}}},
        {"rps, then a key frame",
         {{ON, ON, ON, ON, ON, OFF, {{3000, false, true}}, 2, false, CAPS, {}, 0, 0},
          {ON, ON, ON, ON, ON, OFF, {{6000, false, true}}, 2, false, CAPS, {}, 0, 0},
          {ON, ON, ON, OFF, ON, OFF, {{9000, false, true}}, 3, false, IFR, {}, 0, 0},
          {ON, ON, ON, OFF, ON, OFF, {{12000, true, true}, {15000, false, true}}, 4, true, 0, {12000, 15000}, 0, 0},
          {ON, ON, ON, OFF, ON, OFF, {{18000, false, true}}, 4, true, 0, {18000}, 0, 0}}},
        {"join on the later key frame",
         {{ON, ON, ON, OFF, ON, OFF,
           {{1000, true, true}, {4000, false, true}, {7000, true, true}, {10000, false, true}},
           4, true, 0, {7000, 10000}, 0, 0}}},
        {"unclean frame leaves, late key frames wait",
         {{ON, ON, ON, OFF, ON, OFF, {{100000, true, true}}, 4, true, 0, {100000}, 0, 0},
          {ON, ON, ON, OFF, ON, OFF, {{103000, false, false}}, 3, false, IFR, {}, 1, 0},
          {ON, ON, ON, OFF, ON, OFF, {{90000, true, true}}, 3, false, IFR, {}, 1, 0},
          {ON, ON, ON, OFF, ON, OFF, {{50000, true, true}}, 3, false, IFR, {}, 1, 1},
          {ON, ON, ON, OFF, ON, OFF, {{106000, true, true}}, 4, true, 0, {106000}, 1, 1}}},
        {"switched off while forwarding",
         {{ON, ON, ON, OFF, ON, OFF, {{3000, true, true}}, 4, true, 0, {3000}, 0, 0},
          {OFF, ON, ON, OFF, ON, OFF, {}, 0, false, H264_PT_REASON_DISABLED, {}, 1, 0}}},
        {"registry refuses",
         {{ON, ON, ON, OFF, OFF, OFF, {{3000, true, true}}, 1, false, 0, {}, 0, 0},
          {ON, ON, OFF, OFF, OFF, OFF, {{6000, true, true}}, 6, false, H264_PT_REASON_NEX | H264_PT_REASON_TCODE, {},
           0, 0}}},
        {"inconsistent registry", {{ON, ON, ON, OFF, ON, ON, {{3000, true, true}}, 7, false, 0, {}, 0, 0}}},
    };
    for (const state_case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_registry registry;
        fake_output output;
        h264_passthrough_registry reg = registry.ops();
        h264_passthrough_output out = output.ops();
        h264_passthrough pt;
        h264_passthrough_init(&pt);
        int n = 0;
        for (const step &s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            // A new picture per step; the passthrough fields are set only when the step has a
            // source, with source_flag deciding passthrough_valid.
            videosurface *picture = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, false);
            if (s.has_source) {
                picture->passthrough_id = 0xC0FFE123;
                picture->passthrough_timestamp = 5;
                picture->passthrough_valid = s.source_flag ? 1 : 0;
            }
            registry.can_join = s.can_join;
            registry.inconsistent = s.inconsistent;
            registry.frames = s.frames;
            h264_passthrough_input in = {};
            in.picture = picture;
            in.timestamp = 900000;
            in.switch_on = s.switch_on;
            in.has_packet_builder = 1;
            in.temporal_layers = 1;
            // A far end reflecting RPS echoes the full H264_LOCAL_FEATURES; otherwise it echoes
            // the reduced passthrough set.
            in.reflected_features = s.rps_reflected ? H264_LOCAL_FEATURES : H264_LOCAL_FEATURES_PASSTHROUGH;
            in.limits.name = "enc";
            // The counts before the attempt let this step's forwarded units and hello acks be told
            // apart from earlier steps'.
            const size_t units_before = output.units.size();
            const int acks_before = output.hello_acks;
            const bool forwarded = h264_passthrough_attempt(&pt, &in, &reg, &out);
            videosurface_destroy(picture);
            EXPECT_EQ(pt.state, s.state);
            EXPECT_EQ(forwarded, s.forwarded);
            // Only the listed reason bits must be set, so a state may carry further bits without
            // failing the check.
            EXPECT_EQ(pt.reason & s.reason_bits, s.reason_bits) << std::hex << pt.reason;
            std::vector<uint64_t> sent(output.timestamps.begin() + (long)units_before, output.timestamps.end());
            EXPECT_EQ(sent, s.forwarded_frames);
            EXPECT_EQ(output.iframes, s.iframes_total);
            EXPECT_EQ(pt.lagging, s.lagging);
            // A hello ack comes exactly in the steps that end in state 2, and the reduced feature
            // set holds in states 2 to 4 and 7.
            EXPECT_EQ(output.hello_acks - acks_before, s.state == 2 ? 1 : 0);
            const bool reduced = s.state >= 2 && s.state <= 4;
            EXPECT_EQ(pt.local_features, reduced || s.state == 7 ? H264_LOCAL_FEATURES_PASSTHROUGH : H264_LOCAL_FEATURES);
        }
        // Any case in which an I-frame was requested must also have logged a leave from state 4.
        if (output.iframes > 0) {
            EXPECT_TRUE(output.logged("leave passthrough from state 4"));
        }
        EXPECT_EQ(registry.frames_released, [&] {
            int total = 0;
            for (const step &s : c.steps)
                total += (int)s.frames.size();
            return total;
        }()) << "every frame handed out is released";
        // Freeing the passthrough must hand every joined entry back, so releases equal joins.
        h264_passthrough_free(&pt, &reg);
        EXPECT_EQ(registry.entries_released, registry.joins);
    }
}

// Builds an aggregate: the 0x18 header (NAL type 24), then for each unit a two-byte big-endian
// length and the unit, e.g. a 4-byte unit adds 0x00 0x04.
bytes stap(const std::vector<bytes> &units)
{
    bytes p = {0x18};
    for (const bytes &u : units) {
        p.push_back((uint8_t)(u.size() >> 8));
        p.push_back((uint8_t)u.size());
        p.insert(p.end(), u.begin(), u.end());
    }
    return p;
}

TEST(H264EncoderPassthroughTest, ForwardedUnitsOfAPayload)
{
    // First bytes give NAL types 7 (SPS), 8 (PPS), 5 (IDR slice), 1 (slice), 6 (SEI) and 9 (access
    // unit delimiter).
    const bytes sps = {0x67, 0x42, 0x00, 0x1E}, pps = {0x68, 0xCE, 0x38}, idr = {0x65, 0x88, 0x84},
                slice = {0x41, 0x9A, 0x02}, sei = {0x06, 0x05, 0x01}, aud = {0x09, 0xF0};
    // 0x7C and 0x1C are type 28 (FU-A); the second byte sets the start bit 0x80 with type 5 for
    // the IDR fragment and type 6 for the SEI fragment.
    const bytes fu_idr = {0x7C, 0x85, 0x88, 0x84}, fu_sei = {0x1C, 0x86, 0x05, 0x01};
    // After the SPS, a length field of 0x0040 (64 bytes) is followed by just one byte.
    bytes overrun = stap({sps});
    overrun.insert(overrun.end(), {0x00, 0x40, 0x65});
    const bytes stap_fu = stap({pps, fu_idr});
    struct forward_case {
        const char *name;
        bytes payload;
        std::vector<bytes> forwarded;
        int packets_ended;  // fragments end their own packet
        uint32_t errors;
    };
    // SEI, type-30 and delimiter units are dropped, and an aggregate that begins with an SEI
    // forwards nothing. The overrun forwards the complete SPS, then sets its error bit. An FU-A
    // inside an aggregate is forwarded, ends one packet and sets its own error bit.
    const forward_case cases[] = {
        {"idr slice", idr, {idr}, 0, 0},
        {"sei", sei, {}, 0, 0},
        {"pacsi", {0x7E, 0x80, 0x00}, {}, 0, 0},
        {"access unit delimiter", aud, {}, 0, 0},
        {"aggregate of parameter sets and a slice", stap({sps, pps, slice}), {sps, pps, slice}, 0, 0},
        {"aggregate with an sei first", stap({sei, sps, slice}), {}, 0, 0},
        {"aggregate overrun", overrun, {sps}, 0, 1u << H264_ENC_ERR_PT_TOO_LONG_STAP},
        {"fragment in an aggregate", stap_fu, {pps, fu_idr}, 1, 1u << H264_ENC_ERR_PT_FUA_IN_STAP},
        {"idr fragment", fu_idr, {fu_idr}, 1, 0},
        {"sei fragment", fu_sei, {}, 0, 0},
    };
    for (const forward_case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_output output;
        h264_passthrough_output out = output.ops();
        h264_passthrough pt;
        h264_passthrough_init(&pt);
        // Each payload goes through a new passthrough object with timestamp 3000, so
        // internal_errors holds only the bits this payload set.
        h264_passthrough_forward_payload(&pt, &out, c.payload.data(), c.payload.size(), 3000, true, "enc");
        EXPECT_EQ(output.units, c.forwarded);
        EXPECT_EQ(output.packets_ended, c.packets_ended);
        EXPECT_EQ(pt.internal_errors, c.errors);
    }
}

} // namespace
