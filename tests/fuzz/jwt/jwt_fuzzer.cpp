// jwt_fuzzer: the compact-token parser and the verifiers over arbitrary text.
#include <cstddef>
#include <cstdint>

#include "protocols/jwt/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Jwt::Jwt token;
    if (token.parse(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size))) {
        token.getExpiry();
        token.getSubject();
        token.verifyWithSharedKey("key", 3);
        token.verifyWithChain();
    }
    return 0;
}
