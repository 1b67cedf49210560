#pragma once

// DTLS-SRTP keying (RFC 5764): one DTLS connection per media component,
// run inside the media flow. A session owns no socket: its records travel
// through an in-memory datagram pipe, and the owner moves them between the
// session and its own UDP or ICE transport (readOutgoing / handleIncoming).
// At the end of the handshake the SRTP master keys and salts are exported;
// the owner gets them only by passing in the fingerprint the peer signalled
// with the session, which must equal the digest of the certificate the peer
// presented.
//
// One process-wide thread drives retransmission of every handshake in
// progress every 500 ms. Every handshake step runs under the process-wide
// "retransmitSetMutex".

#include <cstddef>
#include <cstdint>

class LoggingInterface;

namespace Ssl {

constexpr uint32_t SRTP_MASTER_KEY_BYTES = 16;
constexpr uint32_t SRTP_MASTER_SALT_BYTES = 14;
// RFC 5764 keying material: client key, server key, client salt, server salt.
constexpr uint32_t DTLS_SRTP_KEYING_MATERIAL_BYTES = 2 * (SRTP_MASTER_KEY_BYTES + SRTP_MASTER_SALT_BYTES);
constexpr const char *DTLS_SRTP_EXPORTER_LABEL = "EXTRACTOR-dtls_srtp";
// Largest certificate digest kept (SHA-512 size).
constexpr uint32_t DTLS_FINGERPRINT_MAX_BYTES = 64;
// Path MTU of the DTLS records, in bytes.
constexpr long DTLS_MTU_BYTES = 1000;
// Interval of the retransmit thread.
constexpr uint32_t DTLS_RETRANSMIT_INTERVAL_MS = 500;

// Hash functions of the fingerprints.
enum DtlsHashFunction : uint32_t {
    DTLS_HASH_SHA1 = 0,
    DTLS_HASH_SHA256 = 1,
    DTLS_HASH_MD5 = 2,
};

// SRTP protection profiles; the only one offered is AES128_CM_SHA1_80.
constexpr uint32_t SRTP_PROFILE_NONE = 0;
constexpr uint32_t SRTP_PROFILE_AES128_CM_SHA1_80 = 1;

struct SrtpKeySalt {
    uint8_t masterKey[SRTP_MASTER_KEY_BYTES];
    uint8_t masterSalt[SRTP_MASTER_SALT_BYTES];
};

// Implemented by the owner of a session.
class DtlsSrtpEventHandler {
public:
    virtual ~DtlsSrtpEventHandler() = default;
    // Records wait in the pipe: call readOutgoing() until it answers 0 and
    // send each datagram. Called from inside a handshake step, with
    // "retransmitSetMutex" held, on the thread that made the step (the
    // caller of start*/handleIncoming/writeApplicationData, or the
    // retransmit thread). It must not call startAsClient, startAsServer,
    // handleIncoming or destroy the session.
    virtual void onDtlsDataToSend() = 0;
    // The handshake has completed (once per session), on the thread that
    // called handleIncoming, after the mutex is released.
    virtual void onDtlsComplete() = 0;
};

class DtlsSrtpInterface {
public:
    // Takes the session out of the retransmit set before freeing it. Not
    // from inside the handler's callbacks.
    virtual ~DtlsSrtpInterface() = default;

    // Restricts the session's ciphers to those without AES; OpenSSL's
    // result (1 when some cipher is left).
    virtual int excludeAesCiphers() = 0;

    // Hash function of the fingerprints (DtlsHashFunction). After
    // completion it logs "Attempting to change has function after DTLS
    // completes" and still stores it (the peer digest stays as computed).
    virtual void setHashFunction(uint32_t hashFunction) = 0;

    // Copies the next waiting record datagram into buffer: its length, or 0
    // when none waits. A buffer smaller than the datagram gets its first
    // part now and the rest on the next calls. Any thread.
    virtual uint32_t readOutgoing(uint8_t *buffer, uint32_t size) = 0;

    // Feeds one received datagram to the handshake. A datagram that is not
    // a sequence of whole DTLS records is ignored. May call
    // onDtlsDataToSend (reply flight) and then onDtlsComplete. After
    // completion a repeated last flight of the peer (ours was lost) is
    // answered by resending ours.
    virtual void handleIncoming(const uint8_t *data, uint32_t length) = 0;

    // Start the handshake in the client role (writes the first flight at
    // once) or the server role, and add the session to the retransmit set.
    virtual void startAsClient() = 0;
    virtual void startAsServer() = 0;

    // The negotiated SRTP profile, and the keys once the peer is known:
    // expected (expectedLength bytes) is the raw fingerprint the peer
    // signalled, made with the session's hash function; it must equal the
    // digest of the peer's certificate. Only then are local (this side's
    // sending key and salt) and remote (the peer's) filled, each when not
    // null, and the profile answered. Before completion, after a
    // fingerprint mismatch, or without a negotiated profile it fills
    // nothing and answers SRTP_PROFILE_NONE (logging why).
    virtual uint32_t getSrtpKeys(const uint8_t *expected, uint32_t expectedLength, SrtpKeySalt *local,
                                 SrtpKeySalt *remote) = 0;

    // One DTLS application-data read (OpenSSL's result) or write (true when
    // something was written; a length of 0 answers false).
    virtual int readApplicationData(uint8_t *buffer, uint32_t size) = 0;
    virtual bool writeApplicationData(const uint8_t *data, uint32_t length) = 0;

    // The digest of this session's own certificate with the session's hash
    // function: its length (20 SHA-1, 32 SHA-256, 16 MD5), or 0 when there
    // is no certificate or size is too small. Prints "Load localCertificate
    // success\n" or "Load localCertificate fail\n".
    virtual uint32_t getLocalFingerprint(uint8_t *out, uint32_t size) = 0;

    // The digest of the peer's certificate from the completed handshake:
    // its length (0 when none), or -1 when size is smaller than the digest.
    virtual int32_t getRemoteFingerprint(uint8_t *out, uint32_t size) = 0;
};

// A new session over the DTLS context (see wq_ssl.h), offering the one
// profile "SRTP_AES128_CM_SHA1_80". handler is not owned and must outlive
// the session; logger may be null. The first call in the process starts
// the retransmit thread. Null when the session cannot be made (OpenSSL not
// initialised, no identity). Delete the result to destroy it.
DtlsSrtpInterface *createDtlsSrtp(DtlsSrtpEventHandler *handler, uint32_t hashFunction, LoggingInterface *logger);

// True when the datagram is a sequence of one or more whole DTLS records:
// each a 13-byte header whose last two bytes (big-endian) give the length
// of the body that follows.
bool dtlsDatagramIsWellFramed(const uint8_t *data, size_t length);

// Number of retransmit threads started in this process (0 or 1).
uint32_t dtlsSrtpRetransmitThreadCount();

} // namespace Ssl
