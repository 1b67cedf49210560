#include "common/data_structures/wq_md5.h"

#include <cstring>

// Our own implementation: OpenSSL 3 deprecates its low-level MD5 functions,
// and the EVP route would tie this base layer to libcrypto.

namespace {

// Per-round shift amounts (RFC 1321, section 3.4).
const uint32_t SHIFTS[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// T[i] = floor(2^32 * abs(sin(i + 1))).
const uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr uint32_t LOW_COUNT_MASK = (1u << 29) - 1; // count[0] holds bytes modulo 2^29
constexpr uint32_t LENGTH_FIELD_OFFSET = 56;         // the bit length fills the last 8 bytes

inline uint32_t rotateLeft(uint32_t x, uint32_t n)
{
    return x << n | x >> (32 - n);
}

inline uint32_t loadLittleEndian(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void storeLittleEndian(uint8_t *p, uint32_t x)
{
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(x >> 8);
    p[2] = static_cast<uint8_t>(x >> 16);
    p[3] = static_cast<uint8_t>(x >> 24);
}

} // namespace

void md5_transform(uint32_t state[4], const uint8_t block[WQ_MD5_BLOCK_BYTES])
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = loadLittleEndian(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f;
        uint32_t g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t rotated = rotateLeft(a + f + SINES[i] + words[g], SHIFTS[i]);
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_init(md5_context *context)
{
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void md5_update(md5_context *context, const void *data, size_t length)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (length != 0) {
        uint32_t used = context->count[0] % WQ_MD5_BLOCK_BYTES;
        uint32_t room = WQ_MD5_BLOCK_BYTES - used;
        // At most one block per step keeps the count arithmetic in 32 bits.
        uint32_t take = length < room ? static_cast<uint32_t>(length) : room;
        if (used == 0 && take == WQ_MD5_BLOCK_BYTES) {
            md5_transform(context->state, bytes);
        } else {
            std::memcpy(context->buffer + used, bytes, take);
            if (used + take == WQ_MD5_BLOCK_BYTES)
                md5_transform(context->state, context->buffer);
        }
        uint32_t low = context->count[0] + take;
        context->count[1] += low >> 29;
        context->count[0] = low & LOW_COUNT_MASK;
        bytes += take;
        length -= take;
    }
}

void md5_final(uint8_t digest[WQ_MD5_DIGEST_BYTES], md5_context *context)
{
    // Bit length, modulo 2^64: count[0] * 8 fits 32 bits because count[0] is
    // below 2^29, and count[1] counts units of 2^29 bytes = 2^32 bits.
    uint8_t length_field[8];
    storeLittleEndian(length_field, context->count[0] << 3);
    storeLittleEndian(length_field + 4, context->count[1]);

    static const uint8_t PADDING[WQ_MD5_BLOCK_BYTES] = {0x80};
    uint32_t used = context->count[0] % WQ_MD5_BLOCK_BYTES;
    uint32_t pad = used < LENGTH_FIELD_OFFSET ? LENGTH_FIELD_OFFSET - used
                                              : WQ_MD5_BLOCK_BYTES + LENGTH_FIELD_OFFSET - used;
    md5_update(context, PADDING, pad);
    md5_update(context, length_field, sizeof length_field);

    for (int i = 0; i < 4; ++i)
        storeLittleEndian(digest + 4 * i, context->state[i]);
    // The context held the message; leave nothing of it behind.
    volatile uint8_t *wipe = reinterpret_cast<volatile uint8_t *>(context);
    for (size_t i = 0; i < sizeof *context; ++i)
        wipe[i] = 0;
}
