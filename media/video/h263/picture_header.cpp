/*
 * Reads H.263 and H.261 picture headers bit by bit, most significant bit first, stopping at the
 * caller's end bit. A small reader marks itself failed and returns zeros once a read would pass
 * the end, so each parser checks its ok flag. The H.263 parser handles both the plain header with
 * a fixed source format and the extended PLUSPTYPE form with optional custom sizes and a
 * carried-over size. h263_picture_usable then judges a parsed header's size, modes and coding
 * type.
 */
#include "media/video/h263/picture_header.h"

namespace {

struct bit_reader {
    const uint8_t *data;
    size_t end, at;
    bool ok;
    uint32_t get(int n)
    {
        uint32_t v = 0;
        // A read that would pass the end is refused whole, and at is moved to end so every later
        // read fails too.
        if (at + static_cast<size_t>(n) > end) {
            ok = false;
            at = end;
            return 0;
        }
        for (int i = 0; i < n; i++, at++)
            v = v << 1 | ((data[at >> 3] >> (7 - (at & 7))) & 1u);
        return v;
    }
};

// Indexed by source format 1 to 5, with index 0 unused.
const int kFormatWidth[6] = {0, 128, 176, 352, 704, 1408};
const int kFormatHeight[6] = {0, 96, 144, 288, 576, 1152};

} // namespace

bool h263_parse_picture_header(const uint8_t *data, size_t end_bit, size_t bit, int previous_width,
                               int previous_height, h263_picture_header *out)
{
    bit_reader r{data, end_bit, bit, true};
    *out = h263_picture_header{};
    // The 22-bit picture start code. Checking ok as well rejects a short buffer whose refused read
    // returned 0.
    if (r.get(22) != 0x20 || !r.ok)
        return false;
    r.get(8); // temporal reference
    // The first two PTYPE bits must be 1 then 0.
    if (r.get(2) != 2)
        return false;
    r.get(3); // split screen, document camera, freeze picture release
    const int format = static_cast<int>(r.get(3));
    // Format 0 and custom format 6 are rejected here; 7 selects the extended header.
    if (!r.ok || format == 0 || format == 6)
        return false;
    out->source_format = format;
    if (format != 7) {
        out->width = kFormatWidth[format];
        out->height = kFormatHeight[format];
        out->coding_type = static_cast<int>(r.get(1));
        out->optional_modes = r.get(4) != 0; // UMV, SAC, AP, PB-frames
        out->quant = static_cast<int>(r.get(5));
        return r.ok;
    }
    out->extended = true;
    // A UFEP of 1 carries the optional part with the format; a UFEP of 0 omits it and reuses the
    // previous size. Any other value is rejected.
    const uint32_t ufep = r.get(3);
    int ext_format = 0;
    bool custom_clock = false;
    if (ufep == 1) {
        ext_format = static_cast<int>(r.get(3));
        custom_clock = r.get(1) != 0;
        if (r.get(10) != 0) // UMV, SAC, AP, AIC, DF, SS, RPS, ISD, AIV, MQ
            out->optional_modes = true;
        if (r.get(4) != 8) // "1000"
            return false;
        if (ext_format == 0 || ext_format == 7)
            return false;
    } else if (ufep != 0) {
        return false;
    }
    out->coding_type = static_cast<int>(r.get(3));
    if (r.get(2) != 0) // reference picture resampling, reduced-resolution update
        out->optional_modes = true;
    r.get(1); // rounding type
    if (r.get(3) != 1) // "001"
        return false;
    if (r.get(1)) // continuous presence multipoint
        r.get(2);
    if (ufep == 0) {
        out->width = previous_width;
        out->height = previous_height;
    } else if (ext_format == 6) {
        const uint32_t par = r.get(4);
        out->width = (static_cast<int>(r.get(9)) + 1) * 4;
        if (r.get(1) != 1)
            return false;
        out->height = static_cast<int>(r.get(9)) * 4;
        if (par == 15)
            r.get(16);
    } else {
        out->width = kFormatWidth[ext_format];
        out->height = kFormatHeight[ext_format];
    }
    if (custom_clock)
        r.get(8 + 2); // clock conversion code and divisor, extended temporal reference
    out->quant = static_cast<int>(r.get(5));
    // A height of zero from a custom format, or a zero carried-over size, fails here.
    return r.ok && out->width > 0 && out->height > 0;
}

bool h263_picture_usable(const h263_picture_header *h)
{
    return !h->optional_modes && h->width % 8 == 0 && h->height % 8 == 0 && h->width >= 32 && h->width <= 1920 &&
           h->height >= 32 && h->height <= 1280 && (h->coding_type == 0 || h->coding_type == 1);
}

bool h261_parse_picture_header(const uint8_t *data, size_t end_bit, size_t bit, h261_picture_header *out)
{
    bit_reader r{data, end_bit, bit, true};
    *out = h261_picture_header{};
    // The 20-bit H.261 picture start code.
    if (r.get(20) != 0x10 || !r.ok)
        return false;
    out->temporal_reference = static_cast<int>(r.get(5));
    r.get(3); // split screen, document camera, freeze picture release
    const bool cif = r.get(1) != 0;
    r.get(2); // still-image mode, spare
    // Each set PEI bit is followed by an 8-bit spare field. A header claiming more than 256 of
    // them is rejected.
    for (int extra = 0; r.ok && r.get(1); extra++) {
        if (extra == 256)
            return false;
        r.get(8);
    }
    out->width = cif ? 352 : 176;
    out->height = cif ? 288 : 144;
    return r.ok;
}
