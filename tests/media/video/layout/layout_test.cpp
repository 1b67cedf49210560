// Layout records, hash, the v3/v4/v5 wire forms with predictor and check
// word, sort-and-drop, verify, passthrough conversion, the classifier and
// the pane-usage payload.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/bitstream/bitstream.h"
#include "media/video/layout/layout_info.h"
#include "media/video/layout/layout_serialize.h"
#include "media/video/layout/lpu.h"

namespace {

// Checks layout records, their bit-level wire forms and the pane-usage payload. grid builds equal
// panes in row-major order with uid 0x1000 + i and a size hint that covers the grid. round_trip
// serializes with no supplement and no sorting, parses the bytes back and compares them with the
// original; it returns the parsed copy, which the caller must destroy. Tests balance every create,
// copy and reference with destroy, and the first test checks this against
// layout_info_num_allocated. The serialize tests fix exact byte counts and show that corrupt or
// truncated input yields null. The lpu tests check big-endian fields, zero padding and the
// reader's refusals.
layout_info *grid(int panes, int cols, int w, int h, uint32_t flags)
{
    layout_info *li = layout_info_create(panes);
    li->num_panes = static_cast<uint8_t>(panes);
    li->size_hint_w = static_cast<uint16_t>(cols * w);
    // The row count rounds up: 7 panes in 3 columns give 3 rows.
    li->size_hint_h = static_cast<uint16_t>(((panes + cols - 1) / cols) * h);
    for (int i = 0; i < panes; i++) {
        layout_pane &p = li->panes[i];
        p.x = static_cast<uint16_t>((i % cols) * w);
        p.y = static_cast<uint16_t>((i / cols) * h);
        p.w = static_cast<uint16_t>(w);
        p.h = static_cast<uint16_t>(h);
        p.flags = flags;
        p.uid = 0x1000u + static_cast<uint32_t>(i);
    }
    return li;
}

layout_info *round_trip(layout_info *li, size_t *bytes_out = nullptr)
{
    uint8_t buf[4096];
    // Returns the byte count, or 0 when the buffer is too small.
    const size_t n = layout_info_serialize(li, buf, sizeof buf, nullptr, 0, false, "test");
    EXPECT_GT(n, 0u);
    if (bytes_out)
        *bytes_out = n;
    layout_info *back = layout_info_deserialize(buf, n, false);
    EXPECT_NE(back, nullptr);
    if (back != nullptr) {
        EXPECT_TRUE(layout_info_equal(li, back));
    }
    return back;
}

TEST(LayoutInfo, CreateCopyReferenceAndLimits)
{
    // Counts live layouts so the destroys below can be shown to balance.
    const int before = layout_info_num_allocated();
    // 129 panes is over the limit, so nothing is created.
    EXPECT_EQ(layout_info_create(129), nullptr);
    layout_info *li = grid(3, 3, 100, 100, 0x02);
    // New layouts default to version 4 with a hash of 0.
    EXPECT_EQ(li->preferred_tx_version, 4);
    EXPECT_EQ(li->hash, 0u);
    layout_info *c = layout_info_copy(li);
    EXPECT_EQ(c->max_panes, 3);
    EXPECT_TRUE(layout_info_equal(li, c));
    c->panes[1].x = 5;
    layout_info_update_hash(c, true);
    EXPECT_FALSE(layout_info_equal(li, c));
    // Returns the same pointer with one more reference, so li needs two destroys.
    EXPECT_EQ(layout_info_reference(li), li);
    layout_info_destroy(li);
    layout_info_destroy(li);
    layout_info_destroy(c);
    EXPECT_EQ(layout_info_reference(nullptr), nullptr);
    EXPECT_EQ(layout_info_num_allocated(), before);
}

TEST(LayoutSerialize, EmptyLayoutIs51Bits)
{
    layout_info *li = layout_info_create(0);
    li->preferred_tx_version = 5;
    uint8_t buf[16];
    memset(buf, 0xEE, sizeof buf);
    // 7 bytes hold 51 bits plus 5 pad bits.
    EXPECT_EQ(layout_info_serialize(li, buf, sizeof buf, nullptr, 0, false, nullptr), 7u);
    // version 5, flags 0, 0 panes, nb_x = nb_y = nb_f = 1 (coded as 0).
    bitstream_reader r;
    bitstream_reader_init(&r, buf, 56);
    EXPECT_EQ(bitstream_read_bits(&r, 4), 5u);
    EXPECT_EQ(bitstream_read_bits(&r, 16), 0u);
    EXPECT_EQ(bitstream_read_bits(&r, 12), 0u);
    EXPECT_EQ(buf[6] & 0x1F, 0); // the 5 pad bits are zero
    // Six bytes are too few, so nothing is written.
    EXPECT_EQ(layout_info_serialize(li, buf, 6, nullptr, 0, false, nullptr), 0u);
    layout_info_destroy(round_trip(li));
    layout_info_destroy(li);
}

TEST(LayoutSerialize, PredictedPanesCostFourBitsAndOneFlagBit)
{
    // One pane, then the same layout with a second pane to its right: the
    // second pane costs 4 geometry bits, 1 flag bit and its 32-bit uid.
    layout_info *one = grid(1, 2, 640, 360, 0x02);
    layout_info *two = grid(2, 2, 640, 360, 0x02);
    one->size_hint_w = two->size_hint_w;
    uint8_t a[64], b[64];
    const size_t na = layout_info_serialize(one, a, sizeof a, nullptr, 0, false, nullptr);
    const size_t nb = layout_info_serialize(two, b, sizeof b, nullptr, 0, false, nullptr);
    // Bits: pane 1 = 1 + 10 + 1 + 9 + (1 + 2) + 32 = 56 over the 49 + 11 + 9.
    // Pane 2 = 4 + 1 + 32 = 37 more bits.
    EXPECT_EQ(na, (49u + 11 + 9 + 56 + 7) / 8);
    // 37 bits more make 162, which rounds up to 21 bytes.
    EXPECT_EQ(nb, (49u + 11 + 9 + 56 + 37 + 7) / 8);
    layout_info_destroy(round_trip(two));
    layout_info_destroy(one);
    layout_info_destroy(two);
}

TEST(LayoutSerialize, AllVersionsRoundTrip)
{
    // Versions 4 and 5 also carry logical geometry, dock bounds and source info; version 3 carries
    // panes only.
    for (int version : {3, 4, 5}) {
        layout_info *li = grid(7, 3, 320, 180, 0x03);
        li->panes[4].flags = 0x02;
        li->panes[5].flags = 0x01;
        li->panes[5].uid = 0; // not sent without flag 0x02
        if (version != 3) {
            li->flags = LAYOUT_FLAG_HAS_LOGICAL_INFO | LAYOUT_FLAG_HAS_DOCK;
            li->lgl_w = 1920;
            li->lgl_h = 1080;
            li->dock_min_y = 100;
            li->dock_max_y = 540; // the default
            for (int i = 0; i < 7; i++) {
                layout_pane &p = li->panes[i];
                p.flags |= LAYOUT_PANE_FLAG_LOGICAL | LAYOUT_PANE_FLAG_SOURCE_INFO;
                p.lgl_x = static_cast<uint16_t>(p.x * 2);
                p.lgl_y = static_cast<uint16_t>(p.y * 2);
                p.lgl_w = static_cast<uint16_t>(p.w * 2);
                p.lgl_h = static_cast<uint16_t>(p.h * 2);
                p.orig_w = 1280;
                p.orig_h = 720;
                p.scale_w = p.w;
                p.scale_h = p.h;
                p.crop_l = static_cast<uint16_t>(i);
            }
        }
        li->preferred_tx_version = static_cast<uint8_t>(version);
        size_t n = 0;
        layout_info *back = round_trip(li, &n);
        ASSERT_NE(back, nullptr) << version;
        EXPECT_EQ(back->num_panes, 7);
        // The last pane's uid survives every version.
        EXPECT_EQ(back->panes[6].uid, 0x1006u) << version;
        if (version != 3) {
            // Pane 3 sits in row 1 at y 180, so its logical y is 360.
            EXPECT_EQ(back->panes[3].lgl_y, 360) << version;
            EXPECT_EQ(back->panes[2].crop_l, 2) << version;
            EXPECT_EQ(back->dock_min_y, 100);
        }
        uint8_t buf[512];
        n = layout_info_serialize(li, buf, sizeof buf, nullptr, 0, false, nullptr);
        // Verify accepts exactly what serialize has just written.
        EXPECT_TRUE(layout_info_serialize_verify(li, buf, n));
        layout_info_destroy(back);
        layout_info_destroy(li);
    }
}

TEST(LayoutSerialize, CorruptTruncatedAndSupplement)
{
    layout_info *li = grid(4, 2, 640, 360, 0x02);
    li->preferred_tx_version = 5;
    const uint8_t supplement[5] = {1, 2, 3, 4, 5};
    uint8_t buf[256];
    const size_t n = layout_info_serialize(li, buf, sizeof buf, supplement, sizeof supplement, false, nullptr);
    ASSERT_GT(n, 0u);
    layout_info *ok = layout_info_deserialize(buf, n, false);
    ASSERT_NE(ok, nullptr);
    layout_info_destroy(ok);
    int rejected = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t bad[256];
        memcpy(bad, buf, n);
        // Flips bit 4 in each byte in turn.
        bad[i] ^= 0x10;
        layout_info *r = layout_info_deserialize(bad, n, false);
        rejected += r == nullptr;
        layout_info_destroy(r);
    }
    EXPECT_GE(rejected, static_cast<int>(n) - 1); // a flipped bit almost always trips the check word
    // Every shorter length is refused, including 0.
    for (size_t len = 0; len < n; len++)
        EXPECT_EQ(layout_info_deserialize(buf, len, false), nullptr) << len;
    layout_info_destroy(li);
}

TEST(LayoutSerialize, UnknownVersionAndTooManyPanes)
{
    // An unknown version in the top nibble parses to an empty layout with incompatible_version
    // set, not to null.
    const uint8_t v6[] = {0x60, 0x00, 0x00};
    layout_info *li = layout_info_deserialize(v6, sizeof v6, false);
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->incompatible_version, 1);
    EXPECT_EQ(li->num_panes, 0);
    layout_info_destroy(li);
    // Version 5 header with 130 panes.
    uint8_t many[64] = {};
    bitstream_writer w;
    bitstream_writer_init(&w, many, sizeof many);
    bitstream_write_bits(&w, 5, 4);
    bitstream_write_bits(&w, 0, 8);
    // Version, 8 flag bits and a count of 130 panes, which the reader refuses.
    bitstream_write_bits(&w, 130, 8);
    bitstream_writer_align(&w, 0);
    bitstream_writer_flush(&w);
    EXPECT_EQ(layout_info_deserialize(many, sizeof many, true), nullptr);
    EXPECT_EQ(layout_info_deserialize(nullptr, 0, false), nullptr);
}

TEST(LayoutSerialize, SortAndDropToFit)
{
    layout_info *li = grid(5, 5, 200, 100, 0x02);
    // Reverse order: sorting puts them back in row order.
    for (int i = 0; i < 2; i++)
        std::swap(li->panes[i], li->panes[4 - i]);
    uint8_t full[256];
    // With sorting on, the panes come back in x order.
    const size_t n5 = layout_info_serialize(li, full, sizeof full, nullptr, 0, true, "t");
    layout_info *back = layout_info_deserialize(full, n5, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->panes[0].x, 0);
    EXPECT_EQ(back->panes[4].x, 800);
    layout_info_destroy(back);
    // Room for two panes only: 3 are dropped from the end of the sorted list.
    layout_info *two = grid(2, 5, 200, 100, 0x02);
    two->size_hint_w = li->size_hint_w;
    uint8_t buf[256];
    // The size of a two-pane layout with the same header becomes the buffer size below.
    const size_t n2 = layout_info_serialize(two, buf, sizeof buf, nullptr, 0, false, nullptr);
    // Only two panes fit, so the sorted list keeps the panes at x 0 and 200.
    const size_t n = layout_info_serialize(li, buf, n2, nullptr, 0, true, "camera");
    ASSERT_GT(n, 0u);
    back = layout_info_deserialize(buf, n, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->num_panes, 2);
    EXPECT_EQ(back->panes[1].x, 200);
    layout_info_destroy(back);
    layout_info_destroy(two);
    layout_info_destroy(li);
}

TEST(LayoutInfo, PrintPassthroughAndClassify)
{
    layout_info *li = grid(2, 2, 640, 360, 0x03);
    li->panes[0].flags = 0x13 | LAYOUT_PANE_FLAG_SOURCE_INFO;
    li->panes[0].orig_w = 1280;
    char text[1024];
    layout_info_print(text, sizeof text, li);
    EXPECT_NE(std::string(text).find("  pane 0: flags 0x0093 uid 0x00001000\n    physical 640x360 at 0,0\n"
                                     "    source 1280x0->0x0 crop 0,0\n"),
              std::string::npos)
        << text;
    layout_info_print(text, sizeof text, nullptr);
    EXPECT_STREQ(text, "Layout info NULL\n");

    // Collapses the layout into one 1920×1080 pane that keeps pane 0's flags and uid, takes the
    // output size as its source size and gets a hash.
    layout_info *pt = layout_info_passthrough_convert(li, 1920, 1080, true);
    EXPECT_EQ(pt->num_panes, 1);
    EXPECT_EQ(pt->flags, 0x40);
    EXPECT_EQ(pt->panes[0].w, 1920);
    EXPECT_EQ(pt->panes[0].flags, 0x93u);
    EXPECT_EQ(pt->panes[0].orig_w, 1920);
    EXPECT_EQ(pt->panes[0].uid, 0x1000u);
    EXPECT_NE(pt->hash, 0u);
    layout_info_destroy(pt);

    uint32_t uid = 0;
    bool valid = false;
    const uint32_t a = layout_info_classify(li, &uid, &valid);
    EXPECT_FALSE(valid); // two panes with 0x01|0x02
    // Only pane 0 keeps bit 0x01 now, so the classification is valid and returns pane 0's uid.
    li->panes[1].flags = 0x02;
    const uint32_t b = layout_info_classify(li, &uid, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(uid, 0x1000u);
    EXPECT_NE(a, b);
    // Moving the panes sideways does not change the shape.
    li->panes[1].x = 700;
    EXPECT_EQ(layout_info_classify(li, &uid, &valid), b);
    layout_info_destroy(li);
}

TEST(Lpu, ThreePanesRoundTripWithZeroPad)
{
    lpu u{};
    u.flags = 0x05;
    u.num_panes = 3;
    for (int i = 0; i < 3; i++)
        u.panes[i] = lpu_entry{0xA0000000u + static_cast<uint32_t>(i), static_cast<uint16_t>(320 * (i + 1)), 180,
                               static_cast<uint8_t>(i + 1), {}};
    uint8_t buf[64];
    memset(buf, 0xCC, sizeof buf);
    // 2 header bytes + 3 × 9 pane bytes = 29, padded with zeros to 32; byte 32 is left untouched.
    EXPECT_EQ(lpu_serialize(&u, buf, sizeof buf), 32u);
    EXPECT_EQ(buf[0], 0x05);
    EXPECT_EQ(buf[2], 0xA0);
    // The uid comes first, big-endian, so byte 2 is its top byte and bytes 6–7 hold the width.
    EXPECT_EQ(buf[6], 0x01); // width 320 big-endian
    EXPECT_EQ(buf[7], 0x40);
    EXPECT_EQ(buf[29], 0);
    EXPECT_EQ(buf[31], 0);
    EXPECT_EQ(buf[32], 0xCC);
    // 28 bytes cannot hold the 29 bytes of data.
    EXPECT_EQ(lpu_serialize(&u, buf, 28), 0u);
    // 30 bytes fit the data plus one pad byte.
    EXPECT_EQ(lpu_serialize(&u, buf, 30), 30u); // pad past the buffer is not counted

    lpu r{};
    // Parses from 29 bytes, so the padding is not needed.
    lpu_deserialize(buf, 29, &r);
    EXPECT_EQ(r.num_panes, 3);
    EXPECT_EQ(lpu_find(&r, 0xA0000002u)->width, 960);
    EXPECT_EQ(lpu_find(&r, 0xA0000002u)->usage, 3);
    // An unknown uid still yields an entry, with width 0.
    EXPECT_EQ(lpu_find(&r, 7)->width, 0);
    char text[256];
    lpu_describe(&r, text, sizeof text);
    EXPECT_NE(std::string(text).find("  2 uid 0xa0000002 960x180\n"), std::string::npos) << text;
}

TEST(Lpu, ReaderRefusals)
{
    struct c {
        std::vector<uint8_t> bytes;
        uint8_t flags;
        uint8_t panes;
    } cases[] = {
        {{0x05, 1, 0, 0, 0, 1, 0, 10, 0, 10, 1}, 0x05, 1}, // whole
        {{0x05, 1, 0, 0, 0, 1, 0, 10, 0, 10}, 0, 0},       // one byte short
        {{0x01, 1, 0, 0, 0, 1, 0, 10, 0, 10, 1}, 0, 0},    // no pane list flag
        {{0x05}, 0x77, 0},                                 // under 2 bytes: flags untouched
        {{0x05, 33}, 0, 0},                                // over 32 panes
    };
    for (auto &e : cases) {
        lpu r{};
        r.flags = 0x77;
        r.num_panes = 9;
        // The 33-pane case is padded to full length, so only the pane limit can refuse it.
        if (e.bytes.size() == 2 && e.bytes[1] == 33)
            e.bytes.resize(2 + 9 * 33, 0);
        // A refusal clears flags and pane count, except under 2 bytes, where flags keep their old
        // value.
        lpu_deserialize(e.bytes.data(), e.bytes.size(), &r);
        EXPECT_EQ(r.flags, e.flags) << e.bytes.size();
        EXPECT_EQ(r.num_panes, e.panes) << e.bytes.size();
    }
}

} // namespace
