#pragma once
// lpu (layout pane usage): what a receiving decoder tells the sending
// encoder, as media-control message type 34, about the panes it shows and at
// what size, so the encoder can spend its bits accordingly.
//
// Payload:
//   offset  size  field
//   0       1     flags (0x01 data present, 0x02 some consumers take the
//                 whole picture, 0x04 pane list present)
//   1       1     num_panes (at most 32)
//   2 + 9i  4     uid, big-endian
//   6 + 9i  2     width, big-endian
//   8 + 9i  2     height, big-endian
//   10 + 9i 1     usage (consumers showing the pane; 255: a consumer did not say)
//   then zero bytes up to a multiple of 4
//
// Threads: any (records belong to their caller).
#include <cstddef>
#include <cstdint>

constexpr int LPU_MAX_PANES = 32;
constexpr uint8_t LPU_FLAG_DATA = 0x01;
constexpr uint8_t LPU_FLAG_WHOLE_PICTURE = 0x02;
constexpr uint8_t LPU_FLAG_PANE_LIST = 0x04;
constexpr uint8_t WQ_MEDIA_CONTROL_TYPE_PANE_USAGE = 34;

struct lpu_entry {
    uint32_t uid;
    uint16_t width;
    uint16_t height;
    uint8_t usage;
    uint8_t pad[3];
};

struct lpu {
    uint8_t flags;
    uint8_t num_panes;
    uint8_t pad[2];
    lpu_entry panes[LPU_MAX_PANES];
};

// Writes the payload; returns 2 + 9 x num_panes raised to a multiple of 4
// (the pad bytes are zero), or 0 when the buffer is smaller than 2 + 9 x
// num_panes. Pad bytes past the buffer's end are neither written nor counted.
size_t lpu_serialize(const lpu *usage, uint8_t *buffer, size_t size);

// Reads a payload. The pane list is taken only when at least 2 bytes are
// given, flags has 0x01 and 0x04, num_panes is at most 32 and the length
// covers it; otherwise num_panes is 0 and, with at least 2 bytes, flags 0.
void lpu_deserialize(const uint8_t *payload, size_t length, lpu *usage);

// "lpu %p NO DATA\n" or "lpu %p num panes %d\n" and a line a pane, into text;
// returns the characters written. lpu_print writes it to standard output.
size_t lpu_describe(const lpu *usage, char *text, size_t size);
void lpu_print(const lpu *usage);

// The entry of uid, or a shared all-zero entry when it is not listed.
const lpu_entry *lpu_find(const lpu *usage, uint32_t uid);
