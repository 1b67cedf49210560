#pragma once

// libnice's STUN usage library as the far side of connectivity checks,
// behind plain functions (its headers define macros that clash with our
// STUN names, so they stay in nice_stun_peer.cpp).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace NiceStunPeer {

// stun_agent_validate of an RFC 5389 agent with short-term credentials and
// FINGERPRINT on a request keyed with password.
bool validateRequest(const std::vector<uint8_t> &request, const char *password);

// A libnice agent builds a connectivity check (USERNAME user, keyed with
// password, controlling, with the tie-breaker) into request; the returned
// function-like object then validates the answer and reads its mapped
// port. Both calls use the same agent.
class Checker {
public:
    Checker();
    ~Checker();
    std::vector<uint8_t> buildCheck(const char *user, const char *password, bool controlling, uint64_t tieBreaker);
    // True when the answer validates and carries a success; port is the
    // mapped port it names.
    bool checkAnswer(const std::vector<uint8_t> &answer, const char *password, uint16_t *port);
    // True when libnice reads the answer as a role conflict (487).
    bool isRoleConflict(const std::vector<uint8_t> &answer, const char *password);

private:
    struct State;
    State *d;
};

}  // namespace NiceStunPeer
