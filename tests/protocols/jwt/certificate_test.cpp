/*
 * Checks JWT signing through a CertificateContext opened from a PKCS#12 bundle that the fixture
 * writes into a temporary folder before each test. Tokens signed this way must carry the
 * certificate as their single x5c entry and verify against it. An unsupported size must leave them
 * unsigned, and PyJWT must accept them.
 */
#include "protocols/jwt/jwt.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/cert_keys/certificate_context.h"
#include "tests/kit/peer/missing.h"
#include "tests/platform/cert_keys/test_key_material.h"

using CertKeys::CertificateContext;
using CertKeysTest::KeyMaterial;
using CertKeysTest::TempFolder;

namespace {

const char *const BUNDLE_PASSWORD = "bundle-pass";

class JwtCertificateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test sees a null m_context.
        ASSERT_TRUE(m_keys.writePkcs12(m_folder.file("client.p12"), BUNDLE_PASSWORD));
        std::string error;
        m_context = CertificateContext::openFromFolder(m_folder.path, "client", BUNDLE_PASSWORD, &error);
        ASSERT_NE(nullptr, m_context) << error;
    }

    KeyMaterial m_keys;
    TempFolder m_folder;
    std::unique_ptr<CertificateContext> m_context;
};

// Collects every chain certificate it is handed as DER bytes, in arrival order.
struct ChainCollector : Jwt::X509Enumerator {
    std::vector<std::vector<uint8_t>> ders;
    void certificate(X509 *certificate) override
    {
        // With a null output i2d_X509 only returns the length. The second call writes through a
        // copy of der's pointer because i2d_X509 advances the pointer it is given.
        int length = i2d_X509(certificate, nullptr);
        std::vector<uint8_t> der(static_cast<size_t>(length));
        unsigned char *out = der.data();
        i2d_X509(certificate, &out);
        ders.push_back(der);
    }
};

TEST_F(JwtCertificateTest, SignedTokensVerifyWithTheCertificateAndTheirOwnChain)
{
    // Each row pairs the size passed to addCertificate with the algorithm it must select: 256
    // gives RS256, 384 RS384 and 512 RS512.
    const uint32_t sizes[][2] = {{256, Jwt::ALGORITHM_RS256}, {384, Jwt::ALGORITHM_RS384}, {512, Jwt::ALGORITHM_RS512}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size[0]);
        Jwt::Jwt token;
        token.setSubject("k5");
        token.setExpiry(2000000000);
        ASSERT_TRUE(token.addCertificate(*m_context, size[0]));
        EXPECT_EQ(size[1], token.algorithm());
        EXPECT_TRUE(token.verifyWithCertificate(m_keys.certificate));

        Jwt::Jwt parsed;
        // The parsed token has only the serialized text, so its chain and its verification come
        // from the header's x5c alone.
        ASSERT_TRUE(parsed.parse(token.toString()));
        ChainCollector chain;
        parsed.enumerateChain(chain);
        ASSERT_EQ(1u, chain.ders.size());
        EXPECT_EQ(m_keys.certificateDer(), chain.ders[0]);
        EXPECT_TRUE(parsed.verifyWithChain());
        EXPECT_EQ("k5", parsed.getSubject());
    }
}

TEST_F(JwtCertificateTest, WrongSizeKeepsTheChainAndSignsNothing)
{
    Jwt::Jwt token;
    token.setSubject("k5");
    // 1024 is refused, yet the certificate still joins the chain; no algorithm is chosen and
    // nothing is signed.
    EXPECT_FALSE(token.addCertificate(*m_context, 1024));
    EXPECT_EQ(1u, token.chainLength());
    EXPECT_FALSE(token.signatureValid());
    EXPECT_EQ(Jwt::ALGORITHM_NONE, token.algorithm());

    // A claim set after signing needs a new signature.
    ASSERT_TRUE(token.sign(*m_context, 256));
    token.setIssuer("later");
    EXPECT_FALSE(token.signatureValid());
    ASSERT_TRUE(token.sign(*m_context, 256));
    EXPECT_TRUE(token.verifyWithCertificate(m_keys.certificate));
}

TEST_F(JwtCertificateTest, PyJwtVerifiesWithTheX5cCertificate)
{
    if (!PeerKit::commandSucceeds("/usr/bin/python3 -c 'import jwt, cryptography'"))
        PEER_MISSING("PyJWT with its RSA support", "python3-jwt, python3-cryptography");
    Jwt::Jwt token;
    token.setSubject("k5");
    token.setNumberClaim("n", 7);
    ASSERT_TRUE(token.addCertificate(*m_context, 512));
    std::string script = m_folder.file("check.py");
    // The script rebuilds the public key from the first x5c entry (standard Base64) and verifies
    // with the algorithm the header names. It then asserts RS512 and both claims; any failure
    // gives a nonzero exit status.
    std::ofstream(script) << "import base64, jwt, sys\n"
                             "from cryptography.x509 import load_der_x509_certificate\n"
                             "h = jwt.get_unverified_header(sys.argv[1])\n"
                             "c = load_der_x509_certificate(base64.b64decode(h['x5c'][0]))\n"
                             "a = jwt.decode(sys.argv[1], c.public_key(), algorithms=[h['alg']])\n"
                             "assert h['alg'] == 'RS512' and a['sub'] == 'k5' and a['n'] == 7, a\n";
    std::string command = "/usr/bin/python3 '" + script + "' '" + token.toString() + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
}

} // namespace
