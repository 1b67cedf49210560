// Parameter sets: the acceptance rules of the SPS and PPS readers, the
// range checks on ids and counts, and the 32 + 32 store with its
// least-recently-used eviction.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "media/video/h264/common/h264_bit_writer.h"
#include "media/video/h264/decoder/h264_parameter_set_store.h"

namespace {

// Field values for write_sps. The defaults describe a baseline 176x144 stream (11 by 9
// macroblocks) with picture order type 2; each table row changes one or two of them.
struct sps_fields {
    int profile = 66;
    int constraints = 0;
    int sps_id = 0;
    int chroma_format = 1;
    // Written as bit_depth_luma_minus8, so 2 means 10-bit luma; the chroma depth is always written
    // as 8-bit.
    int bit_depth = 0;
    // 0 writes no matrix, 1 writes a matrix with every list flag clear, and 2 sets the first list
    // flag.
    int scaling_matrix = 0;
    int poc_type = 2;
    int poc_cycle = 0;
    int width_mbs = 11, height_mbs = 9;
    int frame_mbs_only = 1;
    // Left, right, top and bottom offsets in the stream's crop units. For this 4:2:0 frame-only
    // layout each unit is two rows, as SpsFieldsAreKept shows with 4 becoming 8.
    int crop[4] = {0, 0, 0, 0};
    bool cropping = false;
    bool vui = false;
    int sar_idc = 1;
    bool hrd = false;
    int cpb_cnt_minus1 = 0;
};

// Writes an SPS payload with no NAL header and no emulation prevention, field by field in SPS
// order. It uses level_idc 30, a 6-bit frame_num and one reference frame.
std::vector<uint8_t> write_sps(const sps_fields &f)
{
    std::vector<uint8_t> buf(256);
    h264_bit_writer w;
    h264_bit_writer_init(&w, buf.data(), buf.size());
    h264_bit_writer_put(&w, (uint32_t)f.profile, 8);
    h264_bit_writer_put(&w, (uint32_t)f.constraints, 8);
    h264_bit_writer_put(&w, 30, 8);
    h264_bit_writer_put_ue(&w, (uint32_t)f.sps_id);
    // High-profile fields, in order: chroma format, luma and chroma depths, the lossless flag,
    // then the matrix flag.
    if (f.profile == 100) {
        h264_bit_writer_put_ue(&w, (uint32_t)f.chroma_format);
        h264_bit_writer_put_ue(&w, (uint32_t)f.bit_depth);
        h264_bit_writer_put_ue(&w, 0);
        h264_bit_writer_put(&w, 0, 1);
        h264_bit_writer_put(&w, f.scaling_matrix ? 1 : 0, 1);
        // With scaling_matrix 2 the first list is flagged present, but no list data follows; the
        // table expects the reader to reject that.
        if (f.scaling_matrix)
            for (int i = 0; i < 8; i++)
                h264_bit_writer_put(&w, i == 0 && f.scaling_matrix > 1 ? 1 : 0, 1);
    }
    h264_bit_writer_put_ue(&w, 2);  // log2_max_frame_num_minus4
    h264_bit_writer_put_ue(&w, (uint32_t)f.poc_type);
    // Type 0 needs the POC LSB length, written as 4, which means 8 bits.
    if (f.poc_type == 0)
        h264_bit_writer_put_ue(&w, 4);
    if (f.poc_type == 1) {
        h264_bit_writer_put(&w, 0, 1);
        h264_bit_writer_put_se(&w, 0);
        h264_bit_writer_put_se(&w, 0);
        // The cycle length sets how many offsets follow; the table accepts 16 and rejects 17.
        h264_bit_writer_put_ue(&w, (uint32_t)f.poc_cycle);
        for (int i = 0; i < f.poc_cycle; i++)
            h264_bit_writer_put_se(&w, 1);
    }
    h264_bit_writer_put_ue(&w, 1);  // num_ref_frames
    h264_bit_writer_put(&w, 0, 1);
    h264_bit_writer_put_ue(&w, (uint32_t)f.width_mbs - 1);
    h264_bit_writer_put_ue(&w, (uint32_t)f.height_mbs - 1);
    h264_bit_writer_put(&w, (uint32_t)f.frame_mbs_only, 1);
    // Streams without frame_mbs_only carry the adaptive frame/field flag, always written as 0
    // here.
    if (!f.frame_mbs_only)
        h264_bit_writer_put(&w, 0, 1);
    h264_bit_writer_put(&w, 1, 1);  // direct_8x8_inference_flag
    h264_bit_writer_put(&w, f.cropping ? 1 : 0, 1);
    if (f.cropping)
        for (int i = 0; i < 4; i++)
            h264_bit_writer_put_ue(&w, (uint32_t)f.crop[i]);
    h264_bit_writer_put(&w, f.vui ? 1 : 0, 1);
    if (f.vui) {
        h264_bit_writer_put(&w, 1, 1);
        h264_bit_writer_put(&w, (uint32_t)f.sar_idc, 8);
        // Index 255 is the extended form with an explicit 16-bit numerator and denominator, here
        // 4:3.
        if (f.sar_idc == 255) {
            h264_bit_writer_put(&w, 4, 16);
            h264_bit_writer_put(&w, 3, 16);
        }
        h264_bit_writer_put(&w, 0, 1);  // overscan
        h264_bit_writer_put(&w, 0, 1);  // video signal
        h264_bit_writer_put(&w, 0, 1);  // chroma loc
        h264_bit_writer_put(&w, 0, 1);  // timing
        h264_bit_writer_put(&w, f.hrd ? 1 : 0, 1);
        if (f.hrd) {
            h264_bit_writer_put_ue(&w, (uint32_t)f.cpb_cnt_minus1);
            // Bit-rate and CPB-size scales, 4 bits each.
            h264_bit_writer_put(&w, 0, 8);
            // Entry writing stops at 40 whatever cpb_cnt_minus1 says, so only the written count
            // goes past that.
            for (int i = 0; i <= f.cpb_cnt_minus1 && i < 40; i++) {
                h264_bit_writer_put_ue(&w, 100);
                h264_bit_writer_put_ue(&w, 100);
                h264_bit_writer_put(&w, 0, 1);
            }
            // The four 5-bit delay and offset length fields.
            h264_bit_writer_put(&w, 0, 20);
        }
        h264_bit_writer_put(&w, 0, 1);  // vcl hrd
        // The low-delay flag is present only when an HRD is.
        if (f.hrd)
            h264_bit_writer_put(&w, 0, 1);
        h264_bit_writer_put(&w, 0, 1);  // pic_struct
        h264_bit_writer_put(&w, 0, 1);  // bitstream restriction
    }
    h264_bit_writer_trailing_bits(&w);
    h264_bit_writer_flush(&w);
    // Trims the buffer to the bytes written, so the reader sees no padding after the stop bit.
    buf.resize(h264_bit_writer_bytes(&w));
    return buf;
}

// qp and chroma_offset are written as pic_init_qp_minus26 and chroma_qp_index_offset.
// extra_zero_bytes appends that many zero bytes after the stop bit.
struct pps_fields {
    int pps_id = 0;
    int sps_id = 0;
    int slice_groups = 0;
    int weighted = 0;
    int qp = 0;
    int chroma_offset = 0;
    bool extension = false;
    int transform_8x8 = 0;
    int scaling = 0;
    int extra_zero_bytes = 0;
};

// Writes a CAVLC PPS payload with one reference in each list and deblocking control present. Slice
// groups are written only when slice_groups is set, and the High-profile tail only when extension
// is set.
std::vector<uint8_t> write_pps(const pps_fields &f)
{
    std::vector<uint8_t> buf(64);
    h264_bit_writer w;
    h264_bit_writer_init(&w, buf.data(), buf.size());
    h264_bit_writer_put_ue(&w, (uint32_t)f.pps_id);
    h264_bit_writer_put_ue(&w, (uint32_t)f.sps_id);
    h264_bit_writer_put(&w, 0, 1);
    h264_bit_writer_put(&w, 0, 1);
    h264_bit_writer_put_ue(&w, (uint32_t)f.slice_groups);
    if (f.slice_groups) {
        h264_bit_writer_put_ue(&w, 0);  // map type 0
        // num_slice_groups_minus1 of 1 means two groups, so two run lengths are written.
        for (int i = 0; i <= f.slice_groups; i++)
            h264_bit_writer_put_ue(&w, 10);
    }
    h264_bit_writer_put_ue(&w, 0);
    h264_bit_writer_put_ue(&w, 0);
    h264_bit_writer_put(&w, (uint32_t)f.weighted, 1);
    h264_bit_writer_put(&w, 0, 2);
    h264_bit_writer_put_se(&w, f.qp);
    h264_bit_writer_put_se(&w, 0);
    h264_bit_writer_put_se(&w, f.chroma_offset);
    h264_bit_writer_put(&w, 1, 1);
    h264_bit_writer_put(&w, 0, 1);
    h264_bit_writer_put(&w, 0, 1);
    if (f.extension) {
        h264_bit_writer_put(&w, (uint32_t)f.transform_8x8, 1);
        h264_bit_writer_put(&w, (uint32_t)f.scaling, 1);
        // Every list is flagged present with no list data after it; the table expects rejection.
        if (f.scaling)
            for (int i = 0; i < 6 + 2 * f.transform_8x8; i++)
                h264_bit_writer_put(&w, 1, 1);
        h264_bit_writer_put_se(&w, 0);
    }
    h264_bit_writer_trailing_bits(&w);
    h264_bit_writer_flush(&w);
    // resize fills with 0, which supplies the extra zero bytes after the stop bit; the table
    // accepts one such byte and rejects two.
    buf.resize(h264_bit_writer_bytes(&w) + (size_t)f.extra_zero_bytes, 0);
    return buf;
}

// The caller owns the returned SPS, which is null when the reader rejects the data; the tests
// release it with h264_sps_free.
h264_sps *read_sps(const std::vector<uint8_t> &bytes)
{
    h264_bit_reader r;
    h264_bit_reader_init(&r, bytes.data(), bytes.size());
    return h264_read_sps(&r);
}

h264_pps *read_pps(const std::vector<uint8_t> &bytes)
{
    h264_bit_reader r;
    h264_bit_reader_init(&r, bytes.data(), bytes.size());
    return h264_read_pps(&r);
}

// The size rows put the accepted limits between 3 and 4 macroblocks below and between 256 and 257
// above. The crop rows keep 144 - 2 * (32 + 31) = 18 rows and reject 144 - 2 * 64 = 16.
TEST(H264ParameterSetsTest, SpsAcceptanceTable)
{
    struct {
        const char *what;
        std::function<void(sps_fields &)> change;
        bool accepted;
    } const cases[] = {
        {"baseline CIF", [](sps_fields &) {}, true},
        {"main", [](sps_fields &f) { f.profile = 77; }, true},
        {"extended", [](sps_fields &f) { f.profile = 88; }, true},
        {"high 4:2:0", [](sps_fields &f) { f.profile = 100; }, true},
        {"high with an empty scaling matrix", [](sps_fields &f) { f.profile = 100; f.scaling_matrix = 1; }, true},
        {"high with a scaling list", [](sps_fields &f) { f.profile = 100; f.scaling_matrix = 2; }, false},
        {"high 4:2:2", [](sps_fields &f) { f.profile = 100; f.chroma_format = 2; }, false},
        {"high 10-bit", [](sps_fields &f) { f.profile = 100; f.bit_depth = 2; }, false},
        {"profile 110", [](sps_fields &f) { f.profile = 110; }, false},
        {"constraint_set4", [](sps_fields &f) { f.constraints = 0x08; }, false},
        {"reserved bit", [](sps_fields &f) { f.constraints = 0x01; }, false},
        {"constraint_set1", [](sps_fields &f) { f.constraints = 0x40; }, true},
        {"sps id 31", [](sps_fields &f) { f.sps_id = 31; }, true},
        {"sps id 32", [](sps_fields &f) { f.sps_id = 32; }, false},
        {"poc type 1, cycle 16", [](sps_fields &f) { f.poc_type = 1; f.poc_cycle = 16; }, true},
        {"poc type 1, cycle 17", [](sps_fields &f) { f.poc_type = 1; f.poc_cycle = 17; }, false},
        {"48x48", [](sps_fields &f) { f.width_mbs = 3; f.height_mbs = 3; }, false},
        {"64x64", [](sps_fields &f) { f.width_mbs = 4; f.height_mbs = 4; }, true},
        {"4096x4096", [](sps_fields &f) { f.width_mbs = 256; f.height_mbs = 256; }, true},
        {"4112 wide", [](sps_fields &f) { f.width_mbs = 257; }, false},
        {"fields", [](sps_fields &f) { f.frame_mbs_only = 0; }, false},
        {"crop to 18 rows", [](sps_fields &f) { f.cropping = true; f.crop[2] = 32; f.crop[3] = 31; }, true},
        {"crop to 16 rows", [](sps_fields &f) { f.cropping = true; f.crop[2] = 32; f.crop[3] = 32; }, false},
        {"vui with sar 4:3", [](sps_fields &f) { f.vui = true; f.sar_idc = 255; }, true},
        {"hrd with 32 cpbs", [](sps_fields &f) { f.vui = true; f.hrd = true; f.cpb_cnt_minus1 = 31; }, true},
        {"hrd with 33 cpbs", [](sps_fields &f) { f.vui = true; f.hrd = true; f.cpb_cnt_minus1 = 32; }, false},
    };
    for (const auto &c : cases) {
        sps_fields f;
        c.change(f);
        h264_sps *sps = read_sps(write_sps(f));
        // Rejection shows as a null result. Each accepted set must be marked alive and report 16
        // pixels of width per macroblock.
        EXPECT_EQ(sps != nullptr, c.accepted) << "sps: " << c.what;
        if (sps) {
            EXPECT_EQ(sps->marker, H264_SPS_MARKER_ALIVE);
            EXPECT_EQ(h264_sps_width(sps), 16 * f.width_mbs) << c.what;
        }
        h264_sps_free(sps);
    }
}

TEST(H264ParameterSetsTest, SpsFieldsAreKept)
{
    sps_fields f;
    f.cropping = true;
    f.crop[3] = 4;  // 1088 -> 1080 style: 8 rows off the bottom
    f.vui = true;
    f.sar_idc = 2;
    h264_sps *sps = read_sps(write_sps(f));
    ASSERT_NE(sps, nullptr);
    // Crop offsets come back in rows: 4 units of two rows each.
    EXPECT_EQ(sps->crop_bottom, 8);
    // Index 2 of the aspect ratio table is 12:11.
    EXPECT_EQ(sps->sar_num, 12u);
    EXPECT_EQ(sps->sar_denom, 11u);
    EXPECT_EQ(sps->picture_order_cnt_type, 2);
    h264_sps_free(sps);
}

// The qp rows go through pic_init_qp_minus26: 25 gives 51, 26 gives 52 and -26 gives 0. The chroma
// offset is accepted at 12 and rejected at -13.
TEST(H264ParameterSetsTest, PpsAcceptanceTable)
{
    struct {
        const char *what;
        std::function<void(pps_fields &)> change;
        bool accepted;
    } const cases[] = {
        {"plain", [](pps_fields &) {}, true},
        {"pps id 255", [](pps_fields &f) { f.pps_id = 255; }, true},
        {"pps id 256", [](pps_fields &f) { f.pps_id = 256; }, false},
        {"sps id 32", [](pps_fields &f) { f.sps_id = 32; }, false},
        {"slice groups", [](pps_fields &f) { f.slice_groups = 1; }, false},
        {"weighted prediction", [](pps_fields &f) { f.weighted = 1; }, false},
        {"qp 51", [](pps_fields &f) { f.qp = 25; }, true},
        {"qp 52", [](pps_fields &f) { f.qp = 26; }, false},
        {"qp 0", [](pps_fields &f) { f.qp = -26; }, true},
        {"chroma offset 12", [](pps_fields &f) { f.chroma_offset = 12; }, true},
        {"chroma offset -13", [](pps_fields &f) { f.chroma_offset = -13; }, false},
        {"8x8 transform flag", [](pps_fields &f) { f.extension = true; f.transform_8x8 = 1; }, true},
        {"scaling lists", [](pps_fields &f) { f.extension = true; f.scaling = 1; }, false},
        {"one zero byte after the stop bit", [](pps_fields &f) { f.extra_zero_bytes = 1; }, true},
        {"two zero bytes after the stop bit", [](pps_fields &f) { f.extra_zero_bytes = 2; }, false},
    };
    for (const auto &c : cases) {
        pps_fields f;
        c.change(f);
        h264_pps *pps = read_pps(write_pps(f));
        EXPECT_EQ(pps != nullptr, c.accepted) << c.what;
        h264_pps_free(pps);
    }
}

// Reads the time through the user pointer, so the test moves the store's clock by changing now.
uint64_t test_clock(void *user)
{
    return *(uint64_t *)user;
}

h264_pps *pps_with_id(int id)
{
    pps_fields f;
    f.pps_id = id;
    return read_pps(write_pps(f));
}

TEST(H264ParameterSetsTest, StoreEvictsTheLeastRecentlyUsed)
{
    uint64_t now = 1000;
    h264_parameter_sets store;
    h264_parameter_sets_init(&store, test_clock, &now);
    // The stored use times run from 1000 for id 0 to 1031 for id 31.
    for (int id = 0; id < 32; id++) {
        h264_parameter_sets_store_pps(&store, pps_with_id(id));
        now++;
    }
    // a lookup just before keeps id 0 alive; id 1 is now the oldest
    ASSERT_NE(h264_parameter_sets_find_pps(&store, 0), nullptr);
    now++;
    // The store is full, so id 40 has to take an occupied slot.
    h264_parameter_sets_store_pps(&store, pps_with_id(40));
    EXPECT_NE(h264_parameter_sets_find_pps(&store, 0), nullptr);
    EXPECT_EQ(h264_parameter_sets_find_pps(&store, 1), nullptr);
    EXPECT_NE(h264_parameter_sets_find_pps(&store, 40), nullptr);
    // equal ages: the lowest index gives way
    for (int i = 0; i < H264_MAX_PPS; i++)
        store.pps_used[i] = now;
    // Slot 0 holds whatever id the earlier evictions left there; that id is saved so the test can
    // check it is gone afterwards.
    uint32_t lowest_id = store.pps[0]->pps_id;
    h264_parameter_sets_store_pps(&store, pps_with_id(41));
    EXPECT_EQ(store.pps[0]->pps_id, 41u);
    EXPECT_EQ(h264_parameter_sets_find_pps(&store, lowest_id), nullptr);
    // the same id replaces in place
    h264_parameter_sets_store_pps(&store, pps_with_id(41));
    int count = 0;
    for (int i = 0; i < H264_MAX_PPS; i++)
        count += store.pps[i] && store.pps[i]->pps_id == 41;
    EXPECT_EQ(count, 1);
    h264_parameter_sets_clear(&store);
    for (int i = 0; i < H264_MAX_PPS; i++)
        EXPECT_EQ(store.pps[i], nullptr);
}

TEST(H264ParameterSetsTest, EqualityComparesWholeRecords)
{
    sps_fields f;
    h264_sps *a = read_sps(write_sps(f));
    h264_sps *b = read_sps(write_sps(f));
    f.width_mbs = 12;
    h264_sps *c = read_sps(write_sps(f));
    // Two separate parses of the same bytes compare equal, a single changed field breaks equality,
    // and a null side never matches.
    EXPECT_TRUE(h264_sps_equal(a, b));
    EXPECT_FALSE(h264_sps_equal(a, c));
    EXPECT_FALSE(h264_sps_equal(a, nullptr));
    h264_sps_free(a);
    h264_sps_free(b);
    h264_sps_free(c);
}

} // namespace
