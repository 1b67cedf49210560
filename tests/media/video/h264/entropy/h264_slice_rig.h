/*
 * Codes pictures from MbPlan descriptions through the encoder's slice writer one macroblock at a
 * time. In parallel, it computes in recon the pixels a decoder must produce: intra prediction from
 * recon, motion compensation from a border-extended copy of the previous picture, and residual
 * from the planned levels. code_picture asks the plan function for each address, fills one
 * descriptor with code_mb, and calls h264_encoder_write_batch. A refused macroblock ends the slice
 * and is planned again with the new slice's neighbour flags; a slice marked full ends after the
 * macroblock. Each closed slice is emitted as a NAL unit into nals, which annexb_stream turns into
 * a byte stream.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/video/h264/analysis/h264_reconstruct.h"
#include "media/video/h264/common/h264_intra.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/encoder/h264_parameter_sets.h"
#include "media/video/h264/entropy/h264_entropy.h"
#include "media/video/h264/macroblock/h264_mv_prediction.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

// A test rig that codes pictures from macroblocks the test describes
// (types, modes, vectors, coefficient levels) through the slice writer,
// and keeps the reconstruction a decoder must compute from them: intra
// prediction from the reconstruction, motion compensation from the
// previous picture, residual from the levels. Slices follow the bit
// budget: a macroblock the writer does not take starts the next slice
// and is described again with that slice's neighbours.

// A 4:2:0 picture with a replicated border.
struct RigPicture {
    // The chroma border is half the luma border: 24 pixels.
    int width = 0, height = 0, border = 48;
    std::vector<uint8_t> storage[3];
    h264_picture view{};

    // Every plane starts at 128. view.planes points past the border into storage, so negative
    // offsets down to -border stay in bounds.
    void init(int w, int h)
    {
        width = w;
        height = h;
        view.width = w;
        view.height = h;
        for (int p = 0; p < 3; p++) {
            int pw = p ? w / 2 : w, ph = p ? h / 2 : h, pb = p ? border / 2 : border;
            int stride = pw + 2 * pb;
            storage[p].assign((size_t)stride * (ph + 2 * pb), 128);
            view.planes[p] = storage[p].data() + pb * stride + pb;
            view.strides[p] = stride;
        }
    }

    // Each border pixel copies the nearest visible pixel. The source is always inside the visible
    // area, so the loop order does not matter.
    void extend_borders()
    {
        for (int p = 0; p < 3; p++) {
            int pw = p ? width / 2 : width, ph = p ? height / 2 : height, pb = p ? border / 2 : border;
            uint8_t *o = view.planes[p];
            int s = view.strides[p];
            for (int y = -pb; y < ph + pb; y++)
                for (int x = -pb; x < pw + pb; x++) {
                    int cy = y < 0 ? 0 : y >= ph ? ph - 1 : y;
                    int cx = x < 0 ? 0 : x >= pw ? pw - 1 : x;
                    o[y * s + x] = o[cy * s + cx];
                }
        }
    }

    // The visible picture as ffmpeg's rawvideo output lays it out.
    std::string raw() const
    {
        // Y, then Cb, then Cr, with each row cut to the visible width and no stride padding.
        std::string out;
        for (int p = 0; p < 3; p++) {
            int pw = p ? width / 2 : width, ph = p ? height / 2 : height;
            for (int y = 0; y < ph; y++)
                out.append((const char *)view.planes[p] + y * view.strides[p], (size_t)pw);
        }
        return out;
    }
};

// What the test wants of one macroblock; the rig fills in what follows
// from the neighbours (predicted modes, vector differences, P_Skip).
struct MbPlan {
    int type = H264_MB_I16X16;
    bool skip = false;              // P_Skip (type 1, the P_Skip vector, no residual)
    int i16_mode = H264_I16_DC;
    int chroma_mode = H264_CHROMA_DC;
    int i4_modes[16] = {};          // decoding order
    uint32_t mvs[4] = {};           // per partition
    int qp = 26;
    int cbp = 0;                    // luma bits 0-3, chroma pattern in bits 4-5
    std::vector<uint16_t> dc;       // Intra 16x16 DC entries
    std::vector<uint16_t> luma[16]; // per 4x4 block in decoding order
    std::vector<uint16_t> chroma_dc[2];
    std::vector<uint16_t> chroma_ac[8];
};

// Random entries of one block: `count` levels at distinct positions of
// [start, 16), magnitudes up to max_level.
inline std::vector<uint16_t> random_entries(std::mt19937 &rng, int start, int count, int max_level, int end = 16)
{
    // Shuffles the candidate positions, keeps the first `count` (clipped to the number of slots),
    // and sorts them. Each entry's first field is the number of zeros since the previous level.
    // For example, start 1 and positions {3, 7} give runs 2 and 3.
    std::vector<int> positions;
    for (int p = start; p < end; p++)
        positions.push_back(p);
    std::shuffle(positions.begin(), positions.end(), rng);
    positions.resize((size_t)std::min<int>(count, (int)positions.size()));
    std::sort(positions.begin(), positions.end());
    std::vector<uint16_t> out;
    int previous = start - 1;
    for (int p : positions) {
        // Magnitude 1..max_level with a random sign; a level is never 0.
        int magnitude = 1 + (int)(rng() % (unsigned)max_level);
        int level = (rng() & 1) ? -magnitude : magnitude;
        out.push_back(h264_coeff_entry(p - previous - 1, level));
        previous = p;
    }
    return out;
}

struct SliceRig {
    h264_encoder *enc = nullptr;
    NalCollector nals;
    RigPicture recon, reference;
    h264_encoder_slice slice{};
    h264_encoder_frame frame{};
    h264_cabac_encoder cabac{};
    std::vector<uint8_t> slice_buffer;
    std::vector<uint8_t> descriptors;
    std::vector<uint16_t> chroma;
    int mbs_in_slice = 0;
    int slices = 0;
    int rollbacks = 0;
    int32_t bit_budget = 1 << 30;

    SliceRig(int width, int height, bool use_cabac)
    {
        // SPS and PPS are written at once, so they come first in nals. The pictures take the
        // encoder's 16-aligned sizes.
        enc = make_encoder("h264");
        h264_encoder_set_nal_sink(enc, &nals.sink);
        h264_encoder_set_picture_size(enc, width, height);
        enc->cabac = use_cabac ? 1 : 0;
        h264_encoder_write_sps(enc, 0, 0);
        h264_encoder_write_pps(enc);
        recon.init(enc->width16, enc->height16);
        reference.init(enc->width16, enc->height16);
        slice_buffer.resize(4 << 20);
        descriptors.resize(64 << 10);
        chroma.resize(8 << 10);
    }
    ~SliceRig()
    {
        // The slice rows are freed before the encoder is destroyed.
        h264_encoder_slice_rows_free(&slice);
        h264_encoder_destroy(enc);
    }

    int mb_width() const { return enc->width16 / 16; }
    int mb_height() const { return enc->height16 / 16; }

    // Starts a picture: an IDR picture of I slices or a P picture that
    // predicts from the last reconstruction.
    void begin_picture(bool intra)
    {
        if (!intra) {
            // Copying recon copies the vectors, but the view's pointers still point into recon's
            // storage. They are moved to the same offsets in the copy, and its borders are
            // extended so motion compensation may read past the edges.
            reference = recon;
            reference.view.planes[0] = reference.storage[0].data() + (recon.view.planes[0] - recon.storage[0].data());
            reference.view.planes[1] = reference.storage[1].data() + (recon.view.planes[1] - recon.storage[1].data());
            reference.view.planes[2] = reference.storage[2].data() + (recon.view.planes[2] - recon.storage[2].data());
            reference.extend_borders();
        }
        intra_picture = intra;
        // frame_num restarts at 0 on an IDR picture and counts up by one for each P picture.
        enc->frame_num_count = intra ? 0 : enc->frame_num_count + 1;
        mb_address = 0;
    }

    void begin_slice()
    {
        // The old rows are freed before the memset clears their pointers. Clearing the whole slice
        // also empties the neighbour rows and the vector state.
        h264_encoder_slice_rows_free(&slice);
        memset(&slice, 0, sizeof(slice));
        slice.encoder = enc;
        slice.frame = &frame;
        slice.mb_width = mb_width();
        slice.mb_height = mb_height();
        slice.width = enc->width;
        slice.height = enc->height;
        slice.intra_slice = intra_picture;
        slice.qp = 26;
        slice.bit_budget = bit_budget;
        slice.descriptor_mem_luma = descriptors.data();
        slice.descriptor_mem_luma_total = (uint32_t)descriptors.size();
        slice.chroma_coefficients = chroma.data();
        slice.chroma_total = (uint32_t)chroma.size();
        h264_encoder_slice_rows_init(&slice);
        h264_bit_writer_init(&slice.writer, slice_buffer.data(), slice_buffer.size());
        // The header takes mb_address as the slice's first macroblock.
        h264_encoder_write_slice_header(&slice, mb_address, &cabac);
        mbs_in_slice = 0;
        slice_start = mb_address;
    }

    void end_slice()
    {
        h264_encoder_close_slice(&slice);
        h264_bit_writer_flush(&slice.writer);
        uint8_t header = intra_picture ? 0x65 : 0x61;
        h264_encoder_emit_nal(enc, header, h264_bit_writer_data(&slice.writer), h264_bit_writer_bytes(&slice.writer));
        slices++;
    }

    uint32_t flags_for(int x) const
    {
        // A neighbour counts only if it lies in this slice. n macroblocks already written here
        // reach back n addresses. For example, with w = 11, n = 10 and x = 5, up-right (address -
        // 10) is available, but up (address - 11) is not.
        int w = mb_width(), n = mbs_in_slice;
        uint32_t f = 0;
        if (x > 0 && n >= 1)
            f |= H264_MBF_LEFT;
        if (n >= w)
            f |= H264_MBF_UP;
        if (n >= w + 1 && x > 0)
            f |= H264_MBF_UP_LEFT;
        if (n >= w - 1 && x < w - 1)
            f |= H264_MBF_UP_RIGHT;
        return f;
    }

    // The predicted Intra 4x4 mode of a block (clause 8.3.1.1).
    int predicted_mode(int x, uint32_t flags, int block) const
    {
        // Returns DC (2) when the left or upper block is missing. intra_modes row 0 holds the
        // bottom modes of the row above and rows 1-4 hold this row's blocks. Negative entries,
        // from non-I4x4 macroblocks, count as DC. The smaller of the two modes is the prediction.
        int bx = h264_block4x4_x[block], by = h264_block4x4_y[block];
        bool has_a = bx > 0 || (flags & H264_MBF_LEFT), has_b = by > 0 || (flags & H264_MBF_UP);
        if (!has_a || !has_b)
            return 2;
        int a = slice.intra_modes[1 + by][4 * x + bx - 1];
        int b = slice.intra_modes[by][4 * x + bx];
        a = a < 0 ? 2 : a;
        b = b < 0 ? 2 : b;
        return a < b ? a : b;
    }

    // Codes the planned macroblock at the next address; a plan function
    // gives the plan for (x, y, flags) and is asked again when the
    // macroblock has to start a new slice.
    template <typename PlanFn>
    void code_picture(PlanFn plan_for)
    {
        // Slices start and end inside this loop; the last slice is closed after it.
        int count = mb_width() * mb_height();
        begin_slice();
        while (mb_address < count) {
            int x = mb_address % mb_width(), y = mb_address / mb_width();
            uint32_t flags = flags_for(x);
            MbPlan plan = plan_for(x, y, flags);
            code_mb(x, y, flags, plan);
            // The second argument is 1 for the last macroblock of a row.
            int answer = h264_encoder_write_batch(&slice, x + 1 == mb_width());
            // mb_address does not advance, so the same address is planned again with flags for an
            // empty slice.
            if (answer == 0) {
                // not taken: the slice ends before it
                rollbacks++;
                end_slice();
                begin_slice();
                continue;
            }
            mb_address++;
            mbs_in_slice++;
            if (mb_address == count)
                break;
            // Rows are advanced only after a taken macroblock at the end of a row, and not after
            // the last one.
            if (x + 1 == mb_width())
                h264_encoder_slice_next_row(&slice);
            // slice_full closes the slice after this macroblock, which the writer has taken.
            if (slice.slice_full) {
                end_slice();
                begin_slice();
                // a new slice: neighbour rows start empty
            }
        }
        end_slice();
    }

    void code_mb(int x, int y, uint32_t flags, const MbPlan &plan);

    bool intra_picture = true;
    int mb_address = 0;
    int slice_start = 0;
};

inline void SliceRig::code_mb(int x, int y, uint32_t flags, const MbPlan &plan)
{
    uint8_t *buffer = descriptors.data();
    // The batch is always exactly one descriptor at the start of the buffer.
    memset(buffer, 0, 1024);
    h264_mb_descriptor *d = (h264_mb_descriptor *)buffer;
    d->type = (uint8_t)plan.type;
    d->mb_x = (uint8_t)x;
    d->mb_y = (uint8_t)y;
    d->flags = (uint16_t)flags;
    // slice.qp carries the plan's QP for this macroblock into the write.
    slice.qp = (uint8_t)plan.qp;
    const int ls = recon.view.strides[0], cs = recon.view.strides[1];
    uint8_t *luma = recon.view.planes[0] + 16 * y * ls + 16 * x;
    uint8_t *cb = recon.view.planes[1] + 8 * y * cs + 8 * x;
    uint8_t *cr = recon.view.planes[2] + 8 * y * cs + 8 * x;
    const h264_kernels *k = h264_kernels_get();
    int left = (flags & H264_MBF_LEFT) != 0, up = (flags & H264_MBF_UP) != 0, up_left = (flags & H264_MBF_UP_LEFT) != 0;
    int cbp = plan.cbp;
    uint16_t *entries;
    // Relies on inter types being numbered up to H264_MB_P8X8 and intra types above.
    bool inter = plan.type <= H264_MB_P8X8;

    if (plan.type == H264_MB_I16X16) {
        h264_mb_i16x16 *i = (h264_mb_i16x16 *)d;
        i->mode = (uint8_t)plan.i16_mode;
        i->chroma_mode = (uint8_t)plan.chroma_mode;
        i->dc_entries = (uint8_t)plan.dc.size();
        entries = h264_mb_descriptor_entries(d);
        size_t n = 0;
        for (uint16_t e : plan.dc)
            entries[n++] = e;
        // Intra 16x16 codes either all four luma quadrants or none.
        if (cbp & 15)
            cbp |= 15;
        for (int b = 0; b < 16 && (cbp & 15); b++) {
            d->luma_counts[b] = (uint8_t)plan.luma[b].size();
            for (uint16_t e : plan.luma[b])
                entries[n++] = e;
            if (!plan.luma[b].empty())
                d->nonzero_mask |= (uint16_t)(1u << (h264_block4x4_x[b] + 4 * h264_block4x4_y[b]));
        }
        d->luma_entries = (uint16_t)n;
        d->cbp = (uint16_t)cbp;
        // Prediction and reconstruction happen in place in recon, so later macroblocks predict
        // from decoded pixels.
        k->intra16x16_predict(luma, ls, plan.i16_mode, left, up, up_left);
        h264_reconstruct_i16x16(luma, ls, d, plan.qp);
        // Marks the vectors as intra, and sets the intra modes to -1 so that later Intra 4x4
        // neighbours predict DC.
        h264_mv_store_all(&slice, x, H264_MV_INTRA);
        for (int r = 1; r < 5; r++)
            memset(&slice.intra_modes[r][4 * x], -1, 4);
    } else if (plan.type == H264_MB_I4X4) {
        h264_mb_i4x4 *i = (h264_mb_i4x4 *)d;
        i->chroma_mode = (uint8_t)plan.chroma_mode;
        entries = h264_mb_descriptor_entries(d);
        size_t n = 0;
        uint32_t mb_neighbours = flags & 15;
        for (int b = 0; b < 16; b++) {
            int mode = plan.i4_modes[b];
            int predicted = predicted_mode(x, flags, b);
            // 255 marks the predicted mode. Otherwise the remaining-mode index skips the predicted
            // one. For example, with prediction 2, mode 1 is sent as 1 and mode 5 as 4.
            i->modes[b] = (uint8_t)(mode == predicted ? 255 : mode < predicted ? mode : mode - 1);
            int bx = h264_block4x4_x[b], by = h264_block4x4_y[b];
            // Stored before the next block, whose prediction reads it.
            slice.intra_modes[1 + by][4 * x + bx] = (int8_t)mode;
            uint32_t a = h264_block4x4_availability(b, mb_neighbours);
            uint8_t *dst = luma + 4 * by * ls + 4 * bx;
            // Each 4x4 block is predicted and reconstructed before the next, because later blocks
            // predict from its pixels.
            k->intra4x4_predict(dst, ls, mode, (a & H264_NEIGHBOUR_LEFT) != 0, (a & H264_NEIGHBOUR_UP) != 0,
                                (a & H264_NEIGHBOUR_UP_LEFT) != 0, (a & H264_NEIGHBOUR_UP_RIGHT) != 0);
            if (cbp & (1 << (b >> 2))) {
                d->luma_counts[b] = (uint8_t)plan.luma[b].size();
                h264_reconstruct_luma_block(dst, ls, plan.luma[b].data(), (int)plan.luma[b].size(), plan.qp);
                for (uint16_t e : plan.luma[b])
                    entries[n++] = e;
                if (!plan.luma[b].empty())
                    d->nonzero_mask |= (uint16_t)(1u << (bx + 4 * by));
            }
        }
        d->luma_entries = (uint16_t)n;
        d->cbp = (uint16_t)cbp;
        h264_mv_store_all(&slice, x, H264_MV_INTRA);
    } else {
        h264_mb_inter *p = (h264_mb_inter *)d;
        int type = plan.type;
        const h264_partition_geometry &g = h264_partition_geometries[type];
        p->partitions = g.count;
        const h264_picture *refs[1] = {&reference.view};
        if (plan.skip) {
            // P_Skip takes the skip vector. Its difference from the 16x16 predictor is stored too,
            // and cbp is forced to 0.
            uint32_t v = h264_mv_pskip(&slice, x, flags);
            p->skip_equivalent = 1;
            p->zero_vector = v == 0;
            h264_mb_inter_set_mv(p, 0, v);
            uint32_t pred = h264_mv_predict(&slice, x, flags, 1, 0);
            p->mvd_x[0] = (int16_t)(h264_mv_x(v) - h264_mv_x(pred));
            p->mvd_y[0] = (int16_t)(h264_mv_y(v) - h264_mv_y(pred));
            h264_mv_store_all(&slice, x, v);
            cbp = 0;
        } else {
            for (int part = 0; part < g.count; part++) {
                uint32_t pred = h264_mv_predict(&slice, x, flags, type, part);
                uint32_t v = plan.mvs[part];
                p->mvd_x[part] = (int16_t)(h264_mv_x(v) - h264_mv_x(pred));
                p->mvd_y[part] = (int16_t)(h264_mv_y(v) - h264_mv_y(pred));
                h264_mb_inter_set_mv(p, part, v);
                h264_mv_store(&slice, x, type, part, v);
            }
        }
        // Motion-compensates each partition from the border-extended reference into recon.
        for (int part = 0; part < g.count; part++) {
            const h264_partition &pp = g.parts[part];
            uint32_t v = h264_mb_inter_mv(p, part);
            k->mc_luma(refs, 1, 16 * x + pp.x, 16 * y + pp.y, v, luma + pp.y * ls + pp.x, ls, pp.width, pp.height);
            k->mc_chroma(refs, 1, 8 * x + pp.x / 2, 8 * y + pp.y / 2, v, cb + pp.y / 2 * cs + pp.x / 2,
                         cr + pp.y / 2 * cs + pp.x / 2, cs, pp.width / 2, pp.height / 2);
        }
        entries = h264_mb_descriptor_entries(d);
        size_t n = 0;
        // Luma entries are stored only for quadrants whose cbp bit is set.
        for (int b = 0; b < 16; b++) {
            if (!(cbp & (1 << (b >> 2))))
                continue;
            d->luma_counts[b] = (uint8_t)plan.luma[b].size();
            for (uint16_t e : plan.luma[b])
                entries[n++] = e;
            if (!plan.luma[b].empty())
                d->nonzero_mask |= (uint16_t)(1u << (h264_block4x4_x[b] + 4 * h264_block4x4_y[b]));
        }
        d->luma_entries = (uint16_t)n;
        d->cbp = (uint16_t)cbp;
        h264_reconstruct_luma(luma, ls, d, plan.qp);
        // Inter macroblocks leave -1 modes, so Intra 4x4 neighbours treat them as DC.
        for (int r = 1; r < 5; r++)
            memset(&slice.intra_modes[r][4 * x], -1, 4);
    }
    // Only intra macroblocks predict chroma; inter chroma came from mc_chroma.
    if (!inter) {
        k = h264_kernels_get();
        h264_intra_chroma_predict_c(cb, cs, plan.chroma_mode, left, up, up_left);
        h264_intra_chroma_predict_c(cr, cs, plan.chroma_mode, left, up, up_left);
    }
    // chroma entries
    size_t c = 0;
    // Chroma levels go into the separate chroma buffer, starting at index 0 for each macroblock.
    int pattern = (cbp >> 4) & 3;
    if (pattern) {
        for (int comp = 0; comp < 2; comp++) {
            d->chroma_dc_counts[comp] = (uint8_t)plan.chroma_dc[comp].size();
            for (uint16_t e : plan.chroma_dc[comp])
                chroma[c++] = e;
        }
        if (pattern == 2)
            for (int b = 0; b < 8; b++) {
                d->chroma_ac_counts[b] = (uint8_t)plan.chroma_ac[b].size();
                for (uint16_t e : plan.chroma_ac[b])
                    chroma[c++] = e;
            }
    }
    d->chroma_entries = (uint16_t)c;
    h264_reconstruct_chroma(cb, cr, cs, d, chroma.data(), plan.qp);
    // used equals one descriptor's size, so each write_batch call sees exactly this macroblock.
    slice.descriptor_mem_luma_used = (uint32_t)h264_mb_descriptor_size(d);
    slice.chroma_used = (uint32_t)c;
}

// The Annex B stream of everything the rig's encoder emitted.
inline std::string annexb_stream(const NalCollector &nals)
{
    std::string out;
    for (const auto &n : nals.nals) {
        // A 4-byte start code, then the header byte.
        out.append("\0\0\0\1", 4);
        out.push_back((char)n.header);
        int zeros = 0;
        for (uint8_t b : n.rbsp) {
            // Emulation prevention: after two zero bytes, a byte of 3 or less gets a 0x03 in
            // front, so 00 00 01 becomes 00 00 03 01, and the zero count restarts.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back((char)b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
    }
    return out;
}
