// DTLS-SRTP sessions joined in memory: record framing, the first flight,
// mirrored keys, the profile, fingerprints, the fingerprint gate on the
// keys, retransmission after a lost flight, and application data.

#include "common/wq_ssl/dtls_srtp.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/wq_environment/mutex.h"
#include "common/wq_ssl/wq_ssl.h"
#include "tests/common/wq_ssl/dtls_pair.h"
#include "tests/common/wq_ssl/test_support.h"

namespace {

using SslTest::DtlsPair;

// The content-type byte that opens each DTLS record in the two tables below, and the first byte
// expected of the client's first flight.
constexpr uint8_t DTLS_HANDSHAKE = 22;

// 20 bytes whose header announces a 9-byte body: 13 + 9 > 20.
// clang-format off
const uint8_t TRUNCATED_RECORD[20] = {
    DTLS_HANDSHAKE, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0,  0, 9,   // header, length 9
    1, 2, 3, 4, 5, 6, 7,                                         // 7 body bytes only
};
// 38 bytes: two whole records with bodies of 7 and 5 bytes.
const uint8_t TWO_RECORDS[38] = {
    DTLS_HANDSHAKE, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0,  0, 7,
    1, 2, 3, 4, 5, 6, 7,
    DTLS_HANDSHAKE, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 1,  0, 5,
    1, 2, 3, 4, 5,
};
// clang-format on

SslTest::ScratchFolder *g_folder = nullptr;

// Process-wide set-up that runs once before any test: mutex checks first, then a scratch identity
// folder, then SSL start-up.
class DtlsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Start-up runs with mutex tracking on; so do these sessions, so
        // that a lock-order fault between the retransmit lock and the pipe
        // locks is reported.
        wq_mutex_set_debug(true);
        wq_mutex_set_assert_on_deadlock(true);
        // The folder is registered before wq_ssl_initialise because start-up looks up the identity
        // in that folder. It stays until TearDown, so it outlives every session.
        g_folder = new SslTest::ScratchFolder;
        ASSERT_TRUE(wq_ssl_set_identity_folder(g_folder->path().c_str()));
        ASSERT_TRUE(wq_ssl_initialise(true));
    }
    void TearDown() override { delete g_folder; }
};
::testing::Environment *const g_environment = ::testing::AddGlobalTestEnvironment(new DtlsEnvironment);

// The certificate every DTLS session of this process presents.
std::string identityDigest(const EVP_MD *md)
{
    // Every new DTLS handle carries the one process certificate, so its digest is what each
    // session's fingerprint must equal. The handle is freed once the digest is taken.
    SSL *ssl = wq_ssl_new_dtls();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The length written depends on the hash: 20 bytes for SHA-1, 32 for SHA-256 and 16 for MD5,
    // as the fingerprint test checks.
    X509_digest(SSL_get_certificate(ssl), md, digest, &length);
    SSL_free(ssl);
    return std::string(reinterpret_cast<char *>(digest), length);
}

std::string remoteFingerprint(Ssl::DtlsSrtpInterface &session)
{
    uint8_t buffer[Ssl::DTLS_FINGERPRINT_MAX_BYTES];
    int32_t length = session.getRemoteFingerprint(buffer, sizeof buffer);
    // A negative length (the -1 a too-small buffer gives) and zero both become an empty string, so
    // a failed read never equals a digest.
    return length > 0 ? std::string(reinterpret_cast<char *>(buffer), static_cast<size_t>(length)) : std::string();
}

// Passes the session's own remote fingerprint as the expected one. The fingerprint gate is then
// met whenever the peer certificate is known, so the result reflects only completion and the
// profile. The gate itself is tested further down with chosen fingerprints.
uint32_t keysFor(Ssl::DtlsSrtpInterface &session, Ssl::SrtpKeySalt *local, Ssl::SrtpKeySalt *remote)
{
    std::string expected = remoteFingerprint(session);
    return session.getSrtpKeys(reinterpret_cast<const uint8_t *>(expected.data()),
                               static_cast<uint32_t>(expected.size()), local, remote);
}

// A DTLS record header is 13 bytes, and its last two bytes give the body length. A datagram passes
// only when it splits exactly into whole records.
TEST(DtlsFramingTest, AcceptsOnlyWholeRecords)
{
    EXPECT_FALSE(Ssl::dtlsDatagramIsWellFramed(TRUNCATED_RECORD, sizeof TRUNCATED_RECORD));
    EXPECT_TRUE(Ssl::dtlsDatagramIsWellFramed(TWO_RECORDS, sizeof TWO_RECORDS));
    EXPECT_TRUE(Ssl::dtlsDatagramIsWellFramed(TWO_RECORDS, 20)) << "the first record alone";
    EXPECT_FALSE(Ssl::dtlsDatagramIsWellFramed(TWO_RECORDS, 21)) << "ends inside the second header";
    EXPECT_FALSE(Ssl::dtlsDatagramIsWellFramed(TWO_RECORDS, 37)) << "ends inside the second body";
    // 20 is 13 + 7, exactly the first record. 21 stops one byte into the second header, 37 is one
    // byte short of the second body, and 12 is short of any header.
    EXPECT_FALSE(Ssl::dtlsDatagramIsWellFramed(TWO_RECORDS, 12));
    EXPECT_FALSE(Ssl::dtlsDatagramIsWellFramed(TWO_RECORDS, 0));
    EXPECT_FALSE(Ssl::dtlsDatagramIsWellFramed(nullptr, 13));
}

TEST(DtlsSrtpTest, ClientFirstFlightWaitsRightAfterStart)
{
    DtlsPair pair;
    ASSERT_TRUE(pair.ok());
    pair.client.session->startAsClient();
    {
        std::lock_guard<std::mutex> lock(pair.mutex);
        // The lock guards the counters the pair's handler updates. Starting the client must have
        // signalled data to send at least once.
        EXPECT_GE(pair.client.dataReadyCalls, 1u);
    }
    uint8_t buffer[1516];
    // The whole first flight comes out in one read of up to 1516 bytes: a framed handshake
    // datagram longer than a bare header. A second read then finds nothing waiting.
    uint32_t length = pair.client.session->readOutgoing(buffer, sizeof buffer);
    ASSERT_GT(length, 13u);
    EXPECT_EQ(DTLS_HANDSHAKE, buffer[0]);
    EXPECT_TRUE(Ssl::dtlsDatagramIsWellFramed(buffer, length));
    EXPECT_EQ(0u, pair.client.session->readOutgoing(buffer, sizeof buffer));
    // The server answers nothing before it hears from a client.
    pair.server.session->startAsServer();
    EXPECT_EQ(0u, pair.server.session->readOutgoing(buffer, sizeof buffer));
}

TEST(DtlsSrtpTest, HandshakeYieldsTheProfileAndMirroredKeys)
{
    DtlsPair pair;
    ASSERT_TRUE(pair.ok());
    pair.server.session->startAsServer();
    pair.client.session->startAsClient();
    ASSERT_TRUE(pair.run());

    Ssl::SrtpKeySalt clientLocal, clientRemote, serverLocal, serverRemote;
    ASSERT_EQ(Ssl::SRTP_PROFILE_AES128_CM_SHA1_80, keysFor(*pair.client.session, &clientLocal, &clientRemote));
    ASSERT_EQ(Ssl::SRTP_PROFILE_AES128_CM_SHA1_80, keysFor(*pair.server.session, &serverLocal, &serverRemote));
    // The keys mirror each other: the client's sending key is the server's receiving key and the
    // reverse. The two directions use different keys.
    EXPECT_EQ(0, memcmp(&clientLocal, &serverRemote, sizeof clientLocal));
    EXPECT_EQ(0, memcmp(&clientRemote, &serverLocal, sizeof clientRemote));
    EXPECT_NE(0, memcmp(&clientLocal, &clientRemote, sizeof clientLocal));
    // Outputs not asked for are skipped.
    EXPECT_EQ(Ssl::SRTP_PROFILE_AES128_CM_SHA1_80, keysFor(*pair.client.session, nullptr, nullptr));
}

TEST(DtlsSrtpTest, FingerprintsAreTheCertificateDigestsOfEachHashFunction)
{
    struct Case {
        uint32_t hash;
        const EVP_MD *md;
        uint32_t length;
    };
    const Case CASES[] = {
        {Ssl::DTLS_HASH_SHA1, EVP_sha1(), 20},
        {Ssl::DTLS_HASH_SHA256, EVP_sha256(), 32},
        {Ssl::DTLS_HASH_MD5, EVP_md5(), 16},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.hash);
        // The pair is built with SHA-256, but setHashFunction before either start decides the
        // digest, so each case's length comes from its own hash.
        DtlsPair pair(Ssl::DTLS_HASH_SHA256);
        ASSERT_TRUE(pair.ok());
        pair.client.session->setHashFunction(c.hash);
        pair.server.session->setHashFunction(c.hash);
        pair.server.session->startAsServer();
        pair.client.session->startAsClient();
        ASSERT_TRUE(pair.run());

        std::string expected = identityDigest(c.md);
        ASSERT_EQ(c.length, expected.size());
        uint8_t local[Ssl::DTLS_FINGERPRINT_MAX_BYTES];
        ASSERT_EQ(c.length, pair.server.session->getLocalFingerprint(local, sizeof local));
        EXPECT_EQ(expected, std::string(reinterpret_cast<char *>(local), c.length));
        // Both peers present the same process-wide certificate, so the local fingerprint and both
        // remote ones equal one digest.
        EXPECT_EQ(expected, remoteFingerprint(*pair.client.session));
        EXPECT_EQ(expected, remoteFingerprint(*pair.server.session)) << "the server asks for the client's certificate";
    }
}

TEST(DtlsSrtpTest, KeysNeedCompletionAndTheSignalledFingerprint)
{
    DtlsPair pair;
    ASSERT_TRUE(pair.ok());
    Ssl::SrtpKeySalt untouched;
    // Filling the struct with 0x77 shows whether getSrtpKeys wrote to the output at all.
    memset(&untouched, 0x77, sizeof untouched);
    Ssl::SrtpKeySalt local = untouched;
    std::string fingerprint = identityDigest(EVP_sha256());
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(fingerprint.data());
    EXPECT_EQ(Ssl::SRTP_PROFILE_NONE, pair.client.session->getSrtpKeys(bytes, 32, &local, nullptr))
        << "before completion";

    pair.server.session->startAsServer();
    pair.client.session->startAsClient();
    ASSERT_TRUE(pair.run());

    std::string wrong = fingerprint;
    // Flipping one bit of byte 5 gives a fingerprint of the right length but the wrong content.
    // The next two calls try a length one byte short and no fingerprint at all.
    wrong[5] ^= 1;
    EXPECT_EQ(Ssl::SRTP_PROFILE_NONE, pair.client.session->getSrtpKeys(
                                          reinterpret_cast<const uint8_t *>(wrong.data()), 32, &local, nullptr));
    EXPECT_EQ(Ssl::SRTP_PROFILE_NONE, pair.client.session->getSrtpKeys(bytes, 31, &local, nullptr)) << "truncated";
    EXPECT_EQ(Ssl::SRTP_PROFILE_NONE, pair.client.session->getSrtpKeys(nullptr, 0, &local, nullptr));
    EXPECT_EQ(0, memcmp(&untouched, &local, sizeof local)) << "nothing filled after a mismatch";
    // Only the full 32-byte SHA-256 digest of the peer certificate opens the keys, and only then
    // is the output filled.
    EXPECT_EQ(Ssl::SRTP_PROFILE_AES128_CM_SHA1_80, pair.client.session->getSrtpKeys(bytes, 32, &local, nullptr));
    EXPECT_NE(0, memcmp(&untouched, &local, sizeof local));

    uint8_t small[16];
    // The 32-byte fingerprint does not fit in 16 bytes. The remote getter answers -1, while the
    // local one answers 0.
    EXPECT_EQ(-1, pair.client.session->getRemoteFingerprint(small, sizeof small));
    EXPECT_EQ(0u, pair.client.session->getLocalFingerprint(small, sizeof small));
}

TEST(DtlsSrtpTest, CompletesAfterTheFirstFlightIsLost)
{
    DtlsPair pair;
    ASSERT_TRUE(pair.ok());
    pair.server.session->startAsServer();
    pair.client.session->startAsClient();
    // The retransmit thread resends the client hello when its timer runs out.
    ASSERT_TRUE(pair.run(1));
    EXPECT_EQ(Ssl::SRTP_PROFILE_AES128_CM_SHA1_80, keysFor(*pair.client.session, nullptr, nullptr));
    // Two sessions are live, yet the count is 1, so a single retransmit thread serves all
    // sessions.
    EXPECT_EQ(1u, Ssl::dtlsSrtpRetransmitThreadCount()) << "one thread for every session";
}

TEST(DtlsSrtpTest, CompletedServerResendsItsLastFlightWhenTheClientRepeatsIts)
{
    DtlsPair pair;
    ASSERT_TRUE(pair.ok());
    // The pair drops the server's final flight once and clears this flag when it does. The client
    // then repeats its flight, and the completed server must send its last flight again.
    pair.dropServerFinalFlight = true;
    pair.server.session->startAsServer();
    pair.client.session->startAsClient();
    ASSERT_TRUE(pair.run());
    EXPECT_FALSE(pair.dropServerFinalFlight) << "the final flight was dropped";
    Ssl::SrtpKeySalt clientLocal, serverRemote;
    ASSERT_EQ(Ssl::SRTP_PROFILE_AES128_CM_SHA1_80, keysFor(*pair.client.session, &clientLocal, nullptr));
    ASSERT_EQ(Ssl::SRTP_PROFILE_AES128_CM_SHA1_80, keysFor(*pair.server.session, nullptr, &serverRemote));
    EXPECT_EQ(0, memcmp(&clientLocal, &serverRemote, sizeof clientLocal));
}

TEST(DtlsSrtpTest, CarriesApplicationDataAfterTheHandshake)
{
    DtlsPair pair;
    ASSERT_TRUE(pair.ok());
    // Called before either start and answers 1; the handshake below must still complete.
    EXPECT_EQ(1, pair.client.session->excludeAesCiphers());
    pair.server.session->startAsServer();
    pair.client.session->startAsClient();
    ASSERT_TRUE(pair.run());

    const char MESSAGE[] = "media control";
    // A zero-length write is refused.
    EXPECT_FALSE(pair.client.session->writeApplicationData(reinterpret_cast<const uint8_t *>(MESSAGE), 0));
    ASSERT_TRUE(pair.client.session->writeApplicationData(reinterpret_cast<const uint8_t *>(MESSAGE), sizeof MESSAGE));
    uint8_t datagram[1516];
    uint32_t length = pair.client.session->readOutgoing(datagram, sizeof datagram);
    ASSERT_GT(length, 0u);
    // The client's record travels as one datagram of up to 1516 bytes and goes straight to the
    // server.
    pair.server.session->handleIncoming(datagram, length);
    uint8_t received[64] = {};
    // sizeof MESSAGE is 14, the 13 characters plus the terminating NUL, so the NUL arrives with
    // the data.
    ASSERT_EQ(static_cast<int>(sizeof MESSAGE), pair.server.session->readApplicationData(received, sizeof received));
    EXPECT_STREQ(MESSAGE, reinterpret_cast<char *>(received));
}

TEST(DtlsSrtpTest, MalformedDatagramsLeaveTheHandshakeAlone)
{
    DtlsPair pair;
    ASSERT_TRUE(pair.ok());
    pair.server.session->startAsServer();
    // A server that has heard no client gets a truncated record, then an empty datagram.
    pair.server.session->handleIncoming(TRUNCATED_RECORD, sizeof TRUNCATED_RECORD);
    pair.server.session->handleIncoming(TWO_RECORDS, 0);
    uint8_t buffer[1516];
    // Neither input draws a reply, and the handshake started afterwards still completes.
    EXPECT_EQ(0u, pair.server.session->readOutgoing(buffer, sizeof buffer));
    pair.client.session->startAsClient();
    EXPECT_TRUE(pair.run());
}

} // namespace
