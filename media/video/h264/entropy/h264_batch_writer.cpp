/*
 * Writes one batch of macroblock descriptors into a slice through the slice's writer table and
 * keeps the slice within its bit budget. The descriptors sit back to back in variable-sized
 * records. They must be consecutive macroblocks of one row, and each consumes its chroma entries
 * from a shared array. Before each macroblock the slice state is saved. An overflow either
 * restores that state and ends the slice, or in rewind mode restores the state from the batch's
 * start and asks the deblocking hook to drop the batch. Written macroblocks are handed to the
 * deblocking hooks, and the batch memory is emptied on every exit except an empty batch.
 */
#include <cstdio>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/h264/entropy/h264_entropy.h"

// The batch writer keeps a slice inside its bit budget. Before each
// macroblock it saves what writing the macroblock changes: the bit
// writer's record, the skip run, the QP state and, in CABAC mode, the
// arithmetic coder with all its contexts (about 600 bytes). A macroblock
// that overflows is taken back by copying these back, in CAVLC and CABAC
// alike, so no slice ever leaves with a damaged macroblock in it.

namespace {

// The CABAC coder copy is filled only when the slice has a coder, and restore reads it back under
// the same condition.
struct Saved {
    h264_bit_writer writer;
    uint16_t mb_skip_run;
    uint8_t last_qp, last_dqp_nonzero, cabac_end_pending;
    h264_cabac_encoder cabac;
};

void save(const h264_encoder_slice *s, Saved *v)
{
    v->writer = s->writer;
    v->mb_skip_run = s->mb_skip_run;
    v->last_qp = s->last_qp;
    v->last_dqp_nonzero = s->last_dqp_nonzero;
    v->cabac_end_pending = s->cabac_end_pending;
    if (s->cabac)
        v->cabac = *s->cabac;
}

void restore(h264_encoder_slice *s, const Saved *v)
{
    s->writer = v->writer;
    s->mb_skip_run = v->mb_skip_run;
    s->last_qp = v->last_qp;
    s->last_dqp_nonzero = v->last_dqp_nonzero;
    s->cabac_end_pending = v->cabac_end_pending;
    if (s->cabac)
        *s->cabac = v->cabac;
}

// Hands the first count descriptors of the batch to the deblocking step.
void queue_deblocking(h264_encoder_slice *s, int from, int count)
{
    if (!s->deblock_hooks.queue)
        return;
    const uint8_t *p = s->descriptor_mem_luma;
    // Descriptors have different sizes, so reaching index from means stepping over every earlier
    // one. Example: from=k-1 and count=1 walks k records and queues only the last.
    for (int i = 0; i < from + count; i++) {
        const h264_mb_descriptor *d = (const h264_mb_descriptor *)p;
        if (i >= from)
            s->deblock_hooks.queue(s->deblock_hooks.user, d);
        p += h264_mb_descriptor_size(d);
    }
}

void flush_deblocking(h264_encoder_slice *s)
{
    if (s->deblock_hooks.flush)
        s->deblock_hooks.flush(s->deblock_hooks.user);
}

bool deblocks(const h264_encoder_slice *s)
{
    // Deblocking runs only when it is on and the slice is not discardable.
    return s->deblock && !s->discardable;
}

int writer_entry(const h264_encoder_slice *s, const h264_mb_descriptor *d)
{
    // Skipped macroblocks are not mapped here. They reach the inter writer, which sends them to
    // the skip writer itself. The returned index selects an entry of the tables at the end of the
    // two entropy files.
    switch (d->type) {
    case H264_MB_P16X16:
    case H264_MB_P16X8:
    case H264_MB_P8X16:
    case H264_MB_P8X8:
        return H264_WRITER_INTER;
    case H264_MB_I16X16:
        return H264_WRITER_I16X16;
    case H264_MB_I4X4:
        return H264_WRITER_I4X4;
    default:
        wq_media_assert(d->type != 0, "h264 enc descriptor type 0 x=%d y=%d", d->mb_x, d->mb_y);
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "h264 enc weird type %d x=%d y=%d\n", d->type,
                     d->mb_x, d->mb_y);
        wq_media_assert(false, "h264 enc weird type %d x=%d y=%d", d->type, d->mb_x, d->mb_y);
    }
}

} // namespace

int h264_encoder_write_batch(h264_encoder_slice *s, int row_end)
{
    // An empty batch returns 0 and leaves the slice state untouched.
    if (s->descriptor_mem_luma_used == 0)
        return 0;
    wq_media_assert(s->descriptor_mem_luma_used < s->descriptor_mem_luma_total,
                    "slice->descriptor_mem_luma_used<slice->descriptor_mem_luma_total");
    h264_encoder *enc = s->encoder;
    const int64_t budget = s->bit_budget;
    const uint8_t *base = s->descriptor_mem_luma;
    const h264_mb_descriptor *first = (const h264_mb_descriptor *)base;
    const int first_x = first->mb_x, first_y = first->mb_y;
    Saved batch_start, before;
    // Kept for rewind mode, where an overflow takes back every macroblock of this batch and not
    // just the last.
    save(s, &batch_start);

    uint32_t offset = 0;
    const uint16_t *chroma = s->chroma_coefficients;
    int k = 0;
    while (offset < s->descriptor_mem_luma_used) {
        const h264_mb_descriptor *d = (const h264_mb_descriptor *)(base + offset);
        save(s, &before);
        const int64_t b0 = (int64_t)h264_encoder_slice_bits(s);
        const int64_t largest = (int64_t)enc->max_mb_bits;
        // The macroblock at the bottom-right of the picture always ends the slice.
        int last = d->mb_y + 1 >= s->mb_height && d->mb_x + 1 >= s->mb_width;
        if (!s->rewind_mode) {
            if (s->cabac) {
                // the macroblock must carry end_of_slice_flag 1 if the next one cannot fit
                if (budget < b0 + (int64_t)(2.2 * enc->max_mb_bits) + 12)
                    last = 1;
            } else if (budget < b0 + largest) {
                s->slice_full = 1;
                if (deblocks(s)) {
                    queue_deblocking(s, 0, k);
                    flush_deblocking(s);
                }
                s->descriptor_mem_luma_used = 0;
                s->chroma_used = 0;
                return k;
            }
        }
        // chroma has been advanced past the entries of every earlier macroblock in the batch, so
        // each writer receives its own entries.
        s->writers->write[writer_entry(s, d)](s, d, chroma, last);

        const int64_t bits = (int64_t)h264_encoder_slice_bits(s);
        // The 12-bit margin after the macroblock is the same one the CABAC check above adds on top
        // of its estimate.
        if (budget < bits + 12) {
            wq_debugout("h264 enc flush rewind", (uint32_t)bits, (uint32_t)budget, s->rewind_mode, (uint32_t)k);
            s->descriptor_mem_luma_used = 0;
            s->chroma_used = 0;
            // In rewind mode nothing of the batch is kept: the hook drops from the first
            // macroblock, the state returns to the batch's start, and 0 is returned.
            if (s->rewind_mode) {
                wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "H.264 enc rewind %d\n", (int)budget);
                if (s->deblock_hooks.drop_from)
                    s->deblock_hooks.drop_from(s->deblock_hooks.user, first_x, first_y);
                restore(s, &batch_start);
                return 0;
            }
            // Outside rewind mode only the overflowing macroblock is taken back. The k earlier
            // ones stay written and are deblocked.
            restore(s, &before);
            s->slice_full = 1;
            if (deblocks(s)) {
                queue_deblocking(s, 0, k);
                flush_deblocking(s);
            }
            return k;
        }
        // These asserts hold the batch to one row with x rising by one per descriptor.
        wq_media_assert(d->mb_y == first_y, "base->mb_y==first_mb_y");
        wq_media_assert(d->mb_x == first_x + k, "base->mb_x==first_mb_x+n");
        // max_mb_bits is encoder-wide and only grows. It feeds the pre-checks of later
        // macroblocks, including the 2.2x CABAC estimate.
        if ((float)(bits - b0) > enc->max_mb_bits)
            enc->max_mb_bits = (float)(bits - b0);
        k++;
        offset += (uint32_t)h264_mb_descriptor_size(d);
        chroma += d->chroma_entries;
        // A macroblock coded as last ends the slice even if descriptors remain, and the function
        // then returns k instead of -1.
        if (last) {
            s->slice_full = 1;
            break;
        }
    }
    // The last macroblock is queued after the flush of the others unless the batch ends a row.
    // Otherwise it stays queued and unflushed until a later flush; at a row end all k are flushed
    // together.
    if (deblocks(s) && k > 0) {
        queue_deblocking(s, 0, k - 1);
        if (!row_end)
            flush_deblocking(s);
        queue_deblocking(s, k - 1, 1);
        if (row_end)
            flush_deblocking(s);
    }
    if (offset > s->descriptor_mem_luma_used)
        printf("odd? %d %d\n", (int)offset, (int)s->descriptor_mem_luma_used);
    bool all = offset >= s->descriptor_mem_luma_used;
    s->descriptor_mem_luma_used = 0;
    s->chroma_used = 0;
    // -1 means every descriptor was written; k means the slice ended after k macroblocks.
    return all ? -1 : k;
}
