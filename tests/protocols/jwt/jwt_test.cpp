// JSON web tokens: the RFC 7515 examples, our own tokens round trip and are
// accepted by PyJWT, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/text_utils/wq_base64.h"
#include "protocols/jwt/jwt.h"
#include "tests/kit/peer/missing.h"

namespace {

// RFC 7515 A.1: HS256 with the JWK "k" below.
constexpr char kRfcHs256Token[] =
    "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFt"
    "cGxlLmNvbS9pc19yb290Ijp0cnVlfQ.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The JWK key value, which urlDecode turns into the raw HMAC key bytes.
constexpr char kRfcHs256Key[] = "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow";

// RFC 7515 A.2: RS256 with the modulus below and exponent 65537.
constexpr char kRfcRs256Token[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0"
    "cnVlfQ.cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujGbds9uJdbF9"
    "CUAr7t1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6_dO"
    "--xi12jzDwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp0igcN_I"
    "oypGlUPQGe77Rw";
// Big-endian modulus bytes once url-decoded; rfcPublicKey pairs them with exponent 65537.
constexpr char kRfcRs256Modulus[] =
    "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS-pC"
    "gNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-UTo7WTBEMa2R2CapHg6"
    "65xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRW"
    "yuXpoQ";

std::vector<uint8_t> urlDecode(const char *text)
{
    // The length comes from strlen, so text must be NUL-terminated; true asks for the same
    // URL-safe decoding the token segments use.
    return readBase64ByteArray(text, static_cast<uint32_t>(strlen(text)), true);
}

// Builds an RSA public key from the modulus and RSA_F4 through an OSSL_PARAM builder. The
// temporaries are freed here, and the caller owns and frees the returned key, which stays null if
// EVP_PKEY_fromdata fails.
EVP_PKEY *rfcPublicKey()
{
    std::vector<uint8_t> modulus = urlDecode(kRfcRs256Modulus);
    // BN_bin2bn reads the bytes most significant first, the order the decoded modulus is in.
    BIGNUM *n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM *e = BN_new();
    BN_set_word(e, RSA_F4);
    OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(n);
    BN_free(e);
    return key;
}

// A self-signed 2048-bit RSA certificate: subject and issuer are both CN=signer, and it is valid
// from now for 3600 seconds. The destructor frees both key and certificate.
struct KeyPair {
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    KeyPair()
    {
        key = EVP_RSA_gen(2048);
        certificate = X509_new();
        // Version field 2 means an X.509 v3 certificate, since the field counts from 0.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("signer"), -1, -1,
                                   0);
        X509_set_issuer_name(certificate, name);
        // Signing with its own key makes the certificate self-signed, so verifyWithChain can use
        // it as the only chain entry.
        X509_sign(certificate, key, EVP_sha256());
    }
    ~KeyPair()
    {
        EVP_PKEY_free(key);
        X509_free(certificate);
    }
};

TEST(JwtTest, Rfc7515Hs256ExampleVerifies)
{
    std::vector<uint8_t> key = urlDecode(kRfcHs256Key);
    Jwt::Jwt token;
    ASSERT_TRUE(token.parse(kRfcHs256Token));
    EXPECT_EQ(Jwt::ALGORITHM_HS256, token.algorithm());
    // Parsing reads the claims but checks no signature, so the token is not yet valid.
    EXPECT_FALSE(token.signatureValid());
    EXPECT_EQ("joe", token.getIssuer());
    EXPECT_EQ(1300819380, token.getExpiry());
    EXPECT_TRUE(token.getBoolClaim("http://example.com/is_root"));
    EXPECT_TRUE(token.verifyWithSharedKey(key.data(), static_cast<uint32_t>(key.size())));
    // Flipping one bit of the key must make verification fail and leave the token marked invalid.
    key[0] ^= 1;
    EXPECT_FALSE(token.verifyWithSharedKey(key.data(), static_cast<uint32_t>(key.size())));
    EXPECT_FALSE(token.signatureValid());
}

TEST(JwtTest, Rfc7515Rs256ExampleVerifies)
{
    EVP_PKEY *key = rfcPublicKey();
    ASSERT_NE(nullptr, key);
    Jwt::Jwt token;
    ASSERT_TRUE(token.parse(kRfcRs256Token));
    EXPECT_EQ(Jwt::ALGORITHM_RS256, token.algorithm());
    EXPECT_TRUE(token.verifyWithKey(key));
    // An HS verification of an RS token never succeeds.
    EXPECT_FALSE(token.verifyWithSharedKey("k", 1));
    std::string tampered = kRfcRs256Token;
    // Replaces the fifth character from the end with 'A', or with 'B' when it already is 'A', so
    // the signature segment always changes while staying decodable.
    tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
    Jwt::Jwt bad;
    ASSERT_TRUE(bad.parse(tampered));
    EXPECT_FALSE(bad.verifyWithKey(key));
    EVP_PKEY_free(key);
}

TEST(JwtTest, OwnTokensRoundTripAndClaimChangesNeedANewSignature)
{
    const char key[] = "a shared secret of some length";
    // Each size selects HS256, HS384 or HS512; the secret length sizeof(key) - 1 leaves out the
    // terminating NUL.
    for (uint32_t bits : {256u, 384u, 512u}) {
        SCOPED_TRACE(bits);
        Jwt::Jwt token;
        token.setIssuer("halyard");
        token.setSubject("romeo@example.net");
        token.setIssuedAt(1700000000);
        token.setExpiry(1700000030);
        token.setStringArrayClaim("rooms", {"a", "b"});
        ASSERT_TRUE(token.signWithSharedKey(key, sizeof(key) - 1, bits));
        std::string text = token.toString();
        ASSERT_FALSE(text.empty());
        // Any claim change after signing drops the signature.
        token.setNumberClaim("extra", 1);
        EXPECT_FALSE(token.signatureValid());
        EXPECT_EQ("", token.toString()); // unsigned after a change: nothing written

        Jwt::Jwt parsed;
        ASSERT_TRUE(parsed.parse(text));
        EXPECT_EQ("romeo@example.net", parsed.getSubject());
        EXPECT_EQ(1700000030, parsed.getExpiry());
        EXPECT_TRUE(parsed.verifyWithSharedKey(key, sizeof(key) - 1));
    }
    Jwt::Jwt token;
    // Only 256, 384 and 512 are accepted, so 1024 fails even with a valid key.
    EXPECT_FALSE(token.signWithSharedKey(key, sizeof(key) - 1, 1024));
}

TEST(JwtTest, RsaTokensWithChainAndPkcs12)
{
    KeyPair pair;
    Jwt::Jwt token;
    token.setSubject("romeo");
    token.addChainCertificate(pair.certificate);
    ASSERT_TRUE(token.signWithKey(pair.key, 256));
    // A 2048-bit RSA key yields a 256-byte signature at every hash size.
    EXPECT_EQ(256u, token.signature().size());
    std::string text = token.toString();
    Jwt::Jwt parsed;
    ASSERT_TRUE(parsed.parse(text));
    EXPECT_EQ(1u, parsed.chainLength());
    EXPECT_TRUE(parsed.verifyWithChain());
    EXPECT_TRUE(parsed.verifyWithCertificate(pair.certificate));

    // A bundle holding the KeyPair's key and certificate under friendly name "signer". The zeros
    // keep OpenSSL's default algorithms, iteration counts and key usage.
    PKCS12 *p12 = PKCS12_create("bundle-pass", "signer", pair.key, pair.certificate, nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(nullptr, p12);
    unsigned char *der = nullptr;
    int length = i2d_PKCS12(p12, &der);
    std::vector<uint8_t> bundle(der, der + length);
    OPENSSL_free(der);
    PKCS12_free(p12);
    Jwt::Jwt fromBundle;
    // A wrong password must fail to open the bundle. The second call then both signs and adds the
    // bundle's certificate to the chain, which the re-parsed token verifies with.
    EXPECT_FALSE(fromBundle.signWithPkcs12(bundle, "wrong", 256));
    ASSERT_TRUE(fromBundle.signWithPkcs12(bundle, "bundle-pass", 512));
    EXPECT_EQ(Jwt::ALGORITHM_RS512, fromBundle.algorithm());
    Jwt::Jwt again;
    ASSERT_TRUE(again.parse(fromBundle.toString()));
    EXPECT_TRUE(again.verifyWithChain());
}

TEST(JwtTest, ParseRefusalsAndUnsignedTokens)
{
    Jwt::Jwt none;
    none.setIssuer("x");
    std::string text = none.toString();
    // An unsigned token is written as two segments, with no second dot.
    EXPECT_EQ(std::string::npos, text.find('.', text.find('.') + 1)); // no trailing dot
    Jwt::Jwt parsed;
    ASSERT_TRUE(parsed.parse(text));
    EXPECT_EQ(Jwt::ALGORITHM_NONE, parsed.algorithm());
    EXPECT_TRUE(parsed.signature().empty());
    EXPECT_FALSE(parsed.verifyWithSharedKey("k", 1));
    EXPECT_FALSE(parsed.verifyWithChain());

    Jwt::Jwt trailing;
    // A trailing dot with an empty third segment parses the same as no signature.
    ASSERT_TRUE(trailing.parse(text + "."));
    EXPECT_TRUE(trailing.signature().empty());

    // 13 is the byte length of the JSON text; the header names an algorithm the parser does not
    // know.
    const std::string header = writeBase64ByteArray("{\"alg\":\"XX1\"}", 13, true);
    const std::string claims = writeBase64ByteArray("{}", 2, true);
    // No separator at all, an undecodable header and undecodable claims must each be refused.
    const char *bad[] = {"no-dot-at-all", "!!!.e30", "e30.!!!"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        Jwt::Jwt token;
        EXPECT_FALSE(token.parse(text));
    }
    Jwt::Jwt unknown;
    EXPECT_FALSE(unknown.parse(header + "." + claims));
    Jwt::Jwt noAlg;
    // A header without alg must be refused too.
    EXPECT_FALSE(noAlg.parse(writeBase64ByteArray("{}", 2, true) + "." + claims));
}

// header.claims.signature with the given JSON texts, signed by key over
// SHA-256 whatever the header's algorithm says.
std::string composeToken(const std::string &header, const std::string &claims, EVP_PKEY *key)
{
    // The signing input is the two url-encoded segments joined by a dot. The signature always uses
    // SHA-256 with the given key, whatever alg the header claims, so mismatched tokens can be
    // built on purpose.
    std::string input = writeBase64ByteArray(header.data(), static_cast<uint32_t>(header.size()), true) + "." +
                        writeBase64ByteArray(claims.data(), static_cast<uint32_t>(claims.size()), true);
    // Without a key, a fixed third segment is appended and nothing is signed.
    if (key == nullptr)
        return input + ".c2ln";
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    size_t length = 0;
    // EVP_DigestSign runs twice: with a null buffer it reports the maximum length, then it writes
    // the signature and sets length to the real size.
    EXPECT_EQ(1, EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key));
    EXPECT_EQ(1, EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char *>(input.data()),
                                input.size()));
    std::vector<uint8_t> signature(length);
    EXPECT_EQ(1, EVP_DigestSign(context, signature.data(), &length,
                                reinterpret_cast<const unsigned char *>(input.data()), input.size()));
    EVP_MD_CTX_free(context);
    return input + "." + writeBase64ByteArray(signature.data(), static_cast<uint32_t>(length), true);
}

TEST(JwtTest, NumberClaimsOutsideInt64AndCriticalExtensionsAreRefused)
{
    // Each case gives a header and claims JSON text and whether parse must accept them. 9.2e18 and
    // -9.2e18 fit in int64, while 1e300, -1e19 and 2^63 (9223372036854775808) do not. Any crit
    // header is refused, even an empty list.
    struct Case {
        const char *header;
        const char *claims;
        bool parses;
    } const cases[] = {
        {"{\"alg\":\"HS256\"}", "{\"exp\":9.2e18,\"iat\":-9.2e18}", true},
        {"{\"alg\":\"HS256\"}", "{\"exp\":1e300}", false},
        {"{\"alg\":\"HS256\"}", "{\"nbf\":-1e19}", false},
        {"{\"alg\":\"HS256\"}", "{\"count\":9223372036854775808}", false},
        {"{\"alg\":\"HS256\",\"crit\":[\"exp\"],\"exp\":1}", "{}", false},
        {"{\"alg\":\"HS256\",\"crit\":[]}", "{}", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.header) + " " + c.claims);
        Jwt::Jwt token;
        EXPECT_EQ(c.parses, token.parse(composeToken(c.header, c.claims, nullptr)));
        if (c.parses) {
            // Only the first case parses, and its exp of 9.2e18 must come back as the exact
            // integer.
            EXPECT_EQ(9200000000000000000, token.getExpiry());
        }
    }
}

TEST(JwtTest, RsAlgorithmsTakeOnlyRsaKeys)
{
    // An ECDSA signature under an RS256 header must not pass with the EC key.
    EVP_PKEY *ec = EVP_EC_gen("P-256");
    ASSERT_NE(nullptr, ec);
    Jwt::Jwt token;
    // The EC key signs over SHA-256 under an RS256 header. Parsing succeeds, but verification and
    // signing with the EC key must both fail.
    ASSERT_TRUE(token.parse(composeToken("{\"alg\":\"RS256\"}", "{\"sub\":\"x\"}", ec)));
    EXPECT_FALSE(token.verifyWithKey(ec));
    Jwt::Jwt own;
    own.setSubject("x");
    EXPECT_FALSE(own.signWithKey(ec, 256));
    EVP_PKEY_free(ec);
}

TEST(JwtTest, AnX5cEntryThatDoesNotDecodeFailsVerification)
{
    KeyPair pair;
    unsigned char *der = nullptr;
    int derLength = i2d_X509(pair.certificate, &der);
    ASSERT_GT(derLength, 0);
    std::string certificate = writeBase64ByteArray(der, static_cast<uint32_t>(derLength), false);
    // The certificate's DER with two extra bytes appended, encoded in the standard Base64 alphabet
    // that x5c entries use.
    std::string trailing = writeBase64ByteArray(std::string(reinterpret_cast<char *>(der), derLength).append("xx").data(),
                                                static_cast<uint32_t>(derLength + 2), false);
    OPENSSL_free(der);
    // Only the plain certificate may verify. A leading entry that is not a certificate fails even
    // when the signer's certificate follows, and so do a non-string entry and DER followed by
    // extra bytes.
    struct Case {
        std::string x5c;
        bool verifies;
    } const cases[] = {
        {"[\"" + certificate + "\"]", true},
        {"[\"AAAA\",\"" + certificate + "\"]", false},
        {"[7,\"" + certificate + "\"]", false},
        {"[\"" + trailing + "\"]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x5c.substr(0, 12));
        Jwt::Jwt token;
        // Every token is signed by the pair's key over SHA-256 and matches its RS256 header, so
        // only the x5c contents decide the result.
        ASSERT_TRUE(token.parse(composeToken("{\"alg\":\"RS256\",\"x5c\":" + c.x5c + "}", "{}", pair.key)));
        EXPECT_EQ(c.verifies, token.verifyWithChain());
    }
}

// Our tokens as a third-party verifier sees them.
TEST(JwtTest, PyJwtAcceptsOurTokens)
{
    // RS384 needs PyJWT's RSA support, which lives in python3-cryptography.
    if (!PeerKit::commandSucceeds("/usr/bin/python3 -c 'import jwt, cryptography'"))
        PEER_MISSING("PyJWT with its RSA support", "python3-jwt, python3-cryptography");
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, which is removed at
    // the end.
    char folder[] = "/tmp/halyard-jwt-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    KeyPair pair;
    std::string publicKeyPath = std::string(folder) + "/public.pem";
    FILE *file = fopen(publicKeyPath.c_str(), "w");
    ASSERT_NE(nullptr, file);
    // PyJWT checks the RS384 token against this PEM public key, passed as the third script
    // argument.
    PEM_write_PUBKEY(file, pair.key);
    fclose(file);

    Jwt::Jwt hs;
    hs.setSubject("romeo");
    hs.setNumberClaim("n", 42);
    ASSERT_TRUE(hs.signWithSharedKey("sesame", 6, 256));
    Jwt::Jwt rs;
    rs.setSubject("juliet");
    ASSERT_TRUE(rs.signWithKey(pair.key, 384));
    std::string script = std::string(folder) + "/check.py";
    // The script decodes both tokens with the expected algorithms and checks their claims. It
    // exits with 3 if the wrong HS secret is accepted, so any nonzero status means a failure.
    std::ofstream(script) << "import jwt, sys\n"
                             "a = jwt.decode(sys.argv[1], 'sesame', algorithms=['HS256'])\n"
                             "assert a['sub'] == 'romeo' and a['n'] == 42, a\n"
                             "b = jwt.decode(sys.argv[2], open(sys.argv[3]).read(), algorithms=['RS384'])\n"
                             "assert b['sub'] == 'juliet', b\n"
                             "try:\n"
                             "    jwt.decode(sys.argv[1], 'other', algorithms=['HS256'])\n"
                             "    sys.exit(3)\n"
                             "except jwt.InvalidSignatureError:\n"
                             "    pass\n";
    // The interpreter of the Debian package, whatever python3 the PATH names.
    std::string command = "/usr/bin/python3 '" + script + "' '" + hs.toString() + "' '" + rs.toString() + "' '" +
                          publicKeyPath + "'";
    // The tokens are passed inside single quotes; their URL-safe Base64 and dots contain no quote
    // character.
    EXPECT_EQ(0, std::system(command.c_str()));
    std::system((std::string("rm -rf '") + folder + "'").c_str());
}

} // namespace
