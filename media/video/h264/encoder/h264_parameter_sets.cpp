/*
 * Builds the H.264 non-slice NAL units (sequence and picture parameter sets, recovery-point SEI
 * and the SEI carrying queued media-control messages) and the two media-control messages the
 * encoder queues. Each writer fills a local bit writer, closes it with trailing bits and hands the
 * bytes to h264_encoder_emit_nal through emit. The SPS derives profile, constraint flags and level
 * from the encoder's flags, picture size and rate-control state, so it reflects whatever rate
 * control holds when it is written. Layout and usage messages share an 8-byte header from
 * wq_media_control_write_header and enter the outgoing queue that
 * h264_encoder_write_media_control_sei later serialises into an SEI.
 */
#include "media/video/h264/encoder/h264_parameter_sets.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/video/h264/encoder/h264_encoder_internal.h"

namespace {

// Table A-1 rows the level choice searches, in this order. MaxMBPS joins
// the frame size and bit rate so that a high frame rate raises the level.
struct level_row {
    // The searches stop at the first row whose three limits all hold, so the rows must stay in
    // ascending level order.
    int level_idc;
    uint32_t max_fs;      // macroblocks
    uint32_t max_br;      // 1000 bit/s
    uint32_t max_mbps;    // macroblocks per second
};
const level_row kLevels[] = {
    {10, 99, 64, 1485},          {11, 396, 192, 3000},        {12, 396, 384, 6000},
    {13, 396, 768, 11880},       {20, 396, 2000, 11880},      {21, 792, 4000, 19800},
    {22, 1620, 4000, 20250},     {30, 1620, 10000, 40500},    {31, 3600, 14000, 108000},
    {32, 5120, 20000, 216000},   {40, 8192, 20000, 245760},   {41, 8192, 50000, 245760},
    {42, 8704, 50000, 522240},   {50, 22080, 135000, 589824}, {51, 99999, 999999, 983040},
};

// The writer is flushed first so that the byte count passed on covers every bit already put.
void emit(h264_encoder *enc, uint8_t header, h264_bit_writer *w, const uint8_t *buffer)
{
    h264_bit_writer_flush(w);
    h264_encoder_emit_nal(enc, header, buffer, h264_bit_writer_bytes(w));
}

// Low byte first, as the usage message needs: 0x01020304 becomes 04 03 02 01.
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

// Only the first four bytes are written; callers zero the rest of the 8-byte header themselves.
// The length goes out big-endian, so 376 becomes 0x01 0x78.
void wq_media_control_write_header(uint8_t *buffer, uint8_t type, size_t length)
{
    if (!(length < WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH)) {
        fprintf(stderr, "assertion failed: length<WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH\n");
        abort();
    }
    buffer[0] = WQ_MEDIA_CONTROL_VERSION;
    buffer[1] = type;
    buffer[2] = (uint8_t)(length >> 8);
    buffer[3] = (uint8_t)length;
}

// Ratios are compared by cross-multiplication in 64 bits, so 24:22 matches 12:11 (idc 2) with no
// division or overflow.
int h264_aspect_ratio_idc(int sar_width, int sar_height)
{
    static const int kRatios[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                       {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                       {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
    if (sar_height == 0)
        return 0;
    for (int idc = 1; idc <= 16; idc++)
        if ((int64_t)sar_width * kRatios[idc][1] == (int64_t)sar_height * kRatios[idc][0])
            return idc;
    // 255 is Extended_SAR: the SPS then writes the width and height explicitly.
    return 255;
}

int h264_encoder_sps_level(int width, int height, float bitrate, uint32_t mb_per_second)
{
    // Rounded up from the pixel area, so 1280x720 gives 3600 macroblocks.
    uint32_t frame_mbs = (uint32_t)(((int64_t)width * height + 255) / 256);
    uint32_t rate = bitrate <= 0 ? 0 : (uint32_t)bitrate;
    for (const level_row &row : kLevels) {
        // For 1280x720 at 30 fps and 2 Mbit/s: 3600 macroblocks and 108000 per second fail every
        // row below level 31, and level 31 takes both exactly, so 31 is returned.
        if (row.max_fs >= frame_mbs && (uint64_t)row.max_br * 1000 >= rate &&
            (mb_per_second == 0 || row.max_mbps >= mb_per_second))
            return row.level_idc;
    }
    return 51;
}

void h264_encoder_write_sps(h264_encoder *enc, int sar_width, int sar_height)
{
    uint8_t buffer[128];
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer, sizeof(buffer));

    // Baseline (66) does not allow CABAC (A.2.1): with CABAC in force the
    // single-layer baseline names signal Main (77) and drop the Baseline
    // constraint flag, so that strict decoders accept the stream.
    int profile = enc->is_hp ? 100 : enc->cabac ? 77 : 66;
    // 0x40 is constraint_set1_flag and 0x80 constraint_set0_flag, the Baseline constraint that is
    // only set without CABAC.
    int constraints = enc->is_uc ? 0x40 : (enc->is_tip && !enc->cabac) ? 0x80 : 0;
    uint32_t mbs = (uint32_t)(enc->width16 / 16) * (uint32_t)(enc->height16 / 16);
    float interval = enc->rc.avg_interval > 0 ? enc->rc.avg_interval : 0.0333f;
    // Rounded to the nearest whole rate: an interval of 0.0333 s gives 30 fps, and the macroblock
    // rate is the padded macroblock count times that.
    uint32_t fps = (uint32_t)floorf(1.0f / interval + 0.5f);
    // The is_uc stream keeps a fixed level of 40 rather than the derived one.
    int level = enc->is_uc ? 40 : h264_encoder_sps_level(enc->width, enc->height, enc->rc.target_bitrate, mbs * fps);

    h264_bit_writer_put(&w, (uint32_t)profile, 8);
    h264_bit_writer_put(&w, (uint32_t)constraints, 8);
    h264_bit_writer_put(&w, (uint32_t)level, 8);
    h264_bit_writer_put_ue(&w, enc->param_set_id);
    if (profile == 100) {
        h264_bit_writer_put_ue(&w, 1);  // chroma_format_idc 4:2:0
        h264_bit_writer_put_ue(&w, 0);  // bit_depth_luma_minus8
        h264_bit_writer_put_ue(&w, 0);  // bit_depth_chroma_minus8
        h264_bit_writer_put(&w, 0, 1);  // qpprime_y_zero_transform_bypass_flag
        h264_bit_writer_put(&w, 0, 1);  // seq_scaling_matrix_present_flag
    }
    // log2_max_frame_num_minus4, so frame_num_bits must be at least 4.
    h264_bit_writer_put_ue(&w, (uint32_t)(enc->frame_num_bits - 4));
    h264_bit_writer_put_ue(&w, (uint32_t)enc->poc_type);
    if (enc->poc_type == 0)
        h264_bit_writer_put_ue(&w, (uint32_t)enc->log2_max_poc_lsb_minus4);
    h264_bit_writer_put_ue(&w, 1);                   // max_num_ref_frames
    h264_bit_writer_put(&w, enc->is_uc ? 1 : 0, 1);  // gaps_in_frame_num_value_allowed_flag
    h264_bit_writer_put_ue(&w, (uint32_t)(enc->width16 / 16 - 1));
    h264_bit_writer_put_ue(&w, (uint32_t)(enc->height16 / 16 - 1));
    h264_bit_writer_put(&w, 1, 1);  // frame_mbs_only_flag
    h264_bit_writer_put(&w, 1, 1);  // direct_8x8_inference_flag
    // The gap to the next multiple of 16 in the 2-pixel crop units of 4:2:0 frame coding: a height
    // of 1080 leaves 8 rows, so crop_bottom is 4.
    int crop_right = (enc->width % 16) ? (16 - enc->width % 16) / 2 : 0;
    int crop_bottom = (enc->height % 16) ? (16 - enc->height % 16) / 2 : 0;
    if (crop_right || crop_bottom) {
        h264_bit_writer_put(&w, 1, 1);
        h264_bit_writer_put_ue(&w, 0);
        h264_bit_writer_put_ue(&w, (uint32_t)crop_right);
        h264_bit_writer_put_ue(&w, 0);
        h264_bit_writer_put_ue(&w, (uint32_t)crop_bottom);
    } else {
        h264_bit_writer_put(&w, 0, 1);
    }
    if (enc->is_tip) {
        h264_bit_writer_put(&w, 0, 1);  // vui_parameters_present_flag
    } else {
        h264_bit_writer_put(&w, 1, 1);
        // An unknown 0:0 ratio yields idc 0, which writes aspect_ratio_info_present_flag as 0
        // below.
        int idc = h264_aspect_ratio_idc(sar_width, sar_height);
        if (idc) {
            h264_bit_writer_put(&w, 1, 1);
            h264_bit_writer_put(&w, (uint32_t)idc, 8);
            if (idc == 255) {
                h264_bit_writer_put(&w, (uint32_t)sar_width & 0xFFFF, 16);
                h264_bit_writer_put(&w, (uint32_t)sar_height & 0xFFFF, 16);
            }
        } else {
            h264_bit_writer_put(&w, 0, 1);
        }
        // overscan, video signal type, chroma location, timing, NAL and VCL
        // HRD, pic_struct and bitstream restriction: all absent
        h264_bit_writer_put(&w, 0, 8);
    }
    h264_bit_writer_trailing_bits(&w);
    emit(enc, H264_NAL_SPS, &w, buffer);
}

void h264_encoder_write_pps(h264_encoder *enc)
{
    uint8_t buffer[128];
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer, sizeof(buffer));
    h264_bit_writer_put_ue(&w, enc->param_set_id);     // pic_parameter_set_id
    // Both ids are param_set_id, so each PPS refers to the SPS written with the same id.
    h264_bit_writer_put_ue(&w, enc->param_set_id);     // seq_parameter_set_id
    h264_bit_writer_put(&w, enc->cabac ? 1 : 0, 1);    // entropy_coding_mode_flag
    h264_bit_writer_put(&w, 0, 1);                     // bottom_field_pic_order_in_frame_present_flag
    h264_bit_writer_put_ue(&w, 0);                     // num_slice_groups_minus1
    h264_bit_writer_put_ue(&w, 0);                     // num_ref_idx_l0_default_active_minus1
    h264_bit_writer_put_ue(&w, 0);                     // num_ref_idx_l1_default_active_minus1
    h264_bit_writer_put(&w, 0, 1);                     // weighted_pred_flag
    h264_bit_writer_put(&w, 0, 2);                     // weighted_bipred_idc
    h264_bit_writer_put_se(&w, 0);                     // pic_init_qp_minus26
    h264_bit_writer_put_se(&w, 0);                     // pic_init_qs_minus26
    h264_bit_writer_put_se(&w, 0);                     // chroma_qp_index_offset
    // Set so that slice headers may carry the deblocking offsets.
    h264_bit_writer_put(&w, 1, 1);                     // deblocking_filter_control_present_flag
    h264_bit_writer_put(&w, 0, 1);                     // constrained_intra_pred_flag
    h264_bit_writer_put(&w, 0, 1);                     // redundant_pic_cnt_present_flag
    h264_bit_writer_trailing_bits(&w);
    emit(enc, H264_NAL_PPS, &w, buffer);
}

void h264_encoder_write_sei(h264_encoder *enc, h264_bit_writer *payload, int payload_type)
{
    // The stop bit and zero alignment close the payload before its size is measured, so the size
    // byte counts them.
    h264_bit_writer_put(payload, 1, 1);
    h264_bit_writer_align(payload, 0);
    h264_bit_writer_flush(payload);
    size_t size = h264_bit_writer_bytes(payload);
    const uint8_t *bytes = h264_bit_writer_data(payload);
    // Room for the type byte, one 0xFF per full 255 bytes, the final size byte, the payload and
    // the trailing bits.
    std::vector<uint8_t> buffer(size + size / 255 + 8);
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer.data(), buffer.size());
    h264_bit_writer_put(&w, (uint32_t)payload_type, 8);
    for (size_t i = 0; i < size / 255; i++)
        h264_bit_writer_put(&w, 0xFF, 8);
    // The size is coded as 0xFF bytes plus a remainder: 600 bytes go out as FF FF 5A (255 + 255 +
    // 90).
    h264_bit_writer_put(&w, (uint32_t)(size % 255), 8);
    for (size_t i = 0; i < size; i++)
        h264_bit_writer_put(&w, bytes[i], 8);
    h264_bit_writer_trailing_bits(&w);
    emit(enc, H264_NAL_SEI, &w, buffer.data());
}

void h264_encoder_write_recovery_point(h264_encoder *enc)
{
    uint8_t buffer[16];
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer, sizeof(buffer));
    // A zero gdr_step counts as one column per frame.
    int step = enc->gdr_step ? enc->gdr_step : 1;
    int columns = (enc->width + 15) / 16;
    // The refresh needs ceil(columns / step) frames: 1280 pixels give 80 columns, so a step of 4
    // signals 20.
    h264_bit_writer_put_ue(&w, (uint32_t)((columns + step - 1) / step));  // recovery_frame_cnt
    h264_bit_writer_put(&w, 0, 1);  // exact_match_flag
    h264_bit_writer_put(&w, 0, 1);  // broken_link_flag
    h264_bit_writer_put(&w, 0, 2);  // changing_slice_group_idc
    h264_encoder_write_sei(enc, &w, H264_SEI_RECOVERY_POINT);
}

void h264_encoder_write_media_control_sei(h264_encoder *enc)
{
    if (wq_media_control_container_is_empty(enc->mc_out))
        return;
    // The is_uc stream carries no media-control SEI; its queue is released and dropped instead.
    if (enc->is_uc) {
        wq_media_control_container_release(enc->mc_out);
        enc->mc_out = nullptr;
        return;
    }
    const h264_packet_builder *pb = enc->params.packet_builder;
    // 64 bytes of the packet builder's reserved payload are left for NAL and SEI overhead; without
    // that callback 768 bytes are allowed.
    int space = pb && pb->max_payload_reserved ? pb->max_payload_reserved(pb->user) - 64 : 768;
    if (space <= 0)
        return;
    // Serialising stops at space bytes, and the 32 further bytes give room for the stop bit and
    // alignment that h264_encoder_write_sei adds.
    std::vector<uint8_t> buffer((size_t)space + 32);
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer.data(), buffer.size());
    if (!wq_media_control_container_serialise(enc->mc_out, &w.bits, (size_t)space * 8))
        return;
    h264_encoder_write_sei(enc, &w, H264_SEI_USER_DATA_UNREGISTERED);
}

uint32_t h264_encoder_send_layout(h264_encoder *enc, const h264_layout *layout)
{
    uint8_t message[8 + 376];
    // The payload goes in after the 8-byte header and must take between 1 and 376 bytes; a missing
    // layout or serializer gives 0 and counts as a failure.
    int length = layout && layout->serialize ? layout->serialize(layout->layout, message + 8, 376, enc->name) : 0;
    if (length <= 0 || length > 376) {
        h264_encoder_internal_error(enc, H264_ENC_ERR_LAYOUT_SERIALIZATION);
        return 1u << H264_ENC_ERR_LAYOUT_SERIALIZATION;
    }
    // Only the header region is cleared, since the serialized payload already sits behind it.
    memset(message, 0, 8);
    wq_media_control_write_header(message, 0x20, (size_t)length);
    if (!h264_encoder_enqueue_media_control(enc, message, 8 + (size_t)length)) {
        h264_encoder_internal_error(enc, H264_ENC_ERR_ENQUEUE_MEDIA_CONTROL);
        return 1u << H264_ENC_ERR_ENQUEUE_MEDIA_CONTROL;
    }
    // The hash is remembered only after queuing succeeded; a layout without a hash function
    // records 0.
    enc->last_layout = layout->hash ? layout->hash(layout->layout) : 0;
    return enc->last_layout;
}

void h264_encoder_send_usage(h264_encoder *enc, const h264_usage_source *source)
{
    if (!enc || !source)
        return;
    // 8 header bytes plus a 16-byte payload: four presence bytes, width and height as 16-bit
    // little-endian values, then usage_value and the target bit rate as 32-bit little-endian
    // values.
    uint8_t message[24] = {0};
    wq_media_control_write_header(message, 0x0A, 16);
    uint8_t *p = message + 8;
    bool size_present = source->usage_width != 0;
    p[0] = size_present ? 1 : 0;
    p[1] = source->usage_value != 0 ? 1 : 0;
    p[2] = 1;  // target bit rate present
    p[3] = 0;
    // Without a width both dimensions are sent as zero, even when a height is known.
    uint16_t w = size_present ? source->usage_width : 0, h = size_present ? source->usage_height : 0;
    p[4] = (uint8_t)w;
    p[5] = (uint8_t)(w >> 8);
    p[6] = (uint8_t)h;
    p[7] = (uint8_t)(h >> 8);
    put_le32(p + 8, source->usage_value);
    float rate = enc->rc.target_bitrate;
    // The rate is truncated to whole bit/s, and a zero or negative rate goes out as 0.
    put_le32(p + 12, rate <= 0 ? 0u : (uint32_t)rate);
    if (!h264_encoder_enqueue_media_control(enc, message, sizeof(message)))
        h264_encoder_internal_error(enc, H264_ENC_ERR_ENQUEUE_MEDIA_CONTROL);
}
