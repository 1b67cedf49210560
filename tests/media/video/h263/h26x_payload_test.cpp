// Cutting coded pictures into RTP payloads and reading them back: the GOB
// grouping and piece sizes of both planners, the payload header bytes, the
// payload ranges a receiver takes, and the start-code scan at any bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/video/h263/picture_header.h"
#include "media/video/h263/rtp_payload.h"
#include "media/video/h263/start_codes.h"

namespace {

// Byte length of each piece, in order.
std::vector<uint32_t> sizes_of(const std::vector<h263_piece> &pieces)
{
    std::vector<uint32_t> out;
    for (const h263_piece &p : pieces)
        out.push_back(p.end_byte - p.start_byte);
    return out;
}

// Turns GOB byte offsets into the bit offsets that h263_plan_pieces takes. The last entry is the
// picture's end, not a GOB start, so the GOB count passed is one less than the list length. Room
// is made for 256 pieces, and the vector is cut to the count returned.
std::vector<h263_piece> plan(const std::vector<uint32_t> &gob_bytes, int limit)
{
    std::vector<uint32_t> bits;
    for (uint32_t b : gob_bytes)
        bits.push_back(b * 8);
    std::vector<h263_piece> pieces(256);
    const int n = h263_plan_pieces(bits.data(), static_cast<int>(bits.size()) - 1, limit, pieces.data(), 256);
    pieces.resize(static_cast<size_t>(n));
    return pieces;
}

// Each case lists GOB starts in bytes, then the end, with a 1200-byte limit that gives pieces L -
// 12 = 1188 bytes. Four 300-byte GOBs split as 900 + 300, since all four would need 1200 > 1188. A
// larger group is cut into 1188-byte pieces with its last 8 bytes alone: 3000 gives 1188 + 1188,
// and the 624 left is sent as 616 and 8. Only the first piece of each group starts at a GOB.
TEST(H263PlanPieces, GroupsAndPieceSizes)
{
    const struct {
        const char *name;
        std::vector<uint32_t> gobs; // byte offsets of the GOB starts, then the end
        int limit;
        std::vector<uint32_t> sizes;
        std::vector<bool> at_gob;
    } cases[] = {
        {"one 3000-byte GOB: the last 8 bytes alone", {0, 3000}, 1200, {1188, 1188, 616, 8}, {true, false, false, false}},
        {"small GOBs share a packet", {0, 300, 600, 900, 1200}, 1200, {900, 300}, {true, true}},
        {"a group of exactly L - 12 bytes is one piece", {0, 1188}, 1200, {1188}, {true}},
        // the 9 bytes after the first piece are cut to leave the last 8 alone
        {"L - 11 bytes need pieces", {0, 1189}, 1200, {1180, 1, 8}, {true, false, false}},
        {"large GOB between small ones", {0, 100, 2500, 2600}, 1200, {100, 1188, 1188, 16, 8, 100},
         {true, true, false, false, false, true}},
        {"a group of 8 bytes or less is never cut", {0, 5}, 1200, {5}, {true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<h263_piece> pieces = plan(c.gobs, c.limit);
        EXPECT_EQ(c.sizes, sizes_of(pieces));
        ASSERT_EQ(c.at_gob.size(), pieces.size());
        for (size_t i = 0; i < pieces.size(); i++) {
            EXPECT_EQ(c.at_gob[i], pieces[i].at_gob) << "piece " << i;
        }
        // The pieces cover the picture without gaps.
        uint32_t at = 0;
        for (const h263_piece &p : pieces) {
            EXPECT_EQ(at, p.start_byte);
            at = p.end_byte;
        }
        EXPECT_EQ(c.gobs.back(), at);
    }
}

// The H.261 planner works in bits. A piece may hold at most (L - 6) * 8 bits, and the bytes it
// touches plus 4 must fit L. Pieces follow one another without gaps and end at the picture's end.
TEST(H261PlanPieces, BitExactPiecesWithinTheBudget)
{
    // GOB starts at odd bits, as H.261 writes them.
    const uint32_t gobs[] = {0, 2001, 4003, 9000 * 8 + 5, 9100 * 8 + 1};
    h261_piece pieces[64];
    const int limit = 1200, budget_bits = (limit - 6) * 8;
    const int n = h261_plan_pieces(gobs, 4, limit, pieces, 64);
    ASSERT_GT(n, 0);
    uint32_t at = 0;
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(at, pieces[i].start_bit);
        EXPECT_LE(pieces[i].end_bit - pieces[i].start_bit, static_cast<uint32_t>(budget_bits));
        // Bytes touched by the piece: its end bit rounded up to a byte, less its start bit rounded
        // down.
        const uint32_t bytes = (pieces[i].end_bit + 7) / 8 - pieces[i].start_bit / 8;
        EXPECT_GE(static_cast<uint32_t>(limit), bytes + 4);
        at = pieces[i].end_bit;
    }
    EXPECT_EQ(gobs[4], at);
    // GOBs 0 and 1 share the first group (together under 1194 bytes); GOB 2
    // is cut in pieces that name it after the first; GOB 3 is a group.
    EXPECT_EQ(4003u, pieces[0].end_bit);
    EXPECT_EQ(0, pieces[0].gobn);
    EXPECT_EQ(0, pieces[1].gobn);
    // Only a piece that starts inside a GOB names that GOB. Pieces that start at a GOB start, like
    // pieces[1] and the last one, carry GOBN 0.
    EXPECT_EQ(2, pieces[2].gobn);
    EXPECT_EQ(9000u * 8 + 5, pieces[n - 1].start_bit);
    EXPECT_EQ(0, pieces[n - 1].gobn);
}

TEST(H26xPayloadHeaders, Bytes)
{
    uint8_t b[8];
    rfc2190_write_mode_a(b, 3, true);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x60, 0, 0}), std::vector<uint8_t>(b, b + 4));
    rfc2190_write_mode_a(b, 2, false);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x50, 0, 0}), std::vector<uint8_t>(b, b + 4));
    rfc2190_write_mode_b(b, 4, false);
    EXPECT_EQ((std::vector<uint8_t>{0x80, 0x80, 0, 0, 0x80, 0, 0, 0}), std::vector<uint8_t>(b, b + 8));
    rfc4629_write_header(b, true);
    EXPECT_EQ((std::vector<uint8_t>{0x04, 0}), std::vector<uint8_t>(b, b + 2));
    rfc4587_write_header(b, 5, 3, 7);
    EXPECT_EQ((std::vector<uint8_t>{0xAD, 0x70, 0, 0}), std::vector<uint8_t>(b, b + 4));
}

// Ranges are in bits from the payload's start. Mode A skips 4 header bytes and mode B 8, and each
// needs at least 2 bytes after them. SBIT trims the start and EBIT the end: 0x1A holds SBIT 3 and
// EBIT 2, giving 32 + 3 = 35 to 48 - 2 = 46.
TEST(H26xPayloadHeaders, ReceivedRanges)
{
    const struct {
        const char *name;
        std::vector<uint8_t> payload;
        bool taken;
        uint32_t first, end;
    } rfc2190[] = {
        {"mode A, 6 bytes", {0x00, 0x60, 0, 0, 0xAA, 0xBB}, true, 32, 48},
        {"mode A, 5 bytes is too short", {0x00, 0x60, 0, 0, 0xAA}, false, 0, 0},
        {"mode B, 9 bytes is too short", {0x80, 0, 0, 0, 0, 0, 0, 0, 0xAA}, false, 0, 0},
        {"mode B, 10 bytes", {0x80, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}, true, 64, 80},
        {"SBIT 3 and EBIT 2", {0x1A, 0x60, 0, 0, 0xAA, 0xBB}, true, 35, 46},
        {"SBIT and EBIT 7", {0x3F, 0x60, 0, 0, 0xAA, 0xBB}, true, 39, 41},
    };
    for (const auto &c : rfc2190) {
        SCOPED_TRACE(c.name);
        uint32_t first = 0, end = 0;
        EXPECT_EQ(c.taken, rfc2190_payload_bits(c.payload.data(), c.payload.size(), &first, &end));
        if (c.taken) {
            EXPECT_EQ(c.first, first);
            EXPECT_EQ(c.end, end);
        }
    }
    const struct {
        const char *name;
        std::vector<uint8_t> payload;
        bool taken, zero_prefix;
        size_t offset;
    } rfc4629[] = {
        {"plain", {0x00, 0x00, 0x80, 0x02}, true, false, 2},
        {"P set", {0x04, 0x00, 0x80, 0x02}, true, true, 2},
        {"VRC byte", {0x02, 0x00, 0x11, 0x80}, true, false, 3},
        {"3-byte extra picture header", {0x00, 0x18, 1, 2, 3, 0x80}, true, false, 5},
        {"nothing after the headers", {0x00, 0x18, 1, 2, 3}, false, false, 0},
        {"too short", {0x04, 0x00}, false, false, 0},
    };
    // The 2-byte RFC 4629 header is always skipped, and P is reported as the zero prefix. V adds
    // one VRC byte, and PLEN bytes of extra picture header follow: 0x00 0x18 holds PLEN 3, so data
    // starts at 2 + 3 = 5. A payload with nothing after its headers is refused.
    for (const auto &c : rfc4629) {
        SCOPED_TRACE(c.name);
        bool zero = false;
        size_t offset = 0;
        EXPECT_EQ(c.taken, rfc4629_payload(c.payload.data(), c.payload.size(), &zero, &offset));
        if (c.taken) {
            EXPECT_EQ(c.zero_prefix, zero);
            EXPECT_EQ(c.offset, offset);
        }
    }
}

// Writes value's low count bits at bit.
void put_bits(std::vector<uint8_t> &b, size_t bit, uint32_t value, int count)
{
    // Bits go most significant first. Only ones are ORed in, so the target bits must already be
    // zero.
    for (int i = 0; i < count; i++) {
        const size_t at = bit + static_cast<size_t>(i);
        if ((value >> (count - 1 - i)) & 1)
            b[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
    }
}

// H.261 start codes are 15 zeros and a one, then a 4-bit group number, with 0 marking the picture
// start. They are planted at bits 0, 203, 611 and 1001 of 0xFF filler, which holds no zeros of its
// own, and must be found again with their numbers.
TEST(H26xStartCodes, FoundAtAnyBit)
{
    // Filler of 0xFF bytes with start codes put at odd bit offsets.
    std::vector<uint8_t> h261(200, 0xFF);
    const size_t codes[] = {0, 203, 611, 1001};
    const uint32_t gn[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; i++) {
        // 15 zeros, a one, a 4-bit group number
        for (size_t k = 0; k < 15; k++)
            h261[(codes[i] + k) / 8] &= static_cast<uint8_t>(~(0x80 >> ((codes[i] + k) % 8)));
        // Bit 15 is skipped here and set to one below; bits 16 to 19 are cleared so the group
        // number can be ORed in.
        for (size_t k = 16; k < 20; k++)
            h261[(codes[i] + k) / 8] &= static_cast<uint8_t>(~(0x80 >> ((codes[i] + k) % 8)));
        put_bits(h261, codes[i] + 15, 1, 1);
        put_bits(h261, codes[i] + 16, gn[i], 4);
    }
    uint32_t found[8];
    ASSERT_EQ(4, h26x_find_start_codes(H26X_STREAM_H261, h261.data(), 0, h261.size() * 8, found, 8));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(codes[i], found[i]);
        EXPECT_EQ(static_cast<int>(gn[i]), h26x_group_number(H26X_STREAM_H261, h261.data(), h261.size() * 8, found[i]));
    }
    // The GOB list: GOB 1's header travels with the picture header.
    uint32_t list[13];
    // The list holds the picture start, GOB starts 611 and 1001, and then the end, 200 * 8 = 1600.
    // The returned count of 3 excludes the end.
    ASSERT_EQ(3, h26x_gob_list(H26X_STREAM_H261, h261.data(), h261.size() * 8, list, 12));
    EXPECT_EQ((std::vector<uint32_t>{0, 611, 1001, 1600}), std::vector<uint32_t>(list, list + 4));
    // Without a picture start at bit 0 there is no list.
    EXPECT_EQ(0, h26x_gob_list(H26X_STREAM_H261, h261.data() + 1, (h261.size() - 1) * 8, list, 12));
    EXPECT_EQ(0, h26x_find_picture_start(H26X_STREAM_H261, h261.data(), 0, h261.size() * 8));
    // A search from bit 1 misses the code at bit 0 and reports -1.
    EXPECT_EQ(-1, h26x_find_picture_start(H26X_STREAM_H261, h261.data(), 1, h261.size() * 8));
    // No H.263 code (16 zeros) among them.
    EXPECT_EQ(0, h26x_find_start_codes(H26X_STREAM_H263, h261.data(), 0, h261.size() * 8, found, 8));
}

// The 22-bit H.263 picture start code is 0x20, followed by 8 bits of TR. PTYPE begins at bit 30
// with "10", source format 3 (CIF) sits in bits 35 to 37, bit 38 is the coding type (0, intra),
// and PQUANT fills bits 43 to 47.
TEST(H26xPictureHeaders, SizesAndUsability)
{
    // H.263 baseline CIF intra: PSC, TR, PTYPE "10" 000 011 0 0000, PQUANT 8.
    std::vector<uint8_t> b(16, 0);
    put_bits(b, 0, 0x20, 22);
    put_bits(b, 30, 2, 2);
    put_bits(b, 35, 3, 3);
    put_bits(b, 43, 8, 5);
    h263_picture_header h;
    ASSERT_TRUE(h263_parse_picture_header(b.data(), b.size() * 8, 0, 0, 0, &h));
    EXPECT_EQ(352, h.width);
    EXPECT_EQ(288, h.height);
    EXPECT_EQ(0, h.coding_type);
    EXPECT_EQ(8, h.quant);
    EXPECT_TRUE(h263_picture_usable(&h));
    // Bit 39 is PTYPE's unrestricted motion vector flag; a header using it parses but is not
    // usable.
    put_bits(b, 39, 1, 1); // unrestricted motion vectors
    ASSERT_TRUE(h263_parse_picture_header(b.data(), b.size() * 8, 0, 0, 0, &h));
    EXPECT_FALSE(h263_picture_usable(&h));

    // Extended header, custom 640x368 predicted picture.
    std::vector<uint8_t> p(24, 0);
    // Fields are written one after another from at and add up to a 97-bit extended header, so a
    // parse given only 60 bits fails.
    size_t at = 0;
    auto put = [&](uint32_t v, int n) {
        put_bits(p, at, v, n);
        at += static_cast<size_t>(n);
    };
    put(0x20, 22);
    put(0, 8);
    put(2, 2);
    put(0, 3);
    put(7, 3);         // extended
    put(1, 3);         // UFEP
    put(6, 3);         // custom format
    put(0, 1);         // no custom clock
    put(0, 10);        // no optional modes
    put(8, 4);         // "1000"
    put(1, 3);         // predicted
    put(0, 3);         // RPR, RRU, rounding
    put(1, 3);         // "001"
    put(0, 1);         // CPM
    put(2, 4);         // PAR 12:11
    // The custom format stores width / 4 - 1 (159) and height / 4 (92), with a one bit between
    // them.
    put(640 / 4 - 1, 9);
    put(1, 1);
    put(368 / 4, 9);
    put(5, 5);
    ASSERT_TRUE(h263_parse_picture_header(p.data(), p.size() * 8, 0, 0, 0, &h));
    EXPECT_TRUE(h.extended);
    EXPECT_EQ(640, h.width);
    EXPECT_EQ(368, h.height);
    EXPECT_EQ(1, h.coding_type);
    EXPECT_EQ(5, h.quant);
    EXPECT_TRUE(h263_picture_usable(&h));
    // Each entry differs from a usable header in its size or, in the last, in coding type 2, and
    // each must be refused.
    const h263_picture_header limits[] = {
        {1928, 288, 6, 0, true, false, 5}, {352, 1288, 6, 0, true, false, 5}, {28, 288, 6, 0, true, false, 5},
        {356, 292, 6, 0, true, false, 5},  {352, 288, 6, 2, true, false, 5},
    };
    for (const auto &l : limits) {
        EXPECT_FALSE(h263_picture_usable(&l)) << l.width << "x" << l.height << " type " << l.coding_type;
    }
    // Cut short.
    EXPECT_FALSE(h263_parse_picture_header(p.data(), 60, 0, 0, 0, &h));

    // H.261 QCIF and CIF.
    for (int cif = 0; cif < 2; cif++) {
        // The 20-bit H.261 picture start code is placed at bit 3, followed by 5 bits of TR. The
        // fourth PTYPE bit, at 3 + 20 + 5 + 3, selects CIF when set. Parsing from bit 2 must fail.
        std::vector<uint8_t> q(8, 0);
        put_bits(q, 3, 0x10, 20);
        put_bits(q, 3 + 20 + 5 + 3, static_cast<uint32_t>(cif), 1);
        h261_picture_header hh;
        ASSERT_TRUE(h261_parse_picture_header(q.data(), q.size() * 8, 3, &hh));
        EXPECT_EQ(cif ? 352 : 176, hh.width);
        EXPECT_EQ(cif ? 288 : 144, hh.height);
        EXPECT_FALSE(h261_parse_picture_header(q.data(), q.size() * 8, 2, &hh));
    }
}

} // namespace
