#pragma once

// libnice's STUN agent behind plain functions: its headers define macros
// that clash with our STUN names, so they stay in one source file.

#include <cstddef>
#include <cstdint>

struct NiceValidator;

// An RFC 5389 agent with short-term credentials and FINGERPRINT; password
// must outlive it.
NiceValidator *niceValidatorCreate(const char *password);
void niceValidatorDestroy(NiceValidator *validator);
// stun_agent_validate on the bytes; true on STUN_VALIDATION_SUCCESS.
bool niceValidatorCheck(NiceValidator *validator, const uint8_t *bytes, size_t length);
