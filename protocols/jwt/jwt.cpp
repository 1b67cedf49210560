/*
 * Builds, signs, parses and verifies JSON Web Tokens. A Jwt holds its claims as a cJSON object,
 * along with an algorithm, the encoded header and claims texts, a signature and a certificate
 * chain whose references it owns. Setters change claims and clear the signature's validity; the
 * sign methods set the algorithm, rebuild both texts with writeTexts and sign. parse fills the
 * same fields from a token's text and leaves the signature unverified until a verify method
 * succeeds. write and toString emit a token only when the algorithm is none or the last sign or
 * verify succeeded.
 */
#include "protocols/jwt/jwt.h"

#include <cassert>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "common/text_utils/wq_base64.h"
#include "platform/cert_keys/certificate_context.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace Jwt {

namespace {

// Indexed by algorithm value: parse turns a name into its index and algorithmName turns the index
// back, so this order must match the ALGORITHM_ constants.
const char *const ALGORITHM_NAMES[] = {"none",  "HS256", "HS384", "HS512", "RS256", "RS384", "RS512",
                                       "ES256", "ES384", "ES512", "PS256", "PS384", "PS512"};
constexpr uint32_t ALGORITHM_COUNT = sizeof(ALGORITHM_NAMES) / sizeof(ALGORITHM_NAMES[0]);

// Index 0, 1, 2 for 256, 384, 512 bits; -1 otherwise.
int sizeIndex(uint32_t bits)
{
    // Signing adds this index to HS256 or RS256; 384, for example, gives 1 and so HS384 or RS384.
    return bits == 256 ? 0 : bits == 384 ? 1 : bits == 512 ? 2 : -1;
}

// Only HS and RS algorithms have a digest here; every other value returns null.
const EVP_MD *digestOf(uint32_t algorithm)
{
    switch (algorithm) {
    case ALGORITHM_HS256:
    case ALGORITHM_RS256:
        return EVP_sha256();
    case ALGORITHM_HS384:
    case ALGORITHM_RS384:
        return EVP_sha384();
    case ALGORITHM_HS512:
    case ALGORITHM_RS512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// These range checks rely on the three sizes of each family being consecutive values.
bool isHmac(uint32_t algorithm)
{
    return algorithm >= ALGORITHM_HS256 && algorithm <= ALGORITHM_HS512;
}

bool isRsa(uint32_t algorithm)
{
    return algorithm >= ALGORITHM_RS256 && algorithm <= ALGORITHM_RS512;
}

bool isRsaKey(const EVP_PKEY *key)
{
    // A null key counts as not RSA, so callers need no separate null check.
    return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

// True when value converts to int64_t without leaving its range (2^63 is
// exactly representable as a double; the upper bound is exclusive).
bool fitsInt64(double value)
{
    return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// Falls back to the text of an empty object when cJSON cannot print.
std::string printJson(const cJSON *object)
{
    char *text = cJSON_Print(object);
    std::string out = text != nullptr ? text : "{}";
    cJSON_free(text);
    return out;
}

// Token segments pass true for the URL-safe form; the x5c entries in writeTexts pass false.
std::string base64Url(const void *data, size_t length)
{
    return writeBase64ByteArray(data, static_cast<uint32_t>(length), true);
}

void printOpenSslErrors()
{
    ERR_print_errors_fp(stderr);
}

} // namespace

const char *algorithmName(uint32_t algorithm)
{
    // An out-of-range value asserts in debug builds and gives none otherwise.
    assert(algorithm < ALGORITHM_COUNT && "0");
    return algorithm < ALGORITHM_COUNT ? ALGORITHM_NAMES[algorithm] : "none";
}

Jwt::Jwt() : m_algorithm(ALGORITHM_NONE), m_chainBroken(false), m_signatureValid(false), m_claims(nullptr) {}

Jwt::~Jwt()
{
    clearChain();
    // cJSON_Delete accepts null, so a token that never had claims is released without a check.
    cJSON_Delete(m_claims);
}

// --- claims -------------------------------------------------------------

cJSON *Jwt::claims()
{
    // Created on first use; if creation fails it returns null, which setMember handles.
    if (m_claims == nullptr)
        m_claims = cJSON_CreateObject();
    return m_claims;
}

void Jwt::setMember(const char *name, cJSON *value)
{
    // Any claim change clears validity, so an old signature is never written with new claims.
    m_signatureValid = false;
    cJSON *object = claims();
    // value is owned here: on failure it is deleted so it does not leak, and a null value from a
    // failed create is dropped.
    if (object == nullptr || value == nullptr) {
        cJSON_Delete(value);
        return;
    }
    // Replacing keeps one member per name instead of adding a duplicate key.
    if (cJSON_GetObjectItemCaseSensitive(object, name) != nullptr)
        cJSON_ReplaceItemInObjectCaseSensitive(object, name, value);
    else
        cJSON_AddItemToObject(object, name, value);
}

void Jwt::setExpiry(int64_t seconds)
{
    // Times are stored as JSON numbers, which are doubles and exact for whole seconds up to 2^53.
    setMember("exp", cJSON_CreateNumber(static_cast<double>(seconds)));
}
void Jwt::setIssuedAt(int64_t seconds)
{
    setMember("iat", cJSON_CreateNumber(static_cast<double>(seconds)));
}
void Jwt::setNotBefore(int64_t seconds)
{
    setMember("nbf", cJSON_CreateNumber(static_cast<double>(seconds)));
}
void Jwt::setIssuer(const std::string &text)
{
    setMember("iss", cJSON_CreateString(text.c_str()));
}
void Jwt::setSubject(const std::string &text)
{
    setMember("sub", cJSON_CreateString(text.c_str()));
}
void Jwt::setStringClaim(const char *name, const std::string &text)
{
    setMember(name, cJSON_CreateString(text.c_str()));
}
void Jwt::setNumberClaim(const char *name, int64_t value)
{
    setMember(name, cJSON_CreateNumber(static_cast<double>(value)));
}
void Jwt::setBoolClaim(const char *name, bool value)
{
    setMember(name, cJSON_CreateBool(value));
}
void Jwt::setStringArrayClaim(const char *name, const std::vector<std::string> &texts)
{
    // Each string goes into the array first, and then the whole array is handed to setMember,
    // which takes ownership of it.
    cJSON *array = cJSON_CreateArray();
    for (const std::string &text : texts)
        cJSON_AddItemToArray(array, cJSON_CreateString(text.c_str()));
    setMember(name, array);
}

int64_t Jwt::getNumberClaim(const char *name) const
{
    // Missing, non-number and out-of-range values all read as 0; the cast truncates, so 1.9 gives
    // 1.
    const cJSON *item = m_claims != nullptr ? cJSON_GetObjectItemCaseSensitive(m_claims, name) : nullptr;
    return cJSON_IsNumber(item) && fitsInt64(item->valuedouble) ? static_cast<int64_t>(item->valuedouble) : 0;
}

std::string Jwt::getStringClaim(const char *name) const
{
    const cJSON *item = m_claims != nullptr ? cJSON_GetObjectItemCaseSensitive(m_claims, name) : nullptr;
    // A missing or non-string claim reads as an empty string.
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : std::string();
}

bool Jwt::getBoolClaim(const char *name) const
{
    const cJSON *item = m_claims != nullptr ? cJSON_GetObjectItemCaseSensitive(m_claims, name) : nullptr;
    // Only a JSON true gives true; false, a missing claim or any other type gives false.
    return cJSON_IsTrue(item);
}

// --- chain --------------------------------------------------------------

void Jwt::addChainCertificate(X509 *certificate)
{
    // The chain takes its own reference, so the caller still frees its certificate; null or a
    // failed reference increment leaves the chain unchanged.
    if (certificate == nullptr || X509_up_ref(certificate) != 1)
        return;
    m_chain.push_back(certificate);
}

void Jwt::clearChain()
{
    for (X509 *certificate : m_chain)
        X509_free(certificate);
    m_chain.clear();
    // Emptying the chain also forgets that it was broken.
    m_chainBroken = false;
}

void Jwt::enumerateChain(X509Enumerator &visitor) const
{
    // Certificates are visited in chain order, starting with the signer's.
    for (X509 *certificate : m_chain)
        visitor.certificate(certificate);
}

// --- texts and signing --------------------------------------------------

void Jwt::writeTexts()
{
    cJSON *header = cJSON_CreateObject();
    cJSON_AddStringToObject(header, "alg", algorithmName(m_algorithm));
    cJSON_AddStringToObject(header, "typ", "JWT");
    if (!m_chain.empty()) {
        // x5c holds each certificate's DER in base64, in chain order; a certificate that fails to
        // encode is skipped.
        cJSON *x5c = cJSON_AddArrayToObject(header, "x5c");
        for (X509 *certificate : m_chain) {
            unsigned char *der = nullptr;
            int length = i2d_X509(certificate, &der);
            if (length <= 0)
                continue;
            std::string text = writeBase64ByteArray(der, static_cast<uint32_t>(length), false);
            OPENSSL_free(der);
            cJSON_AddItemToArray(x5c, cJSON_CreateString(text.c_str()));
        }
    }
    // The header object is needed only for its text, so it is deleted right away.
    std::string headerJson = printJson(header);
    cJSON_Delete(header);
    // A token without claims encodes them as an empty object.
    std::string claimsJson = m_claims != nullptr ? printJson(m_claims) : std::string("{}");
    m_headerText = base64Url(headerJson.data(), headerJson.size());
    m_claimsText = base64Url(claimsJson.data(), claimsJson.size());
}

bool Jwt::signWithSharedKey(const void *key, uint32_t keyLength, uint32_t bits)
{
    // An unsupported size fails before anything changes.
    int index = sizeIndex(bits);
    if (index < 0)
        return false;
    // The algorithm is set before writeTexts so that the encoded header names it.
    m_algorithm = ALGORITHM_HS256 + static_cast<uint32_t>(index);
    writeTexts();
    std::string input = signingInput();
    // EVP_MAX_MD_SIZE fits any digest, and macLength reports the bytes used, for example 32 for
    // HS256.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (HMAC(digestOf(m_algorithm), key, static_cast<int>(keyLength), reinterpret_cast<const unsigned char *>(input.data()),
             input.size(), mac, &macLength) == nullptr)
        return false;
    m_signature.assign(mac, mac + macLength);
    m_signatureValid = true;
    return true;
}

bool Jwt::signRsa(EVP_PKEY *key, uint32_t algorithm)
{
    // A null or non-RSA key fails before the algorithm or the texts change.
    if (!isRsaKey(key))
        return false;
    m_algorithm = algorithm;
    writeTexts();
    std::string input = signingInput();
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestSignInit(context, nullptr, digestOf(algorithm), nullptr, key) == 1;
    // The signature is as long as the key's modulus.
    size_t length = 0;
    // The first call, with a null buffer, only reports the size; the second fills the buffer and
    // may shorten length, which is why the vector is resized afterwards.
    ok = ok && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char *>(input.data()),
                              input.size()) == 1;
    std::vector<uint8_t> signature(length);
    ok = ok && EVP_DigestSign(context, signature.data(), &length,
                              reinterpret_cast<const unsigned char *>(input.data()), input.size()) == 1;
    // Freed on every path; EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(context);
    if (!ok) {
        // Failures print the OpenSSL error queue to standard error.
        printOpenSslErrors();
        return false;
    }
    signature.resize(length);
    m_signature = signature;
    m_signatureValid = true;
    return true;
}

bool Jwt::signWithKey(EVP_PKEY *key, uint32_t bits)
{
    int index = sizeIndex(bits);
    if (index < 0)
        return false;
    // Uses the same size mapping as signWithSharedKey, but into the RS family.
    return signRsa(key, ALGORITHM_RS256 + static_cast<uint32_t>(index));
}

bool Jwt::signWithPkcs12(const std::vector<uint8_t> &bundle, const char *password, uint32_t bits)
{
    const unsigned char *data = bundle.data();
    // d2i advances data, a local copy of the pointer, so bundle itself is untouched.
    PKCS12 *p12 = d2i_PKCS12(nullptr, &data, static_cast<long>(bundle.size()));
    if (p12 == nullptr)
        return false;
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *others = nullptr;
    // On success PKCS12_parse hands back new references to the key, the leaf certificate and the
    // other certificates; all three are freed below.
    bool opened = PKCS12_parse(p12, password, &key, &certificate, &others) == 1;
    PKCS12_free(p12);
    if (!opened) {
        printOpenSslErrors();
        return false;
    }
    // The chain is replaced with the leaf first, then the other certificates in bundle order;
    // addChainCertificate takes its own references.
    clearChain();
    addChainCertificate(certificate);
    for (int i = 0; others != nullptr && i < sk_X509_num(others); ++i)
        addChainCertificate(sk_X509_value(others, i));
    bool signedOk = false;
    int index = sizeIndex(bits);
    // An unsupported size still leaves the new chain in place and returns false.
    if (index >= 0)
        signedOk = signRsa(key, ALGORITHM_RS256 + static_cast<uint32_t>(index));
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(others, X509_free);
    return signedOk;
}

bool Jwt::addCertificate(const CertKeys::CertificateContext &context, uint32_t bits)
{
    // The certificate is decoded only to become the sole chain entry; the signing itself is done
    // by the context.
    const std::vector<uint8_t> &der = context.certificateDer();
    const unsigned char *data = der.data();
    X509 *certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
    if (certificate == nullptr)
        return false;
    clearChain();
    addChainCertificate(certificate);
    // The chain holds its own reference, so this one is released.
    X509_free(certificate);
    return sign(context, bits);
}

bool Jwt::sign(const CertKeys::CertificateContext &context, uint32_t bits)
{
    int index = sizeIndex(bits);
    if (index < 0)
        return false;
    m_algorithm = ALGORITHM_RS256 + static_cast<uint32_t>(index);
    writeTexts();
    std::string input = signingInput();
    std::vector<uint8_t> signature;
    // On failure the previous signature and validity are left as they were, though the algorithm
    // and texts have already changed.
    if (!context.signData(bits, input.data(), input.size(), &signature))
        return false;
    m_signature = std::move(signature);
    m_signatureValid = true;
    return true;
}

// --- verification -------------------------------------------------------

bool Jwt::verifyWithSharedKey(const void *key, uint32_t keyLength)
{
    m_signatureValid = false;
    // Validity was cleared first, so every failure below leaves it false; only HS tokens that
    // carry a signature are checked.
    if (!isHmac(m_algorithm) || m_signature.empty())
        return false;
    std::string input = signingInput();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (HMAC(digestOf(m_algorithm), key, static_cast<int>(keyLength), reinterpret_cast<const unsigned char *>(input.data()),
             input.size(), mac, &macLength) == nullptr)
        return false;
    // Lengths are compared first; CRYPTO_memcmp then takes the same time wherever the bytes
    // differ, so timing reveals no matching prefix.
    m_signatureValid = macLength == m_signature.size() && CRYPTO_memcmp(mac, m_signature.data(), macLength) == 0;
    return m_signatureValid;
}

bool Jwt::verifyRsa(EVP_PKEY *key)
{
    m_signatureValid = false;
    // An RS token is verified by an RSA key only: another kind of key (an
    // EC key would take an ECDSA signature) must not vouch for it.
    if (!isRsaKey(key) || !isRsa(m_algorithm) || m_signature.empty())
        return false;
    std::string input = signingInput();
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context != nullptr &&
              EVP_DigestVerifyInit(context, nullptr, digestOf(m_algorithm), nullptr, key) == 1 &&
              EVP_DigestVerify(context, m_signature.data(), m_signature.size(),
                               reinterpret_cast<const unsigned char *>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(context);
    // A failed verification leaves entries in the thread's OpenSSL error queue; clearing them
    // keeps them out of later calls.
    if (!ok)
        ERR_clear_error();
    m_signatureValid = ok;
    return ok;
}

bool Jwt::verifyWithKey(EVP_PKEY *key)
{
    return verifyRsa(key);
}

bool Jwt::verifyWithCertificate(X509 *certificate)
{
    m_signatureValid = false;
    if (certificate == nullptr)
        return false;
    // X509_get_pubkey returns a new reference, freed after use; a null key fails inside verifyRsa.
    EVP_PKEY *key = X509_get_pubkey(certificate);
    bool ok = verifyRsa(key);
    EVP_PKEY_free(key);
    return ok;
}

bool Jwt::verifyWithChain()
{
    m_signatureValid = false;
    if (m_chain.empty() || m_chainBroken)
        return false;
    // Only the first certificate, the signer's, is used.
    return verifyWithCertificate(m_chain.front());
}

// --- parse and write ----------------------------------------------------

bool Jwt::parse(const char *text, uint32_t length)
{
    // parse needs a fresh token and fails when claims were already set.
    assert(m_claims == nullptr && "!m_claims");
    if (m_claims != nullptr || text == nullptr)
        return false;
    const char *end = text + length;
    // The first dot ends the header. In a.b.c the header is a, the claims b and the signature c;
    // a.b has no signature, and in a.b. the empty signature text is left undecoded.
    const char *dot = static_cast<const char *>(std::memchr(text, '.', length));
    if (dot == nullptr)
        return false;
    std::string headerText(text, dot);
    const char *rest = dot + 1;
    const char *second = static_cast<const char *>(std::memchr(rest, '.', static_cast<size_t>(end - rest)));
    std::string claimsText;
    std::vector<uint8_t> signature;
    if (second != nullptr) {
        claimsText.assign(rest, second);
        const char *signatureText = second + 1;
        uint32_t signatureLength = static_cast<uint32_t>(end - signatureText);
        if (signatureLength != 0) {
            // A signature text that decodes to nothing fails the whole parse.
            signature = readBase64ByteArray(signatureText, signatureLength, true);
            if (signature.empty()) {
                wq_printf("Parse signature base64 failed\n");
                return false;
            }
        }
    } else {
        claimsText.assign(rest, end);
    }

    std::vector<uint8_t> headerJson =
        readBase64ByteArray(headerText.data(), static_cast<uint32_t>(headerText.size()), true);
    if (headerJson.empty()) {
        wq_printf("Parse header base64 failed\n");
        return false;
    }
    cJSON *header = cJSON_ParseWithLength(reinterpret_cast<const char *>(headerJson.data()), headerJson.size());
    if (header == nullptr) {
        wq_printf("Parse header json failed\n");
        return false;
    }
    const cJSON *alg = cJSON_GetObjectItemCaseSensitive(header, "alg");
    if (!cJSON_IsString(alg) || alg->valuestring == nullptr) {
        cJSON_Delete(header);
        return false;
    }
    // Names must match exactly, including case; none matches index 0 and is accepted.
    uint32_t algorithm = ALGORITHM_UNRECOGNISED;
    for (uint32_t i = 0; i < ALGORITHM_COUNT; ++i)
        if (std::strcmp(alg->valuestring, ALGORITHM_NAMES[i]) == 0)
            algorithm = i;
    if (algorithm == ALGORITHM_UNRECOGNISED) {
        wq_printf("Unkown algorithm %s\n", alg->valuestring);
        cJSON_Delete(header);
        return false;
    }
    // RFC 7515 section 4.1.11: a token that names extensions its reader
    // must understand is refused, and this reader understands none.
    if (cJSON_GetObjectItemCaseSensitive(header, "crit") != nullptr) {
        wq_printf("Critical header extensions are not supported\n");
        cJSON_Delete(header);
        return false;
    }
    // The chain is rebuilt from this token's x5c, and any unusable entry sets the broken flag
    // again after clearChain reset it.
    clearChain();
    const cJSON *x5c = cJSON_GetObjectItemCaseSensitive(header, "x5c");
    const cJSON *element = nullptr;
    // An entry that does not decode breaks the chain: skipping it would
    // verify against a certificate the signer did not put first.
    if (x5c != nullptr && !cJSON_IsArray(x5c))
        m_chainBroken = true;
    // A missing x5c gives the loop nothing to visit, so the chain stays empty.
    cJSON_ArrayForEach(element, x5c)
    {
        if (!cJSON_IsString(element) || element->valuestring == nullptr) {
            m_chainBroken = true;
            continue;
        }
        std::vector<uint8_t> der = readBase64ByteArray(element->valuestring,
                                                       static_cast<uint32_t>(std::strlen(element->valuestring)), false);
        const unsigned char *bytes = der.data();
        X509 *certificate = der.empty() ? nullptr : d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        if (certificate != nullptr && bytes != der.data() + der.size()) {
            X509_free(certificate); // bytes after the certificate
            certificate = nullptr;
        }
        if (certificate != nullptr)
            m_chain.push_back(certificate); // d2i gave us the one reference
        else
            m_chainBroken = true;
    }
    cJSON_Delete(header);

    std::vector<uint8_t> claimsJson =
        readBase64ByteArray(claimsText.data(), static_cast<uint32_t>(claimsText.size()), true);
    if (claimsJson.empty()) {
        wq_printf("Parse body base64 failed: %s\n", claimsText.c_str());
        return false;
    }
    cJSON *claims = cJSON_ParseWithLength(reinterpret_cast<const char *>(claimsJson.data()), claimsJson.size());
    if (claims == nullptr) {
        wq_printf("Parse body json failed\n");
        return false;
    }
    // Number claims are read as 64-bit integers: a value outside that range
    // has no meaning here (and could not be converted).
    const cJSON *claim = nullptr;
    // The range check covers the top-level members of the claims object.
    cJSON_ArrayForEach(claim, claims)
    {
        if (cJSON_IsNumber(claim) && !fitsInt64(claim->valuedouble)) {
            wq_printf("Number claim out of range\n");
            cJSON_Delete(claims);
            return false;
        }
    }
    // All fields are committed together, and only after every check passes; the received header
    // and claims texts are kept as given, and validity stays false until a verify call succeeds.
    m_claims = claims;
    m_algorithm = algorithm;
    m_headerText = headerText;
    m_claimsText = claimsText;
    m_signature = signature;
    m_signatureValid = false;
    return true;
}

bool Jwt::write(TextWriter &writer)
{
    // An unsigned token is re-encoded from its current claims and written without a signature
    // segment. A signed one needs a successful sign or verify since the last change, and reuses
    // the texts stored at that point.
    if (m_algorithm == ALGORITHM_NONE) {
        writeTexts();
    } else if (!m_signatureValid) {
        return false;
    }
    writer.write(m_headerText.data(), static_cast<uint32_t>(m_headerText.size()));
    writer.write(".", 1);
    writer.write(m_claimsText.data(), static_cast<uint32_t>(m_claimsText.size()));
    if (m_algorithm != ALGORITHM_NONE) {
        std::string signature = base64Url(m_signature.data(), m_signature.size());
        writer.write(".", 1);
        writer.write(signature.data(), static_cast<uint32_t>(signature.size()));
    }
    return true;
}

std::string Jwt::toString()
{
    // An empty string means write refused the token.
    StringWriter writer;
    if (!write(writer))
        return std::string();
    return writer.text;
}

} // namespace Jwt
