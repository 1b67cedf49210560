/*
 * Tests the TLS socket against a real openssl s_server child process that answers each line
 * reversed. It uses a throwaway CA and two leaf certificates generated with the openssl command
 * line. Suite setup initialises threading, the environment, time, the socket layer and SSL once,
 * and creates the certificates. Each test starts its own server on a fresh port and resets the
 * trusted roots in TearDown. Covered: SNI certificate choice, hostname and chain checks, upgrading
 * a connected TCP socket to TLS, a failed upgrade, reading connection state from another thread
 * during the handshake, and accepting with a server context.
 */
#include "common/network_socket/tls.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/wq_environment/wq_environment.h"
#include "common/wq_ssl/wq_ssl.h"
#include "platform/cert_chain/platform_cert_chain.h"
#include "platform/threads/platform_thread.h"

namespace {

IpAddress loopback()
{
    const uint8_t bytes[4] = {127, 0, 0, 1};
    IpAddress address;
    ipAddressInitV4(&address, bytes);
    return address;
}

uint16_t free_tcp_port()
{
    // Binds port 0 on loopback so the kernel picks a free port, reads it back with getsockname,
    // then closes the socket and returns the port.
    int handle = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(handle, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(handle, reinterpret_cast<struct sockaddr *>(&address), &length);
    close(handle);
    return ntohs(address.sin_port);
}

// A test CA, a certificate for server.test and one for sni.test, made with
// the openssl command line in a temporary folder.
class Certificates {
public:
    bool make()
    {
        // mkdtemp replaces the X characters with a unique suffix and creates the directory.
        char dir[] = "/tmp/halyard-tls-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return false;
        m_dir = dir;
        std::string d = m_dir + "/";
        // Steps are joined with &&, so any failing openssl call makes system() nonzero and make()
        // false. The CA gets CA:TRUE and keyCertSign so it can sign the leaves.
        std::string script =
            "cd " + m_dir + " && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=Test-CA "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && " +
            leaf("server") + " && " + leaf("sni");
        return std::system(script.c_str()) == 0;
    }
    ~Certificates()
    {
        // Removes the folder only if make() got as far as creating it.
        if (!m_dir.empty())
            std::system(("rm -rf " + m_dir).c_str());
    }
    std::string path(const std::string &name) const { return m_dir + "/" + name; }

private:
    static std::string leaf(const std::string &name)
    {
        // Creates a key and a CSR with CN name.test. An extension file adds subjectAltName
        // DNS:name.test and serverAuth, and the CA signs the result into name.pem.
        return "openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
               ".csr -subj /CN=" + name + ".test >/dev/null 2>&1 && printf 'subjectAltName=DNS:" + name +
               ".test\\nextendedKeyUsage=serverAuth\\n' > " + name + ".ext && openssl x509 -req -in " + name +
               ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + name + ".ext -out " + name +
               ".pem >/dev/null 2>&1";
    }
    std::string m_dir;
};

// openssl s_server on 127.0.0.1 in reverse-echo mode, presenting the sni.test
// certificate to clients that ask for sni.test and server.test otherwise.
class SServer {
public:
    bool start(const Certificates &certificates)
    {
        m_port = free_tcp_port();
        // The child execs openssl and never returns. _exit(127) runs only if exec fails, so the
        // child does not continue into the test code.
        m_pid = fork();
        if (m_pid == 0) {
            // The peer must not outlive a test that dies.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::string accept = "127.0.0.1:" + std::to_string(m_port);
            // -cert2 and -key2 are presented to clients that send the server name given by
            // -servername; all other clients get -cert and -key.
            execlp("openssl", "openssl", "s_server", "-quiet", "-rev", "-accept", accept.c_str(), "-cert",
                   certificates.path("server.pem").c_str(), "-key", certificates.path("server.key").c_str(),
                   "-servername", "sni.test", "-cert2", certificates.path("sni.pem").c_str(), "-key2",
                   certificates.path("sni.key").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Ready once it accepts connections.
        for (int attempt = 0; attempt < 200; attempt++) {
            // Polls up to 200 times at 20 ms, about 4 s. A plain TCP connect that succeeds means
            // s_server is listening; the probe closes without a handshake.
            int handle = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in address;
            std::memset(&address, 0, sizeof address);
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(m_port);
            bool ok = ::connect(handle, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
            close(handle);
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~SServer()
    {
        // Only a real child pid is signalled. waitpid reaps it so no zombie is left.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    uint16_t port() const { return m_port; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

class NetworkSocketTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Order matters: threading and environment start-up come before the socket layer and SSL
        // are initialised.
        wq_environment_initialise_multithreading(nullptr);
        // As at start-up: a write to a closed connection is an error, not SIGPIPE.
        wq_environment_winsock_startup();
        wq_time_initialise();
        network_socket_initialise(nullptr, nullptr);
        // Created before make(), so TearDownTestSuite deletes it and removes the folder even if
        // generation fails.
        s_certificates = new Certificates();
        ASSERT_TRUE(s_certificates->make());
        // A separate temporary folder is used as the SSL identity folder before SSL is
        // initialised.
        char dir[] = "/tmp/halyard-identity-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        wq_ssl_set_identity_folder(dir);
        ASSERT_TRUE(wq_ssl_initialise(true));
    }
    static void TearDownTestSuite()
    {
        delete s_certificates;
        s_certificates = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(s_certificates, nullptr);
        ASSERT_TRUE(m_server.start(m_certificates));
    }
    // Clears the roots trusted from ca.pem so trust set in one test does not leak into the next.
    void TearDown() override { platform_cert_chain_set_trusted_roots(nullptr); }

    // One line through the reverse-echo server.
    static std::string echo(NetworkSocket *socket, const std::string &line)
    {
        // Returns "" on a short send. Otherwise it reads until a newline arrives, or returns the
        // partial text if receive ends first. The server reverses lines, so "hello\n" comes back
        // as "olleh\n".
        if (socket->send(line.data(), static_cast<uint32_t>(line.size())) != static_cast<int32_t>(line.size()))
            return "";
        std::string received;
        char buffer[256];
        while (received.find('\n') == std::string::npos) {
            int32_t n = socket->receive(buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        return received;
    }

    static Certificates *s_certificates;
    // Bound when the fixture is constructed, so SetUpTestSuite must have set s_certificates before
    // any test object exists.
    const Certificates &m_certificates = *s_certificates;
    SServer m_server;
};

Certificates *NetworkSocketTlsTest::s_certificates = nullptr;

TEST_F(NetworkSocketTlsTest, ConnectSendsTheServerNameAndChecksAfterTheHandshake)
{
    NetworkSocketTls *tls = network_socket_create_tls(0, loopback(), nullptr);
    ASSERT_NE(tls, nullptr);
    // A null server name is rejected.
    EXPECT_FALSE(tls->setServerName(nullptr));
    ASSERT_TRUE(tls->setServerName("sni.test"));
    ASSERT_TRUE(tls->connect(loopback(), m_server.port()));
    ASSERT_NE(tls->getSsl(), nullptr);
    // The server chose its certificate by the name we sent.
    EXPECT_EQ(tls->validateHostname("sni.test", false), Ssl::HOSTNAME_MATCH);
    EXPECT_EQ(tls->validateHostname("server.test", false), Ssl::HOSTNAME_NOT_FOUND);
    EXPECT_EQ(tls->validateHostname(nullptr, false), Ssl::HOSTNAME_CERTIFICATE_ERROR);
    // Our CA is not among the system roots: the chain is not trusted...
    EXPECT_NE(tls->getCertificateStatus(), Ssl::CERTIFICATE_TRUSTED);
    // ...until it is.
    ASSERT_TRUE(platform_cert_chain_set_trusted_roots(m_certificates.path("ca.pem").c_str()));
    // The status changes after the roots are set, without reconnecting.
    EXPECT_EQ(tls->getCertificateStatus(), Ssl::CERTIFICATE_TRUSTED);
    // The caller owns the returned certificate and frees it with X509_free.
    X509 *peer = tls->getPeerCertificate();
    ASSERT_NE(peer, nullptr);
    X509_free(peer);
    EXPECT_EQ(echo(tls, "hello\n"), "olleh\n");

    testing::internal::CaptureStdout();
    // While connected, a connect to another port is refused with a message.
    EXPECT_FALSE(tls->connect(loopback(), static_cast<uint16_t>(m_server.port() + 1)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already connected\n");
    tls->shutdown();
    tls->release();
}

TEST_F(NetworkSocketTlsTest, WithoutServerNameTheDefaultCertificateIsPresented)
{
    NetworkSocketTls *tls = network_socket_create_tls(0, loopback(), nullptr);
    ASSERT_TRUE(tls->connect(loopback(), m_server.port()));
    // No name was sent, so s_server presented server.pem.
    EXPECT_EQ(tls->validateHostname("server.test", false), Ssl::HOSTNAME_MATCH);
    EXPECT_EQ(tls->validateHostname("sni.test", false), Ssl::HOSTNAME_NOT_FOUND);
    tls->release();
}

TEST_F(NetworkSocketTlsTest, ConnectedStateIsReadSafelyByAnotherThreadDuringTheHandshake)
{
    // Another thread asks for the host name check (which reads the
    // connected state) for as long as the handshake runs; under the thread
    // sanitizer this was a data race on the flag.
    struct Watcher {
        NetworkSocketTls *tls;
        std::atomic<bool> handshakeOver{false};
        std::atomic<bool> finished{false};
        std::atomic<int> lastResult{-1};
        // Keeps checking the hostname until the main thread marks the handshake over, then checks
        // once more. lastResult therefore holds a result taken after connect returned.
        static void run(void *raw)
        {
            Watcher *self = static_cast<Watcher *>(raw);
            do {
                self->lastResult = self->tls->validateHostname("server.test", false);
            } while (!self->handshakeOver);
            self->lastResult = self->tls->validateHostname("server.test", false);
            self->finished = true;
        }
    };
    Watcher watcher;
    watcher.tls = network_socket_create_tls(0, loopback(), nullptr);
    ASSERT_NE(watcher.tls, nullptr);
    // The watcher starts before connect so its checks overlap the handshake.
    ASSERT_TRUE(platform_thread_start(&Watcher::run, &watcher));
    EXPECT_TRUE(watcher.tls->connect(loopback(), m_server.port()));
    watcher.handshakeOver = true;
    // Waits on the finished flag rather than joining the thread.
    while (!watcher.finished)
        platform_thread_sleep_ms(1);
    EXPECT_EQ(watcher.lastResult, Ssl::HOSTNAME_MATCH);
    watcher.tls->release();
}

TEST_F(NetworkSocketTlsTest, StartTlsUpgradeSendsTheServerName)
{
    NetworkSocketTcp *tcp = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(tcp->connect(loopback(), m_server.port()));
    uint32_t created0 = 0, destroyed0 = 0;
    network_socket_get_counts(&created0, &destroyed0);
    // The TCP socket is already connected to the TLS server. The upgrade runs the handshake with
    // sni.test as the name, and unchanged counters show no socket was created or destroyed.
    NetworkSocketTls *tls = network_socket_upgrade_to_tls(tcp, nullptr, "sni.test");
    ASSERT_NE(tls, nullptr);
    // The handle moved: nothing was closed or wrapped anew.
    uint32_t created1 = 0, destroyed1 = 0;
    network_socket_get_counts(&created1, &destroyed1);
    EXPECT_EQ(created1, created0);
    EXPECT_EQ(destroyed1, destroyed0);
    ASSERT_NE(tls->getSsl(), nullptr);
    EXPECT_EQ(tls->validateHostname("sni.test", false), Ssl::HOSTNAME_MATCH);
    EXPECT_EQ(echo(tls, "abc\n"), "cba\n");
    // Only the TLS socket is released here.
    tls->release();
}

TEST_F(NetworkSocketTlsTest, FailedUpgradeLeavesAnUnconnectedSocket)
{
    // A plain TCP listener that closes at once: no handshake is possible.
    NetworkSocketTcp *listener = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(listener->listen(1));
    NetworkSocketTcp *tcp = network_socket_create_tcp(0, loopback());
    ASSERT_TRUE(tcp->connect(loopback(), listener->getLocalPort()));
    NetworkSocketTcp *accepted = listener->accept(nullptr, nullptr);
    ASSERT_NE(accepted, nullptr);
    // The accepted end is released at once, so the client's upgrade handshake cannot succeed.
    accepted->release();
    NetworkSocketTls *tls = network_socket_upgrade_to_tls(tcp, nullptr, "sni.test");
    // The upgrade still returns a socket, but it has no SSL object and every later use fails.
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(tls->getSsl(), nullptr);
    EXPECT_EQ(tls->validateHostname("sni.test", false), Ssl::HOSTNAME_CERTIFICATE_ERROR);
    EXPECT_EQ(tls->getCertificateStatus(), Ssl::CERTIFICATE_NO_CERT);
    char buffer[4];
    // receive fails with -1, and send fails with the same not-connected message as plain TCP.
    EXPECT_EQ(tls->receive(buffer, sizeof buffer), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tls->send("x", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Socket not yet connected for send\n");
    tls->release();
    listener->release();
}

TEST_F(NetworkSocketTlsTest, AcceptUsesTheListeningSocketsContext)
{
    SSL_CTX *serverContext = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(serverContext, nullptr);
    // The server context is loaded with server.pem and its key. Client sockets pass nullptr for
    // the context.
    ASSERT_TRUE(wq_ssl_load_key_files(serverContext, m_certificates.path("server.pem").c_str(),
                                      m_certificates.path("server.key").c_str()));
    NetworkSocketTls *listener = network_socket_create_tls(0, loopback(), serverContext);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(listener->listen(1));
    uint16_t port = listener->getLocalPort();

    NetworkSocketTcp *accepted = nullptr;
    IpAddress peer;
    uint16_t peerPort = 0;
    // accept runs on its own thread because it blocks for the handshake while the client connects
    // on the main thread.
    std::thread server([&] { accepted = listener->accept(&peer, &peerPort); });
    NetworkSocketTls *client = network_socket_create_tls(0, loopback(), nullptr);
    client->setServerName("server.test");
    bool connected = client->connect(loopback(), port);
    server.join();
    ASSERT_TRUE(connected);
    ASSERT_NE(accepted, nullptr);
    // The accepted peer port equals the client's local port on loopback.
    EXPECT_EQ(peerPort, client->getLocalPort());
    EXPECT_EQ(client->validateHostname("server.test", false), Ssl::HOSTNAME_MATCH);
    EXPECT_EQ(client->send("ping", 4), 4);
    char buffer[8];
    EXPECT_EQ(accepted->receive(buffer, sizeof buffer), 4);
    // A shutdown from another thread ends a blocked receive.
    std::thread reader([&] { EXPECT_EQ(client->receive(buffer, sizeof buffer), -1); });
    // The pause gives the reader time to block. The shutdown must end its receive with -1 either
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->shutdown();
    reader.join();
    accepted->release();
    client->release();
    listener->release();
    // Freed only after every socket using the context has been released.
    SSL_CTX_free(serverContext);
}

} // namespace
