#pragma once

// A certificate context: a client certificate together with a handle on its
// private key, as the system certificate store would hand it out. The key
// lives either in files of a per-user folder (a PKCS#12 bundle or a PEM
// certificate and key pair) or on a PKCS#11 token reached through libp11.
// The one operation offered on the key is an RSA PKCS#1 v1.5 signature over
// a SHA-256, SHA-384 or SHA-512 digest.
//
// Secrets (passphrases, PINs) are borrowed from the caller for the duration
// of the open call only: they are never copied, logged or put into an error
// text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

namespace CertKeys {

// Where a key on a PKCS#11 token is found. The token is chosen by label;
// the key by id (when keyId is not empty) or else by label. The
// certificate is the token's certificate object with the same id or label.
struct TokenQuery {
    std::string modulePath;  // the PKCS#11 module, e.g. a shared object path
    std::string tokenLabel;
    std::vector<uint8_t> keyId;
    std::string keyLabel;
};

class CertificateContext {
public:
    ~CertificateContext();
    CertificateContext(const CertificateContext &) = delete;
    CertificateContext &operator=(const CertificateContext &) = delete;

    // Opens "<name>.p12" from folder when it exists, else the pair
    // "<name>.crt" (PEM certificate) and "<name>.key" (PEM private key).
    // name is a bare file name (no '/', not starting with '.'); files are
    // opened only directly inside folder, never through a symbolic link,
    // and must be regular files of at most 1 MiB. passphrase: the bundle's
    // password or the key's PEM passphrase, may be null; borrowed for this
    // call only. Answers null with a reason in *error (may be null).
    static std::unique_ptr<CertificateContext> openFromFolder(const std::string &folder, const std::string &name,
                                                              const char *passphrase, std::string *error);

    // Loads the module, logs in to the token with pin (borrowed for this
    // call only) and finds the key and its certificate. The context keeps
    // the module loaded and the session open until destroyed. Answers null
    // with a reason in *error (may be null); a wrong PIN is such a failure.
    static std::unique_ptr<CertificateContext> openFromToken(const TokenQuery &query, const char *pin,
                                                             std::string *error);

    // The certificate, DER-encoded (the form an "x5c" entry carries).
    const std::vector<uint8_t> &certificateDer() const { return m_certificateDer; }
    // The certificate (owned by the context; take a reference to keep it).
    X509 *certificate() const { return m_certificate; }

    // Signs digest (the SHA-<bits> digest of the data: 32, 48 or 64 bytes)
    // with PKCS#1 v1.5 padding. bits is 256, 384 or 512. On success the
    // signature, big-endian and as long as the key's modulus, replaces
    // *signature. False on a wrong size, a non-RSA key or a key failure.
    // Not thread-safe: one signing call at a time per context.
    bool signDigest(uint32_t bits, const uint8_t *digest, size_t digestLength, std::vector<uint8_t> *signature) const;

    // Hashes data with SHA-<bits> and signs the digest as above.
    bool signData(uint32_t bits, const void *data, size_t length, std::vector<uint8_t> *signature) const;

private:
    struct TokenSession;
    CertificateContext();
    bool adopt(X509 *certificate, EVP_PKEY *key, std::string *error);

    X509 *m_certificate;
    EVP_PKEY *m_key;
    std::vector<uint8_t> m_certificateDer;
    std::unique_ptr<TokenSession> m_token;
};

} // namespace CertKeys
