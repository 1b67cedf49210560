#pragma once

#include <cstddef>
#include <cstdint>

// One NAL unit into an Annex B byte stream: a four-byte start code, the
// header byte and the payload with emulation prevention. PACSI units
// (type 30) are left out: they belong to RTP packets of the multi-layer
// stream only and go out without emulation prevention, so their zero runs
// would read as start codes in a byte stream.

// Room the writer may need for a payload of length bytes.
size_t h264_annexb_bound(size_t length);
// Writes into out (h264_annexb_bound(length) bytes); returns the bytes
// written, 0 for a unit that does not belong in a byte stream.
size_t h264_annexb_write_nal(uint8_t header, const uint8_t *payload, size_t length, uint8_t *out);
