// h264-decode: decodes an H.264 Annex B byte stream with the system's own
// decoder and prints per-frame MD5s in ffmpeg's framemd5 form or writes the
// frames as raw I420.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/data_structures/wq_md5.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/decoder/h264_decoder.h"

namespace {

// Reads the whole Annex B input into memory, passes it to the decoder in one call, then flushes
// and destroys the decoder. Each decoded output arrives through on_output. That callback counts
// errors, copies the cropped picture into one packed I420 buffer and releases the decoder's
// picture. It then hashes the buffer, writes it, or both. run_state is the only state shared
// between main and the callback, and main uses its counts afterwards to pick the exit status.
const char *usage =
    "usage: h264-decode IN.264 [--framemd5] [OUT.yuv]\n"
    "\n"
    "Decodes the H.264 Annex B byte stream IN.264 through the decoder's\n"
    "byte-stream entry, in decoding order, each frame cropped as its SPS says.\n"
    "  --framemd5   print one MD5 per frame in ffmpeg's framemd5 form\n"
    "  OUT.yuv      write the frames as raw I420 (yuv420p), '-' for stdout\n"
    "Errors the decoder reports are printed on stderr as\n"
    "  h264-decode: frame N: error CODE (NAME)\n"
    "Exit status: 0 every frame decoded clean, 1 usage or file error,\n"
    "2 the decoder reported an error, 3 no frame was decoded.\n";

struct options {
    const char *input = nullptr;
    const char *output = nullptr;
    bool framemd5 = false;
};

// Reaches on_output through the decoder's output_user pointer. frame is reused for every picture,
// and frames is both the next frame's index and the final count.
struct run_state {
    options opt;
    FILE *yuv = nullptr;
    int frames = 0;
    int errors = 0;
    bool header_printed = false;
    std::vector<uint8_t> frame;
};

void print_header(run_state *st, int width, int height)
{
    printf("#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/25\n#media_type 0: video\n"
           "#codec_id 0: rawvideo\n#dimensions 0: %dx%d\n#sar 0: 0/1\n"
           "#stream#, dts,        pts, duration,     size, hash\n",
           width, height);
    st->header_printed = true;
}

void on_output(void *user, const h264_decoder_output *out)
{
    run_state *st = (run_state *)user;
    // A stream-level error takes precedence over a picture error. Either one is counted and
    // reported with this output's index, and any picture that came with it is still copied out.
    uint32_t error = out->error ? out->error : out->picture_error;
    if (error) {
        st->errors++;
        fprintf(stderr, "h264-decode: frame %d: error %u (%s)\n", st->frames, error, h264_decoder_error_name(error));
    }
    if (!out->picture)
        return;
    const h264_picture *p = &out->picture->view;
    int w = out->crop_width, h = out->crop_height;
    // Gives the packed I420 size. For example, a 1920x1080 crop gives 1920*1080 + 2*960*540 =
    // 3110400 bytes.
    st->frame.resize((size_t)w * h * 3 / 2);
    uint8_t *dst = st->frame.data();
    for (int plane = 0; plane < 3; plane++) {
        int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
        // Chroma planes use half the crop width, height and offsets, so a crop at (8, 4) reads
        // chroma from (4, 2). Rows are copied one at a time because a plane's stride can be wider
        // than the cropped width.
        int x = plane ? out->crop_x / 2 : out->crop_x, y = plane ? out->crop_y / 2 : out->crop_y;
        for (int row = 0; row < ph; row++) {
            memcpy(dst, p->planes[plane] + (ptrdiff_t)(y + row) * p->strides[plane] + x, (size_t)pw);
            dst += pw;
        }
    }
    h264_decoded_picture_release(out->picture);
    if (st->opt.framemd5) {
        if (!st->header_printed)
            print_header(st, w, h);
        md5_context md5;
        md5_init(&md5);
        md5_update(&md5, st->frame.data(), st->frame.size());
        uint8_t digest[16];
        md5_final(digest, &md5);
        // Writes stream 0, with dts and pts both equal to the frame index and a duration of 1 in
        // the 1/25 time base, then the packed frame size.
        printf("0, %10d, %10d, %8d, %8zu, ", st->frames, st->frames, 1, st->frame.size());
        for (uint8_t b : digest)
            printf("%02x", b);
        printf("\n");
    }
    if (st->yuv)
        fwrite(st->frame.data(), 1, st->frame.size(), st->yuv);
    st->frames++;
}

bool read_file(const char *path, std::vector<uint8_t> *data)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buffer[65536];
    size_t n;
    // Appends the file in 64 KiB chunks until fread returns 0. An empty file returns true with no
    // data; only a failed open or a read error returns false.
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        data->insert(data->end(), buffer, buffer + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    run_state st;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(usage, stdout);
            return 0;
        }
        // Any argument other than --framemd5 and help fills the input first and then the output,
        // even one that starts with '-'. A third such argument is a usage error.
        if (!strcmp(argv[i], "--framemd5"))
            st.opt.framemd5 = true;
        else if (!st.opt.input)
            st.opt.input = argv[i];
        else if (!st.opt.output)
            st.opt.output = argv[i];
        else {
            fputs(usage, stderr);
            return 1;
        }
    }
    if (!st.opt.input) {
        fputs(usage, stderr);
        return 1;
    }
    std::vector<uint8_t> data;
    if (!read_file(st.opt.input, &data)) {
        fprintf(stderr, "h264-decode: cannot read %s\n", st.opt.input);
        return 1;
    }
    if (st.opt.output) {
        st.yuv = strcmp(st.opt.output, "-") ? fopen(st.opt.output, "wb") : stdout;
        if (!st.yuv) {
            fprintf(stderr, "h264-decode: cannot write %s\n", st.opt.output);
            return 1;
        }
    }
    // The processor probe behind the kernel table prints a diagnostic line;
    // it goes to stderr so that stdout carries only frames or MD5 lines.
    fflush(stdout);
    // stdout is flushed on both sides of the redirect. Text buffered earlier reaches the real
    // stdout, and the probe's buffered text is written while fd 1 still points at stderr.
    int saved_stdout = dup(1);
    dup2(2, 1);
    h264_kernels_get();
    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    h264_decoder_create_params params = {};
    params.output = on_output;
    params.output_user = &st;
    params.flags = 1;
    params.codec_name = "h264";
    params.name = "h264-decode";
    h264_decoder *dec = h264_decoder_create(&params);
    // The whole file goes in one call. The flush afterwards lets any output the decoder still
    // holds reach on_output before the decoder is destroyed.
    h264_decoder_decode_bytes(dec, data.data(), data.size());
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    if (st.yuv && st.yuv != stdout)
        fclose(st.yuv);
    fprintf(stderr, "h264-decode: %d frames, %d errors\n", st.frames, st.errors);
    // Decoder errors take precedence over an empty run, so a stream with errors and no frames
    // exits with 2, not 3.
    if (st.errors)
        return 2;
    return st.frames ? 0 : 3;
}
