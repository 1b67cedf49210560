#pragma once

#include <cstddef>
#include <cstdint>

// MD5 message digest (RFC 1321). Used where a peer's protocol fixes MD5 (the
// TURN long-term credential key); not for anything that needs collision
// resistance.

constexpr uint32_t WQ_MD5_DIGEST_BYTES = 16;
constexpr uint32_t WQ_MD5_BLOCK_BYTES = 64;

struct md5_context {
    uint32_t count[2];                   // bytes hashed: [0] modulo 2^29, [1] the rest (count >> 29)
    uint32_t state[4];                   // chaining values A, B, C, D
    uint8_t buffer[WQ_MD5_BLOCK_BYTES];  // bytes of the unfinished block
};

void md5_init(md5_context *context);
// Hashes length more bytes (data may be null when length is 0).
void md5_update(md5_context *context, const void *data, size_t length);
// Writes the 16-byte digest and wipes the context (md5_init it to reuse).
void md5_final(uint8_t digest[WQ_MD5_DIGEST_BYTES], md5_context *context);
// The block function: folds one 64-byte block into state.
void md5_transform(uint32_t state[4], const uint8_t block[WQ_MD5_BLOCK_BYTES]);
