/*
 * Wraps libnice's STUN agent behind plain functions, so tests can check our Binding requests and
 * answers the way libnice reads them. Each agent is set up by initAgent for RFC 5389 with
 * short-term credentials and FINGERPRINT. validater hands libnice the caller's password string as
 * the key. Checker keeps one agent, the last request and a send buffer in a heap State, so that
 * buildCheck and the later checkAnswer or isRoleConflict all work through the same agent.
 */
#include "tests/protocols/ice/nice_stun_peer.h"

#include <netinet/in.h>
#include <stun/stunagent.h>
#include <stun/usages/ice.h>

#include <cstring>

namespace NiceStunPeer {

namespace {

// Attribute types this agent is set up to know; the trailing 0 ends the list for stun_agent_init.
const uint16_t kKnown[] = {STUN_ATTRIBUTE_USERNAME,      STUN_ATTRIBUTE_MESSAGE_INTEGRITY, STUN_ATTRIBUTE_PRIORITY,
                           STUN_ATTRIBUTE_USE_CANDIDATE, STUN_ATTRIBUTE_ICE_CONTROLLED,    STUN_ATTRIBUTE_ICE_CONTROLLING,
                           STUN_ATTRIBUTE_SOFTWARE,      STUN_ATTRIBUTE_FINGERPRINT,       STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                           STUN_ATTRIBUTE_ERROR_CODE,    0};

// Hands back the userData string as the key for every message, whatever the username is. The
// length comes from strlen, so the terminator is not part of the key, and the string must stay
// alive until stun_agent_validate returns.
bool validater(StunAgent *, StunMessage *, uint8_t *, uint16_t, uint8_t **password, size_t *passwordLength,
               void *userData)
{
    const char *text = static_cast<const char *>(userData);
    *password = reinterpret_cast<uint8_t *>(const_cast<char *>(text));
    *passwordLength = std::strlen(text);
    return true;
}

void initAgent(StunAgent *agent)
{
    stun_agent_init(agent, kKnown, STUN_COMPATIBILITY_RFC5389,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                     STUN_AGENT_USAGE_USE_FINGERPRINT));
}

}  // namespace

bool validateRequest(const std::vector<uint8_t> &request, const char *password)
{
    // A fresh agent on each call, so no earlier request or answer affects the result.
    StunAgent agent;
    initAgent(&agent);
    StunMessage message;
    return stun_agent_validate(&agent, &message, request.data(), request.size(), validater,
                               const_cast<char *>(password)) == STUN_VALIDATION_SUCCESS;
}

struct Checker::State {
    StunAgent agent;
    StunMessage request;
    // buildCheck writes the check here, and the returned vector copies only the first n bytes.
    uint8_t buffer[1500];
};

Checker::Checker() : d(new State())
{
    initAgent(&d->agent);
}

Checker::~Checker() { delete d; }

std::vector<uint8_t> Checker::buildCheck(const char *user, const char *password, bool controlling, uint64_t tieBreaker)
{
    // n is the number of bytes written, and the vector holds exactly those. USE-CANDIDATE is off,
    // the priority is fixed and no candidate identifier is passed.
    const size_t n = stun_usage_ice_conncheck_create(
        &d->agent, &d->request, d->buffer, sizeof d->buffer, reinterpret_cast<const uint8_t *>(user), std::strlen(user),
        reinterpret_cast<const uint8_t *>(password), std::strlen(password), false, controlling, 0x6e0001ff, tieBreaker,
        nullptr, STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
    return std::vector<uint8_t>(d->buffer, d->buffer + n);
}

bool Checker::checkAnswer(const std::vector<uint8_t> &answer, const char *password, uint16_t *port)
{
    StunMessage message;
    // Integrity and fingerprint are checked against password before the body is read; a failure
    // returns false and leaves *port untouched.
    if (stun_agent_validate(&d->agent, &message, answer.data(), answer.size(), validater, const_cast<char *>(password)) !=
        STUN_VALIDATION_SUCCESS)
        return false;
    sockaddr_storage address;
    socklen_t length = sizeof address;
    // Reads the mapped address out of a validated success; only then is *port written, from the
    // port field read through sockaddr_in.
    if (stun_usage_ice_conncheck_process(&message, &address, &length, STUN_USAGE_ICE_COMPATIBILITY_RFC5245) !=
        STUN_USAGE_ICE_RETURN_SUCCESS)
        return false;
    *port = ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    return true;
}

bool Checker::isRoleConflict(const std::vector<uint8_t> &answer, const char *password)
{
    StunMessage message;
    if (stun_agent_validate(&d->agent, &message, answer.data(), answer.size(), validater, const_cast<char *>(password)) !=
        STUN_VALIDATION_SUCCESS)
        return false;
    sockaddr_storage address;
    socklen_t length = sizeof address;
    // Same validation as checkAnswer, but only a role-conflict result counts: a plain success
    // answer returns false here.
    return stun_usage_ice_conncheck_process(&message, &address, &length, STUN_USAGE_ICE_COMPATIBILITY_RFC5245) ==
           STUN_USAGE_ICE_RETURN_ROLE_CONFLICT;
}

}  // namespace NiceStunPeer
