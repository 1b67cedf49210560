#pragma once

// Records shared by the decoder's files: the decoder object, the open
// picture, the slice being decoded and the per-macroblock state that
// neighbour derivation and the loop filter read.

#include <cstdint>
#include <vector>

#include "media/video/h264/cabac/h264_cabac.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/decoder/h264_bit_reader.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/decoder/h264_parameter_set_store.h"
#include "media/video/h264/pacsi/h264_pacsi_reader.h"
#include "media/video/h264/reassembly/h264_fu_a.h"

struct mhint;

#define H264_FRAME_MARKER_OPEN 0xDEADBEEFu
#define H264_FRAME_MARKER_FREED 0xDEAD9999u
#define H264_MAX_REFERENCES 4     // per list; reference indices 0..3
#define H264_MAX_SLICE_REFS 16    // num_ref_idx_active a slice may name
#define H264_NAL_SCRATCH (H264_FU_MAX_UNIT + 64)
#define H264_MAX_MARKING_OPS 16

enum h264_mb_kind {
    H264_MB_P_SKIP = 0,
    H264_MB_P_16X16 = 1,
    H264_MB_P_16X8 = 2,
    H264_MB_P_8X16 = 3,
    H264_MB_P_8X8 = 8,
    H264_MB_I_NXN = 9,
    H264_MB_I_16X16 = 10,
    H264_MB_I_PCM = 14,
};

// What the neighbours and the loop filter need of a decoded macroblock.
// 4x4 arrays are in raster order (index y * 4 + x).
struct h264_mb_state {
    int32_t slice;          // slice number in the picture; -1 = not decoded
    uint8_t kind;
    uint8_t intra;
    uint8_t qp;             // QP_Y as the loop filter uses it (0 for I_PCM)
    uint8_t qpc;            // chroma QP of qp
    uint8_t cbp;
    uint8_t chroma_pred_mode;
    uint8_t skip;
    uint8_t qp_delta_nonzero;
    uint16_t nonzero;       // luma 4x4 blocks with coefficients (raster bits)
    uint8_t total_coeff[16];        // luma, raster
    uint8_t total_coeff_c[2][4];    // chroma AC, raster 2x2
    uint8_t coded_dc;       // CABAC coded_block_flag: bit 0 luma DC, 1 Cb DC, 2 Cr DC
    int8_t ipred[16];       // intra 4x4 modes (raster); -1 for other kinds
    int8_t ref_idx[4];      // per 8x8, -1 intra
    int32_t ref_serial[4];  // the reference picture per 8x8 (loop filter)
    int16_t mv[16][2];
    uint8_t mvd[16][2];     // CABAC: |mvd| per 4x4, capped
};

struct h264_slice_filter {
    uint8_t disable_idc;
    int8_t alpha_offset;    // FilterOffsetA
    int8_t beta_offset;     // FilterOffsetB
    int8_t chroma_qp_offset;
};

struct h264_frame {
    int width, height, width_in_mbs, height_in_mbs;
    h264_sps sps;  // copies of the parameter sets of the first slice
    h264_pps pps;
    h264_decoded_picture *recon;
    h264_decoded_picture *references[H264_MAX_REFERENCES];
    std::vector<h264_mb_state> mbs;
    std::vector<h264_slice_filter> slice_filters;
    uint32_t marker0;
    int next_mb;
    uint32_t frame_num;
    int temporal_layer;
    uint8_t all_intra;
    uint8_t is_reference;
    uint8_t is_idr;
    uint8_t repaired;  // reference 0 is the repair reference a feedback message named
    uint32_t poc_lsb, idr_pic_id;  // with frame_num, what tells a new picture apart
    uint8_t adaptive_marking;      // the picture marks references itself (no sliding window)
    int unused_count;
    uint32_t unused_differences[H264_MAX_MARKING_OPS];
    int slice_count;
    uint32_t error_status;
    uint32_t mb_counts[7];
    mhint *hints;  // the picture's macroblock hint map, one entry per macroblock
};

#define H264_UC_MAX_SEQUENCES 8

struct h264_decoder {
    uint32_t marker;
    h264_decoder_create_params params;
    uint8_t synced[4];
    uint8_t skip_discardable, uc, tip, parameter_sets_fresh, first_packet, rpb_enabled;
    uint32_t output_mode;
    uint32_t pictures_finished;
    uint32_t stream_ssrc, packet_ssrc;
    uint16_t last_sequence_number;
    uint64_t current_ts, current_arrival;
    uint16_t recovery_frames;
    uint32_t error_status, rpb_error;
    uint32_t lost_packets;
    uint32_t peer_caps, advertised_caps, reflected_caps;
    uint8_t destroying, decoding, print_parameter_sets;
    uint64_t last_out_of_sync_report;
    uint32_t frames_with_fresh_parameter_sets;
    uint32_t nal_bits;
    uint32_t previous_reference_frame_num;
    uint32_t resets;
    h264_parameter_sets parameter_sets;
    h264_frame frame_storage;
    h264_frame *frame;  // the open picture or null
    h264_decoded_picture *last_full_output;
    h264_decoded_picture *last_shown_output;
    int last_shown_crop[4];
    h264_decoded_picture *references[4][H264_MAX_REFERENCES];  // per temporal layer, newest first
    uint32_t reference_frame_nums[4][H264_MAX_REFERENCES];
    h264_fu_state fu;
    uint8_t fu_a_seen;
    uint8_t *nal_scratch;  // emulation-prevention removal, sized by the FU-A limit
    uint16_t source16[2];
    uint32_t source32[2];
    const h264_kernels *kernels;
    // the reference picture buffer exchange with the far-end encoder
    struct h264_wq_rpb *rpb;
    h264_decoded_picture *repair_reference;  // named by a repair message
    uint32_t repair_id;                      // timestamp of the picture it serves
    // Parse-only mode (the passthrough's parser): the slice and macroblock
    // layers run without pictures, references, reconstruction, concealment
    // or loop filter; a picture that ends clean leaves its hint map here.
    uint8_t parse_only;
    mhint *clean_hints;
    uint64_t last_reference_ts;  // timestamp of the last finished reference picture
    // multi-layer streams: what the PACSI units taught (kept across resets)
    h264_uc_state uc_state;
    // multi-layer streams: each layer's SSRC numbers its packets on its
    // own; the newest sequence number per SSRC and the packets found
    // missing per temporal layer
    struct {
        uint32_t ssrc;
        uint16_t last_sequence;
        uint8_t used;
    } uc_sequences[H264_UC_MAX_SEQUENCES];
    uint8_t uc_next_sequence_slot;
    uint8_t uc_gap_pending;  // a reference picture was missed: the next picture records it
    uint32_t uc_lost_packets[4];
};

struct h264_slice {
    h264_decoder *dec;
    h264_frame *frame;
    h264_bit_reader br;
    int nal_unit_type, nal_ref_idc;
    uint32_t error_status;
    // header
    int first_mb;
    int slice_type;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
    uint32_t pps_id;
    h264_pps *pps;
    h264_sps *sps;
    uint32_t frame_num;
    uint32_t idr_pic_id;
    int num_ref_idx_active;
    int cabac_init_idc;
    int disable_deblocking_filter_idc;
    int alpha_offset_div2, beta_offset_div2;
    int qp, qpc;
    int slice_number;
    bool is_intra;
    int mb_skip_run;
    bool skip_run_done;
    int width_in_mbs, height_in_mbs;
    // reference list for this slice (null = missing)
    h264_decoded_picture *ref_list[H264_MAX_SLICE_REFS];
    const h264_picture *ref_views[H264_MAX_SLICE_REFS];
    int32_t ref_serials[H264_MAX_SLICE_REFS];
    // CABAC
    h264_cabac_decoder cabac;
    size_t cabac_position;
    int last_qp_delta_nonzero;
    // current macroblock
    int mb_x, mb_y, mb_addr;
    int mbs_in_slice;
};

// Parsed content of one macroblock, before reconstruction.
struct h264_mb_syntax {
    int kind;
    int i16_mode;
    int chroma_pred_mode;
    int cbp;
    int8_t ipred[16];   // raster
    int16_t luma[16][16];      // levels per 4x4 block (raster block index), raster positions
    int16_t luma_dc[16];       // Intra 16x16 DC levels, raster of the 4x4 DC matrix
    int16_t chroma_dc[2][4];
    int16_t chroma_ac[2][4][16];
    uint16_t luma_coded;      // blocks (raster bits) with any level
    uint8_t chroma_ac_coded[2];  // bit per 4x4 block
    uint8_t pcm[384];
};

// ---- slice layer (h264_slice_layer.cpp) ----
void h264_decoder_decode_slice(h264_decoder *dec, const uint8_t *rbsp, size_t length, int nal_unit_type,
                               int nal_ref_idc);
void h264_slice_set_qp(h264_slice *s, int delta);

// ---- macroblock layer ----
// Each returns the address after the last macroblock decoded.
int h264_cavlc_decode_slice_data(h264_slice *s);
int h264_cabac_decode_slice_data(h264_slice *s);

// Neighbour access (h264_mb_neighbours.cpp).
// The macroblock at (mb_x + dx, mb_y + dy) when it was decoded in this
// slice, else null.
h264_mb_state *h264_mb_neighbour(h264_slice *s, int dx, int dy);
static inline h264_mb_state *h264_mb_current(h264_slice *s) { return &s->frame->mbs[(size_t)s->mb_addr]; }
// Availability bits (H264_NEIGHBOUR_* of h264_tables.h) of the left,
// upper, upper-right and upper-left macroblocks for intra prediction
// (constrained intra prediction drops inter neighbours of intra blocks).
uint32_t h264_intra_availability(h264_slice *s);

// Motion vectors (h264_inter_prediction.cpp).
void h264_mv_predict(h264_slice *s, uint16_t done, int x4, int y4, int w4, int h4, int ref, int shape, int *mvx,
                     int *mvy);
void h264_mv_predict_skip(h264_slice *s, int *mvx, int *mvy);
// Stores a partition's vector and reference and predicts its samples.
void h264_inter_partition(h264_slice *s, int x4, int y4, int w4, int h4, int ref, int mvx, int mvy);

// Reconstruction (h264_macroblock_recon.cpp): residual and intra
// prediction into the picture; inter prediction is already in place.
void h264_reconstruct_macroblock(h264_slice *s, h264_mb_syntax *m);
// Finishes the per-macroblock state for the loop filter and neighbours.
void h264_finish_macroblock_state(h264_slice *s, const h264_mb_syntax *m);

// Loop filter over the whole picture (h264_deblocking.cpp).
void h264_deblock_picture(h264_decoder *dec, h264_frame *f);

// Picture lifecycle (h264_picture_lifecycle.cpp).
bool h264_decoder_start_frame(h264_decoder *dec, const h264_sps *sps, const h264_pps *pps, uint32_t frame_num,
                              bool is_reference, bool is_idr);
void h264_decoder_end_frame(h264_decoder *dec);
// Writes the hint entry of the macroblock just parsed.
void h264_decoder_hint_entry(h264_slice *s, const h264_mb_syntax *m);
void h264_decoder_conceal(h264_decoder *dec, int first, int end, const char *reason);
void h264_decoder_free_frame(h264_decoder *dec);
void h264_decoder_release_references(h264_decoder *dec);
void h264_decoder_report_status(h264_decoder *dec);
uint64_t h264_decoder_now(const h264_decoder *dec);

// Reference picture feedback (h264_reference_feedback.cpp). message:
// false for a bad operation (error 35). check: false when a pending
// acknowledgement request names another picture (loss of sync).
bool h264_decoder_rpb_message(h264_decoder *dec, const uint8_t *message, size_t length);
bool h264_decoder_rpb_check(h264_decoder *dec, const h264_decoded_picture *picture);
void h264_decoder_rpb_picture(h264_decoder *dec, h264_decoded_picture *picture, bool synced);
void h264_decoder_rpb_drop(h264_decoder *dec);  // buffer and repair reference
uint32_t h264_decoder_history_hash(uint32_t previous, uint64_t timestamp, const char *label);
