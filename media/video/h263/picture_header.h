#pragma once
// Picture headers of H.263 (with the extended PLUSPTYPE form) and H.261,
// read far enough to tell the size, the coding type and whether optional
// modes are in use, which decide whether the decoders take a picture.
#include <cstddef>
#include <cstdint>

struct h263_picture_header {
    int width, height;
    int source_format; // 1 sub-QCIF, 2 QCIF, 3 CIF, 4 4CIF, 5 16CIF, 6 custom, 7 extended
    int coding_type;   // 0 intra, 1 predicted, higher: other kinds (extended form)
    bool extended;     // PLUSPTYPE
    bool optional_modes; // any optional mode or PB-frame flag set
    int quant;
};

// Parses the header at bit (the picture start code) of data[0 .. end_bit).
// False when it is malformed or cut short. With an extended header that does
// not repeat its size (UFEP 0), previous_width and previous_height are used.
bool h263_parse_picture_header(const uint8_t *data, size_t end_bit, size_t bit, int previous_width,
                               int previous_height, h263_picture_header *out);
// No optional modes, width and height multiples of 8 within 32..1920 and
// 32..1280, intra or predicted.
bool h263_picture_usable(const h263_picture_header *h);

struct h261_picture_header {
    int width, height; // 176x144 or 352x288
    int temporal_reference;
};
bool h261_parse_picture_header(const uint8_t *data, size_t end_bit, size_t bit, h261_picture_header *out);
