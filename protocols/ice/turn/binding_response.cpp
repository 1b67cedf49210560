#include "protocols/ice/turn/transaction.h"

#include <cstdio>
#include <cstring>

#include "protocols/ice/log.h"
#include "protocols/ice/turn/client_owner.h"
#include "protocols/ice/turn/transaction_host.h"

namespace Ice {

bool Transaction::generateBindingResponse(const StunMessage &request, const IpAddress &sender, uint16_t senderPort,
                                          BindingResponseParams &params, BindingResponseOutcome *outcome)
{
    *outcome = BINDING_RESPONSE_SUCCESS;
    if (params.localPassword == nullptr || params.localPassword[0] == '\0')
        return false;
    const uint8_t *password = reinterpret_cast<const uint8_t *>(params.localPassword);
    const uint32_t passwordLength = static_cast<uint32_t>(std::strlen(params.localPassword));
    m_message.reset();
    m_signed = false;
    m_message.begin(STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, request.getTransactionIdBytes(), params.channel);
    uint32_t implementationVersion = 0;
    const bool microsoft = request.getUint32(STUN_ATTR_IMPLEMENTATION_VERSION, &implementationVersion);

    // Role conflict (RFC 8445 section 7.3.1.1), checked by the controlling
    // side: the larger tie-breaker keeps controlling. When ours is larger or
    // equal the peer is told with 487 and we keep our role; otherwise we
    // become controlled and answer normally. A controlled agent answers a
    // controlled peer normally and leaves the conflict to the peer.
    uint64_t peerTieBreaker = 0;
    if (!microsoft && params.controlling && request.getUint64(STUN_ATTR_ICE_CONTROLLING, &peerTieBreaker)) {
        if (params.tieBreaker >= peerTieBreaker) {
            *outcome = BINDING_RESPONSE_ROLE_CONFLICT;
            m_message.begin(STUN_CLASS_ERROR, STUN_METHOD_BINDING, request.getTransactionIdBytes(), params.channel);
            // Signed, so that the peer can trust it and act on it.
            if (!m_message.addErrorCode(STUN_ERROR_ROLE_CONFLICT) ||
                !m_message.addMessageIntegrity(password, passwordLength) || !m_message.addFingerprint())
                return false;
            m_message.finish();
            return true;
        }
        params.controlling = false;
        *outcome = BINDING_RESPONSE_SWITCHED_ROLE;
    }

    if (params.googleFormat) {
        m_host->owner()->keepaliveReceived();
        if (!m_message.addAddress(STUN_ATTR_MAPPED_ADDRESS, sender, senderPort))
            return false;
        const uint8_t *user;
        uint16_t userLength;
        if (request.find(STUN_ATTR_USERNAME, &user, &userLength) &&
            !m_message.addBytes(STUN_ATTR_USERNAME, user, userLength))
            return false;
    } else if (!m_message.addXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, sender, senderPort)) {
        return false;
    }
    if (!microsoft) {
        static const char kEchoPrefix[] = "Wavequillon";
        const uint8_t *software;
        uint16_t softwareLength;
        // Our own peers put their send count after the name; echoing it lets
        // them time the round trip.
        if (!params.googleFormat && request.find(STUN_ATTR_SOFTWARE, &software, &softwareLength) &&
            softwareLength > sizeof kEchoPrefix - 1 &&
            std::memcmp(software, kEchoPrefix, sizeof kEchoPrefix - 1) == 0 &&
            !m_message.addBytes(STUN_ATTR_SOFTWARE, software, softwareLength))
            return false;
        if (!m_message.addMessageIntegrity(password, passwordLength))
            return false;
    } else {
        const uint8_t *user;
        uint16_t userLength;
        if (!request.find(STUN_ATTR_USERNAME, &user, &userLength))
            userLength = 0;
        if (userLength >= 256) {
            iceLog(m_host->log(), ICE_LOG_WARNING, "ice username attribute too long");
            return false;
        }
        if (!m_message.addPaddedString(STUN_ATTR_USERNAME, reinterpret_cast<const char *>(user), userLength) ||
            !m_message.addUint32(STUN_ATTR_IMPLEMENTATION_VERSION, implementationVersion < 2 ? implementationVersion : 2) ||
            !m_message.addLegacyMessageIntegrity(password, passwordLength))
            return false;
    }
    m_signed = true;
    if (!m_message.addFingerprint())
        return false;
    m_message.finish();
    return true;
}

}  // namespace Ice
