/*
 * Computes MD5 digests incrementally over a context the caller owns. md5_init loads the starting
 * chaining values and a zero byte count. md5_update folds each complete 64-byte block into the
 * state through md5_transform, staging partial blocks in the context's buffer. md5_final pads,
 * appends the bit length, writes the digest and zeroes the whole context, so a context must go
 * through md5_init again before it hashes another message.
 */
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

// 2^29 is a multiple of 64, so count[0] % 64 still gives the offset within the current block after
// a carry into count[1].
constexpr uint32_t LOW_COUNT_MASK = (1u << 29) - 1; // count[0] holds bytes modulo 2^29
constexpr uint32_t LENGTH_FIELD_OFFSET = 56;         // the bit length fills the last 8 bytes

// Every n passed here comes from SHIFTS, which holds only 4 to 23, so x >> (32 - n) never shifts
// by the full 32 bits.
inline uint32_t rotateLeft(uint32_t x, uint32_t n)
{
    return x << n | x >> (32 - n);
}

// MD5 fixes little-endian byte order for message words and digest whatever the host order;
// assembling byte by byte also needs no alignment of p.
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

// One step of each round (RFC 1321, section 3.4): a = b + ((a + F(b, c, d)
// + X[k] + T[i]) <<< s). Written out step by step so the compiler keeps the
// chaining values in registers.
#define MD5_STEP(f, a, b, c, d, k, i) \
    a = b + rotateLeft(a + f(b, c, d) + words[k] + SINES[i], SHIFTS[i])

#define MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Runs the four 16-step rounds on a working copy of the state, rotating the roles of a, b, c, d
// from call to call instead of moving values. The word index follows a fixed pattern per step i
// within a round: i, then (1 + 5i) mod 16, then (5 + 3i) mod 16, then 7i mod 16; step 17 (i = 1 of
// round two) uses word 6.
void md5_transform(uint32_t state[4], const uint8_t block[WQ_MD5_BLOCK_BYTES])
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = loadLittleEndian(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F, a, b, c, d, 0, 0);   MD5_STEP(MD5_F, d, a, b, c, 1, 1);
    MD5_STEP(MD5_F, c, d, a, b, 2, 2);   MD5_STEP(MD5_F, b, c, d, a, 3, 3);
    MD5_STEP(MD5_F, a, b, c, d, 4, 4);   MD5_STEP(MD5_F, d, a, b, c, 5, 5);
    MD5_STEP(MD5_F, c, d, a, b, 6, 6);   MD5_STEP(MD5_F, b, c, d, a, 7, 7);
    MD5_STEP(MD5_F, a, b, c, d, 8, 8);   MD5_STEP(MD5_F, d, a, b, c, 9, 9);
    MD5_STEP(MD5_F, c, d, a, b, 10, 10); MD5_STEP(MD5_F, b, c, d, a, 11, 11);
    MD5_STEP(MD5_F, a, b, c, d, 12, 12); MD5_STEP(MD5_F, d, a, b, c, 13, 13);
    MD5_STEP(MD5_F, c, d, a, b, 14, 14); MD5_STEP(MD5_F, b, c, d, a, 15, 15);

    MD5_STEP(MD5_G, a, b, c, d, 1, 16);  MD5_STEP(MD5_G, d, a, b, c, 6, 17);
    MD5_STEP(MD5_G, c, d, a, b, 11, 18); MD5_STEP(MD5_G, b, c, d, a, 0, 19);
    MD5_STEP(MD5_G, a, b, c, d, 5, 20);  MD5_STEP(MD5_G, d, a, b, c, 10, 21);
    MD5_STEP(MD5_G, c, d, a, b, 15, 22); MD5_STEP(MD5_G, b, c, d, a, 4, 23);
    MD5_STEP(MD5_G, a, b, c, d, 9, 24);  MD5_STEP(MD5_G, d, a, b, c, 14, 25);
    MD5_STEP(MD5_G, c, d, a, b, 3, 26);  MD5_STEP(MD5_G, b, c, d, a, 8, 27);
    MD5_STEP(MD5_G, a, b, c, d, 13, 28); MD5_STEP(MD5_G, d, a, b, c, 2, 29);
    MD5_STEP(MD5_G, c, d, a, b, 7, 30);  MD5_STEP(MD5_G, b, c, d, a, 12, 31);

    MD5_STEP(MD5_H, a, b, c, d, 5, 32);  MD5_STEP(MD5_H, d, a, b, c, 8, 33);
    MD5_STEP(MD5_H, c, d, a, b, 11, 34); MD5_STEP(MD5_H, b, c, d, a, 14, 35);
    MD5_STEP(MD5_H, a, b, c, d, 1, 36);  MD5_STEP(MD5_H, d, a, b, c, 4, 37);
    MD5_STEP(MD5_H, c, d, a, b, 7, 38);  MD5_STEP(MD5_H, b, c, d, a, 10, 39);
    MD5_STEP(MD5_H, a, b, c, d, 13, 40); MD5_STEP(MD5_H, d, a, b, c, 0, 41);
    MD5_STEP(MD5_H, c, d, a, b, 3, 42);  MD5_STEP(MD5_H, b, c, d, a, 6, 43);
    MD5_STEP(MD5_H, a, b, c, d, 9, 44);  MD5_STEP(MD5_H, d, a, b, c, 12, 45);
    MD5_STEP(MD5_H, c, d, a, b, 15, 46); MD5_STEP(MD5_H, b, c, d, a, 2, 47);

    MD5_STEP(MD5_I, a, b, c, d, 0, 48);  MD5_STEP(MD5_I, d, a, b, c, 7, 49);
    MD5_STEP(MD5_I, c, d, a, b, 14, 50); MD5_STEP(MD5_I, b, c, d, a, 5, 51);
    MD5_STEP(MD5_I, a, b, c, d, 12, 52); MD5_STEP(MD5_I, d, a, b, c, 3, 53);
    MD5_STEP(MD5_I, c, d, a, b, 10, 54); MD5_STEP(MD5_I, b, c, d, a, 1, 55);
    MD5_STEP(MD5_I, a, b, c, d, 8, 56);  MD5_STEP(MD5_I, d, a, b, c, 15, 57);
    MD5_STEP(MD5_I, c, d, a, b, 6, 58);  MD5_STEP(MD5_I, b, c, d, a, 13, 59);
    MD5_STEP(MD5_I, a, b, c, d, 4, 60);  MD5_STEP(MD5_I, d, a, b, c, 11, 61);
    MD5_STEP(MD5_I, c, d, a, b, 2, 62);  MD5_STEP(MD5_I, b, c, d, a, 9, 63);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// Loads the four starting chaining values RFC 1321 specifies.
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

// Each pass takes at most the room left in the current block. An aligned full block is hashed
// straight from the input; anything else is copied into the buffer and hashed once it fills. With
// 60 bytes buffered and 100 new bytes, the passes copy 4 and hash the buffer, hash 64 in place,
// then buffer 32.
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
        // Example: count[0] = 2^29 - 10 gives used = 54, so take is at most 10; adding 10 yields
        // 2^29, count[1] gains 1 and count[0] returns to 0.
        uint32_t low = context->count[0] + take;
        context->count[1] += low >> 29;
        context->count[0] = low & LOW_COUNT_MASK;
        bytes += take;
        length -= take;
    }
}

// The length field is built before padding because the two md5_update calls below advance the
// count.
void md5_final(uint8_t digest[WQ_MD5_DIGEST_BYTES], md5_context *context)
{
    // Bit length, modulo 2^64: count[0] * 8 fits 32 bits because count[0] is
    // below 2^29, and count[1] counts units of 2^29 bytes = 2^32 bits.
    uint8_t length_field[8];
    storeLittleEndian(length_field, context->count[0] << 3);
    storeLittleEndian(length_field + 4, context->count[1]);

    static const uint8_t PADDING[WQ_MD5_BLOCK_BYTES] = {0x80};
    // pad brings the count to 56 modulo 64 with 1 to 64 bytes: used 0 gives 56, used 55 gives 1,
    // used 56 gives 64, used 60 gives 60.
    uint32_t used = context->count[0] % WQ_MD5_BLOCK_BYTES;
    uint32_t pad = used < LENGTH_FIELD_OFFSET ? LENGTH_FIELD_OFFSET - used
                                              : WQ_MD5_BLOCK_BYTES + LENGTH_FIELD_OFFSET - used;
    md5_update(context, PADDING, pad);
    md5_update(context, length_field, sizeof length_field);

    for (int i = 0; i < 4; ++i)
        storeLittleEndian(digest + 4 * i, context->state[i]);
    // The context held the message; leave nothing of it behind.
    volatile uint8_t *wipe = reinterpret_cast<volatile uint8_t *>(context);
    // Writing through a volatile pointer keeps these stores from being dropped as writes to memory
    // that is no longer read.
    for (size_t i = 0; i < sizeof *context; ++i)
        wipe[i] = 0;
}
