// The parse-only parser against the decoder: the same stream gives the
// same macroblock hints (conformance streams and our encoder's, CAVLC and
// CABAC, one and many slices per picture); lost, cut, foreign and corrupt
// input gives no hints and the error that says why; stream resets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/video/h264/decoder_status/h264_error_codes.h"
#include "media/video/passthrough/video_passthrough.h"
#include "media/video/h264/parser/h264_parser.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"
#include "tests/media/video/h264/decoder/h264_decoder_test_support.h"
#include "tests/media/video/h264/parser/h264_parser_test_support.h"

namespace {

struct parsed_surface {
    bool hinted = false;
    uint64_t timestamp = 0;
    std::vector<uint8_t> hints;
    uint8_t missing = 0;
    uint8_t intra = 0;
};

// Each access unit in a surface of its own, one arrival tick apart.
std::vector<parsed_surface> parse_units(const std::vector<access_unit> &units, h264_parser *parser = nullptr)
{
    // When no parser is passed in, one is created here and destroyed before returning, so each
    // such call starts from an empty parser; a caller that passes its own parser keeps whatever
    // state these units leave in it.
    bool own = parser == nullptr;
    if (own)
        parser = h264_parser_create(nullptr);
    std::vector<parsed_surface> out;
    // The sequence number runs on across surfaces because rtp_surface increments it through the
    // pointer once per packet, so the parser sees one unbroken sequence over all units.
    uint16_t sequence = 100;
    uint64_t arrival = 1000000;
    for (const access_unit &au : units) {
        videosurface *s = rtp_surface(au.payloads, &sequence, au.timestamp, arrival);
        // Surfaces arrive 3003 ticks apart, far inside the 270000-tick gap that the reset test
        // shows restarting the stream.
        arrival += 3003;
        parsed_surface r;
        // The parser attaches an mhint to s->mh only when it hints the picture, and it writes the
        // missing byte through the pointer whether or not it hints.
        h264_parser_parse_surface(parser, s, &r.missing);
        // Timestamp, hint bytes and intra flag are copied out here because the surface is
        // destroyed a few lines below and nothing may read it afterwards.
        if (s->mh) {
            r.hinted = true;
            r.timestamp = s->mh->surface_sample_time;
            r.hints = hint_bytes(s->mh);
            r.intra = s->mh->intra_frame;
        }
        videosurface_destroy(s);
        out.push_back(r);
    }
    if (own)
        h264_parser_destroy(parser);
    return out;
}

// Encodes `frames` synthetic YUV frames with the encode rig and joins the rig's NAL units into one
// Annex B stream. Only frame 0 is encoded with true as the second argument, and the tests expect
// only picture 0 to come out intra.
std::vector<uint8_t> encoder_stream(int width, int height, bool cabac, int32_t budget, int frames)
{
    EncodeRig rig(width, height, cabac, "h264");
    rig.bit_budget = budget;
    YuvSequence source;
    source.synthesize(width, height, frames);
    for (int f = 0; f < source.frames(); f++) {
        h264_picture picture = source.frame(f);
        // EXPECT_TRUE in a helper records a failure but lets the loop go on, so one failed frame
        // does not hide the results of the others.
        EXPECT_TRUE(rig.encode(&picture, f == 0, f == 0 ? 30.0f : 26.0f));
    }
    std::string s = annexb_stream(rig.nals);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Every hinted surface equals the decoder's hints of the picture with the
// same timestamp, and that picture decoded without error.
void expect_same_hints(const std::vector<decoded_hints> &decoded, const std::vector<parsed_surface> &parsed,
                       size_t *hinted_count)
{
    *hinted_count = 0;
    // Surfaces without hints are skipped and left out of the count, so the caller must check the
    // count itself to catch a picture the parser gave up on.
    for (const parsed_surface &p : parsed) {
        if (!p.hinted)
            continue;
        (*hinted_count)++;
        const decoded_hints *d = nullptr;
        // A linear search by timestamp; when several decoded pictures share a timestamp, the last
        // one is compared.
        for (const auto &x : decoded)
            if (x.timestamp == p.timestamp)
                d = &x;
        // ASSERT_NE returns only from this helper, so the remaining surfaces are not counted and
        // the caller's count check then fails as well.
        ASSERT_NE(d, nullptr) << "no decoded picture at " << p.timestamp;
        EXPECT_EQ(d->picture_error, 0u) << "at " << p.timestamp;
        EXPECT_TRUE(d->hints == p.hints) << "hints differ at " << p.timestamp;
    }
}

// Six encoder setups, five frames each: the stream goes once through the decoder and once, as RTP
// payloads cut into 300-byte FU-A fragments, through the parser. Every surface must then carry
// hints equal to the decoder's.
TEST(H264ParserTest, OurEncoderStreamsGiveTheDecodersHints)
{
    struct stream_case {
        bool cabac;
        int width, height;
        int32_t budget;  // a small budget cuts pictures into many slices
    };
    // A budget of 1 << 30 stays whole, while 2500 and 4000 are the small budgets that cut pictures
    // into several slices; 72x56 is not a multiple of 16 in either dimension.
    const stream_case cases[] = {
        {false, 96, 64, 1 << 30}, {true, 96, 64, 1 << 30}, {false, 96, 64, 2500},
        {true, 96, 64, 2500},     {false, 72, 56, 1 << 30}, {true, 176, 144, 4000},
    };
    for (const stream_case &c : cases) {
        SCOPED_TRACE(std::string(c.cabac ? "cabac " : "cavlc ") + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " budget " + std::to_string(c.budget));
        std::vector<uint8_t> stream = encoder_stream(c.width, c.height, c.cabac, c.budget, 5);
        std::vector<decoded_hints> decoded = decoder_hints(stream);
        // With fragment 300, any NAL unit longer than 300 bytes reaches the parser as several FU-A
        // payloads, which it must join before parsing.
        std::vector<parsed_surface> parsed = parse_units(packetise(split_annexb(stream), 300));
        ASSERT_EQ(decoded.size(), 5u);
        ASSERT_EQ(parsed.size(), 5u);
        size_t hinted = 0;
        expect_same_hints(decoded, parsed, &hinted);
        EXPECT_EQ(hinted, 5u);
        // Only the first encoded frame is intra, so surface 0 must say intra and surface 1 must
        // not.
        EXPECT_EQ(parsed[0].intra, 1);
        EXPECT_EQ(parsed[1].intra, 0);
        // the stream moves: predicted pictures hold vectors and skips
        bool moving = false;
        // Walks picture 2's hint bytes in steps of 8 and counts the picture as moving if any of
        // bytes 4 to 7 of any 8-byte record is nonzero; a tail shorter than 8 bytes is not read.
        for (size_t i = 0; i + 8 <= parsed[2].hints.size(); i += 8)
            moving = moving || parsed[2].hints[i + 4] || parsed[2].hints[i + 5] || parsed[2].hints[i + 6] ||
                     parsed[2].hints[i + 7];
        EXPECT_TRUE(moving);
    }
}

// One conformance file and whether the parser is expected to hint every picture the decoder
// outputs.
struct conformance_stream {
    const char *file;
    bool every_picture;  // false: the stream reorders its reference lists, which the parser cannot follow
};

TEST(H264ParserTest, ConformanceStreamsGiveTheDecodersHints)
{
    // The test is handed to PEER_MISSING when no conformance directory is set, so the files are
    // only read when one is.
    if (conformance_dir().empty())
        PEER_MISSING("H.264 conformance streams", "the shared conformance set (HALYARD_CONFORMANCE_DIR)");
    const conformance_stream cases[] = {
        {"BA1_Sony_D.jsv", true}, {"BAMQ1_JVC_C.264", true}, {"BANM_MW_D.264", true}, {"BA_MW_D.264", true},
        {"CI_MW_D.264", true},    {"MIDR_MW_D.264", true},   {"MPS_MW_A.264", true},  {"MR1_MW_A.264", false},
        {"NRF_MW_E.264", true},   {"SVA_BA1_B.264", true},   {"SVA_NL1_B.264", true}, {"Static.264", false},
        {"QCIF_2P_I_allIPCM.264", true}, {"test_cif_P_CABAC_slice.264", true}, {"test_qcif_cabac.264", true},
    };
    for (const conformance_stream &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> stream;
        ASSERT_TRUE(read_whole_file(conformance_dir() + "/" + c.file, &stream));
        std::vector<decoded_hints> decoded = decoder_hints(stream);
        // The default fragment size of 1000 bytes is used, so only units longer than that are sent
        // as FU-A.
        std::vector<parsed_surface> parsed = parse_units(packetise(split_annexb(stream)));
        size_t hinted = 0;
        expect_same_hints(decoded, parsed, &hinted);
        // Counts decoded pictures with picture_error 0, so a stream the decoder itself cannot
        // decode cleanly fails the every-picture check.
        size_t decoded_clean = 0;
        for (const auto &d : decoded)
            decoded_clean += d.picture_error == 0 ? 1 : 0;
        // For streams marked every_picture, the hint count and the clean-picture count must both
        // equal the decoder's picture count; for the others at least one picture must go without
        // hints, and in every case at least one must be hinted.
        if (c.every_picture) {
            EXPECT_EQ(hinted, decoded.size());
            EXPECT_EQ(decoded_clean, decoded.size());
        } else {
            EXPECT_LT(hinted, decoded.size());
        }
        EXPECT_GT(hinted, 0u);
    }
}

// Damaged and foreign input, each applied to a stream of four pictures
// (I P P P, several slices each) before it is parsed one picture per
// surface: which surfaces carry hints and which report missing sets.
enum damage {
    NONE,
    DROP_LAST_SLICE_OF_1,   // picture 1 cut at its end
    NO_PARAMETER_SETS,      // sets never received
    PACSI_IN_2,             // a type-30 unit inside picture 2
    TRUNCATE_SLICE_OF_2,    // picture 2's first slice loses its second half
    STAP_OVERRUN_IN_1,      // an aggregate whose length runs past its end
    GARBAGE_SLICE_IN_3,     // a slice of random bytes starting picture 3
};

// Expected outcome per surface for one damage kind: both vectors hold four entries, one for each
// picture of the damaged stream.
struct damage_case {
    const char *name;
    damage kind;
    std::vector<bool> hinted;
    std::vector<uint8_t> missing;
};

// Works on a copy, so the same clean units serve every case; the fixed indexes 1 to 3 rely on the
// caller's check that there are four units.
std::vector<access_unit> damaged_units(damage kind, const std::vector<access_unit> &clean)
{
    std::vector<access_unit> units = clean;
    switch (kind) {
    case NONE:
        break;
    case DROP_LAST_SLICE_OF_1:
        // The caller asserts that this last payload is a whole type-1 slice and not an FU-A
        // fragment, so picture 1 loses exactly one complete slice.
        units[1].payloads.pop_back();
        break;
    case NO_PARAMETER_SETS:
        for (auto &au : units) {
            std::vector<parser_payload> kept;
            for (auto &p : au.payloads)
                if ((p.bytes[0] & 0x1F) != 7 && (p.bytes[0] & 0x1F) != 8)
                    kept.push_back(p);
            au.payloads = kept;
        }
        break;
    case PACSI_IN_2:
        // 0x7E has NAL type 30 in its low five bits; it goes in after the first payload so that it
        // sits inside picture 2 rather than before it.
        units[2].payloads.insert(units[2].payloads.begin() + 1, parser_payload{{0x7E, 0x80, 0, 0, 0, 0}, false});
        break;
    case TRUNCATE_SLICE_OF_2:
        // Keeps the first half of the bytes of picture 2's first payload, e.g. a 400-byte payload
        // is cut to 200.
        units[2].payloads[0].bytes.resize(units[2].payloads[0].bytes.size() / 2);
        break;
    case STAP_OVERRUN_IN_1:
        // 0x18 gives NAL type 24, an aggregate; its first length field, 0x00 0x40, says 64 bytes,
        // but only 2 bytes follow.
        units[1].payloads.insert(units[1].payloads.begin() + 1, parser_payload{{0x18, 0x00, 0x40, 0x06, 0xFF}, false});
        break;
    case GARBAGE_SLICE_IN_3: {
        std::vector<uint8_t> junk = {0x41, 0x9A};  // first_mb 0, P slice, then noise
        // A fixed seed with unsigned 32-bit wraparound gives the same 200 noise bytes on every
        // run, and only the top byte of each state is used.
        uint32_t x = 12345;
        for (int i = 0; i < 200; i++) {
            x = x * 1103515245u + 12345u;
            junk.push_back((uint8_t)(x >> 24));
        }
        // Inserted at the front, so the noise becomes picture 3's first slice and comes ahead of
        // its real slices.
        units[3].payloads.insert(units[3].payloads.begin(), parser_payload{junk, false});
        break;
    }
    }
    return units;
}

// Each damage kind is applied to a CAVLC 96x64 stream of four pictures, packetised with 1400-byte
// fragments and parsed with a new parser per case. The hinted and missing columns must match
// surface by surface.
TEST(H264ParserTest, DamagedInputGivesNoHintsForThePicturesItTouches)
{
    // Damage in picture i clears only hinted[i] and the later pictures are hinted again; only the
    // loss of the parameter sets hints nothing and sets missing to 1 on every surface.
    const damage_case cases[] = {
        {"clean", NONE, {true, true, true, true}, {0, 0, 0, 0}},
        {"last slice lost", DROP_LAST_SLICE_OF_1, {true, false, true, true}, {0, 0, 0, 0}},
        {"no parameter sets", NO_PARAMETER_SETS, {false, false, false, false}, {1, 1, 1, 1}},
        {"pacsi unit", PACSI_IN_2, {true, true, false, true}, {0, 0, 0, 0}},
        {"cut slice", TRUNCATE_SLICE_OF_2, {true, true, false, true}, {0, 0, 0, 0}},
        {"aggregate overrun", STAP_OVERRUN_IN_1, {true, false, true, true}, {0, 0, 0, 0}},
        {"random slice", GARBAGE_SLICE_IN_3, {true, true, true, false}, {0, 0, 0, 0}},
    };
    std::vector<uint8_t> stream = encoder_stream(96, 64, false, 1500, 4);
    std::vector<access_unit> clean = packetise(split_annexb(stream), 1400);
    ASSERT_EQ(clean.size(), 4u);
    // With more than two payloads in picture 1, dropping its last slice still leaves a picture
    // that has begun but is cut off at its end.
    ASSERT_GT(clean[1].payloads.size(), 2u) << "the test needs pictures of several slices";
    ASSERT_EQ(clean[1].payloads.back().bytes[0] & 0x1F, 1) << "the last unit of picture 1 is a whole slice";
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<parsed_surface> parsed = parse_units(damaged_units(c.kind, clean));
        ASSERT_EQ(parsed.size(), c.hinted.size());
        for (size_t i = 0; i < parsed.size(); i++) {
            EXPECT_EQ(parsed[i].hinted, c.hinted[i]) << "surface " << i;
            EXPECT_EQ(parsed[i].missing, c.missing[i]) << "surface " << i;
        }
    }
}

// The error a damaged picture leaves in the parser's word, read after the
// surface that holds it.
TEST(H264ParserTest, DamageIsReportedWithItsError)
{
    // One damage kind, the surface where it lies and the error the parser's stats must show after
    // that surface alone.
    struct error_case {
        damage kind;
        size_t surface;  // the surface after which the parser's word is read
        uint32_t error;
    };
    const error_case cases[] = {
        {PACSI_IN_2, 2, H264_ERR_UNKNOWN_TYPE},
        {STAP_OVERRUN_IN_1, 1, H264_ERR_STAP_A_OVERRUN},
        {NO_PARAMETER_SETS, 0, H264_ERR_BAD_PPS},
    };
    // This stream uses budget 2500 and 300-byte fragments, unlike the stream of the previous test.
    std::vector<uint8_t> stream = encoder_stream(96, 64, false, 2500, 4);
    std::vector<access_unit> clean = packetise(split_annexb(stream), 300);
    for (const error_case &c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<access_unit> units = damaged_units(c.kind, clean);
        // the damaged unit alone, outside any open picture
        std::vector<access_unit> prefix(units.begin(), units.begin() + (ptrdiff_t)c.surface);
        h264_parser *parser = h264_parser_create(nullptr);
        parse_units(prefix, parser);
        uint16_t sequence = 1;
        std::vector<parser_payload> lone;
        // Takes the first type-30 or type-24 payload, or for NO_PARAMETER_SETS simply the first
        // payload, and stops there, so lone holds exactly one payload.
        for (const auto &p : units[c.surface].payloads) {
            int type = p.bytes[0] & 0x1F;
            if (type == 30 || type == 24 || c.kind == NO_PARAMETER_SETS)
                lone.push_back(p);
            if (!lone.empty())
                break;
        }
        ASSERT_FALSE(lone.empty());
        // The lone payload is parsed as a surface of its own, so the error comes from that unit
        // and not from a picture left open by other slices.
        videosurface *s = rtp_surface(lone, &sequence, units[c.surface].timestamp, 2000000 + c.surface * 3003);
        uint8_t missing = 0;
        h264_parser_parse_surface(parser, s, &missing);
        h264_parser_stats stats;
        h264_parser_get_stats(parser, &stats);
        videosurface_destroy(s);
        h264_parser_destroy(parser);
        // error_status is read after the lone surface and compared with the case's code; its name
        // is printed to make a mismatch readable.
        EXPECT_EQ(stats.error_status, c.error) << h264_decoder_error_name(stats.error_status);
    }
}

// A new SSRC, or an arrival more than 3 s (270000 ticks) from the last
// one, restarts the stream: the parameter sets are forgotten, so the next
// picture finds none.
TEST(H264ParserTest, NewStreamOrLongBreakForgetsTheParameterSets)
{
    // gap is added to picture 0's arrival time of 500000 to give picture 1's arrival time, and
    // reset says whether the parser must have restarted.
    struct reset_case {
        const char *name;
        uint64_t gap;  // arrival ticks between picture 0 and picture 1
        bool new_ssrc;
        bool reset;
    };
    // The boundary cases show that a gap of exactly 270000 ticks keeps the stream and 270001
    // restarts it.
    const reset_case cases[] = {
        {"3 s exactly", 270000, false, false},
        {"one tick more", 270001, false, true},
        {"new ssrc", 3003, true, true},
    };
    std::vector<uint8_t> stream = encoder_stream(96, 64, true, 1 << 30, 2);
    std::vector<access_unit> units = packetise(split_annexb(stream), 300);
    ASSERT_EQ(units.size(), 2u);
    for (const reset_case &c : cases) {
        SCOPED_TRACE(c.name);
        h264_parser *parser = h264_parser_create(nullptr);
        uint16_t sequence = 7;
        uint8_t missing0 = 0, missing1 = 0;
        videosurface *s0 = rtp_surface(units[0].payloads, &sequence, units[0].timestamp, 500000);
        h264_parser_parse_surface(parser, s0, &missing0);
        std::vector<parser_payload> slices;
        // Picture 1 loses its own parameter sets, so after a reset it has none to read and must
        // report them missing; without a reset it uses those learned from picture 0.
        for (const auto &p : units[1].payloads)
            if ((p.bytes[0] & 0x1F) != 7 && (p.bytes[0] & 0x1F) != 8)
                slices.push_back(p);
        videosurface *s1 =
            rtp_surface(slices, &sequence, units[1].timestamp, 500000 + c.gap, c.new_ssrc ? 0x9999 : 0x1234);
        h264_parser_parse_surface(parser, s1, &missing1);
        h264_parser_stats stats;
        h264_parser_get_stats(parser, &stats);
        EXPECT_NE(s0->mh, nullptr);
        // After a reset picture 1 gets no hints, its missing byte is 1 and the resets counter is
        // 1; otherwise there are hints, missing stays 0 and the counter stays 0.
        EXPECT_EQ(s1->mh != nullptr, !c.reset);
        EXPECT_EQ(missing0, 0);
        EXPECT_EQ(missing1, c.reset ? 1 : 0);
        EXPECT_EQ(stats.resets, c.reset ? 1u : 0u);
        videosurface_destroy(s0);
        videosurface_destroy(s1);
        h264_parser_destroy(parser);
    }
}

// Installed in the video passthrough, the parser hints the RTP surfaces
// that a source hands to its encoder entries.
TEST(H264ParserTest, PassthroughSurfacesCarryTheParsersHints)
{
    // Installs the parser in the video passthrough for this test; the parser ops are set back to
    // null before the test ends.
    h264_parser_register_passthrough();
    media_clock *clock = media_clock_create(media_environment_get_default_block_allocator(), -1);
    media_clock *encoder_clock = media_clock_create(media_environment_get_default_block_allocator(), -1);
    media_clock_advance(clock, 5000000);
    // A copy of the global environment whose default clock is the test clock, which was advanced
    // by 5000000 before the source is created.
    media_environment environment = *media_environment_get_global();
    environment.default_clock = clock;
    const video_passthrough_create_params params{&environment, "parser source"};
    uint64_t id = video_passthrough_create(&params);
    ASSERT_NE(id, 0u);
    uint32_t flags = 0;
    const video_passthrough_encoder_record record{1, 3};
    video_passthrough_entry *entry = video_passthrough_check_join(id, encoder_clock, true, 100000000, 1000000, 100000,
                                                                  0, 1500, &record, &flags, true, "enc");
    ASSERT_NE(entry, nullptr);
    std::vector<uint8_t> stream = encoder_stream(96, 64, false, 1 << 30, 3);
    std::vector<access_unit> units = packetise(split_annexb(stream), 1000);
    ASSERT_EQ(units.size(), 3u);
    uint16_t sequence = 10;
    uint64_t ts = 900000;
    // Each picture's payloads go in as RTP packets with SSRC 0x5555; only the first packet of a
    // picture is added with the first flag true, and ts steps by 3000.
    for (const access_unit &au : units) {
        bool first = true;
        for (const parser_payload &p : au.payloads) {
            rtp_packet *packet =
                rtp_packet_create(nullptr, 96, p.marker, sequence++, (uint32_t)ts, 0x5555, p.bytes.data(), p.bytes.size());
            packet->x_timestamp = ts;
            video_passthrough_add_packet(id, packet, first);
            rtp_packet_release(packet);
            first = false;
        }
        // A decoded YUV surface with the same RTP timestamp and SSRC as the packets just added is
        // passed to update_stats for each picture.
        videosurface *decoded = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 96, 64, false);
        decoded->metadata.rtp_timestamp = ts;
        decoded->metadata.ssrc = 0x5555;
        const video_passthrough_stream_record stream_record{0, 0};
        video_passthrough_update_stats(id, decoded, &stream_record, 0, 0);
        videosurface_destroy(decoded);
        ts += 3000;
    }
    videosurface *surfaces[16];
    uint64_t times[16];
    bool reset = false;
    // ts ends at 909000, so both times are 906600, 600 past the last picture's 906000, and all
    // three pictures fall at or before it.
    const int n = video_passthrough_get_surfaces(entry, ts - 3000 + 600, ts - 3000 + 600, surfaces, 16, times, &reset);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < n; i++) {
        EXPECT_NE(surfaces[i]->mh, nullptr) << "surface " << i;
        if (surfaces[i]->mh) {
            // A 96x64 picture has 6 x 4 = 24 macroblocks of 16x16, and only the first picture, the
            // encoder's intra one, is flagged intra.
            EXPECT_EQ(surfaces[i]->mh->num_mbs, 24u);
            EXPECT_EQ(surfaces[i]->mh->intra_frame, i == 0 ? 1 : 0);
        }
        videosurface_destroy(surfaces[i]);
    }
    video_passthrough_release_entry(entry);
    video_passthrough_release(id);
    video_passthrough_set_parser_ops(nullptr);
    media_clock_destroy(clock);
    media_clock_destroy(encoder_clock);
}

} // namespace
