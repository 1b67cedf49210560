#pragma once

// One direction of SRTCP (RFC 3711) over libsrtp: the crypto parameters it
// was keyed with, the libsrtp policy and session. Used by the RTCP session,
// which serialises every call; not thread-safe by itself. The key and salt
// are never logged.

#include <cstdint>

#include "common/session_description/srtp_crypto_params.h"

struct srtp_ctx_t_;
struct srtp_policy_t;

namespace Rtcp {

// Room that protectInPlace may write after the packet: libsrtp writes the
// E flag and index word, the tag and an MKI there without checking.
constexpr uint32_t SRTCP_TRAILER_ROOM = 148;

// libsrtp's statuses that the receive path counts apart.
constexpr int SRTCP_STATUS_OK = 0;
constexpr int SRTCP_STATUS_AUTH_FAIL = 7;
constexpr int SRTCP_STATUS_REPLAY_FAIL = 9;

class SrtcpContext {
public:
    enum Direction { RECEIVE, SEND };

    explicit SrtcpContext(Direction direction);
    ~SrtcpContext();
    SrtcpContext(const SrtcpContext &) = delete;
    SrtcpContext &operator=(const SrtcpContext &) = delete;

    // Keys the direction with params (copied), or clears it when params is
    // null or its suite is neither AES_CM_128_HMAC_SHA1_80 nor _32. Params
    // equal to the current ones change nothing. Both suites use an 80-bit
    // SRTCP tag, as RFC 4568 and RFC 5764 give it (the 32-bit tag of the
    // second suite is for SRTP only); UNENCRYPTED_SRTCP keeps the tag with
    // the null cipher. A libsrtp failure to create the session is fatal.
    void setPolicy(const SrtpCryptoParams *params);

    // Frees the libsrtp session and policy and wipes the stored params.
    void clear();

    bool isKeyed() const { return m_session != nullptr; }

    // The number of times a libsrtp session was created (tests tell a
    // re-key from a no-op with it).
    uint32_t generation() const { return m_generation; }

    // Protects the packet at data in place; *length grows by the trailer,
    // for which SRTCP_TRAILER_ROOM bytes must follow the packet. Returns a
    // libsrtp status (0 = success). Requires isKeyed().
    int protectInPlace(uint8_t *data, uint32_t *length);

    // Authenticates and decrypts in place; *length shrinks to the RTCP
    // compound. Returns a libsrtp status: SRTCP_STATUS_AUTH_FAIL,
    // SRTCP_STATUS_REPLAY_FAIL or another failure. Requires isKeyed().
    int unprotectInPlace(uint8_t *data, uint32_t *length);

private:
    Direction m_direction;
    SrtpCryptoParams m_params;
    srtp_policy_t *m_policy;
    srtp_ctx_t_ *m_session;
    uint32_t m_generation;
};

} // namespace Rtcp
