/*
 * Keeps the frame driver's state for one encoder. h264_frame_state_get creates it once, caches it
 * on the encoder and installs its free callback and the reference-feedback hook. Reconstructions
 * pass through a single spare picture: take_picture reuses it and recycle refills it, but only
 * while the caller holds its one reference. The slice loop's work buffers grow on demand through
 * grow, which keeps a buffer that is already big enough and otherwise replaces it with a zeroed
 * one, so contents never survive a growth.
 */
#include "media/video/h264/frame/h264_frame_state.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_frame_passthrough.h"
#include "media/video/h264/frame/h264_reference_protocol.h"
#include "media/video/h264/packetise/h264_packet_output.h"

namespace {

// Installed as the encoder's frame_state_free; a null state is ignored, and each held picture and
// buffer is released or freed once.
void free_state(h264_frame_state *s)
{
    if (!s)
        return;
    h264_frame_passthrough_free(s);
    h264_encoder_slice_rows_free(&s->slice);
    h264_encoder_wq_rpb_drop(s);
    h264_packet_output_destroy(s->po);
    free(s->held_nal);
    h264_recon_picture_release(s->ref);
    h264_recon_picture_release(s->layer1_ref);
    h264_recon_picture_release(s->shown);
    h264_recon_picture_release(s->spare);
    h264_deblock_free(&s->deblock);
    free(s->slice_buffer);
    free(s->descriptors);
    free(s->chroma);
    free(s->source_memory);
    free(s->mv_fields[0]);
    free(s->mv_fields[1]);
    free(s);
}

// Grows a buffer to at least need bytes (contents not kept).
bool grow(void **buffer, size_t *have, size_t need)
{
    // When a new buffer is needed, the old one is freed even if the allocation then fails; the
    // size is then set to zero, so no stale pointer or size remains.
    if (*buffer && *have >= need)
        return true;
    free(*buffer);
    *buffer = calloc(need, 1);
    *have = *buffer ? need : 0;
    return *buffer != nullptr;
}

} // namespace

// Later calls return the cached state. The feedback hook set here calls back into this function,
// so feedback that arrives before the first frame still finds a state.
h264_frame_state *h264_frame_state_get(h264_encoder *enc)
{
    if (enc->frame_state)
        return enc->frame_state;
    h264_frame_state *s = (h264_frame_state *)calloc(1, sizeof(h264_frame_state));
    if (!s)
        return nullptr;
    enc->frame_state = s;
    enc->frame_state_free = free_state;
    enc->rpb_feedback = h264_encoder_wq_rpb_feedback;
    return s;
}

h264_recon_picture *h264_frame_state_take_picture(h264_frame_state *s, int coded_width, int coded_height)
{
    h264_recon_picture *p = s->spare;
    s->spare = nullptr;
    // A spare that gained other holders is not reused. Init keeps the memory when the coded size
    // matches and reallocates otherwise; if that fails, the spare is released and a new picture is
    // made.
    if (p && (p->references != 1 || !h264_picture_buffer_init(&p->buffer, coded_width, coded_height))) {
        h264_recon_picture_release(p);
        p = nullptr;
    }
    if (!p)
        p = h264_recon_picture_create(coded_width, coded_height);
    if (p) {
        p->timestamp = p->hash = p->flags = 0;
        p->width = coded_width;
        p->height = coded_height;
    }
    return p;
}

void h264_frame_state_recycle(h264_frame_state *s, h264_recon_picture *p)
{
    if (!p)
        return;
    // Only one spare is kept, and only one nobody else references; every other picture just loses
    // the caller's reference.
    if (p->references == 1 && !s->spare) {
        s->spare = p;
        return;
    }
    h264_recon_picture_release(p);
}

bool h264_frame_state_buffers(h264_frame_state *s, int mb_cols, int mb_rows, int batch_length, size_t slice_bytes)
{
    // a descriptor is at most 80 bytes and 256 luma entries; 128 chroma
    // entries per macroblock; one spare macroblock for the batch writer's check
    size_t batch = (size_t)batch_length + 1;
    // Example: batch_length 24 gives 25 macroblocks, so the descriptors take 25 × 592 = 14800
    // bytes and the chroma takes 25 × 128 × 2 = 6400 bytes.
    if (!grow((void **)&s->slice_buffer, &s->slice_buffer_size, slice_bytes))
        return false;
    if (!grow((void **)&s->descriptors, &s->descriptors_size, batch * (80 + 2 * 256)))
        return false;
    // The chroma size is kept in entries, so it is turned into bytes for grow and back afterwards.
    size_t chroma_bytes = s->chroma_entries * sizeof(uint16_t);
    if (!grow((void **)&s->chroma, &chroma_bytes, batch * 128 * sizeof(uint16_t)))
        return false;
    s->chroma_entries = chroma_bytes / sizeof(uint16_t);
    size_t mbs = (size_t)mb_cols * mb_rows;
    // Motion fields are reallocated, zeroed, whenever the macroblock count changes in either
    // direction; they count as valid only when both allocations succeed.
    if (s->mv_count != mbs) {
        free(s->mv_fields[0]);
        free(s->mv_fields[1]);
        s->mv_fields[0] = (uint32_t *)calloc(mbs, sizeof(uint32_t));
        s->mv_fields[1] = (uint32_t *)calloc(mbs, sizeof(uint32_t));
        s->mv_count = s->mv_fields[0] && s->mv_fields[1] ? mbs : 0;
        if (!s->mv_count)
            return false;
    }
    return true;
}
