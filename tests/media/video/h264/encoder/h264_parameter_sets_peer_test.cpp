/*
 * Checks the encoder's parameter sets against an independent decoder. Each parameterised case
 * configures an encoder by codec name, size, CABAC flag, bitrate and sample aspect ratio, collects
 * exactly the SPS and PPS through a NalCollector, and appends a slice built here to form an Annex
 * B stream in a temporary file. One ffmpeg run with trace_headers gives the field values compared
 * with the case's table; two further runs must report no errors and yield a frame in which every
 * byte is 128.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>

#include "media/video/h264/cabac/h264_cabac.h"
#include "media/video/h264/encoder/h264_parameter_sets.h"
#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

// Our SPS and PPS of each codec name, followed by an IDR picture of grey
// Intra 16x16 macroblocks, go through ffmpeg: trace_headers reports every
// parameter-set field, and the decoder must give a grey picture of the
// cropped size. A missing ffmpeg fails the test under CI=true.

namespace {

// Start code, header byte, then the RBSP with emulation prevention.
void append_annexb(std::string &out, uint8_t header, const std::vector<uint8_t> &rbsp)
{
    // Four-byte start code, then the NAL header byte unescaped.
    out.append("\0\0\0\1", 4);
    out.push_back((char)header);
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // After two zero bytes any byte from 0 to 3 would look like a start code, so 0x03 goes in
        // first: 00 00 01 becomes 00 00 03 01, and the count restarts.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back((char)b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// An IDR slice of grey Intra 16x16 DC macroblocks without residual: every
// prediction reads 128 (no neighbours at first, then 128 neighbours).
std::vector<uint8_t> grey_idr_slice(const h264_encoder *enc)
{
    // 16 KiB for the header plus four bytes per macroblock, since 16 x 16 / 64 = 4.
    std::vector<uint8_t> buffer(16 * 1024 + (size_t)enc->width16 * enc->height16 / 64);
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer.data(), buffer.size());
    h264_bit_writer_put_ue(&w, 0);  // first_mb_in_slice
    h264_bit_writer_put_ue(&w, 7);  // slice_type I (all slices of the picture)
    // The slice must name the PPS the encoder wrote, and frame_num uses the SPS's bit width.
    h264_bit_writer_put_ue(&w, enc->param_set_id);
    h264_bit_writer_put(&w, 0, enc->frame_num_bits);  // frame_num
    h264_bit_writer_put_ue(&w, 0);                    // idr_pic_id
    // pic_order_cnt_lsb exists only for POC type 0, as in the h264_tip case, sized
    // log2_max_poc_lsb_minus4 + 4 bits.
    if (enc->poc_type == 0)
        h264_bit_writer_put(&w, 0, enc->log2_max_poc_lsb_minus4 + 4);
    // These two bits are dec_ref_pic_marking for an IDR picture.
    h264_bit_writer_put(&w, 0, 1);  // no_output_of_prior_pics_flag
    h264_bit_writer_put(&w, 0, 1);  // long_term_reference_flag
    h264_bit_writer_put_se(&w, 0);  // slice_qp_delta
    // Written because the PPS sets deblocking_filter_control_present_flag, as the first case
    // checks; idc 1 turns the filter off, so no alpha or beta offsets follow.
    h264_bit_writer_put_ue(&w, 1);  // disable_deblocking_filter_idc
    int columns = enc->width16 / 16, rows = enc->height16 / 16;
    if (!enc->cabac) {
        for (int i = 0; i < columns * rows; i++) {
            h264_bit_writer_put_ue(&w, 3);  // mb_type I_16x16_2_0_0
            h264_bit_writer_put_ue(&w, 0);  // intra_chroma_pred_mode DC
            h264_bit_writer_put_se(&w, 0);  // mb_qp_delta
            h264_bit_writer_put(&w, 1, 1);  // coeff_token of the DC block: no coefficients (nC 0)
        }
        // Stops the RBSP with a 1 bit and zero padding to a byte.
        h264_bit_writer_trailing_bits(&w);
    } else {
        // CABAC slice data starts byte-aligned, padded with one bits.
        h264_bit_writer_align(&w, 1);  // cabac_alignment_one_bit
        h264_cabac_encoder e;
        h264_cabac_encode_init(&e, &w);
        h264_cabac_init_slice_contexts(e.contexts.mb, e.contexts.residual, 1, 26, 0);
        h264_cabac_context *c = e.contexts.mb;
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < columns; x++) {
                int left = x > 0, top = y > 0;
                // The first mb_type bin's context adds one per available neighbour that is not
                // I_NxN; every macroblock here is I_16x16, so the increment is just left + top.
                h264_cabac_encode_decision(&e, 1, &c[3 + left + top]);  // not I_NxN
                h264_cabac_encode_terminate(&e, 0);                     // not I_PCM
                h264_cabac_encode_decision(&e, 0, &c[3 + 3]);           // no luma AC
                h264_cabac_encode_decision(&e, 0, &c[3 + 4]);           // no chroma
                // The chroma bin was 0, so the two prediction-mode bins take contexts 3 + 6 and 3
                // + 7.
                h264_cabac_encode_decision(&e, 1, &c[3 + 6]);           // prediction mode 2 ...
                h264_cabac_encode_decision(&e, 0, &c[3 + 7]);           // ... binary 10
                // All macroblocks use DC chroma prediction and a zero QP delta, so the
                // neighbour-based increments of both contexts stay 0.
                h264_cabac_encode_decision(&e, 0, &c[64]);              // intra_chroma_pred_mode DC
                h264_cabac_encode_decision(&e, 0, &c[60]);              // mb_qp_delta 0
                // coded_block_flag of the DC block: unavailable intra neighbours count as coded
                int inc = (left ? 0 : 1) + 2 * (top ? 0 : 1);
                h264_cabac_encode_decision(&e, 0, h264_cabac_context_at(&e.contexts, 85 + inc));
                // end_of_slice_flag is 1 only after the last macroblock.
                h264_cabac_encode_terminate(&e, y == rows - 1 && x == columns - 1);
            }
        h264_cabac_encode_finish(&e);
    }
    h264_bit_writer_flush(&w);
    // Trims the buffer to the bytes actually written.
    buffer.resize(h264_bit_writer_bytes(&w));
    return buffer;
}

struct Case {
    const char *codec;
    int width, height;
    int cabac;
    float bitrate;
    int sar_width, sar_height;
    // Only the listed fields are checked; any field the trace prints but the map omits is ignored.
    std::map<std::string, int> fields;  // expected trace_headers values
};

class H264ParameterSetsPeerTest : public testing::TestWithParam<int> {};

std::vector<Case> cases()
{
    // 1280x720 is 80x45 macroblocks with no cropping; 1366 rounds up to 86 columns, 1376 - 1366 =
    // 10 pixels, halved by the 4:2:0 crop unit to 5; 360 rounds up to 23 rows, 368 - 360 = 8
    // pixels, giving bottom offset 4. A 4:3 ratio maps to idc 14 and 7:5 to 255 with explicit sar
    // values.
    return {
        {"h264", 1280, 720, 0, 1500000, 1, 1,
         {{"profile_idc", 66}, {"constraint_set0_flag", 0}, {"constraint_set1_flag", 0}, {"level_idc", 31},
          {"seq_parameter_set_id", 0}, {"log2_max_frame_num_minus4", 2}, {"pic_order_cnt_type", 2},
          {"max_num_ref_frames", 1}, {"gaps_in_frame_num_allowed_flag", 0}, {"pic_width_in_mbs_minus1", 79},
          {"pic_height_in_map_units_minus1", 44}, {"frame_mbs_only_flag", 1}, {"direct_8x8_inference_flag", 1},
          {"frame_cropping_flag", 0}, {"vui_parameters_present_flag", 1}, {"aspect_ratio_info_present_flag", 1},
          {"aspect_ratio_idc", 1}, {"timing_info_present_flag", 0}, {"bitstream_restriction_flag", 0},
          {"entropy_coding_mode_flag", 0}, {"num_ref_idx_l0_default_active_minus1", 0}, {"weighted_pred_flag", 0},
          {"pic_init_qp_minus26", 0}, {"chroma_qp_index_offset", 0},
          {"deblocking_filter_control_present_flag", 1}, {"constrained_intra_pred_flag", 0}}},
        {"h264", 1366, 768, 0, 1500000, 7, 5,
         {{"profile_idc", 66}, {"level_idc", 32}, {"pic_width_in_mbs_minus1", 85},
          {"pic_height_in_map_units_minus1", 47}, {"frame_cropping_flag", 1}, {"frame_crop_left_offset", 0},
          {"frame_crop_right_offset", 5}, {"frame_crop_top_offset", 0}, {"frame_crop_bottom_offset", 0},
          {"aspect_ratio_idc", 255}, {"sar_width", 7}, {"sar_height", 5}}},
        {"h264hp", 1280, 720, 0, 2500000, 4, 3,
         {{"profile_idc", 100}, {"chroma_format_idc", 1}, {"bit_depth_luma_minus8", 0},
          {"bit_depth_chroma_minus8", 0}, {"qpprime_y_zero_transform_bypass_flag", 0},
          {"seq_scaling_matrix_present_flag", 0}, {"level_idc", 31}, {"aspect_ratio_idc", 14},
          {"pic_order_cnt_type", 2}}},
        {"h264uc", 640, 360, 0, 800000, 0, 0,
         {{"profile_idc", 66}, {"constraint_set1_flag", 1}, {"constraint_set0_flag", 0}, {"level_idc", 40},
          {"gaps_in_frame_num_allowed_flag", 1}, {"log2_max_frame_num_minus4", 4}, {"frame_cropping_flag", 1},
          {"frame_crop_bottom_offset", 4}, {"aspect_ratio_info_present_flag", 0}}},
        {"h264_tip", 1280, 720, 0, 1500000, 1, 1,
         {{"profile_idc", 66}, {"constraint_set0_flag", 1}, {"level_idc", 31}, {"pic_order_cnt_type", 0},
          {"log2_max_pic_order_cnt_lsb_minus4", 4}, {"log2_max_frame_num_minus4", 4},
          {"vui_parameters_present_flag", 0}}},
        // CABAC in force: Main profile, CABAC picture
        {"h264", 1280, 720, 1, 1500000, 0, 0,
         {{"profile_idc", 77}, {"constraint_set0_flag", 0}, {"entropy_coding_mode_flag", 1}, {"level_idc", 31}}},
        {"h264_tip", 352, 288, 1, 500000, 0, 0,
         {{"profile_idc", 77}, {"constraint_set0_flag", 0}, {"entropy_coding_mode_flag", 1}, {"level_idc", 13}}},
    };
}

TEST_P(H264ParameterSetsPeerTest, FfmpegReadsEveryFieldAndDecodesTheGreyPicture)
{
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    const Case c = cases()[(size_t)GetParam()];
    SCOPED_TRACE(testing::Message() << c.codec << " " << c.width << "x" << c.height << " cabac " << c.cabac);
    h264_encoder *enc = make_encoder(c.codec);
    NalCollector nals;
    h264_encoder_set_nal_sink(enc, &nals.sink);
    h264_encoder_set_picture_size(enc, c.width, c.height);
    // Set after the picture size and before the SPS, which in these cases then reports Main
    // profile and CABAC.
    enc->cabac = (uint8_t)c.cabac;
    // The level values in the cases match h264_encoder_sps_level for the same size and bitrate,
    // e.g. 1366x768 at 1.5 Mbit/s gives 32 here and in the level test.
    h264_encoder_ratecontrol_params rate{0, (int32_t)c.bitrate};
    h264_encoder_ratecontrol(enc, &rate);
    h264_encoder_write_sps(enc, c.sar_width, c.sar_height);
    h264_encoder_write_pps(enc);
    // Exactly the SPS and PPS, in that order, before any picture.
    ASSERT_EQ(2u, nals.nals.size());
    std::string stream;
    for (const auto &n : nals.nals)
        append_annexb(stream, n.header, n.rbsp);
    // Header 0x65 is nal_ref_idc 3 with NAL type 5, an IDR slice.
    append_annexb(stream, 0x65, grey_idr_slice(enc));

    // mkstemp replaces the X characters in place, so path holds the real name for the ffmpeg runs
    // and the unlink.
    char path[] = "/tmp/h264_ps_peer_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)stream.size(), write(fd, stream.data(), stream.size()));
    close(fd);

    std::string trace = H264Kit::runCommand(std::string("ffmpeg -hide_banner -nostdin -f h264 -i ") + path +
                                            " -c:v copy -bsf:v trace_headers -f null - 2>&1");
    std::map<std::string, int> seen;
    // Matches trace lines such as "] 24 level_idc 00011111 = 31", capturing the name without any
    // [index] suffix and the signed value.
    std::regex field(R"(\]\s+\d+\s+([A-Za-z0-9_]+)(?:\[\d+\])?\s+[01]+\s+=\s+(-?\d+))");
    for (std::sregex_iterator it(trace.begin(), trace.end(), field), end; it != end; ++it) {
        std::string name = (*it)[1];
        // Only the first occurrence is kept, so a name that repeats later in the trace cannot
        // replace the parameter-set value.
        if (!seen.count(name))
            seen[name] = std::stoi((*it)[2]);
    }
    for (const auto &f : c.fields) {
        ASSERT_TRUE(seen.count(f.first)) << f.first << " missing in:\n" << trace.substr(0, 4000);
        EXPECT_EQ(f.second, seen[f.first]) << f.first;
    }

    // the decoder reports nothing wrong with the slice ...
    std::string errors = H264Kit::runCommand(
        std::string("ffmpeg -hide_banner -nostdin -loglevel error -f h264 -i ") + path + " -f null - 2>&1");
    // With -loglevel error and stderr merged, any decoder complaint makes this string non-empty.
    EXPECT_EQ("", errors);
    // ... and gives the grey picture at the cropped size
    std::string frame =
        H264Kit::runCommand(std::string("ffmpeg -hide_banner -nostdin -loglevel error -f h264 -i ") + path +
                            " -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
    unlink(path);
    // One 4:2:0 frame at the cropped size, e.g. 1366 x 768 x 3 / 2 = 1573632 bytes; a frame at the
    // uncropped size would fail the size check.
    size_t expected = (size_t)c.width * c.height * 3 / 2;
    ASSERT_EQ(expected, frame.size());
    size_t grey = 0;
    for (char b : frame)
        grey += (uint8_t)b == 128;
    EXPECT_EQ(expected, grey);
    h264_encoder_destroy(enc);
}

// The range must match the seven entries of cases(); a new case needs the upper bound raised.
INSTANTIATE_TEST_SUITE_P(CodecNames, H264ParameterSetsPeerTest, testing::Range(0, 7));

} // namespace
