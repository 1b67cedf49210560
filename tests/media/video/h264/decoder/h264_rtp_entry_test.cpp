// The RTP entry: RFC 6184 payloads (single NAL unit, STAP-A, FU-A) of our
// encoder's streams, and the loss, sync and freeze rules: sequence gaps,
// duplicates, arrival jumps, a new SSRC, a lost slice, output mode 2, the
// recovery-point countdown, parameter sets in the middle of a picture and
// references of another size.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_bit_reader.h"
#include "media/video/h264/reference_buffer/h264_wq_rpb.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"
#include "tests/media/video/h264/decoder/h264_decoder_test_support.h"

namespace {

// Prepends the NAL header byte and adds emulation prevention. After two zero bytes, any byte from
// 0 to 3 gets a 3 before it and the zero count restarts, so rbsp 00 00 01 becomes 00 00 03 01.
std::vector<uint8_t> escaped(const NalCollector::Nal &n)
{
    std::vector<uint8_t> out = {n.header};
    int zeros = 0;
    for (uint8_t b : n.rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// One RTP payload with the picture and slice it came from; all fragments of a slice share its
// numbers.
struct packet {
    std::vector<uint8_t> payload;
    int picture;     // -1 for parameter sets
    int slice;       // slice number within the picture
    bool last_slice; // the packet carries (part of) the picture's last slice
};

// An encoded sequence with its reconstructions and its packets: SPS and
// PPS in one STAP-A, slices as single NAL units or FU-A fragments.
struct rtp_stream {
    std::vector<std::vector<uint8_t>> expected;
    std::vector<packet> packets;
    std::vector<NalCollector::Nal> nals;

    // intra_pictures lists the frame numbers encoded as intra, and fragment_limit is the largest
    // NAL unit sent whole. The third argument to encode stays 28 for every frame.
    rtp_stream(int width, int height, int frames, int32_t bit_budget, const std::vector<int> &intra_pictures,
               size_t fragment_limit = 300, bool cabac = false)
    {
        EncodeRig rig(width, height, cabac);
        rig.bit_budget = bit_budget;
        YuvSequence source;
        source.synthesize(width, height, frames);
        for (int f = 0; f < frames; f++) {
            h264_picture p = source.frame(f);
            bool intra = false;
            for (int i : intra_pictures)
                intra |= i == f;
            EXPECT_TRUE(rig.encode(&p, intra, 28.0f));
            std::vector<uint8_t> v;
            // Packs the reconstruction as luma followed by the two half-size chroma planes,
            // matching collected_output::frame.
            for (int c = 0; c < 3; c++) {
                int w = c ? width / 2 : width, h = c ? height / 2 : height;
                for (int y = 0; y < h; y++) {
                    const uint8_t *row = rig.recon.view.planes[c] + y * rig.recon.view.strides[c];
                    v.insert(v.end(), row, row + w);
                }
            }
            expected.push_back(v);
        }
        nals = rig.nals.nals;
        // 0x78 carries type 24, STAP-A, in its low five bits; each aggregated unit gets a 16-bit
        // big-endian size in front of it.
        std::vector<uint8_t> stap = {0x78};
        int picture = -1, slice = 0;
        std::vector<size_t> last_slice_packets;
        for (const auto &n : nals) {
            std::vector<uint8_t> bytes = escaped(n);
            int type = n.header & 0x1F;
            if (type == 7 || type == 8) {
                stap.push_back((uint8_t)(bytes.size() >> 8));
                stap.push_back((uint8_t)bytes.size());
                stap.insert(stap.end(), bytes.begin(), bytes.end());
                // The STAP-A is closed at the PPS, so it carries the SPS that came before it; its
                // packet keeps picture -1.
                if (type == 8) {
                    packets.push_back({stap, -1, 0, false});
                    stap = {0x78};
                }
                continue;
            }
            h264_bit_reader r;
            h264_bit_reader_init(&r, n.rbsp.data(), n.rbsp.size());
            // The first slice-header field, first_mb_in_slice, is 0 only on a picture's first
            // slice, so a 0 starts the next picture number.
            if (h264_bits_read_ue(&r) == 0) {
                picture++;
                slice = 0;
            } else {
                slice++;
            }
            if (bytes.size() <= fragment_limit) {
                packets.push_back({bytes, picture, slice, false});
                continue;
            }
            // Fragments start after the NAL header byte. A 650-byte unit with limit 300 gives
            // bytes 1-300 with the start bit, then 301-600, then 601-649 with the end bit.
            for (size_t at = 1; at < bytes.size(); at += fragment_limit) {
                size_t n_bytes = bytes.size() - at < fragment_limit ? bytes.size() - at : fragment_limit;
                // The FU indicator keeps the header's top three bits and sets type 28. The FU
                // header adds start 0x80 and end 0x40 to the unit's own type.
                std::vector<uint8_t> p = {(uint8_t)((bytes[0] & 0xE0) | 28),
                                          (uint8_t)((at == 1 ? 0x80 : 0) | (at + n_bytes == bytes.size() ? 0x40 : 0) |
                                                    (bytes[0] & 0x1F))};
                p.insert(p.end(), bytes.begin() + (ptrdiff_t)at, bytes.begin() + (ptrdiff_t)(at + n_bytes));
                packets.push_back({p, picture, slice, false});
            }
        }
        // mark the packets of each picture's last slice
        for (size_t i = 0; i < packets.size(); i++) {
            if (packets[i].picture < 0)
                continue;
            bool later = false;
            // A packet belongs to its picture's last slice when no later packet of the same
            // picture has a higher slice number, so every fragment of that slice is marked.
            for (size_t j = i + 1; j < packets.size() && packets[j].picture == packets[i].picture; j++)
                later |= packets[j].slice > packets[i].slice;
            packets[i].last_slice = !later;
        }
    }
};

// Feeds payloads to the decoder as RTP packets. send first advances the sequence number, which
// wraps at 16 bits, and the arrival time, so the first packet is number 101 arriving at 1003000.
struct rtp_sender {
    h264_decoder *dec;
    uint16_t sequence = 100;
    uint32_t ssrc = 0x5eed;
    uint64_t arrival = 1000000;
    uint32_t flags = 0;
    uint64_t timestamp = 0;  // RTP timestamp of every packet; 0: the arrival time

    void send(const std::vector<uint8_t> &payload, int sequence_step = 1, int64_t arrival_step = 3000)
    {
        sequence = (uint16_t)(sequence + sequence_step);
        arrival = (uint64_t)((int64_t)arrival + arrival_step);
        send_as(payload, sequence, arrival);
    }
    void send_as(const std::vector<uint8_t> &payload, uint16_t seq, uint64_t at)
    {
        h264_rtp_input in = {};
        in.payload = payload.data();
        in.size = payload.size();
        in.sequence = seq;
        in.ssrc = ssrc;
        in.timestamp = timestamp ? timestamp : at;
        in.arrival = at;
        in.flags = flags;
        h264_decoder_decode_payload_packet(dec, &in);
    }
};

// True when any record carries code as either its stream error or its picture error.
bool has_error(const output_collector &out, uint32_t code)
{
    for (const auto &o : out.outputs)
        if (o.record.error == code || o.record.picture_error == code)
            return true;
    return false;
}

TEST(H264RtpEntryTest, PacketsDecodeToTheReconstruction)
{
    for (bool cabac : {false, true}) {
        // Budget 3000 with limit 200 gives several slices per picture, sent both whole and as FU-A
        // fragments.
        rtp_stream stream(96, 64, 4, 3000, {0}, 200, cabac);
        output_collector out;
        h264_decoder *dec = make_decoder(&out);
        rtp_sender tx{dec};
        for (const packet &p : stream.packets)
            tx.send(p.payload);
        h264_decoder_flush(dec);
        h264_decoder_stats stats;
        h264_decoder_get_stats(dec, &stats);
        h264_decoder_destroy(dec);
        auto pictures = out.pictures();
        ASSERT_EQ(pictures.size(), stream.expected.size()) << (cabac ? "cabac" : "cavlc");
        for (size_t i = 0; i < pictures.size(); i++) {
            EXPECT_TRUE(pictures[i]->frame == stream.expected[i]) << i;
            EXPECT_EQ(pictures[i]->record.clean, 1) << i;
        }
        EXPECT_EQ(out.first_error(), 0u) << h264_decoder_error_name(out.first_error());
        EXPECT_EQ(stats.resets, 0u);
    }
}

// Every packet is still delivered; only picture 2's first packet jumps in sequence number or
// arrival time. A step of 9 skips 8 numbers. The rows tolerate 8 skipped numbers and report a
// dropped packet from 9 to 128. They expect a reset with out-of-sync at 129, at arrival jumps
// beyond 270000 in either direction, and on a new SSRC.
TEST(H264RtpEntryTest, SequenceGapsAndArrivalJumps)
{
    struct gap_case {
        const char *what;
        int sequence_step;      // before the first packet of picture 2
        int64_t arrival_step;
        bool new_ssrc;
        uint32_t resets;
        uint32_t error;         // 0: every picture clean
    } const cases[] = {
        {"8 missing", 9, 3000, false, 0, 0},
        {"9 missing", 10, 3000, false, 0, H264_ERR_DROPPED_PACKET},
        {"128 missing", 129, 3000, false, 0, H264_ERR_DROPPED_PACKET},
        {"129 missing", 130, 3000, false, 1, H264_ERR_OUT_OF_SYNC},
        {"arrival 270000 later", 1, 270000, false, 0, 0},
        {"arrival 270001 later", 1, 270001, false, 1, H264_ERR_OUT_OF_SYNC},
        {"arrival 270001 earlier", 1, -270001, false, 1, H264_ERR_OUT_OF_SYNC},
        {"new ssrc", 1, 3000, true, 1, H264_ERR_OUT_OF_SYNC},
    };
    rtp_stream stream(64, 64, 4, 1 << 30, {0}, 200);
    for (const gap_case &c : cases) {
        output_collector out;
        h264_decoder *dec = make_decoder(&out);
        rtp_sender tx{dec};
        bool jumped = false;
        for (const packet &p : stream.packets) {
            if (p.picture == 2 && !jumped) {
                jumped = true;
                if (c.new_ssrc)
                    tx.ssrc++;
                tx.send(p.payload, c.sequence_step, c.arrival_step);
                continue;
            }
            tx.send(p.payload);
        }
        h264_decoder_flush(dec);
        h264_decoder_stats stats;
        h264_decoder_get_stats(dec, &stats);
        h264_decoder_destroy(dec);
        EXPECT_EQ(stats.resets, c.resets) << c.what;
        if (c.error) {
            EXPECT_TRUE(has_error(out, c.error)) << c.what;
        } else {
            EXPECT_EQ(out.first_error(), 0u) << c.what << ": " << h264_decoder_error_name(out.first_error());
        }
        // After a reset the number of pictures is not fixed, so it is checked only when no reset
        // happened.
        if (c.resets == 0) {
            EXPECT_EQ(out.pictures().size(), 4u) << c.what;
        }
    }
}

TEST(H264RtpEntryTest, DuplicateAndLatePacketsDoNotReset)
{
    rtp_stream stream(64, 64, 4, 1 << 30, {0}, 200);
    output_collector out;
    h264_decoder *dec = make_decoder(&out);
    rtp_sender tx{dec};
    for (size_t i = 0; i < stream.packets.size(); i++) {
        tx.send(stream.packets[i].payload);
        // The duplicate repeats packet 3 with its own number and arrival time. The late one
        // resends packet 3's payload at i == 5, with a number two behind the latest, which is
        // again packet 3's number.
        if (i == 3)
            tx.send_as(stream.packets[i].payload, tx.sequence, tx.arrival);  // duplicate
        if (i == 5)
            tx.send_as(stream.packets[i - 2].payload, (uint16_t)(tx.sequence - 2), tx.arrival);  // late
    }
    h264_decoder_flush(dec);
    h264_decoder_stats stats;
    h264_decoder_get_stats(dec, &stats);
    h264_decoder_destroy(dec);
    EXPECT_EQ(stats.resets, 0u);
    EXPECT_EQ(out.first_error(), 0u) << h264_decoder_error_name(out.first_error());
    auto pictures = out.pictures();
    ASSERT_EQ(pictures.size(), stream.expected.size());
    for (size_t i = 0; i < pictures.size(); i++)
        EXPECT_TRUE(pictures[i]->frame == stream.expected[i]) << i;
}

// Picture 1 (intra, several slices) loses its last slice; picture 2
// predicts from it; picture 3 is intra again.
struct loss_run {
    output_collector out;
    rtp_stream stream{96, 64, 5, 2500, {0, 1, 3}, 1000};

    // Intra pictures 0, 1 and 3 with budget 2500 give several slices each. Every packet of picture
    // 1's last slice is withheld, and the next packet's sequence step grows by their count so the
    // decoder sees a gap of that size.
    explicit loss_run(uint32_t output_mode)
    {
        h264_decoder *dec = make_decoder(&out);
        h264_decoder_control_params control = {};
        control.output_mode_valid = 1;
        control.output_mode = output_mode;
        h264_decoder_control(dec, &control);
        rtp_sender tx{dec};
        int skipped = 0;
        for (const packet &p : stream.packets) {
            if (p.picture == 1 && p.last_slice) {
                skipped++;
                continue;
            }
            tx.send(p.payload, 1 + skipped);
            skipped = 0;
        }
        h264_decoder_flush(dec);
        h264_decoder_destroy(dec);
    }
};

TEST(H264RtpEntryTest, LostLastSliceIsConcealedAndTaintsThePredictedPictures)
{
    loss_run run(0);
    auto pictures = run.out.pictures();
    ASSERT_EQ(pictures.size(), 5u);
    EXPECT_EQ(pictures[0]->record.clean, 1);
    // ended by the next picture's slice ("wrong frame"), the rest concealed
    EXPECT_TRUE(pictures[1]->record.picture_error == H264_ERR_WRONG_FRAME ||
                pictures[1]->record.picture_error == H264_ERR_MISSING_MBS_AT_END)
        << pictures[1]->record.picture_error;
    EXPECT_EQ(pictures[1]->record.clean, 0);
    EXPECT_EQ(pictures[2]->record.clean, 0) << "predicted from a concealed picture";
    EXPECT_FALSE(pictures[2]->frame == run.stream.expected[0]) << "output mode 0 shows damaged pictures";
    // Picture 3 is intra, so it is clean again and flagged as regaining sync; picture 4 predicts
    // from it and matches as well.
    EXPECT_EQ(pictures[3]->record.clean, 1);
    EXPECT_EQ(pictures[3]->record.resync, 1);
    EXPECT_TRUE(pictures[3]->frame == run.stream.expected[3]);
    EXPECT_TRUE(pictures[4]->frame == run.stream.expected[4]);
}

TEST(H264RtpEntryTest, OutputModeTwoFreezesUntilAnIntraPicture)
{
    // Mode 2 repeats picture 0's image for pictures 1 and 2 until intra picture 3 regains sync.
    loss_run run(2);
    auto pictures = run.out.pictures();
    ASSERT_EQ(pictures.size(), 5u);
    EXPECT_TRUE(pictures[0]->frame == run.stream.expected[0]);
    EXPECT_TRUE(pictures[1]->frame == run.stream.expected[0]) << "frozen on the last good picture";
    EXPECT_TRUE(pictures[2]->frame == run.stream.expected[0]);
    EXPECT_EQ(pictures[3]->record.resync, 1);
    EXPECT_TRUE(pictures[3]->frame == run.stream.expected[3]);
}

TEST(H264RtpEntryTest, RecoveryPointCountdownRegainsSync)
{
    rtp_stream stream(64, 64, 5, 1 << 30, {0}, 200);
    output_collector out;
    h264_decoder *dec = make_decoder(&out);
    rtp_sender tx{dec};
    bool inserted = false;
    for (const packet &p : stream.packets) {
        if (p.picture == 2 && !inserted) {
            inserted = true;
            // an unknown payload type loses sync; a recovery point with
            // recovery_frame_cnt 2 follows (payload type 6, size 1, ue 2 = 011, stop bit)
            tx.send({0x79, 0x00, 0x00});
            tx.send({0x06, 0x06, 0x01, 0x70, 0x80});
        }
        tx.send(p.payload);
    }
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    EXPECT_TRUE(has_error(out, H264_ERR_UNKNOWN_TYPE));
    auto pictures = out.pictures();
    ASSERT_EQ(pictures.size(), 5u);
    // Picture 2 is still counting down; picture 3 regains sync, and picture 4 is already in sync
    // and so carries no flag.
    EXPECT_EQ(pictures[2]->record.resync, 0);
    EXPECT_EQ(pictures[3]->record.resync, 1) << "the second clean reference picture after the recovery point";
    EXPECT_EQ(pictures[4]->record.resync, 0);
}

TEST(H264RtpEntryTest, ParameterSetsInTheMiddleOfAPicture)
{
    // Budget 2500 splits picture 0 into several slices, which the check on packets[2] confirms.
    rtp_stream stream(96, 64, 3, 2500, {0}, 1000);
    ASSERT_GT(stream.packets.size(), 6u);
    ASSERT_EQ(stream.packets[2].picture, 0) << "picture 0 needs several slices";
    for (bool changed : {false, true}) {
        output_collector out;
        h264_decoder *dec = make_decoder(&out);
        rtp_sender tx{dec};
        std::vector<uint8_t> sps = escaped(stream.nals[0]);
        ASSERT_EQ(sps[0] & 0x1F, 7);
        // Byte 3 of the escaped SPS is the level byte, coming after the header, profile and
        // constraint bytes.
        if (changed)
            sps[3] ^= 1;  // another level: a different set with the same id
        for (const packet &p : stream.packets) {
            tx.send(p.payload);
            // The SPS is resent right after picture 0's first slice, while that picture is still
            // being decoded.
            if (p.picture == 0 && p.slice == 0)
                tx.send(sps);
        }
        h264_decoder_flush(dec);
        h264_decoder_destroy(dec);
        if (changed) {
            EXPECT_TRUE(has_error(out, H264_ERR_PARAMETER_SET_MID_FRAME));
        } else {
            // An identical set arriving mid-picture is no error and costs no picture.
            EXPECT_EQ(out.first_error(), 0u) << h264_decoder_error_name(out.first_error());
            EXPECT_EQ(out.pictures().size(), 3u);
        }
    }
}

TEST(H264RtpEntryTest, StapAOverrunAndTrailingFuA)
{
    // The large limit sends each NAL unit whole, so packets[0] is the STAP-A and packets[1] is
    // picture 0's first slice, whose IDR type is asserted below.
    rtp_stream stream(64, 64, 2, 1 << 30, {0}, 100000);
    // STAP-A of SPS and PPS with a third unit claiming more than is left
    std::vector<uint8_t> stap = stream.packets[0].payload;
    // The added size 0x1000 claims 4096 bytes, but only one byte follows it.
    stap.push_back(0x10);
    stap.push_back(0x00);
    stap.push_back(0x65);
    // the first slice of picture 0 as an FU-A start behind the STAP-A, then its end
    const std::vector<uint8_t> &slice = stream.packets[1].payload;
    ASSERT_EQ(slice[0] & 0x1F, 5);
    size_t half = slice.size() / 2;
    // After the SPS and PPS comes a zero-size unit, then an FU-A start with the slice bytes from
    // after its header up to half its length; the end packet carries the rest. A 41-byte slice
    // splits at 20: bytes 1-19 go here, bytes 20-40 in the end packet.
    std::vector<uint8_t> aggregated = stream.packets[0].payload;
    aggregated.push_back(0x00);
    aggregated.push_back(0x00);
    aggregated.push_back((uint8_t)((slice[0] & 0xE0) | 28));
    aggregated.push_back((uint8_t)(0x80 | (slice[0] & 0x1F)));
    aggregated.insert(aggregated.end(), slice.begin() + 1, slice.begin() + (ptrdiff_t)half);
    std::vector<uint8_t> end = {(uint8_t)((slice[0] & 0xE0) | 28), (uint8_t)(0x40 | (slice[0] & 0x1F))};
    end.insert(end.end(), slice.begin() + (ptrdiff_t)half, slice.end());

    output_collector out;
    h264_decoder *dec = make_decoder(&out);
    rtp_sender tx{dec};
    tx.send(stap);
    tx.send(aggregated);
    tx.send(end);
    for (size_t i = 2; i < stream.packets.size(); i++)
        tx.send(stream.packets[i].payload);
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    // Despite the overrun, both pictures decode exactly, including the slice whose FU-A start rode
    // behind the STAP-A.
    EXPECT_TRUE(has_error(out, H264_ERR_STAP_A_OVERRUN));
    auto pictures = out.pictures();
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_TRUE(pictures[0]->frame == stream.expected[0]);
    EXPECT_TRUE(pictures[1]->frame == stream.expected[1]);
}

// The 80x64 stream's intra picture is withheld, so its predicted picture only has the 64x64
// pictures to reference. That picture is output at the new width but not clean.
TEST(H264RtpEntryTest, ReferencesOfAnotherSizeAreMissing)
{
    rtp_stream small(64, 64, 2, 1 << 30, {0}, 100000);
    rtp_stream large(80, 64, 2, 1 << 30, {0}, 100000);
    output_collector out;
    h264_decoder *dec = make_decoder(&out);
    rtp_sender tx{dec};
    for (const packet &p : small.packets)
        tx.send(p.payload);
    // the larger stream's parameter sets and its predicted picture only
    for (const packet &p : large.packets)
        if (p.picture != 0)
            tx.send(p.payload);
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    EXPECT_TRUE(has_error(out, H264_ERR_BAD_REFERENCE));
    auto pictures = out.pictures();
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[2]->record.clean, 0);
    EXPECT_EQ(pictures[2]->record.crop_width, 80);
}

} // namespace

namespace {

struct feedback_log {
    std::vector<h264_rpb_message> messages;
    std::vector<size_t> call_lengths;
    // Records each send call's length and parses the bytes as consecutive fixed-size messages,
    // ignoring a trailing partial message and any message that fails to read.
    static void on_send(void *user, const uint8_t *bytes, size_t length, uint32_t)
    {
        feedback_log *f = (feedback_log *)user;
        f->call_lengths.push_back(length);
        for (size_t at = 0; at + H264_RPB_MESSAGE_BYTES <= length; at += H264_RPB_MESSAGE_BYTES) {
            h264_rpb_message m;
            if (h264_rpb_message_read(bytes + at, H264_RPB_MESSAGE_BYTES, &m))
                f->messages.push_back(m);
        }
    }
};

// One SEI NAL unit carrying the serialised media-control messages.
NalCollector::Nal media_control_sei(const std::vector<uint8_t> &messages)
{
    // Payload type 5 with a one-byte size that counts 16 fixed bytes plus the messages, so the
    // size fits only while the messages stay within 239 bytes. The 0x80 after them is the stop
    // bit, and the caller escapes the result.
    std::vector<uint8_t> rbsp = {0x05, (uint8_t)(16 + messages.size()), 0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75,
                                 0x45, 0x5A, 0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};
    rbsp.insert(rbsp.end(), messages.begin(), messages.end());
    rbsp.push_back(0x80);
    return {0x06, rbsp};
}

std::vector<uint8_t> hello_ack_with_rps()
{
    // The 8-byte header laid out as put_message does, with type 2 and payload size 16, for 24
    // bytes in all; payload bytes 8 and 9 sit at 16 and 17.
    std::vector<uint8_t> m = {0x12, 2, 0, 16, 0, 0, 0, 0};
    m.resize(24, 0);
    m[16] = 0xF7;  // the far end's features 0x7EF7 (RPS among them), little-endian
    m[17] = 0x7E;
    return m;
}

// One fixed-size message asking for an acknowledgement of the picture with RTP timestamp ts.
std::vector<uint8_t> ack_request(uint32_t ts)
{
    std::vector<uint8_t> m(H264_RPB_MESSAGE_BYTES);
    h264_rpb_message r = {H264_RPB_MSG_ACK_REQUEST, ts, 0, 0};
    h264_rpb_message_write(m.data(), &r);
    return m;
}

// The decoder answers each acknowledgement request in the picture's SEI
// once the picture ends: an acknowledgement with the picture's history
// hash, chained from the I-frame's as the encoder derives it.
TEST(H264RtpEntryTest, AcknowledgementRequestsAreAnsweredAtTheEndOfThePicture)
{
    rtp_stream stream(64, 64, 4, 1 << 30, {0}, 200);
    feedback_log log;
    output_collector out;
    h264_decoder_create_params p = {};
    p.output = output_collector::on_output;
    p.output_user = &out;
    p.flags = 1;
    p.codec_name = "h264";
    p.clock = output_collector::clock;
    p.clock_user = &out;
    p.send = feedback_log::on_send;
    p.send_user = &log;
    h264_decoder *dec = h264_decoder_create(&p);
    rtp_sender tx{dec};
    int picture = -1;
    for (const packet &pk : stream.packets) {
        // Before each picture's first packet, the timestamp becomes 900000 plus 3000 per picture,
        // and an SEI carrying that picture's acknowledgement request is sent first. Picture 0's
        // SEI also carries the hello acknowledgement.
        if (pk.picture >= 0 && pk.picture != picture) {
            picture = pk.picture;
            tx.timestamp = 900000 + 3000 * (uint64_t)picture;
            std::vector<uint8_t> messages = picture == 0 ? hello_ack_with_rps() : std::vector<uint8_t>();
            std::vector<uint8_t> request = ack_request((uint32_t)tx.timestamp);
            messages.insert(messages.end(), request.begin(), request.end());
            tx.send(escaped(media_control_sei(messages)));
        }
        tx.send(pk.payload);
    }
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    ASSERT_EQ(log.messages.size(), 4u);
    // The chain starts at 0 and folds in each picture's timestamp in order, so message i checks
    // the history up to picture i.
    uint32_t hash = 0;
    for (int i = 0; i < 4; i++) {
        uint32_t ts = 900000 + 3000 * (uint32_t)i;
        hash = h264_rpb_history_hash(hash, ts, "");
        EXPECT_EQ(log.messages[i].flags, H264_RPB_MSG_ACK) << i;
        EXPECT_EQ(log.messages[i].timestamp, ts) << i;
        EXPECT_EQ(log.messages[i].value1, hash) << i;
    }
    // Each acknowledgement goes out in its own 24-byte send call.
    EXPECT_EQ(log.call_lengths, std::vector<size_t>(4, 24u));
}

} // namespace

namespace {

struct control_log {
    std::vector<int> types;
    int feedback_messages = 0;
    // Records the type of each message handed over, or -1 when its length is under 8.
    static void on_message(void *user, int type, const uint8_t *, size_t length)
    {
        ((control_log *)user)->types.push_back(length >= 8 ? type : -1);
    }
    // Counts only send calls of exactly 24 bytes.
    static void on_feedback(void *user, const uint8_t *, size_t length, uint32_t)
    {
        ((control_log *)user)->feedback_messages += length == 24;
    }
};

// Appends an 8-byte header of 0x12, the type, the payload size as 16-bit big-endian, then 1, 0, 0,
// 0, followed by the payload itself.
void put_message(std::vector<uint8_t> *out, uint8_t type, const std::vector<uint8_t> &payload)
{
    out->insert(out->end(), {0x12, type, (uint8_t)(payload.size() >> 8), (uint8_t)payload.size(), 1, 0, 0, 0});
    out->insert(out->end(), payload.begin(), payload.end());
}

TEST(H264RtpEntryTest, InBandMediaControlMessages)
{
    std::vector<uint8_t> messages;
    std::vector<uint8_t> hello(16, 0);
    hello[8] = 0xF7;  // the far end's features 0x7EF7, little-endian
    hello[9] = 0x7E;
    hello[12] = 0x01;  // what it saw of ours
    put_message(&messages, 2, hello);
    // an acknowledgement request for a picture that never comes
    put_message(&messages, 3, {0x04, 0, 0, 0, 0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0});
    // The expectation below records 40 rather than -1 for this message, so the length handed to
    // media_control covers more than its 3 payload bytes.
    put_message(&messages, 40, {1, 2, 3});
    std::vector<uint8_t> rbsp = {0x05, (uint8_t)(16 + messages.size()), 0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75,
                                 0x45, 0x5A, 0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};
    rbsp.insert(rbsp.end(), messages.begin(), messages.end());
    rbsp.push_back(0x80);
    NalCollector::Nal sei = {0x06, rbsp};

    // The SEI goes out just before picture 1's first packet.
    rtp_stream stream(64, 64, 3, 1 << 30, {0}, 200);
    control_log log;
    output_collector out;
    h264_decoder_create_params p = {};
    p.output = output_collector::on_output;
    p.output_user = &out;
    p.flags = 1;
    p.codec_name = "h264";
    p.clock = output_collector::clock;
    p.clock_user = &out;
    p.send = control_log::on_feedback;
    p.send_user = &log;
    p.media_control = control_log::on_message;
    p.media_control_user = &log;
    h264_decoder *dec = h264_decoder_create(&p);
    rtp_sender tx{dec};
    bool sent = false;
    for (const packet &pk : stream.packets) {
        if (pk.picture == 1 && !sent) {
            sent = true;
            tx.send(escaped(sei));
        }
        tx.send(pk.payload);
    }
    h264_decoder_flush(dec);
    h264_decoder_stats stats;
    h264_decoder_get_stats(dec, &stats);
    h264_decoder_destroy(dec);
    EXPECT_EQ(stats.output_mode, 2u) << "a hello acknowledgement selects freezing while out of sync";
    EXPECT_EQ(log.feedback_messages, 1);
    // Of the three messages, only type 40 reaches the media_control callback.
    EXPECT_EQ(log.types, std::vector<int>{40});
    auto pictures = out.pictures();
    ASSERT_EQ(pictures.size(), 3u);
    // The hello's feature bytes come back as peer_caps, and its byte 12 as reflected_caps, on
    // picture 2.
    EXPECT_EQ(pictures[2]->record.peer_caps, 0x7EF7u);
    EXPECT_EQ(pictures[2]->record.reflected_caps, 1u);
    EXPECT_EQ(pictures[0]->record.resync, 1);
    // the acknowledgement request names a timestamp no picture has: sync
    // is lost at the next picture (frozen) and that picture is not
    // acknowledged
    EXPECT_TRUE(pictures[1]->frame == stream.expected[0]);
}

} // namespace
