/*
 * Runs a DTLS handshake for SRTP keying over datagrams that the caller carries. Each DtlsSrtp
 * gives the inner end of a chunk BIO pair to its SSL object and keeps the outer end.
 * handleIncoming writes received datagrams into the outer end and drives the handshake. Whenever
 * the library writes a flight into the inner end, the BIO callback calls onDtlsDataToSend, and the
 * caller pulls the datagram with readOutgoing. One process-wide mutex serialises every SSL call of
 * every session with a background thread that keeps stepping unfinished handshakes. The expected
 * order is createDtlsSrtp, startAsClient or startAsServer, the exchange, onDtlsComplete, then
 * getSrtpKeys with the peer's signalled fingerprint.
 */
#include "common/wq_ssl/dtls_srtp.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/logging_hub/wq_log.h"
#include "common/text_utils/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_environment/mutex.h"
#include "common/wq_ssl/wq_ssl.h"
#include "common/wq_ssl/chunk_bio.h"

namespace Ssl {
namespace {

// The only SRTP profile offered to the peer.
constexpr const char *SRTP_PROFILE_NAME = "SRTP_AES128_CM_SHA1_80";
constexpr const char *CIPHERS_WITHOUT_AES = "DEFAULT:!aNULL:!eNULL:!AES";

// DTLS record header:
//   0      content type
//   1..2   version
//   3..4   epoch
//   5..10  sequence number
//   11..12 length of the body (big-endian)
constexpr size_t DTLS_RECORD_HEADER_BYTES = 13;
constexpr size_t DTLS_RECORD_LENGTH_OFFSET = 11;

// Keying material layout (RFC 5764 section 4.2).
constexpr uint32_t CLIENT_KEY_OFFSET = 0;
// Exported material is laid out as client key, server key, client salt, server salt.
constexpr uint32_t SERVER_KEY_OFFSET = SRTP_MASTER_KEY_BYTES;
constexpr uint32_t CLIENT_SALT_OFFSET = 2 * SRTP_MASTER_KEY_BYTES;
constexpr uint32_t SERVER_SALT_OFFSET = 2 * SRTP_MASTER_KEY_BYTES + SRTP_MASTER_SALT_BYTES;

// Maps a hash identifier to its digest. An unknown value gives null, which makes
// getLocalFingerprint return 0 and leaves the peer digest empty.
const EVP_MD *digest_of(uint32_t hashFunction)
{
    switch (hashFunction) {
    case DTLS_HASH_SHA1:
        return EVP_sha1();
    case DTLS_HASH_SHA256:
        return EVP_sha256();
    case DTLS_HASH_MD5:
        return EVP_md5();
    default:
        return nullptr;
    }
}

class DtlsSrtp;

WqMutex *g_retransmit_mutex = nullptr;
// Sessions whose handshake is under way. A session leaves the set on completion or destruction.
std::set<DtlsSrtp *> *g_retransmit_set = nullptr; // guarded by g_retransmit_mutex
std::once_flag g_retransmit_once;
std::atomic<uint32_t> g_creation_count{0};
std::atomic<uint32_t> g_thread_count{0};

void retransmit_thread(void *);

class DtlsSrtp final : public DtlsSrtpInterface {
public:
    DtlsSrtp(DtlsSrtpEventHandler *handler, uint32_t hashFunction, LoggingInterface *logger)
        : m_handler(handler), m_logger(logger), m_hashFunction(hashFunction)
    {
    }

    // Leaves the set first, under the mutex, so the retransmit thread cannot step a session being
    // destroyed. SSL_free releases the inner end handed over by SSL_set_bio. The outer end is
    // freed separately, and the pipe goes with whichever end is freed last.
    ~DtlsSrtp() override
    {
        WQ_LOCK(g_retransmit_mutex);
        g_retransmit_set->erase(this);
        WQ_UNLOCK(g_retransmit_mutex);
        SSL_free(m_ssl); // frees the inner end
        BIO_free(m_outer);
    }

    bool open()
    {
        m_ssl = wq_ssl_new_dtls();
        if (!m_ssl)
            return false;
        // The library answers 0 on success here.
        if (SSL_set_tlsext_use_srtp(m_ssl, SRTP_PROFILE_NAME) != 0)
            return false;
        BIO *inner = nullptr;
        if (!wq_chunk_bio_pair_new(&inner, &m_outer))
            return false;
        // The callback on the inner end sees each write the library makes, and finds the session
        // through the callback argument.
        BIO_set_callback_ex(inner, on_inner_bio);
        BIO_set_callback_arg(inner, reinterpret_cast<char *>(this));
        // One end serves for both reading and writing, and the SSL object now owns it.
        SSL_set_bio(m_ssl, inner, inner);
        // With querying off, the library uses the MTU set here rather than asking the BIO.
        SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(m_ssl, DTLS_MTU_BYTES);
        return true;
    }

    int excludeAesCiphers() override
    {
        // Taken under the mutex because the retransmit thread may be using the SSL object; the
        // library's result is 1 when some cipher remains.
        WQ_LOCK(g_retransmit_mutex);
        int result = SSL_set_cipher_list(m_ssl, CIPHERS_WITHOUT_AES);
        WQ_UNLOCK(g_retransmit_mutex);
        ERR_clear_error();
        return result;
    }

    // The function is used by getLocalFingerprint and for the peer digest taken at completion.
    // After completion the stored peer digest keeps the old function and is not recomputed.
    void setHashFunction(uint32_t hashFunction) override
    {
        WQ_LOCK(g_retransmit_mutex);
        if (m_completed)
            wq_log_info(m_logger, "Attempting to change has function after DTLS completes");
        m_hashFunction = hashFunction;
        WQ_UNLOCK(g_retransmit_mutex);
    }

    // Returns one queued datagram per call, or 0 when none waits; BIO_read takes an int, hence the
    // INT32_MAX limit. Only the pipe mutex is taken, so the handler may call this from inside
    // onDtlsDataToSend.
    uint32_t readOutgoing(uint8_t *buffer, uint32_t size) override
    {
        if (!buffer || size == 0 || size > INT32_MAX)
            return 0;
        int length = BIO_read(m_outer, buffer, static_cast<int>(size));
        return length > 0 ? static_cast<uint32_t>(length) : 0;
    }

    void handleIncoming(const uint8_t *data, uint32_t length) override
    {
        // Passes a datagram on only when its records tile it exactly, so a truncated or padded
        // packet never reaches the library.
        if (!dtlsDatagramIsWellFramed(data, length) || length > INT32_MAX)
            return;
        // The write needs no global lock, since the chunk pipe has its own mutex.
        BIO_write(m_outer, data, static_cast<int>(length));
        bool completedNow = false;
        WQ_LOCK(g_retransmit_mutex);
        if (m_completed) {
            // The peer repeats its last flight when ours was lost; only a
            // read makes the library answer it by resending ours. Peeking
            // leaves application data for readApplicationData.
            uint8_t byte;
            SSL_peek(m_ssl, &byte, 1);
        } else if (SSL_do_handshake(m_ssl) == 1) {
            g_retransmit_set->erase(this);
            completeHandshake();
            completedNow = true;
        }
        ERR_clear_error();
        WQ_UNLOCK(g_retransmit_mutex);
        // Called after the unlock, so onDtlsComplete runs without the global mutex held.
        if (completedNow && m_handler)
            m_handler->onDtlsComplete();
    }

    void startAsClient() override { start(true); }
    void startAsServer() override { start(false); }

    // Returns SRTP_PROFILE_NONE and fills nothing before completion, or when expected is not
    // exactly the stored peer digest; CRYPTO_memcmp compares in constant time. For
    // AES128_CM_SHA1_80, local gets the client's key and salt when this end was the client, and
    // the server's otherwise.
    uint32_t getSrtpKeys(const uint8_t *expected, uint32_t expectedLength, SrtpKeySalt *local,
                         SrtpKeySalt *remote) override
    {
        WQ_LOCK(g_retransmit_mutex);
        uint32_t profile = SRTP_PROFILE_NONE;
        if (!m_completed) {
            wq_log_error(m_logger, "Attempting to get DTLS SRTP profile and key before DTLS completes");
        } else if (!expected || m_peerDigestLength == 0 || expectedLength != m_peerDigestLength ||
                   CRYPTO_memcmp(expected, m_peerDigest, m_peerDigestLength) != 0) {
            wq_log_error(m_logger, "DTLS peer certificate does not match the signalled fingerprint");
        } else if (m_profile == SRTP_PROFILE_AES128_CM_SHA1_80) {
            profile = m_profile;
            SrtpKeySalt client;
            SrtpKeySalt server;
            memcpy(client.masterKey, m_keyingMaterial + CLIENT_KEY_OFFSET, SRTP_MASTER_KEY_BYTES);
            memcpy(client.masterSalt, m_keyingMaterial + CLIENT_SALT_OFFSET, SRTP_MASTER_SALT_BYTES);
            memcpy(server.masterKey, m_keyingMaterial + SERVER_KEY_OFFSET, SRTP_MASTER_KEY_BYTES);
            memcpy(server.masterSalt, m_keyingMaterial + SERVER_SALT_OFFSET, SRTP_MASTER_SALT_BYTES);
            if (local)
                *local = m_client ? client : server;
            if (remote)
                *remote = m_client ? server : client;
            // The stack copies of the keys are wiped before returning.
            OPENSSL_cleanse(&client, sizeof client);
            OPENSSL_cleanse(&server, sizeof server);
        } else {
            profile = m_profile; // another profile: nothing to fill
        }
        WQ_UNLOCK(g_retransmit_mutex);
        return profile;
    }

    // Returns SSL_read's result: a byte count, or 0 or below when no record is ready or on
    // failure. A null buffer or oversized size gives -1.
    int readApplicationData(uint8_t *buffer, uint32_t size) override
    {
        if (!buffer || size > INT32_MAX)
            return -1;
        WQ_LOCK(g_retransmit_mutex);
        int result = SSL_read(m_ssl, buffer, static_cast<int>(size));
        ERR_clear_error();
        WQ_UNLOCK(g_retransmit_mutex);
        return result;
    }

    bool writeApplicationData(const uint8_t *data, uint32_t length) override
    {
        if (!data || length == 0 || length > INT32_MAX)
            return false;
        WQ_LOCK(g_retransmit_mutex);
        int result = SSL_write(m_ssl, data, static_cast<int>(length));
        ERR_clear_error();
        WQ_UNLOCK(g_retransmit_mutex);
        return result > 0;
    }

    // Takes no global lock. Returns 0 when there is no certificate, the hash identifier is
    // unknown, out is null or the digest exceeds size. With SHA-256 a successful call returns 32.
    uint32_t getLocalFingerprint(uint8_t *out, uint32_t size) override
    {
        // The certificate this session presents in its handshake.
        X509 *certificate = SSL_get_certificate(m_ssl);
        const EVP_MD *md = digest_of(m_hashFunction);
        if (!certificate || !md) {
            wq_printf("Load localCertificate fail\n");
            return 0;
        }
        wq_printf("Load localCertificate success\n");
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!out || X509_digest(certificate, md, digest, &length) != 1 || length > size)
            return 0;
        memcpy(out, digest, length);
        return length;
    }

    // Returns the stored digest length, which is 0 before completion or without a peer
    // certificate. Returns -1 when the buffer is too small, or null for a non-empty digest.
    int32_t getRemoteFingerprint(uint8_t *out, uint32_t size) override
    {
        WQ_LOCK(g_retransmit_mutex);
        int32_t result = static_cast<int32_t>(m_peerDigestLength);
        if (m_peerDigestLength > size || (!out && m_peerDigestLength > 0))
            result = -1;
        else if (m_peerDigestLength > 0)
            memcpy(out, m_peerDigest, m_peerDigestLength);
        WQ_UNLOCK(g_retransmit_mutex);
        return result;
    }

    // One handshake step of the retransmit thread (mutex held): the library
    // resends a flight whose timer has run out.
    void retransmitStep() { SSL_do_handshake(m_ssl); }

private:
    // Takes the first handshake step in the chosen role and clears any errors it leaves. The
    // session then joins the retransmit set until completion.
    void start(bool client)
    {
        WQ_LOCK(g_retransmit_mutex);
        if (client)
            SSL_connect(m_ssl);
        else
            SSL_accept(m_ssl);
        ERR_clear_error();
        m_client = client;
        g_retransmit_set->insert(this);
        WQ_UNLOCK(g_retransmit_mutex);
    }

    // Mutex held.
    void completeHandshake()
    {
        // Set first, so later calls see the session as complete whatever the export gives.
        m_completed = true;
        const SRTP_PROTECTION_PROFILE *profile = SSL_get_selected_srtp_profile(m_ssl);
        // The selected profile's id, or none when no SRTP profile was agreed.
        m_profile = profile ? static_cast<uint32_t>(profile->id) : SRTP_PROFILE_NONE;
        if (SSL_export_keying_material(m_ssl, m_keyingMaterial, sizeof m_keyingMaterial, DTLS_SRTP_EXPORTER_LABEL,
                                       strlen(DTLS_SRTP_EXPORTER_LABEL), nullptr, 0, 0) != 1) {
            // Without keys the profile must not be reported as usable.
            m_profile = SRTP_PROFILE_NONE;
        }
        // Reset first, so a failed or impossible digest leaves length 0 and getSrtpKeys then
        // refuses every fingerprint.
        m_peerDigestLength = 0;
        X509 *peer = SSL_get0_peer_certificate(m_ssl);
        const EVP_MD *md = digest_of(m_hashFunction);
        unsigned int length = 0;
        if (peer && md && X509_digest(peer, md, m_peerDigest, &length) == 1)
            m_peerDigestLength = length;
    }

    // OpenSSL calls this around each operation on the inner end. Only the return stage of a
    // successful write notifies the handler. result is passed back unchanged so the library sees
    // the write's real outcome.
    static long on_inner_bio(BIO *bio, int operation, const char *, size_t, int, long, int result, size_t *)
    {
        if (operation == (BIO_CB_WRITE | BIO_CB_RETURN) && result > 0) {
            DtlsSrtp *self = reinterpret_cast<DtlsSrtp *>(BIO_get_callback_arg(bio));
            if (self && self->m_handler)
                self->m_handler->onDtlsDataToSend();
        }
        return result;
    }

    DtlsSrtpEventHandler *m_handler;
    LoggingInterface *m_logger;
    uint32_t m_hashFunction;
    bool m_completed = false;
    bool m_client = false;
    SSL *m_ssl = nullptr;
    BIO *m_outer = nullptr;
    uint32_t m_profile = SRTP_PROFILE_NONE;
    // Key and salt material for both directions, filled by the exporter at completion.
    uint8_t m_keyingMaterial[DTLS_SRTP_KEYING_MATERIAL_BYTES] = {};
    uint8_t m_peerDigest[EVP_MAX_MD_SIZE] = {};
    uint32_t m_peerDigestLength = 0;
};

// Steps every session in the set under the mutex, then sleeps outside it so other calls can run;
// it never returns.
void retransmit_thread(void *)
{
    for (;;) {
        WQ_LOCK(g_retransmit_mutex);
        for (DtlsSrtp *session : *g_retransmit_set)
            session->retransmitStep();
        ERR_clear_error();
        WQ_UNLOCK(g_retransmit_mutex);
        wq_sleep(DTLS_RETRANSMIT_INTERVAL_MS);
    }
}

} // namespace

// The peer digest buffer is EVP_MAX_MD_SIZE bytes, so a caller's buffer of
// DTLS_FINGERPRINT_MAX_BYTES holds any digest stored here.
static_assert(EVP_MAX_MD_SIZE == DTLS_FINGERPRINT_MAX_BYTES, "fingerprint buffer sized for every digest");

// Returns null, after deleting the session, when the SSL object, the SRTP profile setting or the
// BIO pair cannot be made.
DtlsSrtpInterface *createDtlsSrtp(DtlsSrtpEventHandler *handler, uint32_t hashFunction, LoggingInterface *logger)
{
    g_creation_count.fetch_add(1);
    // The mutex and the thread are made once, even when the first sessions
    // are created on several threads at the same time.
    std::call_once(g_retransmit_once, [] {
        g_retransmit_mutex = WQ_MUTEX_CREATE("retransmitSetMutex");
        g_retransmit_set = new std::set<DtlsSrtp *>;
        // The count becomes 1 only if the thread starts. A failed start is not retried, because
        // call_once has completed.
        if (wq_thread_start(retransmit_thread, nullptr))
            g_thread_count.fetch_add(1);
    });
    DtlsSrtp *session = new DtlsSrtp(handler, hashFunction, logger);
    if (!session->open()) {
        ERR_clear_error();
        delete session;
        return nullptr;
    }
    return session;
}

// Checks that the datagram is a whole sequence of records. A 313-byte datagram whose header bytes
// 11..12 are 0x01 0x2c holds one record of 13 + 300 bytes and passes. At 312 bytes the body no
// longer fits and it fails, as does any tail shorter than a 13-byte header.
bool dtlsDatagramIsWellFramed(const uint8_t *data, size_t length)
{
    if (!data || length == 0)
        return false;
    size_t offset = 0;
    while (offset < length) {
        if (length - offset < DTLS_RECORD_HEADER_BYTES)
            return false;
        size_t body = (static_cast<size_t>(data[offset + DTLS_RECORD_LENGTH_OFFSET]) << 8) |
                      data[offset + DTLS_RECORD_LENGTH_OFFSET + 1];
        offset += DTLS_RECORD_HEADER_BYTES;
        if (length - offset < body)
            return false;
        offset += body;
    }
    return true;
}

// 1 once the retransmit thread has started, otherwise 0.
uint32_t dtlsSrtpRetransmitThreadCount()
{
    return g_thread_count.load();
}

} // namespace Ssl
