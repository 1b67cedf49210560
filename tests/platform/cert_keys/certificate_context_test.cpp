/*
 * Tests CertificateContext::openFromFolder, which loads a certificate and key by base name from a
 * folder, either as a PKCS#12 bundle or as a PEM certificate and key pair. Each test gets fresh
 * KeyMaterial and its own TempFolder, writes files into it, opens a context and compares the
 * certificate bytes and the SHA-256, SHA-384 and SHA-512 signatures with the software ones.
 * Refusals must return a null context with an error text, and that text must not contain the
 * password or passphrase given.
 */
#include "platform/cert_keys/certificate_context.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/platform/cert_keys/test_key_material.h"

using CertKeys::CertificateContext;
using CertKeysTest::KeyMaterial;
using CertKeysTest::TempFolder;

namespace {

const char *const BUNDLE_PASSWORD = "bundle-pass";
const char *const KEY_PASSPHRASE = "pem-pass";
const std::string SIGNED_TEXT = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJrNSJ9";
const uint32_t DIGEST_BITS[] = {256, 384, 512};

class FolderContextTest : public ::testing::Test {
protected:
    // TempFolder leaves path empty when mkdtemp fails, and every file path built from it would
    // then be wrong.
    void SetUp() override { ASSERT_FALSE(m_folder.path.empty()); }

    // Every size must give exactly the software PKCS#1 v1.5 signature.
    void expectSoftwareSignatures(const CertificateContext &context)
    {
        // The context must hand back the very DER bytes of the certificate that was written.
        EXPECT_EQ(m_keys.certificateDer(), context.certificateDer());
        for (uint32_t bits : DIGEST_BITS) {
            SCOPED_TRACE(bits);
            std::vector<uint8_t> signature;
            ASSERT_TRUE(context.signData(bits, SIGNED_TEXT.data(), SIGNED_TEXT.size(), &signature));
            // PKCS#1 v1.5 signing is deterministic, so the same key, digest and text must give
            // byte-equal signatures.
            EXPECT_EQ(m_keys.softwareSignature(bits, SIGNED_TEXT), signature);
        }
    }

    KeyMaterial m_keys;
    TempFolder m_folder;
};

TEST_F(FolderContextTest, Pkcs12BundleSignsLikeSoftware)
{
    ASSERT_TRUE(m_keys.writePkcs12(m_folder.file("me.p12"), BUNDLE_PASSWORD));
    std::string error;
    auto context = CertificateContext::openFromFolder(m_folder.path, "me", BUNDLE_PASSWORD, &error);
    ASSERT_NE(nullptr, context) << error;
    expectSoftwareSignatures(*context);

    // A wrong password gives no context, and the error names the bundle file.
    EXPECT_EQ(nullptr, CertificateContext::openFromFolder(m_folder.path, "me", "Zq9-bad-secret", &error));
    EXPECT_NE(std::string::npos, error.find("me.p12"));
    EXPECT_EQ(std::string::npos, error.find("Zq9-bad-secret")) << "the passphrase must not appear in the error";
}

TEST_F(FolderContextTest, PemPairWithAndWithoutPassphrase)
{
    ASSERT_TRUE(m_keys.writePemPair(m_folder.file("enc.crt"), m_folder.file("enc.key"), KEY_PASSPHRASE));
    ASSERT_TRUE(m_keys.writePemPair(m_folder.file("plain.crt"), m_folder.file("plain.key"), nullptr));
    std::string error;
    auto encrypted = CertificateContext::openFromFolder(m_folder.path, "enc", KEY_PASSPHRASE, &error);
    ASSERT_NE(nullptr, encrypted) << error;
    expectSoftwareSignatures(*encrypted);
    auto plain = CertificateContext::openFromFolder(m_folder.path, "plain", nullptr, &error);
    ASSERT_NE(nullptr, plain) << error;
    expectSoftwareSignatures(*plain);

    // No passphrase for an encrypted key fails instead of prompting.
    EXPECT_EQ(nullptr, CertificateContext::openFromFolder(m_folder.path, "enc", nullptr, &error));
    EXPECT_EQ(nullptr, CertificateContext::openFromFolder(m_folder.path, "enc", "not-it", &error));
    EXPECT_EQ(std::string::npos, error.find("not-it"));
}

TEST_F(FolderContextTest, OnlyRegularFilesDirectlyInsideTheFolder)
{
    TempFolder outside;
    ASSERT_TRUE(m_keys.writePkcs12(outside.file("real.p12"), BUNDLE_PASSWORD));
    ASSERT_TRUE(m_keys.writePemPair(m_folder.file("linked.crt"), m_folder.file("linked.key"), nullptr));
    // A link named like the bundle must not be followed, nor skipped in
    // favour of the PEM pair behind it.
    ASSERT_EQ(0, symlink(outside.file("real.p12").c_str(), m_folder.file("linked.p12").c_str()));
    ASSERT_EQ(0, symlink(outside.file("real.p12").c_str(), m_folder.file("direct.p12").c_str()));
    // A directory named like a bundle is refused as well.
    ASSERT_EQ(0, mkdir(m_folder.file("dir.p12").c_str(), 0700));

    // Climbs out through the parent folder to real.p12; for an outside folder
    // /tmp/cert_keys_ab12Cd the name is "../cert_keys_ab12Cd/real", which resolves because both
    // folders are made in /tmp.
    const std::string outsideName = "../" + outside.path.substr(outside.path.rfind('/') + 1) + "/real";
    const struct {
        const char *what;
        std::string name;
    } refused[] = {
        {"symbolic link", "linked"}, {"symbolic link only", "direct"}, {"directory", "dir"},
        {"parent path", outsideName}, {"slash", "sub/me"},           {"hidden", ".me"},
        {"empty", ""},                {"missing", "nobody"},
    };
    for (const auto &item : refused) {
        SCOPED_TRACE(item.what);
        std::string error;
        EXPECT_EQ(nullptr, CertificateContext::openFromFolder(m_folder.path, item.name, BUNDLE_PASSWORD, &error));
        // Every refusal must also explain itself in error.
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // A folder that does not exist gives no context.
    EXPECT_EQ(nullptr, CertificateContext::openFromFolder(m_folder.file("none"), "me", BUNDLE_PASSWORD, &error));
}

TEST_F(FolderContextTest, DamagedFilesAndBadSignRequests)
{
    // 300 random bytes as the bundle and a one-line non-PEM certificate: neither form of "junk"
    // loads.
    ASSERT_EQ(0, std::system(("head -c 300 /dev/urandom > '" + m_folder.file("junk.p12") + "'").c_str()));
    ASSERT_EQ(0, std::system(("echo not-pem > '" + m_folder.file("junk.crt") + "'").c_str()));
    std::string error;
    EXPECT_EQ(nullptr, CertificateContext::openFromFolder(m_folder.path, "junk", BUNDLE_PASSWORD, &error));

    ASSERT_TRUE(m_keys.writePkcs12(m_folder.file("me.p12"), BUNDLE_PASSWORD));
    auto context = CertificateContext::openFromFolder(m_folder.path, "me", BUNDLE_PASSWORD, &error);
    ASSERT_NE(nullptr, context) << error;
    std::vector<uint8_t> signature = {1, 2, 3};
    const uint8_t digest[64] = {};
    // 1024 is not a supported size.
    EXPECT_FALSE(context->signDigest(1024, digest, 32, &signature));
    // A SHA-256 digest is 32 bytes, so 48 bytes are refused.
    EXPECT_FALSE(context->signDigest(256, digest, 48, &signature)) << "digest length must match the size";
    EXPECT_FALSE(context->signData(160, "x", 1, &signature));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), signature) << "a refused request leaves the output alone";
    // An all-zero 64-byte digest is still a valid SHA-512 length; the RSA signature is as long as
    // the modulus, 2048 / 8 = 256 bytes.
    EXPECT_TRUE(context->signDigest(512, digest, 64, &signature));
    EXPECT_EQ(CertKeysTest::RSA_TEST_KEY_BITS / 8, signature.size());
}

} // namespace
