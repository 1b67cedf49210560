/*
 * Wraps one direction of SRTCP in a libsrtp session. setPolicy copies the crypto parameters, fills
 * a policy whose key points at that copy, and replaces any earlier session with a new one,
 * counting each creation. clear frees session and policy and zeroes the key material.
 * protectInPlace and unprotectInPlace hand a packet to that session and update the caller's length
 * only when libsrtp succeeds, so both need a prior successful setPolicy.
 */
#include "protocols/rtcp/srtcp_context.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <srtp2/srtp.h>

#include "common/wq_environment/wq_assert.h"

namespace Rtcp {

namespace {

// Shared by every context, so srtp_init runs once per process even when contexts are keyed from
// several threads.
std::once_flag g_srtpInitialised;

void initialiseLibrary()
{
    // libsrtp 2 needs one global initialisation before the first session.
    std::call_once(g_srtpInitialised, [] { WQ_ASSERT_TEXT(srtp_init() == srtp_err_status_ok, "srtp_init"); });
}

void wipe(void *p, size_t n)
{
    // Writes go through a volatile pointer so the compiler cannot drop the zeroing of memory about
    // to be freed or reused.
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0;
}

} // namespace

SrtcpContext::SrtcpContext(Direction direction)
    : m_direction(direction), m_policy(nullptr), m_session(nullptr), m_generation(0)
{
    SrtpCryptoParams::init(&m_params);
}

SrtcpContext::~SrtcpContext()
{
    clear();
}

void SrtcpContext::clear()
{
    if (m_session) {
        srtp_dealloc(m_session);
        m_session = nullptr;
    }
    if (m_policy) {
        wipe(m_policy, sizeof *m_policy);
        std::free(m_policy);
        m_policy = nullptr;
    }
    // Wiped and reset after the session is gone, since the policy's key pointer refers into these
    // bytes.
    wipe(&m_params, sizeof m_params);
    SrtpCryptoParams::init(&m_params);
}

void SrtcpContext::setPolicy(const SrtpCryptoParams *params)
{
    if (params == nullptr || (params->suite != SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80 &&
                              params->suite != SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32)) {
        clear();
        return;
    }
    // Skips re-keying only while a session exists, so equal params after clear() still create a
    // new session.
    if (m_session && SrtpCryptoParams::equals(params, &m_params))
        return;
    initialiseLibrary();
    // Copied before the policy is filled because the key pointer set below refers to
    // m_params.keySalt, not to the caller's buffer.
    m_params = *params;
    if (m_policy == nullptr) {
        m_policy = static_cast<srtp_policy_t *>(std::calloc(1, sizeof(srtp_policy_t)));
        WQ_ASSERT_TEXT(m_policy, "m_rxSrtcpPolicy");
    }
    // Zeroes a reused policy so fields from the previous keying do not carry over.
    std::memset(m_policy, 0, sizeof *m_policy);
    m_policy->ssrc.type = m_direction == RECEIVE ? ssrc_any_inbound : ssrc_any_outbound;
    m_policy->key = m_params.keySalt;
    // libsrtp takes the master key length for its key derivation from the
    // RTP cipher, so the RTP half is set to the same AES-128 profile even
    // though this session never protects RTP.
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&m_policy->rtp);
    if (m_params.unencryptedSrtcp)
        srtp_crypto_policy_set_null_cipher_hmac_sha1_80(&m_policy->rtcp);
    else
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&m_policy->rtcp);
    if (m_session) {
        srtp_dealloc(m_session);
        m_session = nullptr;
    }
    srtp_err_status_t create_status = srtp_create(&m_session, m_policy);
    WQ_ASSERT_TEXT(!create_status, "!create_status");
    ++m_generation;
}

int SrtcpContext::protectInPlace(uint8_t *data, uint32_t *length)
{
    // libsrtp takes an int length; on failure *length keeps its original value.
    int len = static_cast<int>(*length);
    srtp_err_status_t status = srtp_protect_rtcp(m_session, data, &len);
    if (status == srtp_err_status_ok)
        *length = static_cast<uint32_t>(len);
    return status;
}

int SrtcpContext::unprotectInPlace(uint8_t *data, uint32_t *length)
{
    int len = static_cast<int>(*length);
    srtp_err_status_t status = srtp_unprotect_rtcp(m_session, data, &len);
    if (status == srtp_err_status_ok)
        *length = static_cast<uint32_t>(len);
    return status;
}

} // namespace Rtcp
