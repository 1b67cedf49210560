/*
 * Collects decoder output for tests. make_decoder connects a decoder's output callback, and by
 * default its clock, to an output_collector. The collector's on_output copies each picture's crop
 * window into a packed I420 vector and hands the picture back to the decoder at once. pictures()
 * and first_error() then read the collected records in output order. md5_hex digests such frame
 * bytes, and conformance_dir and read_whole_file find and load the shared conformance streams.
 */
#pragma once

// Helpers of the decoder tests: a decoder whose output records are
// collected, MD5s of the cropped frames, conformance file access.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/data_structures/wq_md5.h"
#include "media/video/h264/decoder/h264_decoder.h"

// One output record as delivered. record.picture is always null once stored, because on_output
// releases the picture after copying it.
struct collected_output {
    h264_decoder_output record;
    std::vector<uint8_t> frame;  // cropped I420, empty without a picture
};

struct output_collector {
    std::vector<collected_output> outputs;
    uint64_t now = 0;  // 90 kHz test clock

    static void on_output(void *user, const h264_decoder_output *out)
    {
        output_collector *c = (output_collector *)user;
        collected_output o;
        o.record = *out;
        if (out->picture) {
            const h264_picture *p = &out->picture->view;
            for (int plane = 0; plane < 3; plane++) {
                // Planes 1 and 2 use half the crop width, height and offsets. A 72x56 crop gives
                // 72 bytes by 56 rows of luma and 36 by 28 for each chroma plane, 6048 bytes in
                // all.
                int w = plane ? out->crop_width / 2 : out->crop_width;
                int h = plane ? out->crop_height / 2 : out->crop_height;
                int x = plane ? out->crop_x / 2 : out->crop_x, y = plane ? out->crop_y / 2 : out->crop_y;
                for (int row = 0; row < h; row++) {
                    const uint8_t *src = p->planes[plane] + (ptrdiff_t)(y + row) * p->strides[plane] + x;
                    o.frame.insert(o.frame.end(), src, src + w);
                }
            }
            // The picture goes back to the decoder here, so the stored copy's pointer is cleared
            // rather than left pointing at a released picture.
            h264_decoded_picture_release(out->picture);
            o.record.picture = nullptr;
        }
        c->outputs.push_back(o);
    }
    // Returns now, so a test controls the time the decoder reads by setting that field.
    static uint64_t clock(void *user) { return ((output_collector *)user)->now; }

    std::vector<const collected_output *> pictures() const
    {
        std::vector<const collected_output *> v;
        for (const auto &o : outputs)
            if (!o.frame.empty())
                v.push_back(&o);
        return v;
    }
    // Returns the first nonzero code in output order, checking a record's stream error before its
    // picture error; returns 0 when there is none.
    uint32_t first_error() const
    {
        for (const auto &o : outputs) {
            if (o.record.error)
                return o.record.error;
            if (o.record.picture_error)
                return o.record.picture_error;
        }
        return 0;
    }
};

inline h264_decoder *make_decoder(output_collector *c, bool test_clock = true)
{
    h264_decoder_create_params p = {};
    p.output = output_collector::on_output;
    p.output_user = c;
    p.flags = 1;
    p.codec_name = "h264";
    p.name = "test";
    if (test_clock) {
        p.clock = output_collector::clock;
        p.clock_user = c;
    }
    return h264_decoder_create(&p);
}

inline std::string md5_hex(const std::vector<uint8_t> &data)
{
    md5_context m;
    md5_init(&m);
    md5_update(&m, data.data(), data.size());
    uint8_t d[16];
    md5_final(d, &m);
    static const char *hex = "0123456789abcdef";
    std::string s;
    // Writes the high nibble first, giving 32 lowercase hex characters for the 16-byte digest.
    for (uint8_t b : d) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// The shared conformance set: HALYARD_CONFORMANCE_DIR, else the machine's
// shared folder; empty when neither holds it.
inline std::string conformance_dir()
{
    const char *d = getenv("HALYARD_CONFORMANCE_DIR");
    for (std::string base : {std::string(d ? d : ""), std::string("/work/shared/conformance")}) {
        // An unset or empty variable is skipped, which leaves only the fixed folder.
        if (base.empty())
            continue;
        std::string path = base + "/h264";
        if (access((path + "/MANIFEST.txt").c_str(), R_OK) == 0)
            return path;
    }
    return "";
}

// Appends to out without clearing it; returns false only when the file cannot be opened.
inline bool read_whole_file(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

