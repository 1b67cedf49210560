#pragma once

#include <cstdint>

// One SDES crypto attribute (RFC 4568), and the form of the SRTCP policies
// of the RTCP layer. The key and salt are secrets: they are never logged,
// shown or written into diagnostics.
struct SrtpCryptoParams {
    enum Suite : uint32_t {
        SRTP_SUITE_NONE = 0,
        SRTP_SUITE_AES_CM_128_HMAC_SHA1_80 = 1,
        SRTP_SUITE_AES_CM_128_HMAC_SHA1_32 = 2,
        SRTP_SUITE_F8_128_HMAC_SHA1_80 = 3,
    };
    static constexpr uint32_t KEY_SALT_BYTES = 30;    // 16 bytes of key, 14 of salt
    static constexpr uint32_t KEY_SALT_BASE64 = 40;   // their standard base64 text
    static constexpr uint8_t DEFAULT_LIFETIME_LOG2 = 48;

    uint32_t tag;
    Suite suite;
    uint8_t keySalt[KEY_SALT_BYTES];
    uint8_t lifetimeLog2; // key lifetime 2^N packets
    uint8_t mkiLength;
    uint32_t mkiValue;
    uint8_t unencryptedSrtp;
    uint8_t unencryptedSrtcp;
    uint8_t unauthenticatedSrtp;

    // Clears the record and sets the lifetime exponent to 48.
    static void init(SrtpCryptoParams *params);

    // Tag, suite, lifetime, the three flags, MKI length and value and all
    // key and salt bytes equal.
    static bool equals(const SrtpCryptoParams *a, const SrtpCryptoParams *b);
};

// The wire names of the suites ("AES_CM_128_HMAC_SHA1_80", ...), or null
// for SRTP_SUITE_NONE and unknown values.
const char *srtpCryptoSuiteName(uint32_t suite);

// Looks up a suite by its exact wire name; SRTP_SUITE_NONE when unknown.
SrtpCryptoParams::Suite srtpCryptoSuiteFromName(const char *text, uint32_t length);

// Writes a one-line description for diagnostics into buffer (always
// terminated when capacity is not 0) and returns the length it needed. The
// key and salt are never written.
uint32_t srtpCryptoParamsToText(char *buffer, uint32_t capacity, const SrtpCryptoParams *params);

// Decodes the standard base64 text of an inline key into the 30 bytes of
// key and salt. Fails, leaving keySalt untouched, unless the text is valid
// base64 of exactly 30 bytes; *decodedLength (when not null) receives the
// byte count the text decoded to (0 for malformed text).
bool srtpCryptoKeyFromBase64(uint8_t keySalt[SrtpCryptoParams::KEY_SALT_BYTES], uint32_t *decodedLength,
                             const char *text, uint32_t length);

// Writes the 40 base64 characters of the 30 bytes (no terminator).
void srtpCryptoKeyToBase64(char out[SrtpCryptoParams::KEY_SALT_BASE64],
                           const uint8_t keySalt[SrtpCryptoParams::KEY_SALT_BYTES]);
