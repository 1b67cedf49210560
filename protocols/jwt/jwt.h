#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/types.h>

class TextWriter;
struct cJSON;

namespace CertKeys {
class CertificateContext;
}

namespace Jwt {

// Signature algorithms; the header's "alg" names them.
enum Algorithm : uint32_t {
    ALGORITHM_NONE = 0,
    ALGORITHM_HS256 = 1,
    ALGORITHM_HS384 = 2,
    ALGORITHM_HS512 = 3,
    ALGORITHM_RS256 = 4,
    ALGORITHM_RS384 = 5,
    ALGORITHM_RS512 = 6,
    ALGORITHM_ES256 = 7,
    ALGORITHM_ES384 = 8,
    ALGORITHM_ES512 = 9,
    ALGORITHM_PS256 = 10,
    ALGORITHM_PS384 = 11,
    ALGORITHM_PS512 = 12,
    ALGORITHM_UNRECOGNISED = 13,
};

// The "alg" text of a value 0..12 (assertion otherwise).
const char *algorithmName(uint32_t algorithm);

// Visits the certificates of a token's chain, first certificate first.
class X509Enumerator {
public:
    virtual ~X509Enumerator() = default;
    virtual void certificate(X509 *certificate) = 0;
};

// A JSON web token in compact form (RFC 7519 / RFC 7515): claims, signing
// with a shared key (HS256/384/512) or an RSA key (RS256/384/512), parsing
// and verification. Parsing never verifies. Not thread-safe; one owner.
class Jwt {
public:
    Jwt();
    ~Jwt();
    Jwt(const Jwt &) = delete;
    Jwt &operator=(const Jwt &) = delete;

    // --- claims (each setter clears the signature state) ---
    void setExpiry(int64_t seconds);
    void setIssuedAt(int64_t seconds);
    void setNotBefore(int64_t seconds);
    void setIssuer(const std::string &text);
    void setSubject(const std::string &text);
    void setStringClaim(const char *name, const std::string &text);
    void setNumberClaim(const char *name, int64_t value);
    void setBoolClaim(const char *name, bool value);
    void setStringArrayClaim(const char *name, const std::vector<std::string> &texts);

    int64_t getExpiry() const { return getNumberClaim("exp"); }
    int64_t getIssuedAt() const { return getNumberClaim("iat"); }
    int64_t getNotBefore() const { return getNumberClaim("nbf"); }
    std::string getIssuer() const { return getStringClaim("iss"); }
    std::string getSubject() const { return getStringClaim("sub"); }
    // 0 / empty / false when absent or of another type.
    int64_t getNumberClaim(const char *name) const;
    std::string getStringClaim(const char *name) const;
    bool getBoolClaim(const char *name) const;

    // --- chain ---
    // Appends a certificate (takes its own reference).
    void addChainCertificate(X509 *certificate);
    void clearChain();
    void enumerateChain(X509Enumerator &visitor) const;
    size_t chainLength() const { return m_chain.size(); }

    // --- signing (bits 256, 384 or 512; other values sign nothing: false) ---
    bool signWithSharedKey(const void *key, uint32_t keyLength, uint32_t bits);
    // key: an RSA private key (not owned).
    bool signWithKey(EVP_PKEY *key, uint32_t bits);
    // Opens the bundle; its certificate heads the chain, its further
    // certificates follow. False when it does not open or bits is wrong.
    bool signWithPkcs12(const std::vector<uint8_t> &bundle, const char *password, uint32_t bits);

    // Makes the context's certificate the whole chain and signs with its
    // private key (RS256/384/512 by bits). False when the certificate does
    // not decode, bits is wrong (the chain is then already set) or the key
    // fails to sign. context is borrowed for the call.
    bool addCertificate(const CertKeys::CertificateContext &context, uint32_t bits);
    // Signs with the context's private key, leaving the chain as it is.
    bool sign(const CertKeys::CertificateContext &context, uint32_t bits);

    // --- verification (sets and answers the signature state) ---
    // Only HS tokens; the MAC is compared in constant time.
    bool verifyWithSharedKey(const void *key, uint32_t keyLength);
    // Only RS tokens, and only with an RSA key.
    bool verifyWithKey(EVP_PKEY *key);
    bool verifyWithCertificate(X509 *certificate);
    // Against the token's own first certificate: proves only that the token
    // matches it; the certificate must still pass the certificate checks.
    // False when any x5c entry of the parsed token did not decode.
    bool verifyWithChain();

    // Parses a compact token into an empty object (no claims yet). Refuses a
    // header with "crit" (no extension is understood) and a number claim
    // outside the int64_t range.
    bool parse(const char *text, uint32_t length);
    bool parse(const std::string &text) { return parse(text.data(), static_cast<uint32_t>(text.size())); }

    // The compact form. A signed algorithm needs a valid signature (false
    // and nothing written otherwise).
    bool write(TextWriter &writer);
    std::string toString();

    uint32_t algorithm() const { return m_algorithm; }
    bool signatureValid() const { return m_signatureValid; }
    const std::vector<uint8_t> &signature() const { return m_signature; }

private:
    cJSON *claims();
    void setMember(const char *name, cJSON *value);
    void writeTexts();
    std::string signingInput() const { return m_headerText + "." + m_claimsText; }
    bool signRsa(EVP_PKEY *key, uint32_t algorithm);
    bool verifyRsa(EVP_PKEY *key);

    uint32_t m_algorithm;
    std::vector<X509 *> m_chain;
    // A parsed x5c entry did not decode: the chain verifies nothing.
    bool m_chainBroken;
    bool m_signatureValid;
    std::string m_headerText;
    std::string m_claimsText;
    cJSON *m_claims;
    std::vector<uint8_t> m_signature;
};

} // namespace Jwt
