// OCSP against the openssl tools: stapled responses made by "openssl ocsp"
// and served by "openssl s_server -status_file", and direct queries of an
// "openssl ocsp" responder on 127.0.0.1.

#include "common/wq_ssl/ocsp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "common/wq_ssl/wq_ssl.h"
#include "tests/common/wq_ssl/test_support.h"

namespace {

using SslTest::run;

SslTest::ScratchFolder *g_folder = nullptr;

std::string path(const std::string &name)
{
    return g_folder->file(name);
}

bool makeRoot(const std::string &name, const std::string &subject)
{
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
               path(name + ".key") + "' -out '" + path(name + ".pem") + "' -subj '" + subject +
               "' -days 10 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

bool makeLeaf(const std::string &name, const std::string &serial, const std::string &extensions)
{
    std::ofstream(path(name + ".cnf")) << "[v3]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                       << extensions << "\n";
    return run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
               path(name + ".key") + "' -out '" + path(name + ".csr") + "' -subj /CN=" + name + ".example.com") &&
           run("openssl x509 -req -in '" + path(name + ".csr") + "' -CA '" + path("root.pem") + "' -CAkey '" +
               path("root.key") + "' -set_serial 0x" + serial + " -days 5 -extfile '" + path(name + ".cnf") +
               "' -extensions v3 -out '" + path(name + ".pem") + "'");
}

// A response of the responder database for name.pem, written to name.ocsp.
bool makeStaple(const std::string &name)
{
    return run("openssl ocsp -issuer '" + path("root.pem") + "' -cert '" + path(name + ".pem") + "' -reqout '" +
               path(name + ".req") + "' -no_nonce") &&
           run("openssl ocsp -index '" + path("index.txt") + "' -rsigner '" + path("root.pem") + "' -rkey '" +
               path("root.key") + "' -CA '" + path("root.pem") + "' -reqin '" + path(name + ".req") +
               "' -respout '" + path(name + ".ocsp") + "' -ndays 1");
}

class SslOcspPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_folder = new SslTest::ScratchFolder;
        ASSERT_TRUE(wq_ssl_set_identity_folder(g_folder->path().c_str()));
        // The client identity that signs direct queries.
        ASSERT_TRUE(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                        path("privkey.pem") + "' -out '" + path("cacert.pem") + "' -subj /CN=client -days 2"));
        ASSERT_TRUE(wq_ssl_initialise(true));

        ASSERT_TRUE(makeRoot("root", "/CN=Halyard OCSP Root"));
        ASSERT_TRUE(makeRoot("other_root", "/CN=Halyard Other Root"));
        ASSERT_TRUE(makeLeaf("good", "1001", "authorityInfoAccess=OCSP;URI:http://ocsp.example.test/status"));
        ASSERT_TRUE(makeLeaf("revoked", "1002", ""));
        ASSERT_TRUE(makeLeaf("unlisted", "1003", ""));
        std::ofstream(path("index.txt")) << "V\t301231235959Z\t\t1001\tunknown\t/CN=good.example.com\n"
                                         << "R\t301231235959Z\t251201000000Z\t1002\tunknown\t/CN=revoked.example.com\n";
        ASSERT_TRUE(makeStaple("good"));
        ASSERT_TRUE(makeStaple("revoked"));
    }
    static void TearDownTestSuite()
    {
        delete g_folder;
        g_folder = nullptr;
    }
};

// One handshake of a context set up with wq_ssl_configure_trust() against
// an s_server presenting name.pem with the root as its chain.
bool handshake(uint32_t flags, const std::string &bundle, const std::string &name, const std::string &staple)
{
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                                     "-cert", path(name + ".pem"), "-key", path(name + ".key"),
                                     "-cert_chain", path("root.pem")};
    if (!staple.empty()) {
        argv.push_back("-status_file");
        argv.push_back(path(staple));
    }
    SslTest::ChildProcess server(argv);
    if (!server.waitForOutput("ACCEPT"))
        return false;
    int port = SslTest::acceptedPort(server.output());

    SSL_CTX *context = SSL_CTX_new(TLS_method());
    std::string bundlePath = path(bundle);
    bool ok = context && wq_ssl_configure_trust(context, flags, bundlePath.c_str());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ok && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    SSL *ssl = ok ? wq_ssl_new(context) : nullptr;
    if (ssl) {
        SSL_set_fd(ssl, fd);
        ok = SSL_connect(ssl) == 1;
        SSL_free(ssl);
    } else {
        ok = false;
    }
    close(fd);
    SSL_CTX_free(context);
    return ok;
}

TEST_F(SslOcspPeerTest, StaplingContextAcceptsOnlyAGoodStapledStatus)
{
    EXPECT_TRUE(handshake(WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING, "root.pem", "good", "good.ocsp"));
    EXPECT_FALSE(handshake(WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING, "root.pem", "revoked", "revoked.ocsp"));
    EXPECT_FALSE(handshake(WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING, "root.pem", "good", "")) << "no staple";
    EXPECT_FALSE(handshake(WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING, "root.pem", "good", "revoked.ocsp"))
        << "a staple for another certificate";
    EXPECT_FALSE(handshake(WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING, "other_root.pem", "good", "good.ocsp"))
        << "responder not trusted";
}

TEST_F(SslOcspPeerTest, FatalVerificationRefusesAnUntrustedChain)
{
    EXPECT_TRUE(handshake(WQ_SSL_CONTEXT_FLAG_VERIFY_FATAL, "root.pem", "good", ""));
    EXPECT_FALSE(handshake(WQ_SSL_CONTEXT_FLAG_VERIFY_FATAL, "other_root.pem", "good", ""));
    EXPECT_TRUE(handshake(0, "other_root.pem", "good", "")) << "failures recorded, not fatal";
}

TEST_F(SslOcspPeerTest, ReadsTheResponderAddressOfACertificate)
{
    X509 *good = SslTest::loadCertificate(path("good.pem"));
    X509 *revoked = SslTest::loadCertificate(path("revoked.pem"));
    EXPECT_EQ("http://ocsp.example.test/status", wq_ssl_ocsp_responder_url(good));
    EXPECT_EQ("", wq_ssl_ocsp_responder_url(revoked));
    EXPECT_EQ("", wq_ssl_ocsp_responder_url(nullptr));
    X509_free(good);
    X509_free(revoked);
}

TEST_F(SslOcspPeerTest, QueriesAResponderDirectly)
{
    SslTest::ChildProcess responder({"openssl", "ocsp", "-index", path("index.txt"), "-port", "0", "-rsigner",
                                     path("root.pem"), "-rkey", path("root.key"), "-CA", path("root.pem"),
                                     "-nrequest", "20"});
    ASSERT_TRUE(responder.waitForOutput("ACCEPT")) << responder.output();
    std::string output = responder.output();
    size_t colon = output.find("]:");
    ASSERT_NE(std::string::npos, colon) << output;
    std::string url = "http://127.0.0.1:" + std::to_string(atoi(output.c_str() + colon + 2)) + "/";

    X509 *root = SslTest::loadCertificate(path("root.pem"));
    // The responder signs with the test root, which only this context trusts.
    SSL_CTX *trusting = SSL_CTX_new(TLS_method());
    ASSERT_EQ(1, SSL_CTX_load_verify_locations(trusting, path("root.pem").c_str(), nullptr));
    struct Case {
        const char *name;
        bool nonce;
        bool result;
    };
    const Case CASES[] = {
        {"good", false, true}, {"good", true, true}, {"revoked", false, false}, {"unlisted", true, true}};
    for (const Case &c : CASES) {
        SCOPED_TRACE(std::string(c.name) + (c.nonce ? " with nonce" : ""));
        X509 *certificate = SslTest::loadCertificate(path(std::string(c.name) + ".pem"));
        EXPECT_EQ(c.result, wq_ssl_ocsp_query(certificate, {root}, trusting, url, c.nonce, 5, -1));
        X509_free(certificate);
    }
    X509 *good = SslTest::loadCertificate(path("good.pem"));
    EXPECT_FALSE(wq_ssl_ocsp_query(good, {root}, nullptr, url, false, 5, -1)) << "responder not trusted";
    X509 *revoked = SslTest::loadCertificate(path("revoked.pem"));
    EXPECT_FALSE(wq_ssl_ocsp_query(revoked, {root}, trusting, "", false, 5, -1)) << "no responder known";
    EXPECT_FALSE(wq_ssl_ocsp_query(good, {}, nullptr, url, false, 5, -1)) << "issuer unknown";
    X509_free(good);
    X509_free(revoked);
    X509_free(root);
    SSL_CTX_free(trusting);
}

} // namespace
