// Host-name and chain results of real TLS handshakes against openssl
// s_server, for a matrix of certificates made here with openssl req and
// x509: wildcard, IP and XMPP-address alternative names, CN only, expired,
// self-signed, wrong purpose, incomplete and untrusted chains, an issuer
// that is no CA, and an alternative name with an embedded NUL.

#include "common/wq_ssl/verify.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "common/ip_address/ip_address.h"
#include "common/network_socket/network_socket.h"
#include "common/network_socket/tls.h"
#include "common/wq_ssl/wq_ssl.h"
#include "platform/cert_chain/platform_cert_chain.h"
#include "tests/common/wq_ssl/test_support.h"

namespace {

using SslTest::run;

// This is the suite's scratch folder. It exists only between SetUpTestSuite and TearDownTestSuite,
// and path() dereferences it.
SslTest::ScratchFolder *g_folder = nullptr;

std::string path(const std::string &name)
{
    return g_folder->file(name);
}

// Creates or truncates the file. Nothing is reported if it cannot be opened.
void writeText(const std::string &name, const std::string &text)
{
    std::ofstream(path(name)) << text;
}

// A new EC key and a request for subject.
bool makeRequest(const std::string &name, const std::string &subject)
{
    // -nodes leaves the key unencrypted, so s_server can load it without a prompt.
    return run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
               path(name + ".key") + "' -out '" + path(name + ".csr") + "' -subj '" + subject + "'");
}

// Signs name.csr with issuer (its .pem and .key) using the extension lines.
bool sign(const std::string &name, const std::string &issuer, const std::string &extensions, int days = 5)
{
    writeText(name + ".cnf", "[v3]\n" + extensions + "\n");
    // The serial is computed from the name length and the days. "intermediate" (12 characters, 5
    // days) gives 1000 + 84 + 5 = 1089. "expired" with -1 gives 1000 + 49 - 1 = 1048, because the
    // size_t arithmetic wraps back to that value.
    return run("openssl x509 -req -in '" + path(name + ".csr") + "' -CA '" + path(issuer + ".pem") + "' -CAkey '" +
               path(issuer + ".key") + "' -set_serial " + std::to_string(1000 + name.size() * 7 + days) +
               " -days " + std::to_string(days) + " -extfile '" + path(name + ".cnf") + "' -extensions v3 -out '" +
               path(name + ".pem") + "'");
}

// Makes a self-signed P-256 CA valid 10 days, with certificate and CRL signing usages, used both
// as a trust anchor and as an issuer for sign().
bool makeRoot(const std::string &name, const std::string &subject)
{
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
               path(name + ".key") + "' -out '" + path(name + ".pem") + "' -subj '" + subject +
               "' -days 10 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

// CA_EXTENSIONS lets the intermediate sign leaves. SERVER_EXTENSIONS marks a leaf as non-CA for
// serverAuth. client_only swaps serverAuth for clientAuth to get CERTIFICATE_INVALID_PURPOSE.
const char *const CA_EXTENSIONS = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
const char *const SERVER_EXTENSIONS = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth";
// DER of a GeneralNames sequence with one dNSName "example.com\0.evil.test".
const char *const NUL_NAME_EXTENSION = "subjectAltName=DER:301882166578616d706c652e636f6d002e6576696c2e74657374";

class SslVerifyPeerTest : public ::testing::Test {
protected:
    // Each issuer's .pem and .key must exist before sign() uses it, so the roots come first, the
    // intermediate before "full", and not_a_ca before below_leaf. Only root.pem becomes a trusted
    // root at the end. Leaves under other_root therefore stay untrusted, and "full" needs the
    // intermediate to be presented.
    static void SetUpTestSuite()
    {
        g_folder = new SslTest::ScratchFolder;
        ASSERT_TRUE(wq_ssl_set_identity_folder(g_folder->path().c_str()));
        ASSERT_TRUE(wq_ssl_initialise(true));

        ASSERT_TRUE(makeRoot("root", "/CN=Halyard Test Root"));
        ASSERT_TRUE(makeRoot("other_root", "/CN=Halyard Other Root"));
        ASSERT_TRUE(makeRequest("intermediate", "/CN=Halyard Test Intermediate"));
        ASSERT_TRUE(sign("intermediate", "root", CA_EXTENSIONS));

        ASSERT_TRUE(makeRequest("full", "/CN=full.example.com"));
        // "full" carries a wildcard DNS name, an IP address and an XMPP-address otherName for
        // example.com, and it is signed by the intermediate rather than the root.
        ASSERT_TRUE(sign("full", "intermediate",
                         std::string(SERVER_EXTENSIONS) +
                             "\nsubjectAltName=DNS:*.example.com,IP:192.0.2.7,"
                             "otherName:1.3.6.1.5.5.7.8.5;UTF8:example.com"));
        // No subjectAltName is given, so the only name is the CN. The matrix expects
        // cn.example.com to match.
        ASSERT_TRUE(makeRequest("cn_only", "/CN=cn.example.com"));
        ASSERT_TRUE(sign("cn_only", "root", SERVER_EXTENSIONS));
        ASSERT_TRUE(makeRequest("expired", "/CN=expired.example.com"));
        ASSERT_TRUE(sign("expired", "root", std::string(SERVER_EXTENSIONS) + "\nsubjectAltName=DNS:expired.example.com",
                         -1));
        // Made with makeRoot, so a self-signed CA certificate is presented as the server's leaf.
        ASSERT_TRUE(makeRoot("self_signed", "/CN=self.example.com"));
        ASSERT_TRUE(makeRequest("client_only", "/CN=client.example.com"));
        ASSERT_TRUE(sign("client_only", "root",
                         "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n"
                         "subjectAltName=DNS:client.example.com"));
        ASSERT_TRUE(makeRequest("untrusted", "/CN=untrusted.example.com"));
        ASSERT_TRUE(sign("untrusted", "other_root",
                         std::string(SERVER_EXTENSIONS) + "\nsubjectAltName=DNS:untrusted.example.com"));
        // not_a_ca has CA:FALSE yet signs below_leaf. This gives CERTIFICATE_INVALID_CHAIN when
        // presented as the chain.
        ASSERT_TRUE(makeRequest("not_a_ca", "/CN=Not A CA"));
        ASSERT_TRUE(sign("not_a_ca", "root", "basicConstraints=CA:FALSE"));
        ASSERT_TRUE(makeRequest("below_leaf", "/CN=below.example.com"));
        ASSERT_TRUE(sign("below_leaf", "not_a_ca",
                         std::string(SERVER_EXTENSIONS) + "\nsubjectAltName=DNS:below.example.com"));
        // The CN is plain example.com, while the only DNS name comes from NUL_NAME_EXTENSION. The
        // matrix expects 3, not 0, for the host example.com.
        ASSERT_TRUE(makeRequest("nul_name", "/CN=example.com"));
        ASSERT_TRUE(sign("nul_name", "root", NUL_NAME_EXTENSION));

        // Weak leaves: an SHA-1 signature, and an RSA key of 1024 bits.
        ASSERT_TRUE(makeRequest("sha1_leaf", "/CN=sha1.example.com"));
        writeText("sha1_leaf.cnf", std::string("[v3]\n") + SERVER_EXTENSIONS + "\nsubjectAltName=DNS:sha1.example.com\n");
        // Signed by hand because sign() has no digest option. -sha1 gives the SHA-1 signature.
        ASSERT_TRUE(run("openssl x509 -req -sha1 -in '" + path("sha1_leaf.csr") + "' -CA '" + path("root.pem") +
                        "' -CAkey '" + path("root.key") + "' -set_serial 77 -days 5 -extfile '" + path("sha1_leaf.cnf") +
                        "' -extensions v3 -out '" + path("sha1_leaf.pem") + "'"));
        // rsa1024 and rsa2048 differ only in key size. The last test expects only the 2048-bit one
        // to be trusted.
        ASSERT_TRUE(run("openssl req -new -newkey rsa:1024 -nodes -keyout '" + path("rsa1024.key") + "' -out '" +
                        path("rsa1024.csr") + "' -subj /CN=rsa1024.example.com"));
        ASSERT_TRUE(sign("rsa1024", "root", std::string(SERVER_EXTENSIONS) + "\nsubjectAltName=DNS:rsa1024.example.com"));
        ASSERT_TRUE(run("openssl req -new -newkey rsa:2048 -nodes -keyout '" + path("rsa2048.key") + "' -out '" +
                        path("rsa2048.csr") + "' -subj /CN=rsa2048.example.com"));
        ASSERT_TRUE(sign("rsa2048", "root", std::string(SERVER_EXTENSIONS) + "\nsubjectAltName=DNS:rsa2048.example.com"));

        ASSERT_TRUE(platform_cert_chain_set_trusted_roots(path("root.pem").c_str()));
    }

    // The platform trusted roots are reset before the folder holding root.pem is deleted.
    static void TearDownTestSuite()
    {
        platform_cert_chain_set_trusted_roots(nullptr);
        delete g_folder;
        g_folder = nullptr;
    }
};

// One TLS connection from the default client context to an s_server that
// presents name.pem (and chain, when given).
class Connection {
public:
    // Each early return leaves m_connected false, and the test then prints serverOutput().
    // wq_ssl_new(nullptr) uses the default client context. SNI is always example.com, whatever
    // host the checks ask about afterwards.
    Connection(const std::string &name, const std::string &chain)
    {
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                                         "-cert", path(name + ".pem"), "-key", path(name + ".key")};
        if (!chain.empty()) {
            argv.push_back("-cert_chain");
            argv.push_back(path(chain + ".pem"));
        }
        m_server.reset(new SslTest::ChildProcess(argv));
        if (!m_server->waitForOutput("ACCEPT"))
            return;
        int port = SslTest::acceptedPort(m_server->output());
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // acceptedPort() gives 0 when the ACCEPT line has no port, which is caught here before
        // connect.
        if (port <= 0 || connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        m_ssl = wq_ssl_new(nullptr);
        SSL_set_fd(m_ssl, m_socket);
        SSL_set_tlsext_host_name(m_ssl, "example.com");
        // The matrix asserts connected() for every case, expired and untrusted included.
        // Certificate problems are therefore read afterwards from the status instead of failing
        // this handshake.
        m_connected = SSL_connect(m_ssl) == 1;
    }
    // close_notify is sent before freeing. The members are destroyed after this body, so the
    // server is stopped only after the socket is closed.
    ~Connection()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        if (m_socket >= 0)
            close(m_socket);
    }
    bool connected() const { return m_connected; }
    SSL *ssl() const { return m_ssl; }
    std::string serverOutput() const { return m_server ? m_server->output() : std::string(); }

private:
    std::unique_ptr<SslTest::ChildProcess> m_server;
    int m_socket = -1;
    SSL *m_ssl = nullptr;
    bool m_connected = false;
};

// The result is what wq_ssl_validate_hostname returns. Below, 0 is given for names the certificate
// holds and 1 for names it lacks.
struct HostCheck {
    const char *host;
    bool xmpp;
    int result;
};

// certificate and chain are file base names. An empty chain means s_server sends the leaf alone.
struct MatrixCase {
    const char *label;
    const char *certificate;
    const char *chain;
    int status;
    std::vector<HostCheck> hosts;
};

TEST_F(SslVerifyPeerTest, CertificateMatrixGivesTheExpectedResults)
{
    // For "full", matching ignores case and a trailing dot. The wildcard covers one label only, so
    // a.b.example.com fails. example.com matches only as an XMPP address, through the otherName.
    // "Intermediate not presented" is untrusted because only root.pem is trusted. The host checks
    // pass even when the status is bad, so the two results are independent.
    const std::vector<MatrixCase> CASES = {
        {"wildcard, IP and XMPP names through an intermediate", "full", "intermediate", Ssl::CERTIFICATE_TRUSTED,
         {{"mail.example.com", false, 0},
          {"MAIL.example.com.", false, 0},
          {"a.b.example.com", false, 1},
          {"192.0.2.7", false, 0},
          {"192.0.2.8", false, 1},
          {"example.com", true, 0},
          {"example.com", false, 1},
          {"full.example.com", false, 0}}},
        {"common name only", "cn_only", "", Ssl::CERTIFICATE_TRUSTED,
         {{"cn.example.com", false, 0}, {"www.example.com", false, 1}}},
        {"expired", "expired", "", Ssl::CERTIFICATE_EXPIRED, {{"expired.example.com", false, 0}}},
        {"self-signed", "self_signed", "", Ssl::CERTIFICATE_SELF_SIGNED, {{"self.example.com", false, 0}}},
        {"client authentication only", "client_only", "", Ssl::CERTIFICATE_INVALID_PURPOSE,
         {{"client.example.com", false, 0}}},
        {"intermediate not presented", "full", "", Ssl::CERTIFICATE_UNTRUSTED, {{"mail.example.com", false, 0}}},
        {"chain to an untrusted root", "untrusted", "other_root", Ssl::CERTIFICATE_UNTRUSTED,
         {{"untrusted.example.com", false, 0}}},
        {"issuer is no CA", "below_leaf", "not_a_ca", Ssl::CERTIFICATE_INVALID_CHAIN,
         {{"below.example.com", false, 0}}},
        {"embedded NUL in a DNS name", "nul_name", "", Ssl::CERTIFICATE_TRUSTED, {{"example.com", false, 3}}},
    };
    for (const MatrixCase &c : CASES) {
        SCOPED_TRACE(c.label);
        Connection connection(c.certificate, c.chain);
        // ASSERT stops the whole test at the first case whose handshake fails, and the remaining
        // cases do not run.
        ASSERT_TRUE(connection.connected()) << connection.serverOutput();
        EXPECT_EQ(c.status, wq_ssl_get_certificate_status(connection.ssl()));
        for (const HostCheck &check : c.hosts) {
            SCOPED_TRACE(check.host);
            EXPECT_EQ(check.result, wq_ssl_validate_hostname(check.host, connection.ssl(), check.xmpp));
        }
    }
}

// The same questions through the socket layer's TLS socket, as the XMPP
// transport asks them after its handshake.
TEST_F(SslVerifyPeerTest, TlsSocketAnswersWithTheseChecks)
{
    // Both cases check example.com as an XMPP address. "full" matches through its otherName,
    // giving 0. "expired" holds only expired.example.com, giving 1.
    network_socket_initialise(nullptr, nullptr);
    struct Case {
        const char *certificate;
        const char *chain;
        const char *host;
        int hostname;
        int status;
    };
    const Case CASES[] = {
        {"full", "intermediate", "example.com", 0, Ssl::CERTIFICATE_TRUSTED},
        {"expired", "", "example.com", 1, Ssl::CERTIFICATE_EXPIRED},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.certificate);
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                                         "-cert", path(std::string(c.certificate) + ".pem"), "-key",
                                         path(std::string(c.certificate) + ".key")};
        if (c.chain[0]) {
            argv.push_back("-cert_chain");
            argv.push_back(path(std::string(c.chain) + ".pem"));
        }
        SslTest::ChildProcess server(argv);
        ASSERT_TRUE(server.waitForOutput("ACCEPT"));
        IpAddress loopback;
        ASSERT_TRUE(ipAddressParse(&loopback, "127.0.0.1", 9));
        IpAddress any;
        ipAddressInitAny(&any, IpAddress::IP_ADDRESS_V4);
        NetworkSocketTls *socket = network_socket_create_tls(0, any, nullptr);
        ASSERT_NE(nullptr, socket);
        // The host is checked before setServerName and connect, as well as after.
        EXPECT_EQ(Ssl::HOSTNAME_CERTIFICATE_ERROR, socket->validateHostname(c.host, true)) << "before the handshake";
        socket->setServerName(c.host);
        ASSERT_TRUE(socket->connect(loopback, static_cast<uint16_t>(SslTest::acceptedPort(server.output()))));
        EXPECT_EQ(c.hostname, socket->validateHostname(c.host, true));
        EXPECT_EQ(c.status, socket->getCertificateStatus());
        // The socket is given back with release(), not deleted.
        socket->release();
    }
}

// The leaf chains to the trusted root only through the intermediate. Supplying it as an extra
// certificate gives TRUSTED, and an empty list gives UNTRUSTED.
TEST_F(SslVerifyPeerTest, VerifiesCertificatesOutsideAConnection)
{
    X509 *leaf = SslTest::loadCertificate(path("full.pem"));
    X509 *intermediate = SslTest::loadCertificate(path("intermediate.pem"));
    ASSERT_NE(nullptr, leaf);
    ASSERT_NE(nullptr, intermediate);
    EXPECT_EQ(Ssl::CERTIFICATE_TRUSTED, wq_ssl_verify_certificate(leaf, {intermediate}, nullptr));
    EXPECT_EQ(Ssl::CERTIFICATE_UNTRUSTED, wq_ssl_verify_certificate(leaf, {}, nullptr));
    X509_free(leaf);
    X509_free(intermediate);
}

// All three leaves are signed directly by the trusted root, so no extra certificates are passed.
// The RSA pair shows that the status depends on key size, not on the algorithm alone.
TEST_F(SslVerifyPeerTest, WeakSignaturesAndShortRsaKeysAreReportedInTheStatus)
{
    const struct {
        const char *certificate;
        Ssl::certificateStatus status;
    } CASES[] = {
        {"sha1_leaf", Ssl::CERTIFICATE_SIGNATURE_FAILED},
        {"rsa1024", Ssl::CERTIFICATE_SIGNATURE_FAILED},
        {"rsa2048", Ssl::CERTIFICATE_TRUSTED},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.certificate);
        X509 *leaf = SslTest::loadCertificate(path(std::string(c.certificate) + ".pem"));
        ASSERT_NE(nullptr, leaf);
        EXPECT_EQ(c.status, wq_ssl_verify_certificate(leaf, {}, nullptr));
        X509_free(leaf);
    }
}

} // namespace
