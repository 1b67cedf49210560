// Picture start and end: references, concealment of what is missing, loss
// checks, sync per layer, what is shown (the new picture or the last good
// one), cropping, the reference-picture feedback and the output record.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "media/video/h264/decoder/h264_decoder_internal.h"
#include "media/video/mhint/mhint.h"

namespace {

// Covers macroblock (mb_x, mb_y) in all three planes: 16×16 luma and 8×8 per chroma plane, a 4:2:0
// layout. With a source it copies the co-located rows using each picture's own stride; without one
// every sample becomes 0x80.
void fill_mb(h264_decoded_picture *p, int mb_x, int mb_y, const h264_decoded_picture *source)
{
    for (int plane = 0; plane < 3; plane++) {
        int size = plane ? 8 : 16;
        int stride = p->view.strides[plane];
        uint8_t *dst = p->view.planes[plane] + (ptrdiff_t)mb_y * size * stride + mb_x * size;
        for (int y = 0; y < size; y++) {
            if (source) {
                const uint8_t *src = source->view.planes[plane] +
                                     (ptrdiff_t)(mb_y * size + y) * source->view.strides[plane] + mb_x * size;
                memcpy(dst + (ptrdiff_t)y * stride, src, (size_t)size);
            } else {
                memset(dst + (ptrdiff_t)y * stride, 0x80, (size_t)size);
            }
        }
    }
}

// Adds the capability fields and uc to the record. The record's picture reference passes to the
// output callback, or is released here when there is none.
void emit(h264_decoder *dec, h264_decoder_output *out)
{
    out->advertised_caps = dec->advertised_caps;
    out->peer_caps = dec->peer_caps;
    out->reflected_caps = dec->reflected_caps;
    out->uc = dec->uc;
    if (dec->params.output)
        dec->params.output(dec->params.output_user, out);
    else
        h264_decoded_picture_release(out->picture);
}

} // namespace

// The injected clock takes precedence. Otherwise monotonic time is read in 90 kHz ticks: seconds ×
// 90000 plus nanoseconds / 11111. So 1.5 s gives 90000 + 45000 = 135000.
uint64_t h264_decoder_now(const h264_decoder *dec)
{
    if (dec->params.clock)
        return dec->params.clock(dec->params.clock_user);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 90000u + (uint64_t)ts.tv_nsec / 11111u;
}

// Releases and nulls every reference slot of all four temporal layers.
void h264_decoder_release_references(h264_decoder *dec)
{
    for (int l = 0; l < 4; l++)
        for (int i = 0; i < H264_MAX_REFERENCES; i++) {
            h264_decoded_picture_release(dec->references[l][i]);
            dec->references[l][i] = nullptr;
        }
}

// Acts only when a decoder-level error is pending and no picture is open. It emits a pictureless
// record carrying that error, clears the error and marks all layers unsynced, so layer 0 needs a
// new sync source.
void h264_decoder_report_status(h264_decoder *dec)
{
    if (!dec->error_status || dec->frame)
        return;
    h264_decoder_output out = {};
    out.no_picture = 1;
    out.error = dec->error_status;
    emit(dec, &out);
    dec->error_status = 0;
    memset(dec->synced, 0, sizeof(dec->synced));
}

// Opens a picture in the decoder's single frame_storage. It returns false if one is already open
// or the reconstruction buffer cannot be created. Each successful start must be closed by
// h264_decoder_end_frame or h264_decoder_free_frame before the next one. In parse-only mode there
// is no reconstruction buffer and no reference choice.
bool h264_decoder_start_frame(h264_decoder *dec, const h264_sps *sps, const h264_pps *pps, uint32_t frame_num,
                              bool is_reference, bool is_idr)
{
    if (dec->frame)
        return false;
    h264_frame *f = &dec->frame_storage;
    f->width_in_mbs = sps->pic_width_in_mbs_minus1 + 1;
    f->height_in_mbs = sps->pic_height_in_map_units_minus1 + 1;
    f->width = f->width_in_mbs * 16;
    f->height = f->height_in_mbs * 16;
    // The parameter sets are copied, so replacing them in the store while the picture is open does
    // not affect it.
    f->sps = *sps;
    f->pps = *pps;
    f->recon = nullptr;
    if (!dec->parse_only) {
        f->recon = h264_decoded_picture_create(f->width, f->height);
        if (!f->recon)
            return false;
        f->recon->flags = H264_PICTURE_FLAG_CLEAN;
        f->recon->arrival = h264_decoder_now(dec);
    }
    f->hints = mhint_create(f->width, f->height, true);
    f->frame_num = frame_num;
    f->temporal_layer = 0;
    // With uc, the layer comes from the packet's SSRC. A result outside 0..3 records an error and
    // leaves the picture on layer 0.
    if (dec->uc) {
        int layer = h264_decode_uc_ssrc_to_layer(&dec->uc_state, dec->packet_ssrc);
        if (layer < 0 || layer > 3)
            h264_error_record(&f->error_status, H264_ERR_BAD_TEMPORAL_LAYER);
        else
            f->temporal_layer = layer;
    }
    f->all_intra = 1;
    f->is_reference = is_reference ? 1 : 0;
    f->is_idr = is_idr ? 1 : 0;
    f->slice_count = 0;
    f->next_mb = 0;
    f->error_status = 0;
    f->adaptive_marking = 0;
    f->unused_count = 0;
    memset(f->mb_counts, 0, sizeof(f->mb_counts));
    f->slice_filters.clear();
    h264_mb_state empty = {};
    empty.slice = -1;
    f->mbs.assign((size_t)(f->width_in_mbs * f->height_in_mbs), empty);
    // Parse-only pictures take their reference time from last_reference_ts, and current_ts is not
    // advanced here.
    if (dec->parse_only) {
        // no references, no repair: the hints carry the stream's own times
        memset(f->references, 0, sizeof(f->references));
        f->repaired = 0;
        f->hints->surface_sample_time = dec->current_ts;
        mhint_set_reference_time(f->hints, dec->last_reference_ts);
        f->marker0 = H264_FRAME_MARKER_OPEN;
        dec->frame = f;
        return true;
    }
    // An IDR picture starts a new sequence: nothing before it may be
    // referenced any more.
    if (is_idr)
        h264_decoder_release_references(dec);
    // References of another size are treated as missing.
    for (int i = 0; i < H264_MAX_REFERENCES; i++) {
        // Only layer 0's references are copied; they are plain pointers, so no reference counts
        // are taken.
        h264_decoded_picture *r = dec->references[0][i];
        f->references[i] = (r && r->view.width == f->width && r->view.height == f->height) ? r : nullptr;
    }
    // A picture of a higher temporal layer predicts from the newest of the
    // newest references of its own and the lower layers (ties keep the
    // lower layer), and only once layer 0 has one.
    if (f->temporal_layer > 0) {
        // For example, on layer 2 with references[0] at 100, layer 1's newest at 130 and layer 2's
        // newest at 120, best becomes 130. A null references[0] ends the loop at once.
        h264_decoded_picture *best = f->references[0];
        for (int l = 1; best && l <= f->temporal_layer; l++) {
            h264_decoded_picture *r = dec->references[l][0];
            if (r && r->view.width == f->width && r->view.height == f->height &&
                (int64_t)(r->timestamp - best->timestamp) > 0)
                best = r;
        }
        // The chosen picture becomes the only reference; every other entry is cleared.
        for (int i = 0; i < H264_MAX_REFERENCES; i++)
            f->references[i] = nullptr;
        f->references[0] = best;
    }
    // A repair picture predicts from the acknowledged picture that the
    // encoder's repair message named for it.
    f->repaired = 0;
    if (dec->repair_reference) {
        h264_decoded_picture *r = dec->repair_reference;
        // The repair id is matched against the low 32 bits of current_ts. A mismatch or a size
        // mismatch records a bad reference and keeps the normal references.
        if (dec->repair_id != (uint32_t)dec->current_ts) {
            if (!dec->error_status)
                printf("h264_decoder: repair request- wrong frame %x %x [errs are %d %d]\n", (uint32_t)dec->current_ts,
                       dec->repair_id, 0, f->error_status);
            h264_error_record(&f->error_status, H264_ERR_BAD_REFERENCE);
        } else if (r->view.width == f->width && r->view.height == f->height) {
            f->references[0] = r;
            f->repaired = 1;
        } else {
            h264_error_record(&f->error_status, H264_ERR_BAD_REFERENCE);
        }
    }
    // The reference time is references[0]'s timestamp, or 0 when there is none.
    f->hints->surface_sample_time = dec->current_ts;
    mhint_set_reference_time(f->hints, f->references[0] ? f->references[0]->timestamp : 0);
    f->recon->timestamp = dec->current_ts;
    f->recon->ssrc = dec->stream_ssrc;
    f->recon->frame_num = frame_num;
    // The next picture opened starts from a current_ts 3003 higher.
    dec->current_ts += 3003;
    f->marker0 = H264_FRAME_MARKER_OPEN;
    dec->frame = f;
    return true;
}

// Releases the reconstruction and hints but only clears the reference pointers, since start_frame
// took no references on them. It marks the frame freed and closes it, and does nothing when no
// picture is open.
void h264_decoder_free_frame(h264_decoder *dec)
{
    h264_frame *f = dec->frame;
    if (!f)
        return;
    h264_decoded_picture_release(f->recon);
    f->recon = nullptr;
    mhint_destroy_and_null(&f->hints);
    memset(f->references, 0, sizeof(f->references));
    f->marker0 = H264_FRAME_MARKER_FREED;
    dec->frame = nullptr;
}

// Fills macroblocks first..end−1 in raster order. The source is the last full output, resampled
// when its size differs, or grey when there is none or the resample buffer fails. It is a no-op
// without a reconstruction buffer.
void h264_decoder_conceal(h264_decoder *dec, int first, int end, const char *reason)
{
    h264_frame *f = dec->frame;
    if (!f || !f->recon)
        return;
    int n = f->width_in_mbs * f->height_in_mbs;
    if (first < 0 || end > n || first > n)
        return;
    if (end < first) {
        fprintf(stderr, "H.264 decoder backwards conceal fn=%u [%s] %d->%d\n", f->frame_num, reason, first, end);
        return;
    }
    h264_decoded_picture *source = dec->last_full_output;
    h264_decoded_picture *resized = nullptr;
    if (source && (source->view.width != f->width || source->view.height != f->height)) {
        resized = h264_decoded_picture_create(f->width, f->height);
        if (resized)
            h264_decoded_picture_resample(resized, source);
        source = resized;
    }
    // Raster index to position: with 20 macroblocks per row, m = 45 gives x 5, y 2.
    for (int m = first; m < end; m++)
        fill_mb(f->recon, m % f->width_in_mbs, m / f->width_in_mbs, source);
    h264_decoded_picture_release(resized);
}

namespace {

// The end of a parsed picture: a picture whose macroblocks all parsed
// without error leaves its hint map for the caller.
void end_parsed_frame(h264_decoder *dec, h264_frame *f)
{
    if (dec->destroying) {
        h264_decoder_free_frame(dec);
        return;
    }
    if (f->next_mb < f->width_in_mbs * f->height_in_mbs)
        h264_error_record(&f->error_status, H264_ERR_MISSING_MBS_AT_END);
    // Clean requires that neither the picture nor the decoder has recorded an error.
    bool clean = f->error_status == 0 && dec->error_status == 0;
    if (f->is_reference)
        dec->last_reference_ts = dec->current_ts;
    // The previous clean map is dropped even when this picture is not clean, leaving clean_hints
    // null until the next clean picture.
    mhint_destroy_and_null(&dec->clean_hints);
    if (f->hints) {
        f->hints->is_reference = f->is_reference;
        if (clean) {
            if (f->all_intra) {
                f->hints->intra_frame = 1;
                mhint_set_reference_time(f->hints, 0);
            }
            // clean_hints holds a reference taken here, before h264_decoder_free_frame destroys
            // f->hints.
            dec->clean_hints = mhint_reference(f->hints);
        }
    }
    h264_decoder_free_frame(dec);
    dec->pictures_finished++;
}

} // namespace

void h264_decoder_end_frame(h264_decoder *dec)
{
    h264_frame *f = dec->frame;
    if (!f)
        return;
    // A frame not marked open aborts the process instead of being ended.
    if (f->marker0 != H264_FRAME_MARKER_OPEN)
        abort();
    if (dec->parse_only) {
        end_parsed_frame(dec, f);
        return;
    }
    // Counts consecutive pictures ended while parameter_sets_fresh is set; a picture without it
    // resets the count to 0.
    if (dec->parameter_sets_fresh)
        dec->frames_with_fresh_parameter_sets++;
    else
        dec->frames_with_fresh_parameter_sets = 0;
    if (dec->destroying) {
        h264_decoder_free_frame(dec);
        return;
    }
    h264_decoded_picture *recon = f->recon;
    int n = f->width_in_mbs * f->height_in_mbs;
    if (f->next_mb < n) {
        h264_error_record(&f->error_status, H264_ERR_MISSING_MBS_AT_END);
        h264_decoder_conceal(dec, f->next_mb, n, "end of frame");
    }
    h264_deblock_picture(dec, f);
    // Only reference pictures have their borders extended.
    if (f->is_reference)
        h264_decoded_picture_extend_borders(recon);
    // labels
    if (f->all_intra)
        recon->flags |= H264_PICTURE_FLAG_INTRA;
    if (!f->is_reference)
        recon->flags |= H264_PICTURE_FLAG_NON_REFERENCE;
    if (f->repaired)
        recon->flags |= H264_PICTURE_FLAG_REPAIR;
    // Intra pictures start a new hash chain; predicted pictures extend their first reference's
    // hash.
    if (f->all_intra)
        recon->history_hash = h264_decoder_history_hash(0, recon->timestamp, "dec intra frame");
    else if (f->references[0])
        recon->history_hash = h264_decoder_history_hash(f->references[0]->history_hash, recon->timestamp, "dec p frame");
    bool sync_source = f->all_intra || f->repaired;
    // loss checks
    uint32_t max_frame_num = 1u << (f->sps.log2_max_frame_num_minus_4 + 4);
    if (f->sps.gaps_in_frame_num_value_allowed_flag) {
        if (dec->lost_packets && !sync_source)
            h264_error_record(&f->error_status, H264_ERR_DROPPED_PACKET);
    } else {
        // frame_num must follow the previous reference modulo max_frame_num. With max 16, a
        // previous 15 and a current 0 give (0 − 15 − 1) & 15 = 0, so there is no gap.
        if (!sync_source && ((f->frame_num - dec->previous_reference_frame_num - 1) & (max_frame_num - 1)) != 0)
            h264_error_record(&f->error_status, H264_ERR_FRAME_NUM_GAP);
        // Here more than 8 lost packets is an error even for a sync source. When gaps are allowed,
        // any loss counts unless the picture is a sync source.
        if (dec->lost_packets > 8)
            h264_error_record(&f->error_status, H264_ERR_DROPPED_PACKET);
    }
    dec->lost_packets = 0;
    if (f->is_reference)
        dec->previous_reference_frame_num = f->frame_num;
    // The CLEAN flag set at start must also survive, so an earlier clearing of that flag makes the
    // picture unclean.
    bool clean = f->error_status == 0 && dec->error_status == 0 && (recon->flags & H264_PICTURE_FLAG_CLEAN);
    if (!clean)
        recon->flags &= ~H264_PICTURE_FLAG_CLEAN;
    // recovery point countdown
    if (dec->recovery_frames > 0) {
        if (f->is_reference)
            dec->recovery_frames--;
        if (!clean)
            dec->recovery_frames = 0;
        else if (dec->recovery_frames == 0)
            sync_source = true;
    }
    // sync of layer 0; a higher layer loses only its own and those above
    const int layer = f->temporal_layer;
    if (layer > 0) {
        if (f->is_reference && !clean)
            dec->synced[layer] = 0;
    } else if (dec->synced[0]) {
        // A synced layer 0 loses sync on a buffer error, an unclean reference, any unclean picture
        // while a decoder error is pending, or a failed buffer check.
        bool lost = dec->rpb_error != 0 || (!clean && (f->is_reference || dec->error_status != 0));
        if (!lost && f->is_reference && !h264_decoder_rpb_check(dec, recon))
            lost = true;
        if (lost) {
            memset(dec->synced, 0, sizeof(dec->synced));
            dec->last_out_of_sync_report = h264_decoder_now(dec);
        }
    }
    bool resync = layer == 0 && sync_source && clean;
    if (resync)
        dec->synced[0] = 1;
    if (layer == 0) {
        dec->rpb_error = 0;
        if (!resync && f->is_reference)
            h264_error_record(&dec->error_status, f->error_status);
    }
    // Higher layers inherit this layer's sync state, lost or regained.
    for (int l = layer + 1; l < 4; l++)
        dec->synced[l] = dec->synced[layer];
    // what is shown
    bool freeze = false;
    // When unsynced, output_mode 0 freezes only non-reference pictures. Mode 1 also freezes a
    // picture that is not a sync source and predicts from an unclean reference. Other modes always
    // freeze.
    if (!dec->synced[layer]) {
        freeze = dec->output_mode != 0;
        if (dec->output_mode == 1)
            freeze = !sync_source && f->references[0] && !(f->references[0]->flags & H264_PICTURE_FLAG_CLEAN);
        freeze = freeze || !f->is_reference;
    }
    // A non-reference picture with errors is always frozen, synced or not.
    if (!f->is_reference && f->error_status)
        freeze = true;
    h264_decoded_picture *shown = recon;
    int crop[4] = {0, 0, f->width, f->height};
    // Frozen output repeats the last shown picture and its crop; when there is none, the record
    // has no picture.
    if (freeze) {
        shown = dec->last_shown_output;
        memcpy(crop, dec->last_shown_crop, sizeof(crop));
    } else {
        // Crop becomes x, y, width, height. With height 1088, crop_top 0 and crop_bottom 8, the
        // shown height is 1080.
        if (f->sps.frame_cropping_flag) {
            crop[0] = f->sps.crop_left;
            crop[1] = f->sps.crop_top;
            crop[2] = f->width - f->sps.crop_left - f->sps.crop_right;
            crop[3] = f->height - f->sps.crop_top - f->sps.crop_bottom;
        }
        if (f->sps.vui_present_flag && f->sps.sar_present) {
            recon->sar_num = f->sps.sar_num;
            recon->sar_den = f->sps.sar_denom;
        }
        // Both last-output references move to this picture, releasing the previous ones.
        h264_decoded_picture_release(dec->last_full_output);
        dec->last_full_output = h264_decoded_picture_reference(recon);
        h264_decoded_picture_release(dec->last_shown_output);
        dec->last_shown_output = h264_decoded_picture_reference(recon);
        memcpy(dec->last_shown_crop, crop, sizeof(crop));
    }
    // reference picture feedback: the buffer acknowledges only what it kept
    h264_decoder_rpb_picture(dec, recon, dec->synced[0] != 0);
    if (shown && shown == recon)
        recon->flags |= H264_PICTURE_FLAG_FROM_RECON;
    // output
    h264_decoder_output out = {};
    out.no_picture = shown ? 0 : 1;
    // The record takes its own reference, which emit hands on or releases.
    out.picture = h264_decoded_picture_reference(shown);
    out.crop_x = crop[0];
    out.crop_y = crop[1];
    out.crop_width = crop[2];
    out.crop_height = crop[3];
    out.error = dec->error_status;
    out.picture_error = f->error_status;
    // Clean only when the fresh picture itself is shown.
    out.clean = (shown == recon && clean) ? 1 : 0;
    out.resync = resync ? 1 : 0;
    out.intra = f->all_intra;
    out.nal_bits = dec->nal_bits;
    out.timestamp = shown ? shown->timestamp : 0;
    out.sar_num = shown ? shown->sar_num : 0;
    out.sar_den = shown ? shown->sar_den : 0;
    if (f->hints) {
        f->hints->is_reference = f->is_reference;
        if (f->all_intra) {
            f->hints->intra_frame = 1;
            mhint_set_reference_time(f->hints, 0);
        }
    }
    // The map goes out without an extra reference and is destroyed by h264_decoder_free_frame at
    // the end of this function.
    out.hints = f->hints;
    dec->nal_bits = 0;
    emit(dec, &out);
    // The decoder error is reported once, in this record, and then cleared.
    dec->error_status = 0;
    // reference window, newest first, as long as the sequence allows
    if (f->is_reference) {
        // num_ref_frames is clamped to 1..H264_MAX_REFERENCES for the window length.
        int n_refs = f->sps.num_ref_frames < 1 ? 1 : f->sps.num_ref_frames > H264_MAX_REFERENCES ? H264_MAX_REFERENCES
                                                                                                : f->sps.num_ref_frames;
        int layer = f->temporal_layer;
        h264_decoded_picture **refs = dec->references[layer];
        uint32_t *nums = dec->reference_frame_nums[layer];
        if (f->adaptive_marking) {
            // pictures the stream marked as no longer used leave the window
            for (int k = 0; k < f->unused_count; k++) {
                // With max_frame_num 16, frame_num 2 and a difference of 2, pic_num is −1. A
                // stored 15 exceeds 2, is read as 15 − 16 = −1 and is removed.
                int64_t pic_num = (int64_t)f->frame_num - ((int64_t)f->unused_differences[k] + 1);
                for (int i = 0; i < H264_MAX_REFERENCES; i++) {
                    if (!refs[i])
                        continue;
                    int64_t wrap = nums[i] > f->frame_num ? (int64_t)nums[i] - max_frame_num : nums[i];
                    if (wrap != pic_num)
                        continue;
                    h264_decoded_picture_release(refs[i]);
                    for (int j = i; j < H264_MAX_REFERENCES - 1; j++) {
                        refs[j] = refs[j + 1];
                        nums[j] = nums[j + 1];
                    }
                    refs[H264_MAX_REFERENCES - 1] = nullptr;
                    break;
                }
            }
        }
        // Sliding window: release the last slot, shift down, put this picture first, then release
        // anything beyond n_refs.
        h264_decoded_picture_release(refs[H264_MAX_REFERENCES - 1]);
        for (int i = H264_MAX_REFERENCES - 1; i > 0; i--) {
            refs[i] = refs[i - 1];
            nums[i] = nums[i - 1];
        }
        refs[0] = h264_decoded_picture_reference(recon);
        nums[0] = f->frame_num;
        for (int i = n_refs; i < H264_MAX_REFERENCES; i++) {
            h264_decoded_picture_release(refs[i]);
            refs[i] = nullptr;
        }
    }
    // The repair reference served this picture (or a lost one before it);
    // one named for a later picture stays.
    if (dec->repair_reference && (int32_t)(dec->repair_id - (uint32_t)recon->timestamp) <= 0) {
        h264_decoded_picture_release(dec->repair_reference);
        dec->repair_reference = nullptr;
        dec->repair_id = 0;
    }
    h264_decoder_free_frame(dec);
    // Counts every picture ended through this path, whether shown, frozen or erroneous.
    dec->pictures_finished++;
}
