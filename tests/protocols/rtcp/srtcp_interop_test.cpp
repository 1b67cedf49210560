// SRTCP with a real peer, GStreamer's srtpdec and srtpenc, in both suites:
// compounds protected by us are authenticated and decrypted by the peer to
// the very bytes we built, and compounds the peer protected are unprotected
// and dispatched by us. The peer runs as gst-launch-1.0 over packet files
// (one buffer per file), so no ports are involved.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/kit/peer/missing.h"
#include "tests/protocols/rtcp/session_fixture.h"

using namespace Rtcp;
using namespace RtcpTest;

namespace {

// The SSRC both our sessions send from. The srtpdec caps below pass it in decimal, so the
// protected compounds must carry this sender SSRC for the peer to find its key.
constexpr uint32_t LOCAL_SSRC = 0x0A0A0A0A;
// This SSRC is the media source named by the PLI we send, and it is also the sender of the
// compounds the peer protects.
constexpr uint32_t PEER_SSRC = 0x0C0C0C0C;
constexpr uint32_t APP_NAME = 0x54455354; // "TEST"

// True only when both elements can be inspected, since the shell's && stops at the first failing
// command.
bool haveGstreamerSrtp()
{
    return PeerKit::commandSucceeds("gst-inspect-1.0 srtpdec && gst-inspect-1.0 srtpenc");
}

// Both sides derive the same fixed key and salt. Byte i is 0x30 + 7*i, so the first three bytes
// are 0x30, 0x37 and 0x3E.
SrtpCryptoParams testParams(SrtpCryptoParams::Suite suite)
{
    SrtpCryptoParams p;
    SrtpCryptoParams::init(&p);
    p.tag = 1;
    p.suite = suite;
    for (uint32_t i = 0; i < SrtpCryptoParams::KEY_SALT_BYTES; ++i)
        p.keySalt[i] = static_cast<uint8_t>(0x30 + 7 * i);
    return p;
}

// Lowercase hex of every key-and-salt byte with no separators, which is the form that srtp-key in
// the caps and the srtpenc key property take. b has room for two digits and the terminator.
std::string keyHex(const SrtpCryptoParams &p)
{
    std::string s;
    char b[3];
    for (uint8_t byte : p.keySalt) {
        snprintf(b, sizeof b, "%02x", byte);
        s += b;
    }
    return s;
}

// The SRTP authentication that goes with the suite; SRTCP always uses the
// 80-bit tag.
const char *srtpAuth(SrtpCryptoParams::Suite suite)
{
    return suite == SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32 ? "hmac-sha1-32" : "hmac-sha1-80";
}

// Binary mode keeps the packet bytes untranslated, and multifilesrc then reads each file as one
// buffer.
void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns false only when the file cannot be opened. This is how a packet the peer dropped shows
// up: its outN file never appears. Any earlier contents of bytes are replaced.
bool readFile(const std::string &path, Bytes *bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

class SrtcpInteropTest : public ::testing::TestWithParam<SrtpCryptoParams::Suite> {
protected:
    // The skip comes before mkdtemp, so a skipped test leaves m_dir empty and TearDown deletes
    // nothing. mkdtemp rewrites the XXXXXX in place, which is why dir is a writable array.
    void SetUp() override
    {
        if (!haveGstreamerSrtp())
            PEER_MISSING("GStreamer with its srtpenc and srtpdec elements", "gstreamer1.0-tools, gstreamer1.0-plugins-bad");
        char dir[] = "/tmp/srtcp_interop_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        ManualClock::install(200000);
    }
    void TearDown() override
    {
        ManualClock::uninstall();
        if (!m_dir.empty())
            system(("rm -rf '" + m_dir + "'").c_str());
    }

    // Runs the pipeline quietly with a 60-second limit and sends its output to gst.log in the temp
    // directory. The status from system is 0 only when gst-launch-1.0 exits cleanly in time.
    int gst(const std::string &pipeline)
    {
        std::string command = "timeout 60 gst-launch-1.0 -q " + pipeline + " >'" + m_dir + "/gst.log' 2>&1";
        return system(command.c_str());
    }

    std::string m_dir;
};

// Builds the same compounds in a plain and a protected session.
void sendCompounds(Session &session)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.setCname(0, "Zelto");
    TxStream *tx = session.addTxStream(nullptr, 0);
    session.sendPli(PEER_SSRC, 0);
    session.updateTxStatistics(tx, TxStreamStatistics{LOCAL_SSRC, 0xE7000000, 0x40000000, 3000, 50, 60000});
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    session.sendApp(0, APP_NAME, 2, data, sizeof data);
}

TEST_P(SrtcpInteropTest, PeerDecryptsWhatWeProtect)
{
    SrtpCryptoParams params = testParams(GetParam());
    RecordingSender plainWire, protectedWire;
    RecordingHandler ignored;
    {
        Session plain(&plainWire, &ignored);
        sendCompounds(plain);
        Session keyed(&protectedWire, &ignored);
        keyed.setTxSrtcpPolicy(&params);
        sendCompounds(keyed);
    }
    ASSERT_EQ(plainWire.sent.size(), 3u);
    ASSERT_EQ(protectedWire.sent.size(), 3u);
    for (size_t i = 0; i < protectedWire.sent.size(); ++i)
        writeFile(m_dir + "/in" + std::to_string(i) + ".bin", protectedWire.sent[i]);

    // srtpdec takes its key from the buffer caps. The SRTP auth follows the suite, while
    // srtcp-auth stays at 80 bits in both cases.
    std::string caps = "application/x-srtcp,ssrc=(uint)" + std::to_string(LOCAL_SSRC) + ",srtp-key=(buffer)" +
                       keyHex(params) + ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)" + srtpAuth(GetParam()) +
                       ",srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
    // stop-index=2 makes multifilesrc read in0 to in2 inclusive, and multifilesink numbers its
    // outputs from 0, so outN pairs with inN.
    ASSERT_EQ(gst("multifilesrc location='" + m_dir + "/in%d.bin' stop-index=2 caps='" + caps +
                  "' ! d.rtcp_sink srtpdec name=d d.rtcp_src ! multifilesink location='" + m_dir + "/out%d.bin'"),
              0);
    for (size_t i = 0; i < plainWire.sent.size(); ++i) {
        SCOPED_TRACE(i);
        Bytes decrypted;
        ASSERT_TRUE(readFile(m_dir + "/out" + std::to_string(i) + ".bin", &decrypted)) << "peer rejected packet";
        EXPECT_EQ(decrypted, plainWire.sent[i]);
    }
}

TEST_P(SrtcpInteropTest, WeUnprotectWhatThePeerProtects)
{
    SrtpCryptoParams params = testParams(GetParam());
    // A PLI for our stream and an APP, from the peer's SSRC.
    Bytes pli(64), app(64);
    // An RR with no sender info and no blocks heads the compound. The PLI from PEER_SSRC naming
    // LOCAL_SSRC is then written into 12 bytes appended after it. The 64-byte start only gives
    // writeReport room before the resize.
    pli.resize(writeReport(pli.data(), 64, PEER_SSRC, nullptr, nullptr, 0, nullptr, 0));
    pli.resize(pli.size() + 12);
    writePli(pli.data() + pli.size() - 12, 12, PEER_SSRC, LOCAL_SSRC);
    const uint8_t data[4] = {9, 8, 7, 6};
    app.resize(writeReport(app.data(), 64, PEER_SSRC, nullptr, nullptr, 0, nullptr, 0));
    app.resize(app.size() + 16);
    // The APP takes 16 bytes: 12 for header, SSRC and name, plus the 4 data bytes.
    writeApp(app.data() + app.size() - 16, 16, PEER_SSRC, APP_NAME, 1, data, 4);
    writeFile(m_dir + "/plain0.bin", pli);
    writeFile(m_dir + "/plain1.bin", app);

    // stop-index=1 covers plain0 and plain1. The key property uses the same hex that the other
    // test puts in the caps.
    ASSERT_EQ(gst("multifilesrc location='" + m_dir + "/plain%d.bin' stop-index=1 caps=application/x-rtcp" +
                  " ! e.rtcp_sink_0 srtpenc name=e key=" + keyHex(params) +
                  " rtp-cipher=aes-128-icm rtp-auth=" + srtpAuth(GetParam()) +
                  " rtcp-cipher=aes-128-icm rtcp-auth=hmac-sha1-80 e.rtcp_src_0 ! multifilesink location='" + m_dir +
                  "/protected%d.bin'"),
              0);

    RecordingSender wire;
    RecordingHandler events;
    Session session(&wire, &events);
    int owner = 0;
    session.setSsrc(0, LOCAL_SSRC);
    // The PLI names LOCAL_SSRC, and this stream is what lets it be reported with &owner.
    session.addTxStream(&owner, 0);
    session.setRxSrtcpPolicy(&params);
    for (int i = 0; i < 2; ++i) {
        Bytes packet;
        ASSERT_TRUE(readFile(m_dir + "/protected" + std::to_string(i) + ".bin", &packet));
        // Worked sizes in both suites: the PLI compound is 8 + 12 = 20 bytes and arrives as 34,
        // and the APP compound is 8 + 16 = 24 bytes and arrives as 38.
        EXPECT_EQ(packet.size(), (i == 0 ? pli.size() : app.size()) + 4 + 10); // index word and 80-bit tag
        session.receive(packet.data(), static_cast<uint32_t>(packet.size()), 0, nullptr, 0);
    }
    uint32_t auth, replay, other;
    session.getUnprotectFailureCounts(&auth, &replay, &other);
    // A zero total means both packets authenticated and neither was seen as a replay.
    EXPECT_EQ(auth + replay + other, 0u);
    EXPECT_EQ(events.names(), "pli app");
    ASSERT_NE(events.first("pli"), nullptr);
    EXPECT_EQ(events.first("pli")->owner, &owner);
    EXPECT_EQ(events.first("app")->value, APP_NAME);
    session.clear();
}

INSTANTIATE_TEST_SUITE_P(BothSuites, SrtcpInteropTest,
                         ::testing::Values(SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80,
                                           SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32));

} // namespace
