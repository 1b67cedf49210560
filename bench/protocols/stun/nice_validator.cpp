/*
 * Wraps libnice's STUN agent behind an opaque handle. Creation sets up an RFC 5389 agent that
 * checks short-term credentials and FINGERPRINT and accepts only the attributes in kKnown. Each
 * check validates one buffer, passing the stored password pointer as user data to the validater
 * callback. The callback returns that password as the key for every message, whatever its
 * username.
 */
#include "bench/protocols/stun/nice_validator.h"

#include <stun/stunagent.h>

#include <cstring>

struct NiceValidator {
    StunAgent agent;
    StunMessage message;
    const char *password;
};

namespace {

// The username arguments are ignored. The password is the user-data text, and its length comes
// from strlen, so it must be NUL-terminated.
bool validater(StunAgent *, StunMessage *, uint8_t *, uint16_t, uint8_t **password, size_t *passwordLength,
               void *userData)
{
    const char *text = static_cast<const char *>(userData);
    *password = reinterpret_cast<uint8_t *>(const_cast<char *>(text));
    *passwordLength = std::strlen(text);
    return true;
}

// Attribute types the agent accepts, with 0 ending the list.
const uint16_t kKnown[] = {STUN_ATTRIBUTE_USERNAME,      STUN_ATTRIBUTE_MESSAGE_INTEGRITY, STUN_ATTRIBUTE_PRIORITY,
                           STUN_ATTRIBUTE_USE_CANDIDATE, STUN_ATTRIBUTE_ICE_CONTROLLED,    STUN_ATTRIBUTE_ICE_CONTROLLING,
                           STUN_ATTRIBUTE_SOFTWARE,      STUN_ATTRIBUTE_FINGERPRINT,       0};

}  // namespace

NiceValidator *niceValidatorCreate(const char *password)
{
    NiceValidator *v = new NiceValidator();
    v->password = password;
    stun_agent_init(&v->agent, kKnown, STUN_COMPATIBILITY_RFC5389,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                     STUN_AGENT_USAGE_USE_FINGERPRINT));
    return v;
}

void niceValidatorDestroy(NiceValidator *validator) { delete validator; }

bool niceValidatorCheck(NiceValidator *validator, const uint8_t *bytes, size_t length)
{
    return stun_agent_validate(&validator->agent, &validator->message, bytes, length, validater,
                               const_cast<char *>(validator->password)) == STUN_VALIDATION_SUCCESS;
}
