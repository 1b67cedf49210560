/*
 * Implements STUN's checksum and key helpers: a table-driven CRC-32, HMAC-SHA1 through a reusable
 * per-thread context, transaction IDs from OpenSSL's generator and the MD5 long-term TURN key.
 */
#include "protocols/ice/stun/integrity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Ice {

namespace {

inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// CRC-32 table, built once.
struct Crc32Table {
    uint32_t entries[256];
    Crc32Table()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};

const Crc32Table &crcTable()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static const Crc32Table table;
    return table;
}

}  // namespace

HmacSha1 &stunThreadHmac()
{
    // One context per thread needs no lock, and each thread pays for the algorithm fetch once.
    thread_local HmacSha1 instance;
    return instance;
}

void stunCrc32Init() { (void)crcTable(); }

uint32_t stunCrc32(const uint8_t *bytes, size_t length)
{
    const uint32_t *table = crcTable().entries;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool stunHmacSha1(const uint8_t *key, uint32_t keyLength, const uint8_t *data, size_t length,
                  uint8_t digest[STUN_HMAC_SHA1_BYTES])
{
    HmacSha1 &mac = stunThreadHmac();
    return mac.start(key, keyLength) && mac.update(data, length) && mac.final(digest);
}

bool stunNewTransactionId(uint8_t id[STUN_TRANSACTION_BYTES])
{
    // The magic cookie leads the ID so that XOR address coding can use the stored ID bytes
    // directly.
    put32(id, STUN_MAGIC_COOKIE);
    // RAND_bytes returns 1 only on success.
    return RAND_bytes(id + 4, STUN_TRANSACTION_BYTES - 4) == 1;
}

bool stunLongTermKey(const uint8_t *user, uint32_t userLength, const uint8_t *realm, uint32_t realmLength,
                     const uint8_t *password, uint32_t passwordLength, uint8_t key[STUN_LONG_TERM_KEY_BYTES])
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        return false;
    static const uint8_t colon = ':';
    unsigned int keyLength = 0;
    // Fails unless every step succeeds and MD5 yields exactly the expected key length; the context
    // is freed on both paths.
    const bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, user, userLength) == 1 && EVP_DigestUpdate(ctx, &colon, 1) == 1 &&
                    EVP_DigestUpdate(ctx, realm, realmLength) == 1 && EVP_DigestUpdate(ctx, &colon, 1) == 1 &&
                    EVP_DigestUpdate(ctx, password, passwordLength) == 1 &&
                    EVP_DigestFinal_ex(ctx, key, &keyLength) == 1 && keyLength == STUN_LONG_TERM_KEY_BYTES;
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace Ice
