// Start-up with a configured identity in the identity folder: the files are
// found there under the configured names, and DTLS uses them.

#include "common/wq_ssl/wq_ssl.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tests/common/wq_ssl/test_support.h"

namespace {

TEST(SslIdentityTest, StartUpLoadsTheConfiguredFilesFromTheIdentityFolder)
{
    SslTest::ScratchFolder folder;
    ASSERT_TRUE(SslTest::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                             folder.file("client.key") + "' -out '" + folder.file("client.pem") +
                             "' -subj /CN=configured -days 2"));
    ASSERT_TRUE(wq_ssl_set_identity_folder(folder.path().c_str()));
    ASSERT_TRUE(wq_ssl_set_identity_file_names("client.key", "client.pem"));
    ASSERT_TRUE(wq_ssl_initialise(true));

    EXPECT_TRUE(wq_ssl_key_pair_available());
    EXPECT_FALSE(wq_ssl_dtls_identity_is_ephemeral());
    X509 *expected = SslTest::loadCertificate(folder.file("client.pem"));
    ASSERT_NE(nullptr, expected);
    EXPECT_EQ(0, X509_cmp(expected, SSL_CTX_get0_certificate(wq_ssl_get_default_context())));
    SSL *dtls = wq_ssl_new_dtls();
    ASSERT_NE(nullptr, dtls);
    EXPECT_EQ(0, X509_cmp(expected, SSL_get_certificate(dtls)));
    SSL_free(dtls);
    X509_free(expected);

    // A second start-up changes nothing.
    EXPECT_TRUE(wq_ssl_initialise(true));
    EXPECT_TRUE(wq_ssl_key_pair_available());
}

} // namespace
