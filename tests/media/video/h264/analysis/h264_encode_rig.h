/*
 * Drives the encoder's analysis and slice writing over whole pictures and keeps the reconstruction
 * that a decoder has to match. encode walks macroblocks in raster order and groups them into
 * batches that stop at batch_length or at the end of a row. Each macroblock is fetched, decided
 * and coded; each batch then gets its chroma pass and is handed to the batch writer. The writer's
 * answer decides whether the slice goes on, is cut inside the batch, or ends. YuvSequence supplies
 * planar 4:2:0 pictures from a file or synthesizes them, and synthesized_stream joins the two into
 * one Annex B byte stream.
 */
#pragma once

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "media/video/h264/analysis/h264_coding.h"
#include "media/video/h264/analysis/h264_mode_decision.h"
#include "media/video/h264/analysis/h264_motion_search.h"
#include "media/video/h264/common/h264_block_allocator.h"
#include "media/video/h264/macroblock/h264_source_mb.h"
#include "tests/media/video/h264/entropy/h264_slice_rig.h"

// A small encoding loop over the analysis and the slice writer: per
// macroblock the source fetch, the decision, Intra 4x4 when it should be
// tried, the coding; per batch the chroma pass and the batch writer, with
// slices ending where the writer says. It keeps the reconstruction, which a
// decoder must reproduce exactly from the stream.

struct EncodeRig {
    // Created in the constructor and destroyed in the destructor; every slice, header and NAL goes
    // through it.
    h264_encoder *enc = nullptr;
    // Receives every NAL the encoder emits, in order, through the sink set in the constructor.
    NalCollector nals;
    // recon is written as macroblocks are coded; reference holds a copy of the previous picture's
    // recon and is used only for predicted pictures.
    RigPicture recon, reference;
    // Zeroed and rebuilt by each begin_slice, so nothing in it survives from one slice to the
    // next.
    h264_encoder_slice slice{};
    // Shared by every slice of a picture; encode points it at the motion vector fields before the
    // first slice.
    h264_encoder_frame frame{};
    h264_cabac_encoder cabac{};
    // slice_buffer (1 MiB) takes one slice's bits, descriptors the luma macroblock descriptors,
    // and source_memory the scratch for source access, which begin_slice aligns to 16 bytes.
    std::vector<uint8_t> slice_buffer, descriptors, source_memory;
    std::vector<uint16_t> chroma;
    // Index 0 holds the vectors of the picture being coded and index 1 the previous picture's,
    // copied over at the start of each predicted picture.
    std::vector<uint32_t> mv_fields[2];
    // Upper bound on macroblocks per batch; it is also given to source access, which sizes its
    // scratch from it.
    int batch_length = 6;
    // Copied into each slice; a slice that cannot fit even one macroblock within it makes encode
    // return false.
    int32_t bit_budget = 1 << 30;
    int slices = 0;
    int types[11] = {};  // macroblocks written per descriptor type
    int skips = 0;
    bool intra_picture = true;

    // The order matters: the sink and picture size are set before the SPS and PPS are written.
    // Both pictures are sized from width16 and height16, and the vector fields hold one entry per
    // macroblock; for example, 176x144 gives 11 * 9 = 99 entries.
    EncodeRig(int width, int height, bool use_cabac, const char *codec = "h264")
    {
        enc = make_encoder(codec);
        h264_encoder_set_nal_sink(enc, &nals.sink);
        h264_encoder_set_picture_size(enc, width, height);
        enc->cabac = use_cabac ? 1 : 0;
        enc->local_features = enc->remote_features = 0x7ef7u;  // both ends have the partition capability
        h264_encoder_write_sps(enc, 0, 0);
        h264_encoder_write_pps(enc);
        recon.init(enc->width16, enc->height16);
        reference.init(enc->width16, enc->height16);
        slice_buffer.resize(1 << 20);
        descriptors.resize(256 << 10);
        chroma.resize(64 << 10);
        size_t mbs = (size_t)(enc->width16 / 16) * (enc->height16 / 16);
        mv_fields[0].assign(mbs, 0);
        mv_fields[1].assign(mbs, 0);
    }
    // Rows are freed before the encoder is destroyed. begin_slice calls the same free, the first
    // time on the zero-initialised slice.
    ~EncodeRig()
    {
        h264_encoder_slice_rows_free(&slice);
        h264_encoder_destroy(enc);
    }

    int mb_width() const { return enc->width16 / 16; }
    int mb_height() const { return enc->height16 / 16; }

    // Replaces the previous slice state completely, then sets dimensions, budgets and buffers
    // before rows_init. QP and search range are set after the rows exist, and the bit writer is
    // reset before the header starts at first_mb.
    void begin_slice(const h264_picture *source, int first_mb, float qp)
    {
        h264_encoder_slice_rows_free(&slice);
        memset(&slice, 0, sizeof(slice));
        slice.encoder = enc;
        slice.frame = &frame;
        slice.mb_width = mb_width();
        slice.mb_height = mb_height();
        slice.width = enc->width;
        slice.height = enc->height;
        slice.intra_slice = intra_picture;
        slice.tune = enc->tune;
        slice.allow_i4 = enc->tune.i4;
        slice.bit_budget = bit_budget;
        slice.descriptor_mem_luma = descriptors.data();
        slice.descriptor_mem_luma_total = (uint32_t)descriptors.size();
        slice.chroma_coefficients = chroma.data();
        slice.chroma_total = (uint32_t)chroma.size();
        slice.recon = &recon.view;
        // Intra pictures get no reference, so nothing can predict from the previous picture.
        slice.reference = intra_picture ? nullptr : &reference.view;
        // 16 spare bytes allow the pointer to be rounded up to a 16-byte boundary while still
        // leaving the full access size. For example, an address ending in 0x08 becomes one ending
        // in 0x10, using 8 of them.
        source_memory.resize(h264_source_mb_access_size(source, batch_length) + 16);
        slice.source = h264_source_mb_access_init(
            source, batch_length, (void *)(((uintptr_t)source_memory.data() + 15) & ~(uintptr_t)15));
        h264_encoder_slice_rows_init(&slice);
        h264_encoder_set_qp(&slice, qp, 0, 0);
        h264_encoder_set_search_range(&slice);
        h264_bit_writer_init(&slice.writer, slice_buffer.data(), slice_buffer.size());
        h264_encoder_write_slice_header(&slice, first_mb, &cabac);
    }

    // The writer is flushed only after the slice is closed, and the flushed bytes become one NAL
    // whose header byte depends on whether the picture is intra.
    void end_slice()
    {
        h264_encoder_close_slice(&slice);
        h264_bit_writer_flush(&slice.writer);
        h264_encoder_emit_nal(enc, intra_picture ? 0x65 : 0x61, h264_bit_writer_data(&slice.writer),
                              h264_bit_writer_bytes(&slice.writer));
        slices++;
    }

    // x is the macroblock's column and n the number of macroblocks already in the current slice,
    // so a neighbour counts only if it lies inside the slice. For example, with w = 11, a slice
    // starting at address 5 and the macroblock at 16 (x = 5, n = 11): left and up are set, and
    // up-right (address 6) is set. Up-left is not set, because it needs n >= 12 and address 4 lies
    // before the slice.
    uint32_t flags_for(int x, int n) const
    {
        int w = mb_width();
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

    // Descriptors have variable length, so the walk steps by each descriptor's own size up to
    // descriptor_mem_luma_used, adding to types and skips as it goes.
    void count_batch()
    {
        uint32_t offset = 0;
        while (offset < slice.descriptor_mem_luma_used) {
            const h264_mb_descriptor *d = (const h264_mb_descriptor *)(slice.descriptor_mem_luma + offset);
            types[d->type]++;
            skips += h264_mb_is_skip(d);
            offset += (uint32_t)h264_mb_descriptor_size(d);
        }
    }

    // Encodes one picture of the source at qp. False when a slice could not
    // take a single macroblock within bit_budget: the picture stops there
    // (starting the same slice again would never end).
    bool encode(const h264_picture *source, bool intra, float qp)
    {
        intra_picture = intra;
        // The copy's view still points into recon's storage, so each plane pointer is moved to the
        // same offset inside reference's own storage. Borders are then extended for motion search,
        // and the old vectors are saved before field 0 is overwritten.
        if (!intra) {
            reference = recon;
            for (int p = 0; p < 3; p++)
                reference.view.planes[p] =
                    reference.storage[p].data() + (recon.view.planes[p] - recon.storage[p].data());
            reference.extend_borders();
            mv_fields[1] = mv_fields[0];
        }
        frame.mv_field = mv_fields[0].data();
        frame.prev_mv_field = intra ? nullptr : mv_fields[1].data();
        frame.mv_scale = 256;
        // An intra picture restarts the frame number count at 0; each predicted picture adds one.
        enc->frame_num_count = intra ? 0 : enc->frame_num_count + 1;
        int count = mb_width() * mb_height();
        int address = 0;
        // Each pass of this loop is one slice, starting where the previous slice stopped.
        while (address < count) {
            begin_slice(source, address, qp);
            int n = 0;  // macroblocks in the slice
            bool slice_done = false;
            while (!slice_done && address < count) {
                // one batch
                int batch_first = address, in_batch = 0;
                // A batch never crosses a row. With 11 macroblocks per row and batch_length 6,
                // each row splits into a batch of 6 and a batch of 5.
                for (;;) {
                    int x = address % mb_width(), y = address / mb_width();
                    code_one(x, y, flags_for(x, n + in_batch));
                    in_batch++;
                    address++;
                    if (in_batch == batch_length || x + 1 == mb_width())
                        break;
                }
                // True when the batch ended the row, since address then sits at the first
                // macroblock of the next row.
                int row_end = address % mb_width() == 0;
                h264_encoder_chroma_pass(&slice);
                uint32_t used = slice.descriptor_mem_luma_used;
                uint32_t chroma_used = slice.chroma_used;
                // Counts are taken before the writer gives its answer.
                count_partial(used, chroma_used);
                int answer = h264_encoder_write_batch(&slice, row_end);
                // No macroblock of the batch fitted, so the next slice restarts at the batch's
                // first macroblock. For example, with batch_first 12, in_batch 6 and answer 4, the
                // next branch moves the address to 16, n grows by 4, and the next slice begins at
                // 16 with n back at 0.
                if (answer == 0) {
                    address = batch_first;
                    slice_done = true;
                } else if (answer > 0 && answer < in_batch) {
                    address = batch_first + answer;
                    n += answer;
                    slice_done = true;
                } else {
                    n += in_batch;
                    if (row_end && address < count)
                        h264_encoder_slice_next_row(&slice);
                    // A whole batch fitted; the slice goes on unless the slice reports itself
                    // full.
                    slice_done = slice.slice_full != 0;
                }
            }
            // The slice that took nothing is neither ended nor emitted, and slices is not counted.
            if (n == 0)
                return false;
            end_slice();
        }
        return true;
    }

    // Ignores both arguments and tallies the whole of the descriptor memory in use.
    void count_partial(uint32_t, uint32_t) { count_batch(); }

    // The luma source is fetched and the macroblock pointers are set before the decision. Only
    // predicted pictures fill the P-skip vector and the motion vector prediction. When the I4
    // search is tried and returns nonzero, code_mb is not called for this macroblock.
    void code_one(int x, int y, uint32_t flags)
    {
        h264_source_mb_fetch_luma(slice.source, x, y, &slice);
        h264_encoder_set_mb_pointers(&slice, x, y);
        h264_mb_decision d{};
        d.mb_x = (uint16_t)x;
        d.mb_y = (uint16_t)y;
        d.flags = (uint16_t)flags;
        d.inside_region = 1;
        if (!intra_picture) {
            d.pskip_mv = h264_mv_pskip(&slice, x, flags);
            d.mv_prediction = h264_mv_predict(&slice, x, flags, 1, 0);
        }
        int try_i4 = 1;
        h264_encoder_decide_mb(&slice, &d, intra_picture, &try_i4);
        if (h264_encoder_should_try_i4(&slice, &d) && h264_encoder_search_i4(&slice, &d))
            return;
        h264_encoder_code_mb(&slice, &d);
    }
};

// A planar 4:2:0 sequence file.
struct YuvSequence {
    int width, height;
    // Frames stored back to back, each width * height * 3 / 2 bytes; for 176x144 that is 38016
    // bytes.
    std::vector<uint8_t> data;

    // Returns false if the file cannot be opened or holds less than one whole frame. A trailing
    // partial frame is dropped by frames().
    bool load(const std::string &path, int w, int h)
    {
        width = w;
        height = h;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return frames() > 0;
    }
    int frames() const { return (int)(data.size() / ((size_t)width * height * 3 / 2)); }

    // A stand-in when the shared sequences are not on this machine: a
    // textured picture that pans and brightens a little from frame to frame,
    // with a block moving across it.
    void synthesize(int w, int h, int count)
    {
        width = w;
        height = h;
        // Chroma starts at 128 and is overwritten below; u follows the w * h luma bytes, and v
        // follows the w * h / 4 bytes of u.
        data.assign((size_t)w * h * 3 / 2 * count, 128);
        for (int f = 0; f < count; f++) {
            uint8_t *y = data.data() + (size_t)f * w * h * 3 / 2;
            uint8_t *u = y + w * h, *v = u + w * h / 4;
            for (int j = 0; j < h; j++)
                for (int i = 0; i < w; i++) {
                    // The texture moves 2 columns and 1 row per frame, and adding f raises
                    // brightness by one step per frame.
                    int x = i + 2 * f, z = j + f;
                    int value = 128 + (int)(60 * std::sin(x / 7.0) * std::cos(z / 9.0)) + ((x * 13 + z * 7) % 11) + f;
                    // The block occupies rows 16 to 31 and steps one 16-column block per frame.
                    // With w = 176 the cycle is 12 frames, and in the last of them (block column
                    // 11, x 176 and up) it lies outside the picture.
                    if (i / 16 == f % (w / 16 + 1) && j / 16 == 1)
                        value = 40 + ((i * j) & 63);
                    // The sum can leave 0..255, so it is clamped before it is stored.
                    y[j * w + i] = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
                }
            for (int j = 0; j < h / 2; j++)
                for (int i = 0; i < w / 2; i++) {
                    u[j * (w / 2) + i] = (uint8_t)(128 + 30 * std::sin((i + f) / 5.0));
                    v[j * (w / 2) + i] = (uint8_t)(128 + 30 * std::cos((j + f) / 6.0));
                }
        }
    }

    // The planes point into data without copying, so they stay valid only while data is not
    // reassigned.
    h264_picture frame(int i)
    {
        h264_picture p{};
        p.width = width;
        p.height = height;
        uint8_t *base = data.data() + (size_t)i * width * height * 3 / 2;
        p.planes[0] = base;
        p.planes[1] = base + width * height;
        p.planes[2] = p.planes[1] + width * height / 4;
        p.strides[0] = width;
        p.strides[1] = p.strides[2] = width / 2;
        return p;
    }
};

// An Annex B stream of the synthesized sequence coded by the rig: CAVLC, the
// first picture intra, the others predicted, all at the given QP. The
// benchmarks' stand-in for a large conformance stream.
inline std::vector<uint8_t> synthesized_stream(int width, int height, int frames, float qp)
{
    // false selects CAVLC.
    EncodeRig rig(width, height, false);
    YuvSequence source;
    source.synthesize(width, height, frames);
    for (int f = 0; f < source.frames(); f++) {
        h264_picture p = source.frame(f);
        rig.encode(&p, f == 0, qp);
    }
    // The NALs are joined in Annex B form as a string and copied into bytes.
    std::string s = annexb_stream(rig.nals);
    return std::vector<uint8_t>(s.begin(), s.end());
}
