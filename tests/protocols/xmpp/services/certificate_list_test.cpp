// Accepted-certificate lists over PEM files, with list names from the
// network mapped to file names inside the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "protocols/xmpp/services/certificate_list.h"

namespace {

using ClientCore::Certificate::CertificateListInterface;
using ClientCore::Certificate::PemFileCertificateStore;

// Self-signed test certificate with a fresh 1024-bit RSA key, valid for one hour; the serial tells
// certificates apart. The local key is freed after signing, and the certificate keeps its own
// reference to the public key.
X509 *makeCertificate(long serial)
{
    EVP_PKEY *key = EVP_RSA_gen(1024);
    X509 *certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());
    EVP_PKEY_free(key);
    return certificate;
}

class CountingEnumerator : public ClientCore::Certificate::CertificateDataStoreEnumerator {
public:
    void visit(X509 *) override { ++visits; }
    int visits = 0;
};

class CertificateListTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in the array itself, so the array is copied into m_folder
        // right after.
        char folder[] = "/tmp/halyard-certlist-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
        // The list sits on top of the PEM store for the fresh folder.
        m_store.reset(new PemFileCertificateStore(m_folder));
        m_list.reset(ClientCore::Certificate::createCertificateList(m_store.get()));
        m_first = makeCertificate(1);
        m_second = makeCertificate(2);
    }
    void TearDown() override
    {
        X509_free(m_first);
        X509_free(m_second);
        std::system(("rm -rf '" + m_folder + "'").c_str());
    }
    std::string m_folder;
    std::unique_ptr<PemFileCertificateStore> m_store;
    std::unique_ptr<CertificateListInterface> m_list;
    X509 *m_first = nullptr;
    X509 *m_second = nullptr;
};

TEST_F(CertificateListTest, AddContainsAndRemove)
{
    EXPECT_FALSE(m_list->contains(m_first, "example.com")); // no file yet
    ASSERT_TRUE(m_list->add(m_first, "example.com"));
    // Adding the same certificate twice succeeds again; enumerate below counts 3 entries, so the
    // duplicate is kept.
    ASSERT_TRUE(m_list->add(m_first, "example.com"));
    ASSERT_TRUE(m_list->add(m_second, "example.com"));
    EXPECT_TRUE(m_list->contains(m_first, "example.com"));
    EXPECT_TRUE(m_list->contains(m_second, "example.com"));
    // Each list name has its own file, so "example.org" holds nothing.
    EXPECT_FALSE(m_list->contains(m_first, "example.org"));
    CountingEnumerator counter;
    EXPECT_EQ(3u, m_list->enumerate("example.com", &counter));
    EXPECT_EQ(3, counter.visits);

    struct stat status;
    ASSERT_EQ(0, stat((m_folder + "/example.com.pem").c_str(), &status));
    // The list file is readable and writable by its owner only.
    EXPECT_EQ(0600u, status.st_mode & 0777u);

    // The remove drops both copies of m_first, so it is then absent, and a second remove returns
    // false.
    EXPECT_TRUE(m_list->remove(m_first, "example.com"));
    EXPECT_FALSE(m_list->contains(m_first, "example.com"));
    EXPECT_TRUE(m_list->contains(m_second, "example.com"));
    EXPECT_FALSE(m_list->remove(m_first, "example.com"));
}

TEST_F(CertificateListTest, ListNamesStayInsideTheFolder)
{
    struct Case {
        const char *name;
        const char *file;
    } cases[] = {
        {"example.com", "example.com"},
        {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
        {"..", "%2E."},
        {"a/b", "a%2Fb"},
        {"host name", "host%20name"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.file, ClientCore::Certificate::certificateListFileName(c.name));
    }
    // The empty name maps to an empty file name, and add refuses it.
    EXPECT_FALSE(m_list->add(m_first, ""));
    ASSERT_TRUE(m_list->add(m_first, "../escape"));
    // "../escape" is stored as an escaped file inside the folder, with ".pem" appended.
    EXPECT_EQ(0, access((m_folder + "/%2E.%2Fescape.pem").c_str(), F_OK));
    EXPECT_TRUE(m_list->contains(m_first, "../escape"));
}

} // namespace
