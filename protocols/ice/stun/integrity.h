#pragma once

// CRC-32 and HMAC-SHA1 for FINGERPRINT and MESSAGE-INTEGRITY, with the
// per-thread HMAC context the codec re-keys for every message, transaction
// ids and the TURN long-term key.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocols/ice/stun/constants.h"

namespace Ice {

// Builds the CRC-32 table (ICE start-up calls it; the first CRC would too).
void stunCrc32Init();
// CRC-32 of RFC 1952 (reflected 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF).
uint32_t stunCrc32(const uint8_t *bytes, size_t length);

// HMAC-SHA1 (RFC 2104) of data under key; false when the digest cannot be
// computed. Keys longer than 64 bytes are hashed first, as RFC 2104 says.
bool stunHmacSha1(const uint8_t *key, uint32_t keyLength, const uint8_t *data, size_t length,
                  uint8_t digest[STUN_HMAC_SHA1_BYTES]);

// Fills 16 bytes with the magic cookie followed by 12 bytes from the
// operating system's cryptographic generator. False when it cannot supply
// them (id is then unusable).
bool stunNewTransactionId(uint8_t id[STUN_TRANSACTION_BYTES]);

// The TURN long-term key: MD5 of user ":" realm ":" password. False when
// the digest cannot be computed. The key is derived for each message and
// should not be kept.
bool stunLongTermKey(const uint8_t *user, uint32_t userLength, const uint8_t *realm, uint32_t realmLength,
                     const uint8_t *password, uint32_t passwordLength, uint8_t key[STUN_LONG_TERM_KEY_BYTES]);

constexpr uint32_t HMAC_BLOCK_BYTES = 64;  // SHA-1 block: the Microsoft form pads to it

// One HMAC-SHA1 context per thread, re-keyed for every message: fetching
// the algorithm costs far more than the digest of a STUN message.
class HmacSha1 {
public:
    HmacSha1()
    {
        m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (m_mac != nullptr)
            m_ctx = EVP_MAC_CTX_new(m_mac);
    }
    ~HmacSha1()
    {
        OPENSSL_cleanse(m_key, sizeof m_key);
        EVP_MAC_CTX_free(m_ctx);
        EVP_MAC_free(m_mac);
    }
    bool start(const uint8_t *key, uint32_t keyLength)
    {
        if (m_ctx == nullptr)
            return false;
        // Checks and answers of one pair use one key over and over: re-use
        // the keyed state instead of setting the key up again.
        if (m_keyed && keyLength == m_keyLength && CRYPTO_memcmp(key, m_key, keyLength) == 0)
            return EVP_MAC_init(m_ctx, nullptr, 0, nullptr) == 1;
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        // An empty key still needs a valid pointer.
        static const uint8_t empty = 0;
        const bool ok = EVP_MAC_init(m_ctx, keyLength > 0 ? key : &empty, keyLength, params) == 1;
        // Keys longer than a block are not remembered (they are rare).
        m_keyed = ok && keyLength <= sizeof m_key;
        m_keyLength = keyLength;
        if (m_keyed && keyLength > 0)
            std::memcpy(m_key, key, keyLength);
        return ok;
    }
    bool update(const uint8_t *data, size_t length) { return length == 0 || EVP_MAC_update(m_ctx, data, length) == 1; }
    bool zeros(size_t length)
    {
        static const uint8_t block[HMAC_BLOCK_BYTES] = {};
        while (length > 0) {
            const size_t n = length < sizeof block ? length : sizeof block;
            if (!update(block, n))
                return false;
            length -= n;
        }
        return true;
    }
    bool final(uint8_t out[STUN_HMAC_SHA1_BYTES])
    {
        size_t outLength = 0;
        return EVP_MAC_final(m_ctx, out, &outLength, STUN_HMAC_SHA1_BYTES) == 1 && outLength == STUN_HMAC_SHA1_BYTES;
    }

private:
    EVP_MAC *m_mac = nullptr;
    EVP_MAC_CTX *m_ctx = nullptr;
    bool m_keyed = false;
    uint32_t m_keyLength = 0;
    uint8_t m_key[HMAC_BLOCK_BYTES] = {};  // the last key, to tell a repeat
};

// The calling thread's HMAC-SHA1 context.
HmacSha1 &stunThreadHmac();

}  // namespace Ice
