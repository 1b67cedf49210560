#pragma once
// Cutting one coded H.263 or H.261 picture into RTP payloads at GOB starts,
// and the payload headers: RFC 2190 modes A and B and RFC 4629 for H.263,
// RFC 4587 for H.261.
//
// Both planners take the picture's GOB list (bit offsets of the GOB starts,
// the first 0, closed by the picture's end; see start_codes.h) and the
// payload limit L of the packet builder.
#include <cstddef>
#include <cstdint>

// H.263: GOBs are grouped greedily while a group stays within L - 4 bytes. A
// group that fits L - 8 bytes with a 4-byte header goes as one piece;
// larger groups go in pieces of at most L - 12 bytes, the last 8 bytes always
// in a piece of their own (so a 3000-byte group at L = 1200 goes as 1188,
// 1188, 616 and 8 bytes). Pieces are whole bytes.
struct h263_piece {
    uint32_t start_byte, end_byte;
    bool at_gob; // starts a group (and so a GOB)
};
// Returns the number of pieces (at most max).
int h263_plan_pieces(const uint32_t *gob_bits, int gobs, int max_payload, h263_piece *out, int max);

// H.261: GOBs grouped greedily within L - 6 bytes; a group goes in pieces of
// at most (L - 6) x 8 bits that start and end at any bit, so the byte in
// which one piece ends is repeated at the start of the next.
struct h261_piece {
    uint32_t start_bit, end_bit;
    int gobn; // 0 for a group's first piece, else the group's first GOB index
};
int h261_plan_pieces(const uint32_t *gob_bits, int gobs, int max_payload, h261_piece *out, int max);

constexpr int RFC2190_MODE_A_BYTES = 4;
constexpr int RFC2190_MODE_B_BYTES = 8;
constexpr int RFC4629_HEADER_BYTES = 2;
constexpr int RFC4587_HEADER_BYTES = 4;
constexpr uint8_t RFC2190_PAYLOAD_TYPE = 34;

// Mode A (F 0): source format, I = 0 for an intra picture, 1 otherwise; the
// other fields 0.
void rfc2190_write_mode_a(uint8_t *p, int source_format, bool intra);
// Mode B (F 1) for a piece that does not start at a GOB. Quantiser, GOB
// number, macroblock address and motion vector predictors are written as 0,
// as the receivers we interwork with expect from us.
void rfc2190_write_mode_b(uint8_t *p, int source_format, bool intra);
// P set when the piece's two leading zero bytes were left out.
void rfc4629_write_header(uint8_t *p, bool zero_prefix_removed);
// SBIT, EBIT, V = 1, GOBN; MBAP, QUANT and motion vector data 0.
void rfc4587_write_header(uint8_t *p, int sbit, int ebit, int gobn);

// Receiving: the bit range [*first_bit, *end_bit) of the coded picture in a
// payload of length bytes. False when the payload is to be ignored.
bool rfc2190_payload_bits(const uint8_t *p, size_t length, uint32_t *first_bit, uint32_t *end_bit);
// RFC 4629: *zero_prefix when the two zero bytes of a start code are to be put
// back; the picture bytes begin at *offset (past the VRC byte and the
// redundant picture header when present).
bool rfc4629_payload(const uint8_t *p, size_t length, bool *zero_prefix, size_t *offset);
