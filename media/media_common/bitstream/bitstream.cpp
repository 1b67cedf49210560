/*
 * Reads and writes MSB-first bit streams with exp-Golomb codes. The reader's 64-bit cache holds 33
 * to 64 unread bits after each step and takes 4 more bytes from refill_position once it falls to
 * 32 or fewer; bytes past the data read as zero. The writer gathers pending bits in a 64-bit cache
 * and emits whole big-endian 32-bit words. flush copies the partial word out without advancing
 * buf_used, so writing can continue afterwards.
 */
#include "media/media_common/bitstream/bitstream.h"

#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"

// Up to 4 big-endian bytes from position; bytes past the end read as zero.
static uint32_t load_word(const bitstream_reader *r, size_t position)
{
    uint32_t word = 0;
    for (int i = 0; i < 4; i++) {
        const size_t at = position + static_cast<size_t>(i);
        word = (word << 8) | (at < r->length_bytes ? r->data[at] : 0u);
    }
    return word;
}

void bitstream_reader_init(bitstream_reader *r, const uint8_t *data, uint64_t length_bits)
{
    memset(r, 0, sizeof *r);
    r->data = data;
    r->length_bits = length_bits;
    // The byte count rounds up: 13 bits give 2 bytes.
    r->length_bytes = static_cast<size_t>((length_bits + 7) / 8);
    r->cache = (static_cast<uint64_t>(load_word(r, 0)) << 32) | load_word(r, 4);
    r->cache_bits = 64;
    r->refill_position = 8;
}

static void consume(bitstream_reader *r, int n)
{
    r->cache_bits -= n;
    // Since n is at most 32, cache_bits stays positive, and a refill at 32 or fewer restores 33 to
    // 64. That is why peek can always take 32 bits.
    if (r->cache_bits <= 32) {
        r->cache = (r->cache << 32) | load_word(r, r->refill_position);
        r->refill_position += 4;
        r->cache_bits += 32;
    }
}

static uint32_t peek(const bitstream_reader *r, int n)
{
    const uint64_t value = r->cache >> (r->cache_bits - n);
    return n == 32 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(value & ((uint64_t{1} << n) - 1));
}

uint32_t bitstream_read_bits(bitstream_reader *r, int n)
{
    WQ_MEDIA_CHECK(n >= 1 && n <= 32);
    const uint32_t value = peek(r, n);
    consume(r, n);
    return value;
}

void bitstream_reader_skip(bitstream_reader *r, int n)
{
    WQ_MEDIA_CHECK(n >= 0 && n <= 32);
    if (n > 0)
        consume(r, n);
}

int64_t bitstream_reader_bits_left(const bitstream_reader *r)
{
    // The bytes loaded minus the unread cache give the read position. The result goes negative
    // once reading has passed length_bits into the zero fill.
    return static_cast<int64_t>(r->cache_bits) + static_cast<int64_t>(r->length_bits) -
           8 * static_cast<int64_t>(r->refill_position);
}

uint64_t bitstream_reader_bits_read(const bitstream_reader *r)
{
    return 8 * static_cast<uint64_t>(r->refill_position) - static_cast<uint64_t>(r->cache_bits);
}

uint32_t bitstream_read_bits_checked(bitstream_reader *r, int n, bool *error)
{
    // *error is only set, never cleared, so one flag can gather the failures of many reads.
    if (n < 1 || n > 32 || bitstream_reader_bits_left(r) < n) {
        *error = true;
        return 0;
    }
    return bitstream_read_bits(r, n);
}

// The code value v (ue + 1), or 0 when the code is longer than 32 bits.
static uint32_t read_golomb(bitstream_reader *r)
{
    const uint32_t next = peek(r, 32);
    // An all-zero peek means more than 31 leading zeros; those 32 bits are dropped and 0 is
    // returned.
    if (next == 0) {
        consume(r, 32);
        return 0;
    }
    const int zeros = __builtin_clz(next);
    if (zeros > 0)
        consume(r, zeros);
    // Example: bits 00101 give zeros = 2, then the 3 bits 101 = 5, so v = 5 and ue = 4.
    return bitstream_read_bits(r, zeros + 1);
}

int32_t bitstream_read_se(bitstream_reader *r)
{
    const uint32_t v = read_golomb(r);
    // v is ue + 1, and an odd v is negative. v = 5 gives -2, v = 4 gives +2, v = 1 gives 0.
    if (v & 1u)
        return -static_cast<int32_t>(v / 2);
    return static_cast<int32_t>(v / 2);
}

uint32_t bitstream_read_ue_max(bitstream_reader *r, uint32_t maximum)
{
    const uint32_t v = read_golomb(r);
    if (v == 0 || v - 1 > maximum)
        return maximum;
    return v - 1;
}

uint32_t bitstream_read_ue_checked(bitstream_reader *r, uint32_t maximum, bool *error)
{
    const uint32_t v = read_golomb(r);
    // This also fails when the code ran past length_bits, which bits_left shows as negative.
    if (v == 0 || v - 1 > maximum || bitstream_reader_bits_left(r) < 0) {
        *error = true;
        return maximum;
    }
    return v - 1;
}

void bitstream_reader_align(bitstream_reader *r, int n)
{
    if (n <= 0)
        return;
    while (bitstream_reader_bits_read(r) % static_cast<uint64_t>(n) != 0)
        consume(r, 1);
}

void bitstream_writer_init(bitstream_writer *w, uint8_t *buffer, size_t length_bytes)
{
    memset(w, 0, sizeof *w);
    w->buf = buffer;
    w->buf_len = length_bytes;
}

void bitstream_write_bits(bitstream_writer *w, uint32_t value, int n)
{
    wq_media_assert(n >= 1 && n <= 32 && (n == 32 || (value >> n) == 0), "bswr: %u does not fit %d bits", value, n);
    w->cache = (w->cache << n) | value;
    w->mb_used += n;
    if (w->mb_used >= 32) {
        wq_media_assert(w->buf_used + 4 <= w->buf_len, "bswr->buf_used<=bswr->buf_len");
        // On entry mb_used < 32 and n <= 32, so the pending bits fit in 64. The oldest 32 go out
        // as one word, and the mask keeps only the newer mb_used bits.
        const uint32_t word = static_cast<uint32_t>(w->cache >> (w->mb_used - 32));
        uint8_t *p = w->buf + w->buf_used;
        p[0] = static_cast<uint8_t>(word >> 24);
        p[1] = static_cast<uint8_t>(word >> 16);
        p[2] = static_cast<uint8_t>(word >> 8);
        p[3] = static_cast<uint8_t>(word);
        w->buf_used += 4;
        w->mb_used -= 32;
        w->cache &= w->mb_used == 0 ? 0 : ((uint64_t{1} << w->mb_used) - 1);
    }
}

static void write_code(bitstream_writer *w, uint64_t code)
{
    // code >= 1 written in 2 x (bit length) - 1 bits: length - 1 zeros, then code.
    const int length = 64 - __builtin_clzll(code);
    // Example: ue 4 gives code 5 (101) of length 3, so two zeros and then 101 are written. Codes
    // longer than 32 bits, up to 2^32 + 1 from se(INT32_MIN), go out in two writes.
    int zeros = length - 1;
    while (zeros > 0) {
        const int n = zeros > 32 ? 32 : zeros;
        bitstream_write_bits(w, 0, n);
        zeros -= n;
    }
    if (length > 32) {
        bitstream_write_bits(w, static_cast<uint32_t>(code >> 32), length - 32);
        bitstream_write_bits(w, static_cast<uint32_t>(code), 32);
    } else {
        bitstream_write_bits(w, static_cast<uint32_t>(code), length);
    }
}

void bitstream_write_ue(bitstream_writer *w, uint32_t value) { write_code(w, static_cast<uint64_t>(value) + 1); }

void bitstream_write_se(bitstream_writer *w, int32_t value)
{
    const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
    // Positive values map to even codes and zero or negative values to odd codes, matching
    // bitstream_read_se: -2 gives code 5.
    write_code(w, value > 0 ? 2 * magnitude : 2 * magnitude + 1);
}

void bitstream_writer_align(bitstream_writer *w, int bit)
{
    // buf_used advances in whole words, so padding mb_used to a multiple of 8 aligns the total bit
    // count.
    while (w->mb_used % 8 != 0)
        bitstream_write_bits(w, bit ? 1u : 0u, 1);
}

void bitstream_writer_flush(bitstream_writer *w)
{
    wq_media_assert(8 * w->buf_used + static_cast<size_t>(w->mb_used) <= 8 * w->buf_len,
                    "bswr->buf_used<=bswr->buf_len");
    if (w->mb_used == 0)
        return;
    // The pending bits are left-aligned and the low bytes are zero. All 4 bytes are stored when
    // they fit; otherwise only the bytes holding bits are stored, stopping at buf_len.
    const uint32_t word = static_cast<uint32_t>(w->cache << (32 - w->mb_used));
    const size_t bytes = static_cast<size_t>(w->mb_used + 7) / 8;
    for (size_t i = 0; i < 4 && w->buf_used + i < w->buf_len; i++) {
        if (i < bytes || w->buf_used + 4 <= w->buf_len)
            w->buf[w->buf_used + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    }
}

uint64_t bitstream_writer_bits_written(const bitstream_writer *w)
{
    return 8 * static_cast<uint64_t>(w->buf_used) + static_cast<uint64_t>(w->mb_used);
}

void bitstream_writer_drop_front(bitstream_writer *w, size_t n)
{
    const size_t from_bytes = n < w->buf_used ? n : w->buf_used;
    memmove(w->buf, w->buf + from_bytes, w->buf_used - from_bytes);
    w->buf_used -= from_bytes;
    // Whole bytes come from buf first. Any rest is cut from the oldest pending bits, which must
    // cover it, and the flush rewrites what is left at the new end.
    const size_t remainder = n - from_bytes;
    if (remainder > 0) {
        wq_media_assert(remainder * 8 <= static_cast<size_t>(w->mb_used), "n*8 <= bswr->mb_used");
        w->mb_used -= static_cast<int>(remainder * 8);
        w->cache &= w->mb_used == 0 ? 0 : ((uint64_t{1} << w->mb_used) - 1);
    }
    bitstream_writer_flush(w);
}
