/*
 * Encodes one input picture into NAL units and, when a packet builder is configured, routes them
 * through the packetizer. h264_encoder_encode checks the encoder and the input, then redirects the
 * NAL sink through routed_nal while encode_picture runs. Afterwards it restores the sink, and
 * end_routed_frame sends the last held unit. encode_picture checks the picture size and leaves
 * early on the plan's forwarded, dropped, rate-limited or skip outcomes. Otherwise it picks layer
 * and reference, takes a reconstruction, writes the leading units, codes slices until every
 * macroblock is taken, and updates history and the report in s->last.
 */
#include "media/video/h264/frame/h264_encode.h"

#include <cstdio>
#include <cstring>

#include "common/wq_media_log/wq_media_log.h"
#include "media/video/h264/coding/h264_slice_loop.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/encoder/h264_parameter_sets.h"
#include "media/video/h264/entropy/h264_entropy.h"
#include "media/video/h264/frame/h264_frame_plan.h"
#include "media/video/h264/frame/h264_frame_state.h"
#include "media/video/h264/frame/h264_reference_protocol.h"
#include "media/video/h264/frame/h264_uc_layers.h"
#include "media/video/h264/pacsi/h264_pacsi_format.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/h264/packetise/h264_packet_output.h"
#include "media/video/h264/reference_buffer/h264_wq_rpb.h"
#include "media/video/h264/macroblock/h264_source_mb.h"

namespace {

// A feature counts only when both the local and the remote feature words carry its bit.
bool both_have(const h264_encoder *enc, uint32_t feature)
{
    return (enc->local_features & feature) && (enc->remote_features & feature);
}

// Only the outcome is stored here. h264_encoder_encode zeroed s->last, so any field a path does
// not set stays 0.
void finish(h264_frame_state *s, int outcome)
{
    s->last.outcome = outcome;
}

// Fills the slice context for the slice starting at first_mb.
void setup_slice(h264_encoder *enc, h264_frame_state *s, const h264_frame_plan *plan, const h264_picture *source,
                 h264_picture *recon, const h264_picture *ref)
{
    h264_encoder_slice &sl = s->slice;
    // The context is zeroed for every slice, so counters, writer and deblock hooks start empty.
    // The hooks come back below only for deblocked reference pictures.
    memset(&sl, 0, sizeof(sl));
    sl.encoder = enc;
    sl.frame = &s->frame;
    sl.mb_width = plan->mb_cols;
    sl.mb_height = plan->mb_rows;
    sl.width = enc->width;
    sl.height = enc->height;
    sl.intra_slice = plan->intra;
    sl.discardable = plan->discardable;
    sl.deblock = plan->deblock;
    // Deblocked reference pictures get tune.deblock_offset here, the same value encode_picture
    // gives h264_deblock_init. This keeps the slice's offsets equal to the state's, as attaching
    // requires; an is_tip encoder uses 0 for both.
    int offset = plan->discardable ? enc->tune.deblock_offset_discardable : enc->tune.deblock_offset;
    if (enc->is_tip)
        offset = 0;
    sl.alpha_offset_div2 = sl.beta_offset_div2 = (int16_t)offset;
    sl.tune = enc->tune;
    // Partition search is off for an is_tip encoder, and off under CABAC unless both ends have
    // H264_FEATURE_PART.
    if (enc->is_tip || (enc->cabac && !both_have(enc, H264_FEATURE_PART)))
        sl.tune.partition_search = 0;
    sl.allow_i4 = enc->tune.i4 && !enc->tip_restricted;
    sl.refresh_first_column = (int16_t)plan->refresh_first_column;
    sl.refresh_columns = (int16_t)plan->refresh_columns;
    sl.batch_length = (int16_t)plan->batch_length;
    // With tip_restricted the rewind mode holds the row length in macroblocks; otherwise it is 0.
    sl.rewind_mode = (uint16_t)(enc->tip_restricted ? plan->mb_cols : 0);
    sl.bit_budget = plan->slice_bits;
    sl.descriptor_mem_luma = s->descriptors;
    sl.descriptor_mem_luma_total = (uint32_t)s->descriptors_size;
    sl.chroma_coefficients = s->chroma;
    sl.chroma_total = (uint32_t)s->chroma_entries;
    sl.recon = recon;
    sl.reference = plan->intra ? nullptr : ref;
    // The source scratch memory is rounded up to a 16-byte boundary; for example, an address
    // ending in 0x09 becomes one ending in 0x10.
    sl.source = h264_source_mb_access_init(
        source, plan->batch_length, (void *)(((uintptr_t)s->source_memory + 15) & ~(uintptr_t)15));
    if (plan->deblock && !plan->discardable)
        h264_deblock_attach(&s->deblock, &sl);
    // Every slice writes into the same frame-state buffer, from its start.
    h264_bit_writer_init(&sl.writer, s->slice_buffer, s->slice_buffer_size);
}

// What the packetizer may do with this frame's units.
h264_packet_frame packet_frame(const h264_encoder *enc, const h264_frame_state *s, const h264_encoder_input *in)
{
    h264_packet_frame f;
    memset(&f, 0, sizeof(f));
    // Aggregation is allowed with a nonzero packetization mode, a remote H264_FEATURE_HLLO, or a
    // multi-layer encoder. Fragmentation is allowed with a nonzero mode or with H264_FEATURE_FRAG
    // on both ends.
    f.aggregation_allowed = enc->params.packetization_mode != 0 || (enc->remote_features & H264_FEATURE_HLLO) ||
                            enc->is_uc;
    f.fragmentation_allowed = enc->params.packetization_mode != 0 || both_have(enc, H264_FEATURE_FRAG);
    f.aggfrag_allowed = both_have(enc, H264_FEATURE_FRAG);
    if (s->pt_ready && s->pt.state == H264_PT_WAIT_FEATURES) {
        // The far end is being moved to the reduced feature word the
        // forwarded stream needs: what FRAG granted is withdrawn now, not
        // once the reflection arrives. FU-A of packetization mode 1 stays,
        // as the session negotiated it and a slice larger than one packet
        // would otherwise be lost.
        f.fragmentation_allowed = enc->params.packetization_mode != 0;
        f.aggfrag_allowed = 0;
    }
    f.rtp_timestamp = (uint32_t)in->timestamp;
    f.capture_ntp = in->capture_ntp;
    f.ack_ratio = h264_wq_rpb_ack_ratio(s->rpb);
    f.loss_history = enc->loss_history;
    f.transmit_fec = 1;
    f.refresh_byte = enc->refresh_flag;
    return f;
}

// Pan and zoom of the input against the reference: a starting vector for
// the motion search. The reconstruction keeps the input's values for the
// next picture.
void set_pan_and_scale(h264_encoder_frame *f, const h264_encoder_input *in, const h264_recon_picture *ref,
                       h264_recon_picture *recon)
{
    // The reconstruction takes the input's pan and scale whether or not there is a reference.
    // Scale counts as valid only when both scaled dimensions are nonzero.
    recon->pan_valid = in->pan_valid;
    recon->pan_x = in->pan_x;
    recon->pan_y = in->pan_y;
    recon->scale_valid = in->scale_valid && in->scaled_width && in->scaled_height;
    recon->scaled_width = in->scaled_width;
    recon->scaled_height = in->scaled_height;
    recon->scaled_x = in->scaled_x;
    recon->scaled_y = in->scaled_y;
    if (!ref)
        return;
    // The frame fields are only ever set here; encode_picture zeroes s->frame before the call.
    if (in->pan_valid && ref->pan_valid) {
        f->pan_valid = 1;
        // The pan difference is input minus reference; for example, pan_x 120 against 100 gives
        // 20.
        f->pan_dx = (int16_t)(in->pan_x - ref->pan_x);
        f->pan_dy = (int16_t)(in->pan_y - ref->pan_y);
    }
    if (recon->scale_valid && ref->scale_valid &&
        (in->scaled_width != ref->scaled_width || in->scaled_height != ref->scaled_height)) {
        f->scale_valid = 1;
        f->in_offset_x = in->scaled_x;
        f->in_offset_y = in->scaled_y;
        f->ref_offset_x = ref->scaled_x;
        f->ref_offset_y = ref->scaled_y;
        // The scale maps input to reference size: a reference 640 wide against an input 320 wide
        // gives scale_x 2.0. It is set only when a size differs.
        f->scale_x = (float)ref->scaled_width / (float)in->scaled_width;
        f->scale_y = (float)ref->scaled_height / (float)in->scaled_height;
    }
}

// Sends the unit the router holds back into the packetizer and ends the
// open packet: the multi-layer units ahead of the slices travel apart
// from them.
void end_leading_units(h264_frame_state *s)
{
    if (!s->po)
        return;
    // The held unit goes without the end-of-frame mark. The final argument is false for PACSI
    // units, whose type sits in the header's low five bits.
    if (s->have_held)
        h264_packet_output_nal(s->po, s->held_header, s->held_nal, s->held_length, false,
                               (s->held_header & 0x1F) != H264_NAL_PACSI);
    s->have_held = 0;
    // Ending the frame closes the open packet, and encode_picture then begins a new frame for the
    // slices.
    h264_packet_output_end_frame(s->po);
}

bool newer(const h264_recon_picture *a, const h264_recon_picture *b)
{
    // The signed difference keeps the comparison right across wraparound: a = 5 and b = 0xFFFFFFF0
    // give 21, so a is newer.
    return (int32_t)(a->timestamp - b->timestamp) > 0;
}

// A frame of layer k >= 1 predicts from the newest of the references of
// layers 0..k, layer 0 only from layer 0; a reference of another size
// does not count.
h264_recon_picture *uc_reference(h264_encoder *enc, h264_frame_state *s, int layer)
{
    h264_recon_picture *r = s->ref;
    h264_recon_picture *l1 = s->layer1_ref;
    // Without a layer-0 reference the result stays null, even when a layer-1 one exists.
    if (layer >= 1 && r && l1 && l1->width == enc->width && l1->height == enc->height && newer(l1, r))
        r = l1;
    return r;
}

void report_picture(h264_encoder *enc, h264_frame_state *s, int intra)
{
    if (!enc->params.status_callback)
        return;
    h264_encoder_status status;
    memset(&status, 0, sizeof(status));
    // The surface is the cropped reconstruction, which encode_picture sets just before this call.
    status.surf = &s->recon_visible;
    status.local_features = enc->local_features;
    status.remote_features = enc->remote_features;
    status.reflected_features = enc->reflected_features;
    status.far_request = enc->far_request;
    status.intra = (uint8_t)intra;
    status.passthrough_reason = s->last.passthrough_reason;
    enc->params.status_callback(enc->params.status_user, &status);
}

// The history after a coded picture.
void update_history(h264_encoder *enc, h264_frame_state *s, const h264_frame_plan *plan, h264_recon_picture *recon,
                    int layer)
{
    // prev_was_ref takes the flag of the picture before this one; encode_picture passes it to
    // h264_encoder_wq_rpb_before_encode.
    s->prev_was_ref = s->last_was_ref;
    s->last_was_ref = !plan->intra && !plan->discardable;
    s->frames_since_discardable = plan->discardable ? 0 : s->frames_since_discardable + 1;
    s->last_was_discardable = plan->discardable;
    if (!plan->discardable) {
        h264_picture_buffer_extend(&recon->buffer);
        // each layer's newest reference replaces only that layer's
        h264_recon_picture **slot = layer == 1 ? &s->layer1_ref : &s->ref;
        // The slot's old picture is recycled before the new reference takes its place.
        h264_frame_state_recycle(s, *slot);
        *slot = h264_recon_picture_reference(recon);
        s->have_ref = 1;
        s->ref_width = enc->width;
        s->ref_height = enc->height;
        // Swapping the fields makes this picture's vectors the previous field for the next
        // picture.
        uint32_t *t = s->mv_fields[0];
        s->mv_fields[0] = s->mv_fields[1];
        s->mv_fields[1] = t;
        // frame_num advances only after reference pictures, while poc advances by 2 after every
        // coded picture.
        enc->frame_num_count++;
    }
    enc->poc += 2;
    enc->frame_count++;
    if (!plan->intra && !plan->discardable && enc->gdr_step) {
        // the next refresh overlaps this one by a column
        enc->gdr_position = (uint16_t)(enc->gdr_position + (enc->gdr_step > 1 ? enc->gdr_step - 1 : 1));
        if (enc->gdr_position >= plan->mb_cols)
            enc->gdr_step = enc->gdr_position = 0;
    }
    if (plan->intra) {
        enc->gdr_step = enc->gdr_position = 0;
        enc->intra_request = 0;
        enc->intra_request_limited = 0;
        enc->last_intra_time = h264_encoder_now_90khz(enc);
        if (enc->is_uc)
            enc->uc_intra_count++;
    }
    // The per-macroblock bit limit decays after every coded picture: by 5% with CABAC, by 10% with
    // CAVLC.
    enc->max_mb_bits *= enc->cabac ? 0.95f : 0.9f;
}

} // namespace

namespace {

int encode_picture(h264_encoder *enc, h264_frame_state *s, const h264_encoder_input *in)
{
    const h264_picture *pic = in->picture;
    // The input is accepted only when both dimensions are even and within 32..4096 and all three
    // planes are present.
    if (pic->width < 32 || pic->height < 32 || (pic->width & 1) || (pic->height & 1) || pic->width > 4096 ||
        pic->height > 4096 || !pic->planes[0] || !pic->planes[1] || !pic->planes[2]) {
        printf("h264_encoder: bad input frame size %dx%d\n", pic->width, pic->height);
        return H264_ENCODE_REFUSED;
    }
    const uint64_t bytes_before = enc->emitted_bytes;

    h264_frame_plan plan;
    int early = h264_frame_plan_decide(enc, s, in, &plan);
    // A forwarded picture reports the bytes it emitted; dropped and rate-limited ones keep a byte
    // count of 0.
    if (early == H264_ENCODE_FORWARDED) {
        s->last.bytes = (uint32_t)(enc->emitted_bytes - bytes_before);
        finish(s, early);
        return early;
    }
    if (early == H264_ENCODE_DROPPED || early == H264_ENCODE_RATE_LIMITED) {
        finish(s, early);
        return early;
    }
    // A skipped picture emits nothing, while a skip picture emits one all-P_Skip slice; both
    // report their bytes.
    if (early == H264_ENCODE_SKIPPED || early == H264_ENCODE_SKIP_PICTURE) {
        if (early == H264_ENCODE_SKIP_PICTURE)
            h264_encoder_write_skip_picture(enc);
        s->last.bytes = (uint32_t)(enc->emitted_bytes - bytes_before);
        finish(s, early);
        return early;
    }

    // multi-layer: the frame's temporal layer from the pattern (an I-frame
    // restarts it at layer 0); the top layer is never a reference
    int layer = 0;
    bool top_layer = false;
    // The layer count is clamped to 1..3.
    int layers = enc->num_temporal_layers < 1 ? 1 : enc->num_temporal_layers > 3 ? 3 : enc->num_temporal_layers;
    if (enc->is_uc) {
        layer = plan.intra ? 0 : h264_uc_layer_of_frame(layers, enc->frame_count);
        top_layer = h264_uc_top_layer(layer, layers);
        // A multi-layer picture is discardable exactly when it is on the top layer, whatever the
        // plan said.
        plan.discardable = top_layer;
    }
    enc->temporal_layer = (uint8_t)layer;

    // buffers for this size
    if (!h264_frame_state_buffers(s, plan.mb_cols, plan.mb_rows, plan.batch_length, plan.slice_buffer_bytes))
        return H264_ENCODE_NO_MEMORY;
    // The previous shown picture is recycled first. Once recon is taken, early returns leave it
    // held as s->shown.
    h264_frame_state_recycle(s, s->shown);
    s->shown = nullptr;
    h264_recon_picture *recon = h264_frame_state_take_picture(s, 16 * plan.mb_cols, 16 * plan.mb_rows);
    if (!recon)
        return H264_ENCODE_NO_MEMORY;
    s->shown = recon;  // the frame state's reference from here on
    recon->width = enc->width;
    recon->height = enc->height;
    recon->timestamp = enc->rtp_timestamp;
    recon->flags = H264_RPB_CLEAN;

    // reference picture buffer: a repair picture predicts from the
    // acknowledged reference instead of the last picture
    h264_encoder_wq_rpb_before_encode(enc, s, recon, plan.intra, enc->intra_request != 0,
                                      plan.intra || s->prev_was_ref);
    bool repair = false;
    // The repair reference is taken over: s->repair_ref is cleared whether or not it is used.
    if (s->repair_ref && !plan.intra) {
        h264_recon_picture *r = s->repair_ref;
        s->repair_ref = nullptr;
        if (r->width == enc->width && r->height == enc->height) {
            h264_recon_picture_release(s->ref);
            s->ref = r;
            repair = true;
            enc->intra_request = 0;
            // The QP bump grows with rpb_stress above 19; for example, stress 24 gives 24/4 - 4 =
            // 2.
            plan.qp_bump = enc->rpb_stress / 4 - 4 > 0 ? enc->rpb_stress / 4 - 4 : 0;
        } else {
            printf("H264 encoder: Bad repair ref size %dx%d / %dx%d\n", r->width, r->height, enc->width, enc->height);
            h264_recon_picture_release(r);
            // A repair reference of the wrong size is released, and the picture becomes intra.
            plan.intra = 1;
            plan.intra_reasons |= H264_INTRA_BAD_REPAIR_SIZE;
        }
    }
    // the pane layout goes with I-frames, repairs and every change
    bool layout_due = false;
    uint32_t layout_hash = 0;
    // The layout is sent only when a hash function exists and both ends have H264_FEATURE_LAYI.
    if (in->layout && in->layout->hash && both_have(enc, H264_FEATURE_LAYI)) {
        layout_hash = in->layout->hash(in->layout->layout);
        layout_due = plan.intra || repair || layout_hash != enc->last_layout;
    }
    if ((repair || s->rpb_repair_pending || layout_due) && !top_layer)
        plan.discardable = 0;  // a repair, an offered reference or a new layout must stay a reference
    if (repair)
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_INFO, "%s H264E I=%d SP=%d IR=%d\n", enc->name, 0, 1,
                     (int)plan.intra_reasons);

    // The source memory only grows; the 16 extra bytes cover the alignment done in setup_slice.
    size_t source_need = h264_source_mb_access_size(pic, plan.batch_length) + 16;
    if (source_need > s->source_size) {
        free(s->source_memory);
        s->source_memory = (uint8_t *)malloc(source_need);
        s->source_size = s->source_memory ? source_need : 0;
        if (!s->source_memory)
            return H264_ENCODE_NO_MEMORY;
    }
    // Deblock state is set up only for pictures that are deblocked and kept as references, the
    // same condition under which setup_slice attaches it.
    if (plan.deblock && !plan.discardable) {
        int offset = enc->is_tip ? 0 : enc->tune.deblock_offset;
        if (!h264_deblock_init(&s->deblock, &recon->buffer.view, plan.mb_cols, plan.mb_rows, offset, offset))
            return H264_ENCODE_NO_MEMORY;
    }

    if (plan.intra) {
        // An intra picture is an IDR, so frame_num, poc and the frame counter restart, and the
        // layer-1 reference is dropped.
        enc->frame_num_count = 0;
        enc->frame_count = 0;
        enc->poc = 0;
        s->have_ref = 0;
        h264_frame_state_recycle(s, s->layer1_ref);
        s->layer1_ref = nullptr;
    }
    const h264_recon_picture *ref_picture = plan.intra ? nullptr : enc->is_uc ? uc_reference(enc, s, layer) : s->ref;
    // The reconstruction's hash chains the reference's hash (0 for intra) with its own timestamp.
    recon->hash = h264_rpb_history_hash(ref_picture ? ref_picture->hash : 0, recon->timestamp, "enc dest");
    h264_encoder_wq_rpb_add_reconstruction(enc, s, recon);
    // forward error correction: strong for pictures a loss would cost most
    uint8_t fec_mode = 0;
    // FEC strength is 2 for intra or repair pictures and 1 for other references. It is 0 for
    // discardable pictures, with retransmission on, or without H264_FEATURE_FEC on both ends.
    if (both_have(enc, H264_FEATURE_FEC) && !s->rtx_enabled && !plan.discardable)
        fec_mode = plan.intra || repair ? 2 : 1;
    if (s->po) {
        h264_packet_frame pf = packet_frame(enc, s, in);
        pf.fec_mode = fec_mode;
        h264_packet_output_begin_frame(s->po, &pf);
    }
    if (enc->is_uc) {
        // the layer's own sub-stream; its packets wait until the last
        // slice gives the bitstream-info count
        if (s->po) {
            rtp_packet_builder *pb = enc->params.packet_builder->rtp;
            rtp_packet_builder_set_stream_index(pb, layer);
            rtp_packet_builder_start_deferring(pb);
            s->uc_deferring = 1;
            // The leading units (PACSI and parameter sets) go out aggregated and unfragmented.
            // After end_leading_units, the slices get a frame that may fragment but not aggregate.
            h264_packet_frame pf = packet_frame(enc, s, in);
            pf.fec_mode = fec_mode;
            pf.aggregation_allowed = 1;
            pf.fragmentation_allowed = 0;
            pf.aggfrag_allowed = 0;
            h264_packet_output_begin_frame(s->po, &pf);
        }
        h264_rc_set_layers(&enc->rc, layers);
        h264_encoder_write_pacsi(enc, enc->width, enc->height, (uint32_t)enc->rc.target_bitrate, plan.intra,
                                 (uint16_t)enc->nal_count, plan.intra, layer, layers, top_layer);
        if (plan.intra) {
            enc->param_sets_pending = 1;
            if (s->po)
                h264_packet_output_param_sets_written(s->po);
            h264_encoder_write_sps(enc, 0, 0);
        }
        h264_encoder_write_pps(enc);
        end_leading_units(s);
        if (s->po) {
            h264_packet_frame pf = packet_frame(enc, s, in);
            pf.fec_mode = fec_mode;
            pf.aggregation_allowed = 0;
            pf.fragmentation_allowed = 1;
            pf.aggfrag_allowed = 0;
            h264_packet_output_begin_frame(s->po, &pf);
        }
    } else {
        // Single-layer rate control counts two layers when the encoder may make discardable
        // pictures.
        h264_rc_set_layers(&enc->rc, enc->discardable ? 2 : 1);
        h264_encoder_send_hello_ack(enc, 0);
        // Parameter sets come before every intra picture and every start of a gradual refresh.
        if (plan.intra || plan.gdr_start) {
            enc->param_sets_pending = 1;
            if (s->po)
                h264_packet_output_param_sets_written(s->po);
            h264_encoder_write_sps(enc, 0, 0);
            h264_encoder_write_pps(enc);
        }
    }
    // A recovery point is written only when a refresh starts and the far end has H264_FEATURE_RPS.
    if (plan.gdr_start && (enc->remote_features & H264_FEATURE_RPS))
        h264_encoder_write_recovery_point(enc);
    if (layout_due) {
        h264_encoder_send_layout(enc, in->layout);
        enc->last_layout = layout_hash;
    }
    bool usage_due = in->usage && both_have(enc, H264_FEATURE_USGE) && (plan.intra || repair || s->rpb_repair_pending);
    if (usage_due)
        h264_encoder_send_usage(enc, in->usage);

    memset(&s->frame, 0, sizeof(s->frame));
    s->frame.discardable = plan.discardable;
    s->frame.remote_hello = enc->hello_count > 0;
    s->frame.mv_scale = 256;
    s->frame.qp_bump = plan.qp_bump;
    s->frame.mv_field = s->mv_fields[0];
    s->frame.prev_mv_field = plan.intra || repair ? nullptr : s->mv_fields[1];
    s->frame.mb_rate_limited = plan.mb_rate_limited;
    s->frame.uc_nal_count = plan.intra ? 2 : 1;  // SPS and PPS, or the PPS; the slice loop adds its slices
    set_pan_and_scale(&s->frame, in, ref_picture, recon);

    h264_rc_frame_start(&enc->rc, enc->width, enc->height, plan.intra, repair ? 1 : 0, in->content, enc->is_uc ? layer : plan.discardable ? 1 : 0,
                        s->last_was_discardable, plan.batch_length, s->rtx_enabled);
    const h264_picture *ref = ref_picture ? &ref_picture->buffer.view : nullptr;
    const int count = plan.mb_cols * plan.mb_rows;
    int slices = 0;
    // Each slice gets a media-control SEI, its own rate-control start and a fresh context.
    // h264_encoder_encode_slice returns how many macroblocks it took, and the loop ends once all
    // count are taken.
    for (int first = 0; first < count;) {
        h264_encoder_write_media_control_sei(enc);
        h264_rc_slice_start(&enc->rc, (float)plan.min_qp, (float)plan.max_qp);
        setup_slice(enc, s, &plan, pic, &recon->buffer.view, ref);
        int taken = h264_encoder_encode_slice(&s->slice, first, &s->cabac);
        if (taken <= 0) {
            // not even one macroblock fitted the slice budget: the picture
            // cannot be completed, so the next one must not predict from it
            wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR,
                         "%s H264E slice budget %d too small at macroblock %d\n", enc->name, (int)plan.slice_bits,
                         first);
            h264_rc_frame_end(&enc->rc);
            s->have_ref = 0;
            enc->intra_request = 1;
            // an offered picture that was never completed must not become
            // a repair reference once the far end answers its request
            if (s->rpb && (recon->flags & H264_RPB_HELD))
                h264_wq_rpb_release(s->rpb, h264_wq_rpb_find(s->rpb, recon->timestamp));
            finish(s, H264_ENCODE_REFUSED);
            return H264_ENCODE_REFUSED;
        }
        first += taken;
        slices++;
    }
    h264_rc_frame_end(&enc->rc);
    if (plan.deblock && !plan.discardable)
        h264_deblock_finish(&s->deblock);
    h264_encoder_wq_rpb_after_slices(enc, s, ref_picture);

    const float mbs = (float)count;
    int threshold = plan.discardable ? enc->tune.high_motion_discardable : enc->tune.high_motion_non_discardable;
    // High motion is measured in thousandths of the macroblock count. For example, 60 of 1200
    // macroblocks is 0.05, which is above a threshold of 40 (0.04), so skip_next is set.
    s->skip_next = (float)(s->frame.high_motion_a + s->frame.high_motion_b) / mbs > (float)threshold * 0.001f;
    enc->cost_fraction = (float)s->frame.cost_count / mbs;

    // The visible reconstruction is cropped from the 16-aligned buffer to the encoder's size.
    s->recon_visible = recon->buffer.view;
    s->recon_visible.width = enc->width;
    s->recon_visible.height = enc->height;
    s->have_recon = 1;
    s->last.intra = plan.intra;
    s->last.discardable = plan.discardable;
    s->last.repair = repair ? 1 : 0;
    s->last.offered = (recon->flags & H264_RPB_HELD) ? 1 : 0;
    s->last.layout_sent = layout_due ? 1 : 0;
    s->last.usage_sent = usage_due ? 1 : 0;
    s->last.fec_mode = fec_mode;
    s->last.rtx_qp_adjust = s->rtx_enabled ? s->rtx_qp_adjust : 0;
    s->last.intra_reasons = plan.intra_reasons;
    s->last.slices = slices;
    s->last.average_qp = enc->rc.frame_qp;
    update_history(enc, s, &plan, recon, layer);
    s->last.bytes = (uint32_t)(enc->emitted_bytes - bytes_before);
    report_picture(enc, s, plan.intra);
    finish(s, H264_ENCODE_CODED);
    return H264_ENCODE_CODED;
}

// The caller's sink sees every unit; with a packet builder the units also
// go through the packetizer, one behind, so the last of the frame is known
// when it is queued.
void routed_nal(void *user, uint8_t header, const uint8_t *rbsp, size_t length)
{
    h264_frame_state *s = (h264_frame_state *)user;
    if (s->user_sink.emit)
        s->user_sink.emit(s->user_sink.user, header, rbsp, length);
    // Each new unit releases the one held before it to the packetizer as not last. Only
    // end_routed_frame marks a unit last.
    if (s->have_held)
        h264_packet_output_nal(s->po, s->held_header, s->held_nal, s->held_length, false,
                               (s->held_header & 0x1F) != H264_NAL_PACSI);
    s->have_held = 0;
    // The hold buffer only grows. If it cannot, the unit reaches only the caller's sink, and
    // nothing stays held.
    if (length > s->held_capacity) {
        uint8_t *grown = (uint8_t *)realloc(s->held_nal, length);
        if (!grown)
            return;
        s->held_nal = grown;
        s->held_capacity = length;
    }
    if (length)
        memcpy(s->held_nal, rbsp, length);
    s->held_length = length;
    s->held_header = header;
    s->have_held = 1;
}

void end_routed_frame(h264_encoder *enc, h264_frame_state *s)
{
    if (s->have_held)
        h264_packet_output_nal(s->po, s->held_header, s->held_nal, s->held_length, true,
                               (s->held_header & 0x1F) != H264_NAL_PACSI);
    s->have_held = 0;
    h264_packet_output_end_frame(s->po);
    enc->param_sets_pending = 0;
    if (s->uc_deferring) {
        // the first packet holds the PACSI: its bitstream-info NAL-unit
        // count becomes the frame's real one before anything is sent
        rtp_packet_builder *pb = enc->params.packet_builder->rtp;
        // The PACSI's NAL-count byte becomes uc_nal_count (the parameter sets plus the slices)
        // before the deferred packets are flushed.
        rtp_packet_builder_patch_deferred(pb, kH264BitstreamInfoId, 16, H264_PACSI_NAL_COUNT_OFFSET,
                                          (uint8_t)s->frame.uc_nal_count);
        rtp_packet_builder_flush_deferred(pb);
        s->uc_deferring = 0;
    }
    uint32_t errors = h264_packet_output_take_errors(s->po);
    // Each set bit of the packetizer's error word is reported as its own internal error code.
    for (int code = 0; code < 32; code++)
        if (errors & (1u << code))
            h264_encoder_internal_error(enc, code);
}

void charge_rate_control(void *user, float bits)
{
    h264_encoder *enc = (h264_encoder *)user;
    // Bits the packetizer sends are taken from the rate controller's bit buffer and added to its
    // emitted count.
    enc->rc.bit_buffer -= bits;
    enc->rc.emitted_bits += bits;
}

} // namespace

int h264_encoder_encode(h264_encoder *enc, const h264_encoder_input *in)
{
    if (!enc || enc->marker != H264_ENCODER_MARKER_ALIVE || !in || !in->picture)
        return H264_ENCODE_REFUSED;
    h264_frame_state *s = h264_frame_state_get(enc);
    if (!s)
        return H264_ENCODE_NO_MEMORY;
    // The report is cleared on every call, even on calls that return early.
    memset(&s->last, 0, sizeof(s->last));
    rtp_packet_builder *builder = enc->params.packet_builder ? enc->params.packet_builder->rtp : nullptr;
    // The packet output is created once, the first time a builder is present, and then kept.
    if (builder && !s->po)
        s->po = h264_packet_output_create(builder, charge_rate_control, enc);
    if (!s->po)
        return encode_picture(enc, s, in);
    h264_packet_frame pf = packet_frame(enc, s, in);
    h264_packet_output_begin_frame(s->po, &pf);
    s->user_sink = enc->nal_sink;
    // The encoder's sink is swapped for routed_nal during the picture and restored afterwards.
    // end_routed_frame then runs for every outcome, early ones included.
    enc->nal_sink.emit = routed_nal;
    enc->nal_sink.user = s;
    int outcome = encode_picture(enc, s, in);
    enc->nal_sink = s->user_sink;
    end_routed_frame(enc, s);
    return outcome;
}

const h264_encoder_frame_info *h264_encoder_last_frame(const h264_encoder *enc)
{
    return enc && enc->frame_state ? &enc->frame_state->last : nullptr;
}

const h264_picture *h264_encoder_reconstruction(const h264_encoder *enc)
{
    // Null until a picture has been coded; after that, the last coded reconstruction, cropped.
    return enc && enc->frame_state && enc->frame_state->have_recon ? &enc->frame_state->recon_visible : nullptr;
}
