// h264-encode: runs the system's own H.264 encoder over raw I420 frames and
// writes an Annex B byte stream, optionally our reconstruction as I420.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/packetise/h264_annexb_writer.h"

namespace {

// Checks the command line, creates the encoder, points its NAL sink at write_nal and applies rate
// control, temporal layers and tune text. It then reads raw I420 frames one at a time and encodes
// each one, with a timestamp taken from the frame's index and the frame rate. Each NAL unit the
// encoder emits is written in Annex B form straight to the output. Write failures collect in
// sink_state and are checked after every frame, and the first error decides the exit status.
const char *usage =
    "usage: h264-encode IN.yuv --size WxH [--rate FPS] [--codec h264|h264hp|h264uc|h264_tip]\n"
    "                   [--cabac] [--qp N | --bitrate BPS] [--slice-bytes N] [--layers N] [--recon FILE] OUT.264\n"
    "\n"
    "Encodes the raw I420 (yuv420p) frames of IN.yuv with the encoder and writes\n"
    "an Annex B byte stream to OUT.264 ('-' for stdout).\n"
    "  --size WxH        frame size (even, at least 32x32)\n"
    "  --rate FPS        input frame rate (default 30); sets the timestamps\n"
    "  --codec NAME      codec entry (default h264)\n"
    "  --cabac           CABAC entropy coding (default CAVLC)\n"
    "  --qp N            fixed QP 1..51 (default 28 when no --bitrate)\n"
    "  --bitrate BPS     adaptive rate control to this bit rate\n"
    "  --slice-bytes N   slices of at most N bytes (at least 64)\n"
    "  --layers N        temporal layers 1..3 (h264uc only; the PACSI units of\n"
    "                    that mode are RTP-only and not written)\n"
    "  --recon FILE      write our reconstruction of every coded frame as I420\n"
    "  --tune TEXT       encoder tune keys, e.g. \"dbf=0;i4=0\"\n"
    "One line per input goes to stderr: frame number, type, bytes, QP.\n"
    "Exit status: 0 done, 1 usage or file error, 2 an encoder error.\n";

// Zero in qp, bitrate, slice_bytes or layers means the option was not given. main turns these into
// encoder settings.
struct options {
    const char *input = nullptr, *output = nullptr, *recon = nullptr;
    const char *codec = "h264";
    const char *tune = "";
    int width = 0, height = 0;
    double rate = 30.0;
    bool cabac = false;
    int qp = 0, bitrate = 0, slice_bytes = 0, layers = 0;
};

// Accepts only a whole base-10 number within [low, high]. Input like "12a", an empty string, a
// strtol overflow (errno set) or 52 against the QP range 1..51 returns false and leaves *out
// unchanged.
bool parse_int(const char *text, long low, long high, int *out)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || !end || *end || end == text || v < low || v > high)
        return false;
    *out = (int)v;
    return true;
}

bool parse(int argc, char **argv, options *o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Options that take a value match only when a value follows. A trailing "--qp" therefore
        // falls through to the dash check below and fails.
        bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            fputs(usage, stdout);
            exit(0);
        } else if (a == "--cabac") {
            o->cabac = true;
        } else if (a == "--size" && has_value) {
            // sscanf must read both numbers, as in "640x480". Range and evenness are checked after
            // the loop.
            if (sscanf(argv[++i], "%dx%d", &o->width, &o->height) != 2)
                return false;
        } else if (a == "--rate" && has_value) {
            char *end = nullptr;
            o->rate = strtod(argv[++i], &end);
            // The whole text must be a number from 1 to 240. The negated comparison also rejects
            // NaN.
            if (!end || *end || !(o->rate >= 1.0 && o->rate <= 240.0))
                return false;
        } else if (a == "--codec" && has_value) {
            o->codec = argv[++i];
            std::string c = o->codec;
            if (c != "h264" && c != "h264hp" && c != "h264uc" && c != "h264_tip")
                return false;
        } else if (a == "--qp" && has_value) {
            if (!parse_int(argv[++i], 1, 51, &o->qp))
                return false;
        } else if (a == "--bitrate" && has_value) {
            if (!parse_int(argv[++i], 10000, 100000000, &o->bitrate))
                return false;
        } else if (a == "--slice-bytes" && has_value) {
            if (!parse_int(argv[++i], 64, 60000, &o->slice_bytes))
                return false;
        } else if (a == "--layers" && has_value) {
            if (!parse_int(argv[++i], 1, 3, &o->layers))
                return false;
        } else if (a == "--tune" && has_value) {
            o->tune = argv[++i];
        } else if (a == "--recon" && has_value) {
            o->recon = argv[++i];
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return false;
        } else if (!o->input) {
            o->input = argv[i];
        } else if (!o->output) {
            o->output = argv[i];
        } else {
            return false;
        }
    }
    // These checks run after every argument is read. QP and bit rate exclude each other, layers
    // need h264uc, and both paths must be present. The size must be from 32x32 to 4096x4096 with
    // even width and height, because chroma planes are half size.
    if (o->qp && o->bitrate)
        return false;
    if (o->layers && std::string(o->codec) != "h264uc")
        return false;
    return o->input && o->output && o->width >= 32 && o->height >= 32 && o->width <= 4096 && o->height <= 4096 &&
           !(o->width & 1) && !(o->height & 1);
}

// Reaches write_nal through the sink's user pointer. failed only ever goes from false to true, and
// main checks it after each frame.
struct sink_state {
    FILE *out;
    bool failed;
};

// Annex B: a start code, then the NAL unit with emulation prevention;
// the multi-layer mode's PACSI units are left out (see the writer).
void write_nal(void *user, uint8_t header, const uint8_t *rbsp, size_t length)
{
    sink_state *st = (sink_state *)user;
    // The buffer is sized by the writer's bound, then cut to the length actually written. An empty
    // result writes nothing.
    std::vector<uint8_t> nal(h264_annexb_bound(length));
    nal.resize(h264_annexb_write_nal(header, rbsp, length, nal.data()));
    if (!nal.empty() && fwrite(nal.data(), 1, nal.size(), st->out) != nal.size())
        st->failed = true;
}

// Writes each plane row by row, leaving out stride padding, with chroma at half width and height.
// Returns false at the first short write.
bool write_picture(FILE *f, const h264_picture *p)
{
    for (int c = 0; c < 3; c++) {
        int w = c ? p->width / 2 : p->width, h = c ? p->height / 2 : p->height;
        for (int y = 0; y < h; y++)
            if (fwrite(p->planes[c] + (size_t)y * p->strides[c], 1, (size_t)w, f) != (size_t)w)
                return false;
    }
    return true;
}

const char *frame_type(const h264_encoder_frame_info *info)
{
    switch (info->outcome) {
    case H264_ENCODE_CODED:
        return info->intra ? "I" : info->discardable ? "p" : "P";
    case H264_ENCODE_DROPPED:
        return "dropped";
    case H264_ENCODE_SKIPPED:
        return "skipped";
    case H264_ENCODE_SKIP_PICTURE:
        return "skip-picture";
    default:
        return "error";
    }
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, &o)) {
        fputs(usage, stderr);
        return 1;
    }
    FILE *in = fopen(o.input, "rb");
    if (!in) {
        fprintf(stderr, "h264-encode: cannot open %s: %s\n", o.input, strerror(errno));
        return 1;
    }
    bool to_stdout = strcmp(o.output, "-") == 0;
    FILE *out = nullptr;
    if (to_stdout) {
        // the stream keeps the real standard output; the libraries' log
        // lines, which go to standard output, are sent to standard error
        int fd = dup(1);
        // If dup or dup2 fails, out stays null and the create error below is reported. Because out
        // wraps the duplicate, closing it at the end does not close fd 1.
        if (fd >= 0 && dup2(2, 1) >= 0)
            out = fdopen(fd, "wb");
    } else {
        out = fopen(o.output, "wb");
    }
    if (!out) {
        fprintf(stderr, "h264-encode: cannot create %s: %s\n", o.output, strerror(errno));
        fclose(in);
        return 1;
    }
    FILE *recon = nullptr;
    if (o.recon && !(recon = fopen(o.recon, "wb"))) {
        fprintf(stderr, "h264-encode: cannot create %s: %s\n", o.recon, strerror(errno));
        fclose(in);
        fclose(out);
        return 1;
    }

    h264_encoder_create_params params;
    memset(&params, 0, sizeof(params));
    params.codec_name = o.codec;
    params.name = "h264-encode";
    params.use_cabac = o.cabac ? 1 : 0;
    params.frame_skipping = o.bitrate ? 1 : 0;
    params.packetization_mode = 1;
    h264_encoder *enc = h264_encoder_create(&params);
    int status = 0;
    if (!enc) {
        fprintf(stderr, "h264-encode: the encoder could not be created\n");
        status = 2;
    } else {
        sink_state sink{out, false};
        h264_nal_sink ns{write_nal, &sink};
        h264_encoder_set_nal_sink(enc, &ns);
        h264_encoder_ratecontrol_params rc{};
        // With --bitrate the fixed QP is 0; otherwise it is --qp, or 28 if no QP was given. With
        // neither option this gives fixed_qp 28 and bit_rate 0.
        rc.fixed_qp = o.bitrate ? 0 : (o.qp ? o.qp : 28);
        rc.bit_rate = o.bitrate;
        h264_encoder_ratecontrol(enc, &rc);
        if (o.layers) {
            h264_encoder_control_params layers{};
            layers.temporal_layers_valid = 1;
            layers.temporal_layers = (uint8_t)o.layers;
            h264_encoder_control(enc, &layers);
        }
        // The slice limit is passed as a tune key added after the user's tune text. For example,
        // --tune "dbf=0" with --slice-bytes 1200 gives "dbf=0;max_slice_size_bytes=1200". snprintf
        // cuts anything past 255 characters.
        if (o.slice_bytes || *o.tune) {
            char tune[256];
            if (o.slice_bytes)
                snprintf(tune, sizeof(tune), "%s;max_slice_size_bytes=%d", o.tune, o.slice_bytes);
            else
                snprintf(tune, sizeof(tune), "%s", o.tune);
            h264_encoder_control_params control{};
            control.tune = tune;
            h264_encoder_control(enc, &control);
        }
        // Planes are packed with no padding. At 640x480 that is 307200 bytes of luma and two
        // chroma planes of 76800 each, 460800 bytes per frame. picture points into this one buffer
        // for the whole run.
        const size_t luma = (size_t)o.width * o.height, chroma = luma / 4;
        std::vector<uint8_t> frame(luma + 2 * chroma);
        h264_picture picture{};
        picture.width = o.width;
        picture.height = o.height;
        picture.planes[0] = frame.data();
        picture.planes[1] = frame.data() + luma;
        picture.planes[2] = frame.data() + luma + chroma;
        picture.strides[0] = o.width;
        picture.strides[1] = picture.strides[2] = o.width / 2;
        // The loop stops at the first short read, so a trailing partial frame is ignored without
        // an error.
        for (int n = 0; fread(frame.data(), 1, frame.size(), in) == frame.size(); n++) {
            h264_encoder_input input{};
            input.picture = &picture;
            // Timestamps count at 90000 per second, start at 900000 and are rounded. Frame 1 at 30
            // fps is 903000; at 29.97 fps it is 900000 + 3003.003, which rounds to 903003.
            input.timestamp = 900000 + (uint64_t)((double)n * 90000.0 / o.rate + 0.5);
            int outcome = h264_encoder_encode(enc, &input);
            const h264_encoder_frame_info *info = h264_encoder_last_frame(enc);
            fprintf(stderr, "frame %d: %s %u bytes qp %.1f\n", n, info ? frame_type(info) : "error",
                    info ? info->bytes : 0, info ? (double)info->average_qp : 0.0);
            // Only refusal and out-of-memory end the run. Other outcomes, such as dropped or
            // skipped frames, go on to the next frame.
            if (outcome == H264_ENCODE_REFUSED || outcome == H264_ENCODE_NO_MEMORY) {
                status = 2;
                break;
            }
            // The reconstruction is written only for coded frames, so the recon file can hold
            // fewer frames than the input. A failure here sets the same flag as a NAL write
            // failure.
            if (recon && outcome == H264_ENCODE_CODED && !write_picture(recon, h264_encoder_reconstruction(enc)))
                sink.failed = true;
            if (sink.failed) {
                fprintf(stderr, "h264-encode: write error: %s\n", strerror(errno));
                status = 1;
                break;
            }
        }
        h264_encoder_destroy(enc);
    }
    fclose(in);
    // A close failure sets status 1 only if no earlier error set it, so an encoder error keeps its
    // 2.
    if (recon && fclose(recon) != 0)
        status = status ? status : 1;
    if (fclose(out) != 0)
        status = status ? status : 1;
    return status;
}
