/*
 * Decodes JPEG from memory into caller callbacks, and encodes packed 4:2:2 YCbCr into a fixed
 * buffer, using libjpeg. Every entry point installs error_jump as the error manager and sets a
 * setjmp point before any libjpeg call. Library failures, the scan limit and a full output buffer
 * all jump back there, where work memory and the library object are freed and the recorded code is
 * returned. Decoding reads the header and refuses zero or oversized dimensions. raw_layout_of then
 * sends 4:2:0 and 4:2:2 YCbCr to sink->band as raw bands, and every other picture to sink->rgb_row
 * as RGB rows.
 */
#include "platform/jpeg/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// A progressive picture may hold thousands of tiny scans, each a full pass
// over the coefficients; real encoders write about ten.
constexpr int MAX_PROGRESSIVE_SCANS = 256;

// The error manager: libjpeg's default calls exit(); ours jumps back to the
// caller, which then frees what it took and reports the failure.
struct error_jump {
    // Must stay the first member: libjpeg is given &mgr, and the callbacks cast cinfo->err back to
    // the whole error_jump.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    // The result to return after a jump; it starts as corrupt and is overwritten by the scan limit
    // or a full buffer.
    int code;
    // Only platform_jpeg_decode attaches this monitor to its decompressor.
    jpeg_progress_mgr progress;
    // Working memory of the current call, freed after a jump too.
    uint8_t *work;
};

void error_exit(j_common_ptr cinfo)
{
    error_jump *e = reinterpret_cast<error_jump *>(cinfo->err);
    // Never returns, as libjpeg requires of error_exit; the code stays as set earlier, which is
    // corrupt unless something changed it.
    longjmp(e->jump, 1);
}

// Warnings and trace messages are dropped instead of being written out.
void silent_message(j_common_ptr, int) {}
void silent_output(j_common_ptr) {}

void scan_limit(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // The monitor runs during decompression; once a progressive picture reaches scan 257 it is
    // treated as corrupt, which bounds the passes over the coefficients.
    if (d->progressive_mode && d->input_scan_number > MAX_PROGRESSIVE_SCANS) {
        reinterpret_cast<error_jump *>(cinfo->err)->code = PLATFORM_JPEG_ERROR_CORRUPT;
        longjmp(reinterpret_cast<error_jump *>(cinfo->err)->jump, 1);
    }
}

void install_errors(j_common_ptr cinfo, error_jump *e)
{
    // Must run before jpeg_create_*, which needs err already set; the standard manager is filled
    // first, then its exit and message hooks are replaced.
    cinfo->err = jpeg_std_error(&e->mgr);
    e->mgr.error_exit = error_exit;
    e->mgr.emit_message = silent_message;
    e->mgr.output_message = silent_output;
    e->code = PLATFORM_JPEG_ERROR_CORRUPT;
    // A null work pointer makes the free in the jump handler harmless when nothing was allocated.
    e->work = nullptr;
    e->progress.progress_monitor = scan_limit;
}

bool sampled(const jpeg_component_info &c, int h, int v)
{
    return c.h_samp_factor == h && c.v_samp_factor == v;
}

// YCbCr pictures with half-width chroma go out raw: 4:2:0 (Y 2x2, chroma
// 1x1: bands of 16 luma rows) and 4:2:2 (Y 2x1 and chroma 1x1, 8 rows; or Y
// 2x2 and chroma 1x2, 16 rows). 0 when the picture needs colour conversion.
struct raw_layout {
    int band_rows;       // luma rows a read gives
    int chroma_rows;     // chroma rows a read gives
    bool chroma_skipped; // 4:2:2: every other chroma row makes 4:2:0
};

raw_layout raw_layout_of(const jpeg_decompress_struct &d)
{
    raw_layout none = {0, 0, false};
    // Only three-component YCbCr can go out raw; greyscale, RGB, CMYK and the like need
    // conversion.
    if (d.num_components != 3 || d.jpeg_color_space != JCS_YCbCr)
        return none;
    const jpeg_component_info &y = d.comp_info[0], &cb = d.comp_info[1], &cr = d.comp_info[2];
    // Cb and Cr must be sampled alike, so that one chroma_step describes both planes.
    if (cb.h_samp_factor != cr.h_samp_factor || cb.v_samp_factor != cr.v_samp_factor)
        return none;
    // In each case band_rows is the largest vertical factor times 8, the number of rows a single
    // jpeg_read_raw_data call must be given.
    if (sampled(y, 2, 2) && sampled(cb, 1, 1))
        return raw_layout{16, 8, false};
    if (sampled(y, 2, 1) && sampled(cb, 1, 1))
        return raw_layout{8, 8, true};
    // Here chroma keeps full vertical resolution, so a band brings 16 chroma rows, and skipping
    // every other one yields 4:2:0.
    if (sampled(y, 2, 2) && sampled(cb, 1, 2))
        return raw_layout{16, 16, true};
    return none;
}

platform_jpeg_result decode_raw(jpeg_decompress_struct *d, error_jump *e, const raw_layout &layout,
                                const platform_jpeg_sink *sink)
{
    // Raw output needs fancy upsampling off; each component then comes back at its own sampled
    // size.
    d->raw_data_out = TRUE;
    d->do_fancy_upsampling = FALSE;
    jpeg_start_decompress(d);
    const int width = static_cast<int>(d->output_width), height = static_cast<int>(d->output_height);
    // Each component's rows cover whole blocks.
    const int band_rows = layout.band_rows, chroma_rows = layout.chroma_rows;
    // Row widths cover whole blocks: a 100-pixel-wide 4:2:0 picture has 13 luma blocks (104 bytes)
    // and 7 chroma blocks (56 bytes), so a band needs 104 * 16 + 2 * 56 * 8 = 2560 bytes.
    const size_t y_step = d->comp_info[0].width_in_blocks * DCTSIZE;
    const size_t c_step = d->comp_info[1].width_in_blocks * DCTSIZE;
    const size_t bytes = y_step * band_rows + 2 * c_step * chroma_rows;
    // Kept in e, so the jump handler frees it if the library fails partway through the decode.
    e->work = static_cast<uint8_t *>(std::malloc(bytes));
    if (e->work == nullptr)
        return PLATFORM_JPEG_ERROR_ARGUMENT;
    uint8_t *y = e->work, *u = y + y_step * band_rows, *v = u + c_step * chroma_rows;
    // Sixteen entries cover the largest band_rows and chroma_rows that raw_layout_of returns.
    JSAMPROW y_rows[16], u_rows[16], v_rows[16];
    for (int r = 0; r < band_rows; r++)
        y_rows[r] = y + r * y_step;
    for (int r = 0; r < chroma_rows; r++) {
        u_rows[r] = u + r * c_step;
        v_rows[r] = v + r * c_step;
    }
    JSAMPARRAY planes[3] = {y_rows, u_rows, v_rows};
    // With chroma_skipped, the sink's chroma step spans two stored rows, so it sees half of a
    // band's chroma rows, as 4:2:0 needs.
    const int chroma_step = static_cast<int>(layout.chroma_skipped ? 2 * c_step : c_step);
    // Each read advances output_scanline by band_rows; the last band may run past the picture
    // height, and those rows are padding.
    for (int band = 0; d->output_scanline < d->output_height; band++) {
        // A read that returns fewer rows than requested is reported as corrupt.
        if (jpeg_read_raw_data(d, planes, band_rows) != static_cast<JDIMENSION>(band_rows))
            return PLATFORM_JPEG_ERROR_CORRUPT;
        // The same buffers are refilled for every band, so the sink must take what it needs before
        // returning.
        if (!sink->band(sink->context, width, height, band, band_rows, y, static_cast<int>(y_step), u, chroma_step,
                        v))
            return PLATFORM_JPEG_ERROR_SINK;
    }
    // A sink refusal returns before this call; platform_jpeg_decode still frees the work buffer
    // and destroys the decompressor.
    jpeg_finish_decompress(d);
    return PLATFORM_JPEG_OK;
}

platform_jpeg_result decode_rgb(jpeg_decompress_struct *d, error_jump *e, const platform_jpeg_sink *sink)
{
    // CMYK and YCCK are refused before decompression starts, so no picture memory is taken for
    // them.
    if (d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK)
        return PLATFORM_JPEG_ERROR_UNSUPPORTED;
    // With RGB output, each row handed to the sink is width * 3 bytes, matching the single-row
    // work buffer.
    d->out_color_space = JCS_RGB;
    jpeg_start_decompress(d);
    const int width = static_cast<int>(d->output_width), height = static_cast<int>(d->output_height);
    e->work = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width) * 3));
    if (e->work == nullptr)
        return PLATFORM_JPEG_ERROR_ARGUMENT;
    JSAMPROW rows[1] = {e->work};
    while (d->output_scanline < d->output_height) {
        // The row index is taken before the read, because the read advances output_scanline.
        const int row = static_cast<int>(d->output_scanline);
        if (jpeg_read_scanlines(d, rows, 1) != 1)
            return PLATFORM_JPEG_ERROR_CORRUPT;
        if (!sink->rgb_row(sink->context, width, height, row, e->work))
            return PLATFORM_JPEG_ERROR_SINK;
    }
    jpeg_finish_decompress(d);
    return PLATFORM_JPEG_OK;
}

} // namespace

platform_jpeg_result platform_jpeg_read_size(const uint8_t *data, size_t length, int *width, int *height)
{
    if (data == nullptr || length == 0 || width == nullptr || height == nullptr)
        return PLATFORM_JPEG_ERROR_ARGUMENT;
    jpeg_decompress_struct d;
    error_jump e;
    install_errors(reinterpret_cast<j_common_ptr>(&d), &e);
    // A nonzero return means libjpeg jumped back; nothing on this path changes the code from its
    // default, corrupt.
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&d);
        return static_cast<platform_jpeg_result>(e.code);
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(length));
    // Reads only the header markers; decompression is never started.
    jpeg_read_header(&d, TRUE);
    *width = static_cast<int>(d.image_width);
    *height = static_cast<int>(d.image_height);
    jpeg_destroy_decompress(&d);
    return PLATFORM_JPEG_OK;
}

platform_jpeg_result platform_jpeg_decode(const uint8_t *data, size_t length, int max_dimension,
                                          const platform_jpeg_sink *sink)
{
    if (data == nullptr || length == 0 || sink == nullptr || sink->band == nullptr || sink->rgb_row == nullptr ||
        max_dimension <= 0)
        return PLATFORM_JPEG_ERROR_ARGUMENT;
    jpeg_decompress_struct d;
    error_jump e;
    install_errors(reinterpret_cast<j_common_ptr>(&d), &e);
    // Frees whatever work buffer decode_raw or decode_rgb had taken when the jump came.
    if (setjmp(e.jump)) {
        std::free(e.work);
        jpeg_destroy_decompress(&d);
        return static_cast<platform_jpeg_result>(e.code);
    }
    jpeg_create_decompress(&d);
    // Attaches scan_limit for this decode only.
    d.progress = &e.progress;
    jpeg_mem_src(&d, data, static_cast<unsigned long>(length));
    // Enough for a progressive 4096 x 4096 picture's coefficients; anything
    // asking for more is not a picture we accept.
    d.mem->max_memory_to_use = 256L * 1024 * 1024;
    // The size check follows the header read, and no picture memory is taken until a helper starts
    // decompression.
    jpeg_read_header(&d, TRUE);
    platform_jpeg_result result;
    // Zero dimensions also count as too large; with a limit of 4096, a 4097 x 10 picture is
    // refused.
    if (d.image_width == 0 || d.image_height == 0 || d.image_width > static_cast<JDIMENSION>(max_dimension) ||
        d.image_height > static_cast<JDIMENSION>(max_dimension))
        result = PLATFORM_JPEG_ERROR_TOO_LARGE;
    else if (raw_layout_of(d).band_rows != 0)
        result = decode_raw(&d, &e, raw_layout_of(d), sink);
    else
        result = decode_rgb(&d, &e, sink);
    // Runs on every return that is not a jump, including early returns from the helpers; work is
    // null if nothing was allocated.
    std::free(e.work);
    jpeg_destroy_decompress(&d);
    return result;
}

namespace {

// Writes into the caller's buffer only; running out of room ends the encode.
struct fixed_destination {
    // Must be the first member, so libjpeg's dest pointer can be cast back to fixed_destination.
    jpeg_destination_mgr mgr;
    error_jump *errors;
};

void destination_init(j_compress_ptr) {}

// libjpeg calls this when free_in_buffer reaches zero; instead of supplying more room, it aborts
// the encode with buffer full.
boolean destination_full(j_compress_ptr cinfo)
{
    fixed_destination *dest = reinterpret_cast<fixed_destination *>(cinfo->dest);
    dest->errors->code = PLATFORM_JPEG_ERROR_BUFFER_FULL;
    longjmp(dest->errors->jump, 1);
}

void destination_term(j_compress_ptr) {}

} // namespace

size_t platform_jpeg_encode_yuyv(const uint8_t *yuyv, int stride, int width, int height, int quality,
                                 uint8_t *buffer, size_t buffer_size)
{
    // Width must be even, because each YUYV pair shares one U and one V sample.
    if (yuyv == nullptr || buffer == nullptr || buffer_size == 0 || width <= 0 || height <= 0 || (width & 1) ||
        stride < 2 * width || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return 0;
    // For example, quality 0 becomes 1 and quality 150 becomes 100.
    quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    jpeg_compress_struct c;
    error_jump e;
    fixed_destination dest;
    install_errors(reinterpret_cast<j_common_ptr>(&c), &e);
    if (setjmp(e.jump)) {
        std::free(e.work);
        jpeg_destroy_compress(&c);
        // Every failure, a full buffer included, returns 0; the specific code is not reported.
        return 0;
    }
    jpeg_create_compress(&c);
    dest.mgr.init_destination = destination_init;
    dest.mgr.empty_output_buffer = destination_full;
    dest.mgr.term_destination = destination_term;
    dest.mgr.next_output_byte = buffer;
    dest.mgr.free_in_buffer = buffer_size;
    dest.errors = &e;
    c.dest = &dest.mgr;
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    // YCbCr in and out with raw_data_in means the planes go in without colour conversion or
    // downsampling.
    jpeg_set_colorspace(&c, JCS_YCbCr);
    jpeg_set_quality(&c, quality, TRUE);
    c.raw_data_in = TRUE;
    // Luma sampled twice as wide as chroma, with equal heights, is 4:2:2 like YUYV; the MCU is 16
    // pixels wide and 8 rows tall.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    for (int i = 1; i < 3; i++)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    // Rows padded to whole 16-pixel MCUs by repeating the last column; the
    // last band repeats the last row.
    const size_t y_step = (static_cast<size_t>(width) + 15) & ~static_cast<size_t>(15), c_step = y_step / 2;
    // One band of three planes: width 100 pads to y_step 112 and c_step 56, so the buffer is (112
    // + 112) * 8 = 1792 bytes.
    e.work = static_cast<uint8_t *>(std::malloc((y_step + 2 * c_step) * DCTSIZE));
    if (e.work == nullptr) {
        jpeg_destroy_compress(&c);
        return 0;
    }
    uint8_t *y = e.work, *u = y + y_step * DCTSIZE, *v = u + c_step * DCTSIZE;
    JSAMPROW y_rows[DCTSIZE], u_rows[DCTSIZE], v_rows[DCTSIZE];
    JSAMPARRAY planes[3] = {y_rows, u_rows, v_rows};
    for (int r = 0; r < DCTSIZE; r++) {
        y_rows[r] = y + r * y_step;
        u_rows[r] = u + r * c_step;
        v_rows[r] = v + r * c_step;
    }
    // For height 20, bands start at rows 0, 8 and 16, and rows 20 to 23 of the last band repeat
    // row 19.
    for (int top = 0; top < height; top += DCTSIZE) {
        for (int r = 0; r < DCTSIZE; r++) {
            const int src_row = top + r < height ? top + r : height - 1;
            const uint8_t *in = yuyv + static_cast<size_t>(src_row) * stride;
            uint8_t *yr = y_rows[r], *ur = u_rows[r], *vr = v_rows[r];
            // Each 4-byte group is Y0, U, Y1, V: both luma bytes go to the Y row, and one byte
            // each goes to U and V.
            for (int i = 0; i < width / 2; i++) {
                yr[2 * i] = in[4 * i];
                ur[i] = in[4 * i + 1];
                yr[2 * i + 1] = in[4 * i + 2];
                vr[i] = in[4 * i + 3];
            }
            // Repeats the last column out to the MCU-padded width, for luma and then for both
            // chroma rows.
            for (size_t x = width; x < y_step; x++)
                yr[x] = yr[width - 1];
            for (size_t x = width / 2; x < c_step; x++) {
                ur[x] = ur[width / 2 - 1];
                vr[x] = vr[width / 2 - 1];
            }
        }
        // Each call must be given the largest vertical factor times DCTSIZE rows, which is 8 here.
        jpeg_write_raw_data(&c, planes, DCTSIZE);
    }
    jpeg_finish_compress(&c);
    // The bytes written are the buffer size minus the room left after the final flush.
    const size_t written = buffer_size - dest.mgr.free_in_buffer;
    std::free(e.work);
    e.work = nullptr;
    jpeg_destroy_compress(&c);
    return written;
}
