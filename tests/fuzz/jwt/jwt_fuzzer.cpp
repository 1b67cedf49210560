// jwt_fuzzer: tokens built from a fuzzed header and fuzzed claims, both JSON
// texts, so the fuzzer works on what the reader interprets rather than on
// base64. The input is: one selector byte, the header text, a NUL byte, the
// claims text, and optionally a NUL byte and raw signature bytes. Without a
// raw signature the token carries a valid HMAC with the fixed key for the
// hash the selector picks (SHA-256, -384, -512), so verification gets past
// the signature to the algorithm and header checks. A token that verifies
// must write back and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/text_utils/wq_base64.h"
#include "protocols/jwt/jwt.h"

namespace {

constexpr char kKey[] = "fuzz-shared-key";

std::string base64Url(const std::string &bytes)
{
    return writeBase64ByteArray(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
}

std::string hmac(uint8_t selector, const std::string &input)
{
    const EVP_MD *digest = selector % 3 == 0 ? EVP_sha256() : selector % 3 == 1 ? EVP_sha384() : EVP_sha512();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(digest, kKey, sizeof kKey - 1, reinterpret_cast<const unsigned char *>(input.data()), input.size(), mac,
             &length) == nullptr)
        std::abort();
    return std::string(reinterpret_cast<const char *>(mac), length);
}

void readClaims(const Jwt::Jwt &token)
{
    token.getExpiry();
    token.getIssuedAt();
    token.getNotBefore();
    token.getIssuer();
    token.getSubject();
    token.getNumberClaim("n");
    token.getStringClaim("s");
    token.getBoolClaim("b");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t headerEnd = rest.find('\0');
    const std::string header = rest.substr(0, headerEnd);
    std::string claims = headerEnd == std::string::npos ? std::string() : rest.substr(headerEnd + 1);
    std::string signature;
    const size_t claimsEnd = claims.find('\0');
    const bool rawSignature = claimsEnd != std::string::npos;
    if (rawSignature) {
        signature = claims.substr(claimsEnd + 1);
        claims.resize(claimsEnd);
    }
    const std::string input = base64Url(header) + "." + base64Url(claims);
    if (!rawSignature)
        signature = hmac(selector, input);
    const std::string text = input + "." + base64Url(signature);

    Jwt::Jwt token;
    if (!token.parse(text))
        return 0;
    readClaims(token);
    if (token.verifyWithSharedKey(kKey, sizeof kKey - 1)) {
        // A verified token is written back whole and reads the same way.
        const std::string written = token.toString();
        Jwt::Jwt again;
        if (written.empty() || !again.parse(written) || again.algorithm() != token.algorithm() ||
            again.getSubject() != token.getSubject() || again.getExpiry() != token.getExpiry())
            std::abort();
    }
    token.verifyWithChain();
    return 0;
}
