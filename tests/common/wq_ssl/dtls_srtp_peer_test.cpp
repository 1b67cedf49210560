// DTLS-SRTP against the openssl command line: our session, bridged to a
// UDP socket on 127.0.0.1, runs the server role against
// "openssl s_client -dtls -use_srtp ... -keymatexport EXTRACTOR-dtls_srtp"
// and the client role against "openssl s_server -dtls". The keys we export
// and the fingerprints we compute must equal what openssl prints.

#include "common/wq_ssl/dtls_srtp.h"


#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "common/wq_ssl/wq_ssl.h"
#include "tests/common/wq_ssl/dtls_udp_bridge.h"
#include "tests/common/wq_ssl/test_support.h"

namespace {

using SslTest::UdpBridge;

// The profile both openssl roles offer and the output must report as negotiated.
constexpr const char *SRTP_PROFILE = "SRTP_AES128_CM_SHA1_80";
// The exported block is key, key, salt, salt; expectKeys reads it as 120 digits, i.e. 60 bytes,
// matching the "-keymatexportlen 60" passed to openssl.
constexpr int KEYING_MATERIAL_HEX_DIGITS = 2 * Ssl::DTLS_SRTP_KEYING_MATERIAL_BYTES;

SslTest::ScratchFolder *g_folder = nullptr;

class DtlsPeerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_folder = new SslTest::ScratchFolder;
        // Our own identity files would be looked up in this empty folder, and the peer's files are
        // written next to them.
        ASSERT_TRUE(wq_ssl_set_identity_folder(g_folder->path().c_str()));
        ASSERT_TRUE(wq_ssl_initialise(true));
        // The peer's identity.
        ASSERT_TRUE(SslTest::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                                 g_folder->file("peer.key") + "' -out '" + g_folder->file("peer.pem") +
                                 "' -subj /CN=peer -days 2"));
    }
    void TearDown() override { delete g_folder; }
};
::testing::Environment *const g_environment = ::testing::AddGlobalTestEnvironment(new DtlsPeerEnvironment);

// The hexadecimal keying material openssl printed ("Keying material: ...").
std::string printedKeyingMaterial(const std::string &output)
{
    // Returns an empty string when the line is missing, which then fails the length assertion in
    // expectKeys.
    size_t at = output.find("Keying material: ");
    if (at == std::string::npos)
        return std::string();
    size_t end = output.find('\n', at);
    // 17 is the length of "Keying material: "; with no newline after it the rest of the output is
    // taken.
    return SslTest::normaliseHex(output.substr(at + 17, end - at - 17));
}

// The SHA-256 fingerprint openssl x509 prints for the first PEM
// certificate in text.
std::string printedFingerprint(const std::string &text)
{
    // With -showcerts s_client prints the chain it received, so the first block is our
    // certificate; s_server prints the client certificate it verified.
    size_t begin = text.find("-----BEGIN CERTIFICATE-----");
    const std::string END = "-----END CERTIFICATE-----";
    size_t end = text.find(END, begin);
    if (begin == std::string::npos || end == std::string::npos)
        return std::string();
    std::string file = g_folder->file("printed.pem");
    // The block is written out so the openssl command line computes the fingerprint independently
    // of our code.
    std::ofstream(file) << text.substr(begin, end + END.size() - begin) << "\n";
    std::string line = SslTest::capture("openssl x509 -noout -fingerprint -sha256 -in '" + file + "'");
    size_t equals = line.find('=');
    // openssl prints "...Fingerprint=AB:CD:..."; the part after '=' is normalised for comparison
    // with our hex.
    return equals == std::string::npos ? std::string() : SslTest::normaliseHex(line.substr(equals + 1));
}

std::string hexOf(const Ssl::SrtpKeySalt &keySalt)
{
    return SslTest::toHex(keySalt.masterKey, sizeof keySalt.masterKey) +
           SslTest::toHex(keySalt.masterSalt, sizeof keySalt.masterSalt);
}

struct Fingerprints {
    std::string local;
    std::string remote;
};

Fingerprints fingerprintsOf(Ssl::DtlsSrtpInterface &session)
{
    uint8_t buffer[Ssl::DTLS_FINGERPRINT_MAX_BYTES];
    Fingerprints result;
    uint32_t local = session.getLocalFingerprint(buffer, sizeof buffer);
    result.local = SslTest::toHex(buffer, local);
    // A result of 0 or less means no remote fingerprint; the string stays empty.
    int32_t remote = session.getRemoteFingerprint(buffer, sizeof buffer);
    if (remote > 0)
        result.remote = SslTest::toHex(buffer, static_cast<size_t>(remote));
    return result;
}

// Checks the key split against the printed RFC 5764 block: client key
// (0-15), server key (16-31), client salt (32-45), server salt (46-59).
void expectKeys(Ssl::DtlsSrtpInterface &session, bool client, const std::string &material,
                const std::string &remoteFingerprintHex)
{
    ASSERT_EQ(static_cast<size_t>(KEYING_MATERIAL_HEX_DIGITS), material.size());
    // Worked split of the 120 digits: 0-31 client key, 32-63 server key, 64-91 client salt, 92-119
    // server salt, so each side's pair is key then salt, 32 + 28 digits.
    std::string clientPair = material.substr(0, 32) + material.substr(64, 28);
    std::string serverPair = material.substr(32, 32) + material.substr(92, 28);
    std::vector<uint8_t> expected;
    // The remote fingerprint hex is turned back into bytes, since getSrtpKeys takes the
    // fingerprint expected from the peer.
    for (size_t i = 0; i + 1 < remoteFingerprintHex.size(); i += 2)
        expected.push_back(static_cast<uint8_t>(std::stoi(remoteFingerprintHex.substr(i, 2), nullptr, 16)));
    Ssl::SrtpKeySalt local, remote;
    ASSERT_EQ(Ssl::SRTP_PROFILE_AES128_CM_SHA1_80,
              session.getSrtpKeys(expected.data(), static_cast<uint32_t>(expected.size()), &local, &remote));
    // The client's local pair is the client block; the server's local pair is the server block.
    EXPECT_EQ(client ? clientPair : serverPair, hexOf(local));
    EXPECT_EQ(client ? serverPair : clientPair, hexOf(remote));
}

TEST(DtlsSrtpPeerTest, ServerRoleAgreesWithOpensslClient)
{
    UdpBridge bridge;
    ASSERT_TRUE(bridge.session);
    // Our session starts listening before s_client is launched so that its first datagram is
    // handled.
    bridge.session->startAsServer();
    SslTest::ChildProcess client({"openssl", "s_client", "-dtls", "-connect",
                                  "127.0.0.1:" + std::to_string(bridge.port()), "-use_srtp", SRTP_PROFILE,
                                  "-keymatexport", Ssl::DTLS_SRTP_EXPORTER_LABEL, "-keymatexportlen", "60",
                                  "-cert", g_folder->file("peer.pem"), "-key", g_folder->file("peer.key"),
                                  "-showcerts"});
    ASSERT_TRUE(client.running());
    ASSERT_TRUE(bridge.runUntil([&] { return bridge.handler.complete.load(); }));
    ASSERT_TRUE(client.waitForOutput("Keying material: "));
    // Waits for the rest of the summary so the output is complete before closing stdin ends
    // s_client.
    client.waitForOutput("---\n"); // the rest of the session summary
    client.closeInput();
    client.finish();
    const std::string &output = client.output();
    EXPECT_NE(std::string::npos, output.find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80")) << output;

    Fingerprints ours = fingerprintsOf(*bridge.session);
    EXPECT_EQ(printedFingerprint(output), ours.local) << "the certificate s_client received";
    // Our remote fingerprint must be the peer certificate's.
    EXPECT_EQ(printedFingerprint(SslTest::readFile(g_folder->file("peer.pem"))), ours.remote);
    expectKeys(*bridge.session, false, printedKeyingMaterial(output), ours.remote);
}

TEST(DtlsSrtpPeerTest, ClientRoleAgreesWithOpensslServer)
{
    // Port 0 lets the system choose; acceptedPort reads the chosen port from the output after
    // "ACCEPT". "-verify 1" makes s_server ask for our certificate.
    SslTest::ChildProcess server({"openssl", "s_server", "-dtls", "-accept", "127.0.0.1:0", "-naccept", "1",
                                  "-use_srtp", SRTP_PROFILE, "-keymatexport", Ssl::DTLS_SRTP_EXPORTER_LABEL,
                                  "-keymatexportlen", "60", "-cert", g_folder->file("peer.pem"), "-key",
                                  g_folder->file("peer.key"), "-verify", "1"});
    ASSERT_TRUE(server.waitForOutput("ACCEPT")) << server.output();
    int port = SslTest::acceptedPort(server.output());
    ASSERT_GT(port, 0);

    UdpBridge bridge;
    ASSERT_TRUE(bridge.session);
    bridge.setPeer(port);
    bridge.session->startAsClient();
    ASSERT_TRUE(bridge.runUntil([&] { return bridge.handler.complete.load(); }));
    ASSERT_TRUE(server.waitForOutput("Keying material: ")) << server.output();
    // Waits for the end of the keying material line so the whole value is in the output.
    server.waitForOutput("\n", 1);
    std::string output = server.output();
    EXPECT_NE(std::string::npos, output.find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80")) << output;

    Fingerprints ours = fingerprintsOf(*bridge.session);
    EXPECT_EQ(printedFingerprint(SslTest::readFile(g_folder->file("peer.pem"))), ours.remote);
    EXPECT_EQ(printedFingerprint(output), ours.local) << "the client certificate s_server received";
    expectKeys(*bridge.session, true, printedKeyingMaterial(output), ours.remote);
}

} // namespace
