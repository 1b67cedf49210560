/*
 * Builds the STUN and TURN messages that Ice::Transaction later sends. Each builder empties
 * m_message under a new transaction ID (beginMessage, beginSequencedRequest, or its own draw),
 * appends attributes in a fixed order, signs the message through addIntegrity where credentials
 * apply, and calls finish. The shared helpers keep the state: hasRealmAndNonce guards every
 * credentialed request, addLegacyHeader switches the message to the unpadded Microsoft form, and
 * addIntegrity alone sets m_signed. Any failed step returns false at once, leaving the message
 * partly built for the caller to discard.
 */
#include "protocols/ice/turn/transaction.h"

#include <cstdio>
#include <cstring>

#include "protocols/ice/log.h"
#include "protocols/ice/turn/allocation.h"
#include "protocols/ice/turn/transaction_host.h"

namespace Ice {

bool Transaction::beginMessage(uint32_t messageClass, uint32_t method, uint16_t channel)
{
    // The ID is drawn before reset, so a failed draw leaves the previous message and m_signed
    // untouched.
    uint8_t id[STUN_TRANSACTION_BYTES];
    if (!stunNewTransactionId(id))
        return false;
    m_message.reset();
    m_signed = false;
    m_message.begin(messageClass, method, id, channel);
    return true;
}

bool Transaction::hasRealmAndNonce(Allocation *allocation, const char *builder)
{
    if (allocation->realmLength() != 0 && allocation->nonceLength() != 0)
        return true;
    // Both lengths are logged, so a line such as "realm:5 nonce:0" shows which one is missing.
    iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$%s realm:%u nonce:%u", builder, allocation->realmLength(),
           allocation->nonceLength());
    return false;
}

bool Transaction::addRealmAndNonce(Allocation *allocation)
{
    // Lengths are not checked here; every caller in this file reaches it only after
    // hasRealmAndNonce has passed.
    return m_message.addBytes(STUN_ATTR_REALM, allocation->realm(), allocation->realmLength()) &&
           m_message.addBytes(STUN_ATTR_NONCE, allocation->nonce(), allocation->nonceLength());
}

bool Transaction::addLegacyHeader()
{
    // Legacy mode is set before the two attributes are added, so they are written in the unpadded
    // form too.
    m_message.setLegacyMode();
    return m_message.addUint32(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE) &&
           m_message.addUint32(STUN_ATTR_MS_VERSION, STUN_MS_VERSION_1);
}

bool Transaction::beginSequencedRequest(Allocation *allocation, uint32_t method, const char *builder)
{
    if (!hasRealmAndNonce(allocation, builder))
        return false;
    uint8_t connectionId[STUN_MS_CONNECTION_ID_BYTES];
    uint32_t sequence;
    uint8_t id[STUN_TRANSACTION_BYTES];
    // The sequence is drawn before the ID, so a failed ID draw still uses up one sequence number;
    // the message is reset only after both draws succeed.
    if (!allocation->nextMsSequence(connectionId, &sequence) || !stunNewTransactionId(id))
        return false;
    const LocalBase &base = allocation->base();
    m_message.reset();
    m_signed = false;
    m_message.begin(STUN_CLASS_REQUEST, method, id);
    // Callers append the rest after USERNAME: REALM, NONCE and the integrity, in their own order.
    return addLegacyHeader() && m_message.addMsSequenceNumber(connectionId, sequence) &&
           m_message.addBytes(STUN_ATTR_USERNAME, base.turnUserName, base.turnUserNameLength);
}

bool Transaction::addSoftware()
{
    const char *software = m_host->turnSettings().softwareName;
    // A null or empty name adds nothing but returns true, so the callers' && chains go on.
    if (software == nullptr || software[0] == '\0')
        return true;
    return m_message.addString(STUN_ATTR_SOFTWARE, software);
}

bool Transaction::addCredentials(Allocation *allocation, bool microsoft, const char *builder)
{
    if (!hasRealmAndNonce(allocation, builder))
        return false;
    // The microsoft flag does not change the bytes; only the legacy mode set earlier changes how
    // they are laid out.
    const LocalBase &base = allocation->base();
    (void)microsoft;
    // Both forms carry the three as their stored bytes; the Microsoft form
    // simply does not pad them.
    return m_message.addBytes(STUN_ATTR_USERNAME, base.turnUserName, base.turnUserNameLength) &&
           addRealmAndNonce(allocation);
}

bool Transaction::addIntegrity(Allocation *allocation, const char *builder)
{
    uint8_t key[STUN_LONG_TERM_KEY_BYTES];
    const uint32_t method = m_message.getMethod();
    // The allocation derives the long-term key per method, so the key is taken after the message
    // has been begun.
    bool ok = allocation->longTermKey(method, key);
    if (ok) {
        // Edge allocations get the legacy integrity form for every method except Binding.
        if (allocation->isMicrosoftEdge() && method != STUN_METHOD_BINDING)
            ok = m_message.addLegacyMessageIntegrity(key, sizeof key);
        else
            ok = m_message.addMessageIntegrity(key, sizeof key);
    }
    // The key is wiped on both the success and failure paths before returning.
    std::memset(key, 0, sizeof key);
    if (!ok) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$couldn't generate message integrity");
        return false;
    }
    // m_signed is set only when an integrity attribute was really added, so carriesIntegrity()
    // matches the bytes built.
    m_signed = true;
    (void)builder;
    return true;
}

// The first Allocate carries no credentials or integrity. The Microsoft form has the legacy
// header, UDP transport and lifetime. The standard form takes its transport from isTcp and adds
// SOFTWARE and the address family (true for an IPv4 base).
bool Transaction::generateInitialTurnAllocationMessage(Allocation *allocation, bool microsoft)
{
    if (!beginMessage(STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE))
        return false;
    const uint32_t lifetime = m_host->turnSettings().allocationLifetimeS;
    if (microsoft) {
        if (!addLegacyHeader() || !m_message.addUint32(STUN_ATTR_REQUESTED_TRANSPORT, STUN_TRANSPORT_UDP) ||
            !m_message.addUint32(STUN_ATTR_LIFETIME, lifetime))
            return false;
    } else {
        if (!m_message.addUint32(STUN_ATTR_REQUESTED_TRANSPORT,
                                 allocation->isTcp() ? STUN_TRANSPORT_TCP : STUN_TRANSPORT_UDP) ||
            !m_message.addUint32(STUN_ATTR_LIFETIME, lifetime) || !addSoftware() ||
            !m_message.addRequestedAddressFamily(allocation->base().address.type == IpAddress::IP_ADDRESS_V4))
            return false;
    }
    m_message.finish();
    return true;
}

bool Transaction::generateCredentialTurnAllocationCreateMessage(Allocation *allocation, bool microsoft)
{
    static const char kBuilder[] = "Ice::Transaction::generateCredentialTurnAllocationCreateMessage";
    // Realm and nonce are checked before an ID is drawn, so a refused build keeps the old message.
    if (!hasRealmAndNonce(allocation, kBuilder) || !beginMessage(STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE))
        return false;
    const TurnSettings &settings = m_host->turnSettings();
    // The Microsoft form carries only the legacy header, credentials and integrity: no transport,
    // lifetime or software.
    if (microsoft) {
        if (!addLegacyHeader() || !addCredentials(allocation, true, kBuilder) || !addIntegrity(allocation, kBuilder))
            return false;
        m_message.finish();
        return true;
    }
    bool sentToken = false;
    // For example, with reservePortPair set, this side the requester and componentCount 2,
    // EVEN-PORT asks for a reserved pair and the address family follows. An allocation that
    // instead holds a token sends RESERVATION-TOKEN and skips the address family.
    if (settings.reservePortPair && settings.isPortPairRequester && settings.componentCount == 2) {
        if (!m_message.addUint8(STUN_ATTR_EVEN_PORT, STUN_EVEN_PORT_RESERVE))
            return false;
    } else if (allocation->hasReservationToken()) {
        if (!m_message.addBytes(STUN_ATTR_RESERVATION_TOKEN, allocation->reservationToken(),
                                STUN_RESERVATION_TOKEN_BYTES))
            return false;
        sentToken = true;
    }
    if (!addCredentials(allocation, false, kBuilder) || !addSoftware())
        return false;
    // TCP allocations send no LIFETIME here; UDP ones send the configured allocationLifetimeS.
    if (allocation->isTcp()) {
        if (!m_message.addUint32(STUN_ATTR_REQUESTED_TRANSPORT, STUN_TRANSPORT_TCP))
            return false;
    } else if (!m_message.addUint32(STUN_ATTR_REQUESTED_TRANSPORT, STUN_TRANSPORT_UDP) ||
               !m_message.addUint32(STUN_ATTR_LIFETIME, settings.allocationLifetimeS)) {
        return false;
    }
    // RFC 8656: REQUESTED-ADDRESS-FAMILY and RESERVATION-TOKEN exclude each other.
    if (!sentToken &&
        !m_message.addRequestedAddressFamily(allocation->base().address.type == IpAddress::IP_ADDRESS_V4))
        return false;
    // Only when the configuration asks for it: the attribute widens what
    // the server trusts, so a TCP allocation does not imply it.
    if (settings.remoteTrust && !m_message.addEmpty(STUN_ATTR_ZELTO_REMOTE_TRUST))
        return false;
    // Integrity is added after every other attribute so that it covers them all.
    if (!addIntegrity(allocation, kBuilder))
        return false;
    m_message.finish();
    return true;
}

bool Transaction::generateRefreshTurnAllocationMessage(Allocation *allocation, bool microsoft, bool destroy)
{
    const char *builder = destroy ? "Ice::Transaction::generateDestroyTurnAllocationMessage"
                                  : "Ice::Transaction::generateRefreshTurnAllocationMessage";
    // Only a refresh needs a lifetime already granted; a destroy is allowed without one.
    if (!destroy && !allocation->lifetimeSet()) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$%s lifetime never set", builder);
        return false;
    }
    if (!hasRealmAndNonce(allocation, builder))
        return false;
    // A destroy asks for lifetime 0, which is what makes it release the allocation.
    const uint32_t lifetime = destroy ? 0 : m_host->turnSettings().allocationLifetimeS;
    // The Microsoft refresh is an Allocate request with the next sequence number, not a Refresh.
    if (microsoft) {
        uint8_t id[STUN_TRANSACTION_BYTES];
        if (!stunNewTransactionId(id))
            return false;
        m_message.reset();
        m_signed = false;
        uint8_t connectionId[STUN_MS_CONNECTION_ID_BYTES];
        uint32_t sequence;
        if (!allocation->nextMsSequence(connectionId, &sequence))
            return false;
        m_message.begin(STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE, id);
        if (!addLegacyHeader() || !m_message.addMsSequenceNumber(connectionId, sequence) ||
            !addCredentials(allocation, true, builder) || !m_message.addUint32(STUN_ATTR_LIFETIME, lifetime) ||
            !addIntegrity(allocation, builder))
            return false;
    } else {
        if (!beginMessage(STUN_CLASS_REQUEST, STUN_METHOD_REFRESH) || !addCredentials(allocation, false, builder) ||
            !addSoftware() || !m_message.addUint32(STUN_ATTR_LIFETIME, lifetime) || !addIntegrity(allocation, builder))
            return false;
    }
    // The flag is set only after a successful build, so isDestroyMessage() never marks a message
    // that failed to build.
    m_destroyMessage = destroy;
    m_message.finish();
    return true;
}

bool Transaction::generateChannelBindMessage(Allocation *allocation, uint16_t channel, const IpAddress &peer,
                                             uint16_t peerPort)
{
    static const char kBuilder[] = "Ice::Transaction::generateChannelBindMessage";
    if (!beginMessage(STUN_CLASS_REQUEST, STUN_METHOD_CHANNEL_BIND) ||
        !m_message.addXorAddress(STUN_ATTR_XOR_PEER_ADDRESS, peer, peerPort) ||
        !m_message.addUint32(STUN_ATTR_CHANNEL_NUMBER, static_cast<uint32_t>(channel) << 16) ||
        !addCredentials(allocation, false, kBuilder) || !addSoftware() || !addIntegrity(allocation, kBuilder))
        return false;
    m_message.finish();
    return true;
}

bool Transaction::generateCreatePermissionMessage(Allocation *allocation, const IpAddress &peer)
{
    static const char kBuilder[] = "Ice::Transaction::generateCreatePermissionMessage";
    if (!beginMessage(STUN_CLASS_REQUEST, STUN_METHOD_CREATE_PERMISSION) ||
        !m_message.addXorAddress(STUN_ATTR_XOR_PEER_ADDRESS, peer, 0) ||
        !addCredentials(allocation, false, kBuilder) || !addSoftware() || !addIntegrity(allocation, kBuilder))
        return false;
    m_message.finish();
    return true;
}

bool Transaction::generateConnectionBindRequest(Allocation *allocation, uint32_t connectionId)
{
    static const char kBuilder[] = "Ice::Transaction::generateConnectionBindRequest";
    if (!beginMessage(STUN_CLASS_REQUEST, STUN_METHOD_CONNECTION_BIND) ||
        !m_message.addUint32(STUN_ATTR_CONNECTION_ID, connectionId) ||
        !addCredentials(allocation, false, kBuilder) || !addSoftware() || !addIntegrity(allocation, kBuilder))
        return false;
    m_message.finish();
    return true;
}

bool Transaction::generateSendRequest(Allocation *allocation, const uint8_t *data, uint32_t length,
                                      const IpAddress &peer, uint16_t peerPort)
{
    static const char kBuilder[] = "Ice::Transaction::generateSendRequest";
    // After USERNAME this request adds DESTINATION-ADDRESS and DATA before REALM and NONCE.
    // Set-active-destination adds REALM and NONCE before the address.
    if (!beginSequencedRequest(allocation, STUN_METHOD_REFRESH, kBuilder) ||
        !m_message.addAddress(STUN_ATTR_DESTINATION_ADDRESS, peer, peerPort) ||
        !m_message.addBytes(STUN_ATTR_DATA, data, length) || !addRealmAndNonce(allocation) ||
        !addIntegrity(allocation, kBuilder))
        return false;
    m_message.finish();
    return true;
}

bool Transaction::generateSetActiveDestinationMessage(Allocation *allocation, const IpAddress &peer,
                                                      uint16_t peerPort)
{
    static const char kBuilder[] = "Ice::Transaction::generateSetActiveDestinationMessage";
    if (!beginSequencedRequest(allocation, STUN_METHOD_SEND_INDICATION, kBuilder) || !addRealmAndNonce(allocation) ||
        !m_message.addAddress(STUN_ATTR_DESTINATION_ADDRESS, peer, peerPort) || !addIntegrity(allocation, kBuilder))
        return false;
    // The destination is stored only after a successful build, so activeDestination() always
    // reflects a message that was built.
    m_activeDestination = peer;
    m_activeDestinationPort = peerPort;
    m_message.finish();
    return true;
}

bool Transaction::generateKeepalive(uint16_t channel)
{
    // A keepalive indication carries no credentials or integrity, only SOFTWARE and FINGERPRINT,
    // and goes through the given channel when one is set.
    if (!beginMessage(STUN_CLASS_INDICATION, STUN_METHOD_BINDING, channel) || !addSoftware() ||
        !m_message.addFingerprint())
        return false;
    m_message.finish();
    return true;
}

bool Transaction::generateConnectivityCheck(bool newId)
{
    const ConnectivityCheckParams &c = m_check;
    m_message.m_connectionId = c.connectionId;
    uint8_t id[STUN_TRANSACTION_BYTES];
    // With newId false the current ID is read before reset, so a rebuilt retransmission keeps its
    // ID and answers to earlier sends still match it.
    if (newId) {
        if (!stunNewTransactionId(id))
            return false;
    } else {
        m_message.getTransactionId(id);
    }
    // The connection ID is copied before reset and put back after it, so the rebuilt message stays
    // tied to its TCP connection.
    const uint32_t connectionId = c.connectionId;
    m_message.reset();
    m_signed = false;
    m_message.m_connectionId = connectionId;
    m_message.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id, c.channel);
    if (c.useCandidate && !m_message.addEmpty(STUN_ATTR_USE_CANDIDATE))
        return false;
    if (!m_message.addUint32(STUN_ATTR_PRIORITY, c.priority) ||
        !m_message.addUint64(c.controlling ? STUN_ATTR_ICE_CONTROLLING : STUN_ATTR_ICE_CONTROLLED, c.tieBreaker))
        return false;
    // The priority and role sent are kept on the message itself, beside the ID.
    m_message.m_sentPriority = c.priority;
    m_message.m_sentControlling = c.controlling;
    // Without a remote password no short-term integrity can be computed, so no check is built.
    if (c.remotePassword == nullptr || c.remotePassword[0] == '\0')
        return false;
    char user[520];
    const int n = std::snprintf(user, sizeof user, c.googleFormat ? "%s%s" : "%s:%s",
                                c.remoteUfrag != nullptr ? c.remoteUfrag : "",
                                c.localUfrag != nullptr ? c.localUfrag : "");
    // snprintf returns the length it needed, so n >= 520 means truncation and the build fails. For
    // example, ufrags "abcd" and "wxyz" give "abcd:wxyz" (n 9), or "abcdwxyz" (n 8) in google
    // form.
    if (n < 0 || static_cast<size_t>(n) >= sizeof user)
        return false;
    const uint8_t *password = reinterpret_cast<const uint8_t *>(c.remotePassword);
    const uint32_t passwordLength = static_cast<uint32_t>(std::strlen(c.remotePassword));
    if (!c.lyncMode) {
        if (!m_message.addString(STUN_ATTR_USERNAME, user, static_cast<uint32_t>(n)))
            return false;
        const char *software = m_host->turnSettings().softwareName;
        if (software != nullptr && software[0] != '\0') {
            // The send count lets the answer's echo give a round-trip time.
            char text[160];
            // The current send count is appended, so the fourth send (m_sendCount 3) carries
            // "name3". Text beyond 159 characters is cut without failing.
            std::snprintf(text, sizeof text, "%s%u", software, static_cast<unsigned>(m_sendCount));
            if (!m_message.addString(STUN_ATTR_SOFTWARE, text))
                return false;
        }
        // The short-term key is the remote password's raw bytes, without a terminator.
        if (!m_message.addMessageIntegrity(password, passwordLength))
            return false;
    } else {
        // Lync checks use padded USERNAME and CANDIDATE-IDENTIFIER (empty when null),
        // IMPLEMENTATION-VERSION 2 and legacy integrity, and carry no SOFTWARE.
        const char *candidate = c.candidateIdentifier != nullptr ? c.candidateIdentifier : "";
        if (!m_message.addPaddedString(STUN_ATTR_USERNAME, user, static_cast<uint32_t>(n)) ||
            !m_message.addPaddedString(STUN_ATTR_CANDIDATE_IDENTIFIER, candidate,
                                       static_cast<uint32_t>(std::strlen(candidate))) ||
            !m_message.addUint32(STUN_ATTR_IMPLEMENTATION_VERSION, 2) ||
            !m_message.addLegacyMessageIntegrity(password, passwordLength))
            return false;
    }
    // FINGERPRINT comes after the integrity in both forms, as the last attribute.
    if (!m_message.addFingerprint())
        return false;
    m_message.finish();
    return true;
}

}  // namespace Ice
