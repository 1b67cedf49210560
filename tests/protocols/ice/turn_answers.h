#pragma once

// Answers a scripted TURN server gives to captured requests, for the
// allocation and transaction tests.

#include <cstring>
#include <functional>
#include <vector>

#include "protocols/ice/stun/message.h"
#include "tests/protocols/ice/kit/capturing_owner.h"

namespace TurnAnswers {

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "secret";
constexpr char kRealm[] = "test";

inline void longTermKey(uint8_t key[Ice::STUN_LONG_TERM_KEY_BYTES], const char *password = kPassword)
{
    Ice::stunLongTermKey(reinterpret_cast<const uint8_t *>(kUser), 5, reinterpret_cast<const uint8_t *>(kRealm), 4,
                         reinterpret_cast<const uint8_t *>(password), static_cast<uint32_t>(std::strlen(password)),
                         key);
}

// Builds the answer of class cls to request; add fills the attributes;
// signs with the long-term key when sign is set.
inline std::vector<uint8_t> answer(const std::vector<uint8_t> &request, uint32_t cls,
                                   const std::function<void(Ice::StunMessage &)> &add, bool sign)
{
    Ice::StunMessage r;
    if (!r.parse(request.data(), static_cast<uint32_t>(request.size())))
        return {};
    Ice::StunMessage m;
    m.begin(cls, r.getMethod(), r.getTransactionIdBytes());
    if (add)
        add(m);
    if (sign) {
        uint8_t key[Ice::STUN_LONG_TERM_KEY_BYTES];
        longTermKey(key);
        m.addMessageIntegrity(key, sizeof key);
    }
    m.finish();
    return std::vector<uint8_t>(m.getData(), m.getData() + m.getSize());
}

inline std::function<void(Ice::StunMessage &)> error(uint32_t code, const char *nonce = "n1")
{
    return [code, nonce](Ice::StunMessage &m) {
        m.addErrorCode(code);
        m.addString(Ice::STUN_ATTR_REALM, kRealm);
        if (nonce != nullptr)
            m.addString(Ice::STUN_ATTR_NONCE, nonce);
    };
}

}  // namespace TurnAnswers
