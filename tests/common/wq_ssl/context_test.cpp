// Start-up of the TLS and DTLS contexts without identity files, the
// protocol and cipher floor, the Diffie-Hellman groups, the identity
// settings and reloading the client identity.

#include "common/wq_ssl/wq_ssl.h"

#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/wq_ssl/key_certificate_pair.h"
#include "tests/common/wq_ssl/test_support.h"

namespace {

// Created in the environment's SetUp before any test and deleted in its TearDown.
SslTest::ScratchFolder *g_folder = nullptr;

// Every test of this program sees contexts initialised over an empty
// identity folder.
class SslContextEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_folder = new SslTest::ScratchFolder;
        // The folder is set before initialising so that the key and certificate files resolve
        // inside it, and the folder starts empty.
        ASSERT_TRUE(wq_ssl_set_identity_folder(g_folder->path().c_str()));
        ASSERT_TRUE(wq_ssl_initialise(true));
    }
    void TearDown() override
    {
        delete g_folder;
        g_folder = nullptr;
    }
};
::testing::Environment *const g_environment = ::testing::AddGlobalTestEnvironment(new SslContextEnvironment);

// Writes an EC key and a self-signed certificate for it.
void makeIdentity(const std::string &key, const std::string &certificate, const std::string &name)
{
    // Paths are single-quoted for the shell; the key is a P-256 EC key and the certificate names
    // it as its own issuer.
    ASSERT_TRUE(SslTest::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                             key + "' -out '" + certificate + "' -subj /CN=" + name + " -days 2"));
}

// Makes a session from the DTLS context and returns its certificate with an extra reference, so
// the certificate outlives SSL_free; the caller must X509_free it. Returns null when no session or
// no certificate exists.
X509 *dtlsSessionCertificate()
{
    SSL *ssl = wq_ssl_new_dtls();
    if (!ssl)
        return nullptr;
    X509 *certificate = SSL_get_certificate(ssl);
    if (certificate)
        X509_up_ref(certificate);
    SSL_free(ssl);
    return certificate;
}

TEST(SslContextTest, StartsWithoutIdentityFilesAndUsesAFreshDtlsIdentity)
{
    // With no identity files, no key pair is loaded and the default context has no certificate.
    EXPECT_FALSE(wq_ssl_key_pair_available());
    EXPECT_EQ(nullptr, SSL_CTX_get0_certificate(wq_ssl_get_default_context()));
    // The identity files are looked up in the identity folder, never the
    // current directory.
    EXPECT_EQ(g_folder->file("privkey.pem"), wq_ssl_get_key_file());
    EXPECT_EQ(g_folder->file("cacert.pem"), wq_ssl_get_certificate_file());

    // The DTLS context generated its own identity at start-up; two sessions compare equal, so it
    // is made once, not per session.
    EXPECT_TRUE(wq_ssl_dtls_identity_is_ephemeral());
    X509 *first = dtlsSessionCertificate();
    X509 *second = dtlsSessionCertificate();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0, X509_cmp(first, second)) << "one identity for the whole run";
    EXPECT_EQ(X509_V_OK, X509_check_issued(first, first)) << "self-signed";
    X509_free(first);
    X509_free(second);
}

TEST(SslContextTest, ContextsRefuseOldProtocolsAndAnonymousCiphers)
{
    SSL_CTX *tls = wq_ssl_get_default_context();
    SSL_CTX *dtls = wq_ssl_get_dtls_context();
    ASSERT_NE(nullptr, tls);
    ASSERT_NE(nullptr, dtls);
    // TLS accepts 1.2 and later; DTLS is fixed to the range DTLS 1.0 to 1.2.
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(tls));
    EXPECT_EQ(DTLS1_VERSION, SSL_CTX_get_min_proto_version(dtls));
    EXPECT_EQ(DTLS1_2_VERSION, SSL_CTX_get_max_proto_version(dtls));

    for (SSL_CTX *context : {tls, dtls}) {
        STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(context);
        // An empty list would let the inner loop pass without checking anything.
        ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
        for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
            const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(ciphers, i);
            SCOPED_TRACE(SSL_CIPHER_get_name(cipher));
            // No suite may lack authentication, and every suite must name an encryption cipher.
            EXPECT_NE(NID_auth_null, SSL_CIPHER_get_auth_nid(cipher));
            EXPECT_NE(NID_undef, SSL_CIPHER_get_cipher_nid(cipher)) << "no unencrypted suite";
        }
    }
}

TEST(SslContextTest, OffersOnlyDiffieHellmanGroupsOf2048BitsAndMore)
{
    struct Case {
        uint32_t bits;
        bool offered;
    };
    // Only 2048, 3072 and 4096 bits give a group; sizes below 2048 and 8192 give null.
    const Case CASES[] = {{512, false}, {1024, false}, {1536, false}, {2048, true},
                          {3072, true}, {4096, true},  {8192, false}};
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.bits);
        EVP_PKEY *group = wq_ssl_get_dh_group(c.bits);
        EXPECT_EQ(c.offered, group != nullptr);
        if (group) {
            // The group returned has exactly the size requested.
            EXPECT_EQ(static_cast<int>(c.bits), EVP_PKEY_get_bits(group));
        }
    }
}

TEST(SslContextTest, AcceptsRuntimeLibrariesOfTheSameMajorAndMinorVersion)
{
    struct Case {
        unsigned long built;
        unsigned long running;
        bool compatible;
    };
    const Case CASES[] = {
        {0x30000130UL, 0x30000130UL, true},  // identical
        {0x30000130UL, 0x30000190UL, true},  // newer patch release
        {0x30000190UL, 0x30000020UL, true},  // older patch release
        {0x30000130UL, 0x30100000UL, false}, // another minor version
        {0x30000130UL, 0x10100000UL, false}, // another major version
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.running);
        // The case comments show only major and minor must match; patch releases may differ either
        // way.
        EXPECT_EQ(c.compatible, wq_ssl_version_compatible(c.built, c.running));
    }
}

TEST(SslContextTest, IdentitySettingsRefuseNamesThatLeaveTheFolder)
{
    EXPECT_FALSE(wq_ssl_set_identity_folder(nullptr));
    // The folder must be given, non-empty and absolute.
    EXPECT_FALSE(wq_ssl_set_identity_folder(""));
    EXPECT_FALSE(wq_ssl_set_identity_folder("relative/folder"));
    // A file name must be a bare name inside the folder: no separators, no parent reference, no
    // "." or "..", not empty.
    const char *const BAD_NAMES[] = {"", "../privkey.pem", "sub/key.pem", "/etc/key.pem", ".", ".."};
    for (const char *name : BAD_NAMES) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(wq_ssl_set_identity_file_names(name, nullptr));
        EXPECT_FALSE(wq_ssl_set_identity_file_names(nullptr, name));
    }
    // Null leaves that name out, and passing both as null is accepted.
    EXPECT_TRUE(wq_ssl_set_identity_file_names(nullptr, nullptr));
}

TEST(SslContextTest, ReloadUsesOnlyAMatchingPairForDtls)
{
    SslTest::ScratchFolder files;
    std::string keyA = files.file("a.key"), certificateA = files.file("a.pem");
    std::string keyB = files.file("b.key"), certificateB = files.file("b.pem");
    makeIdentity(keyA, certificateA, "alpha");
    makeIdentity(keyB, certificateB, "bravo");
    X509 *expected = SslTest::loadCertificate(certificateA);
    ASSERT_NE(nullptr, expected);

    // A key that does not belong to the certificate: the default context
    // gets the chain, DTLS keeps its identity, and no pair is available.
    EXPECT_FALSE(wq_ssl_reload_key_files(certificateA.c_str(), keyB.c_str()));
    EXPECT_FALSE(wq_ssl_key_pair_available());
    EXPECT_TRUE(wq_ssl_dtls_identity_is_ephemeral());
    // Even so the default context took certificate A's chain.
    X509 *loaded = SSL_CTX_get0_certificate(wq_ssl_get_default_context());
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(0, X509_cmp(expected, loaded));

    // With the matching key, the default context passes the key check and DTLS switches to A's
    // identity.
    EXPECT_TRUE(wq_ssl_reload_key_files(certificateA.c_str(), keyA.c_str()));
    EXPECT_TRUE(wq_ssl_key_pair_available());
    EXPECT_TRUE(wq_ssl_check_private_key(wq_ssl_get_default_context()));
    EXPECT_FALSE(wq_ssl_dtls_identity_is_ephemeral());
    X509 *dtls = dtlsSessionCertificate();
    ASSERT_NE(nullptr, dtls);
    EXPECT_EQ(0, X509_cmp(expected, dtls));
    X509_free(dtls);

    // A later bad reload leaves the good DTLS identity in place.
    EXPECT_FALSE(wq_ssl_reload_key_files(files.file("missing.pem").c_str(), keyA.c_str()));
    dtls = dtlsSessionCertificate();
    ASSERT_NE(nullptr, dtls);
    EXPECT_EQ(0, X509_cmp(expected, dtls));
    X509_free(dtls);
    X509_free(expected);
}

TEST(SslContextTest, KeyCertificatePairComesFromTheIdentityFiles)
{
    // No identity files exist in the folder yet, so loading fails and both members stay null.
    KeyCertificatePair empty;
    EXPECT_FALSE(wq_ssl_load_key_certificate_pair(&empty));
    EXPECT_EQ(nullptr, empty.key());
    EXPECT_EQ(nullptr, empty.certificate());

    // Writes the key and certificate into the identity folder under the names the module looks up.
    makeIdentity(wq_ssl_get_key_file(), wq_ssl_get_certificate_file(), "pair");
    KeyCertificatePair pair;
    ASSERT_TRUE(wq_ssl_load_key_certificate_pair(&pair));
    EXPECT_EQ(1, X509_check_private_key(pair.certificate(), pair.key()));

    // Copies share the members by reference; each copy keeps them alive.
    KeyCertificatePair *copy = new KeyCertificatePair(pair);
    EXPECT_EQ(pair.key(), copy->key());
    EXPECT_EQ(pair.certificate(), copy->certificate());
    // Assigning the empty pair drops pair's references, but the copy's members stay valid until it
    // is deleted.
    pair = empty;
    EXPECT_EQ(nullptr, pair.key());
    EXPECT_EQ(1, X509_check_private_key(copy->certificate(), copy->key()));
    delete copy;
}

} // namespace
