// SRTP with a real peer: GStreamer's srtpdec authenticates and decrypts what
// we protect, and we unprotect what its srtpenc protects, for the 80- and
// 32-bit tag profiles. The peer runs as gst-launch-1.0 over packet files
// (one buffer per file), so no ports are involved.
#include <srtp2/srtp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "tests/kit/peer/missing.h"

namespace {

// This SSRC is written into every packet and into srtpdec's caps, so the two must agree.
constexpr uint32_t kSsrc = 0x0A0B0C0D;
// Three packets, each read and written as its own file.
constexpr int kPackets = 3;
using Bytes = std::vector<uint8_t>;

bool haveGstreamerSrtp()
{
    // Both elements must be present; the shell's && makes system return 0 only if both inspections
    // succeed.
    return system("gst-inspect-1.0 srtpdec >/dev/null 2>&1 && gst-inspect-1.0 srtpenc >/dev/null 2>&1") == 0;
}

Bytes key()
{
    // Thirty bytes, the master key plus salt for these AES-128 profiles, built the same way on
    // both sides.
    Bytes k(30);
    for (size_t i = 0; i < k.size(); i++)
        k[i] = static_cast<uint8_t>(0x40 + 3 * i);
    return k;
}

std::string hex(const Bytes &bytes)
{
    std::string s;
    char b[3];
    for (uint8_t byte : bytes) {
        // Two lowercase hex digits per byte, the form that srtp-key and srtpenc's key property
        // take.
        snprintf(b, sizeof b, "%02x", byte);
        s += b;
    }
    return s;
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool readFile(const std::string &path, Bytes *bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Reads the whole file; a missing file returns false, which the decrypt test reports as the
    // peer rejecting the packet.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

Bytes plainPacket(int i)
{
    // The payload, sequence 100+i and timestamp 3000*i depend only on i, so the expected packet
    // can be rebuilt after the round trip.
    Bytes payload(200);
    for (size_t j = 0; j < payload.size(); j++)
        payload[j] = static_cast<uint8_t>(i * 31 + j);
    rtp_packet *p = rtp_packet_create(nullptr, 96, i == kPackets - 1, static_cast<uint16_t>(100 + i),
                                      static_cast<uint32_t>(3000 * i), kSsrc, payload.data(), payload.size());
    Bytes bytes(p->data, p->data + p->length);
    rtp_packet_release(p);
    return bytes;
}

// Pairs each libsrtp profile with the name GStreamer uses for its authentication.
struct Profile {
    srtp_profile_t profile;
    const char *auth;
};

class WqSrtpInteropTest : public ::testing::TestWithParam<Profile> {
protected:
    void SetUp() override
    {
        if (!haveGstreamerSrtp())
            PEER_MISSING("GStreamer srtpenc/srtpdec", "gstreamer1.0-plugins-bad");
        char dir[] = "/tmp/srtp_interop_XXXXXX";
        // mkdtemp replaces the X characters in place, which gives each test its own directory.
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        // Removal is skipped when SetUp bailed out before creating the directory.
        if (!m_dir.empty())
            system(("rm -rf '" + m_dir + "'").c_str());
    }
    int gst(const std::string &pipeline)
    {
        // timeout bounds a stuck pipeline at 60 s, and its nonzero status fails the assertion like
        // any pipeline error; output goes to gst.log.
        const std::string command = "timeout 60 gst-launch-1.0 -q " + pipeline + " >'" + m_dir + "/gst.log' 2>&1";
        return system(command.c_str());
    }
    std::string m_dir;
};

TEST_P(WqSrtpInteropTest, PeerDecryptsWhatWeProtect)
{
    wq_srtp *tx = wq_srtp_create(nullptr, WQ_SRTP_TRANSMIT, "interop tx");
    const Bytes k = key();
    ASSERT_TRUE(wq_srtp_add_key(tx, kSsrc, false, GetParam().profile, k.data(), k.size()));
    for (int i = 0; i < kPackets; i++) {
        const Bytes plain = plainPacket(i);
        rtp_packet *p = rtp_packet_create_from_data(nullptr, plain.data(), plain.size(), "plain", true);
        // Returns a new protected packet; both it and the input are released.
        rtp_packet *protected_packet = wq_srtp_process(tx, p);
        ASSERT_NE(protected_packet, nullptr);
        writeFile(m_dir + "/in" + std::to_string(i) + ".bin",
                  Bytes(protected_packet->data, protected_packet->data + protected_packet->length));
        rtp_packet_release(p);
        rtp_packet_release(protected_packet);
    }
    wq_srtp_destroy(tx);
    // The key and ciphers reach srtpdec through caps; only the RTP auth varies by profile, while
    // the RTCP settings are fixed.
    const std::string caps = std::string("application/x-srtp,payload=(int)96,ssrc=(uint)") + std::to_string(kSsrc) +
                             ",srtp-key=(buffer)" + hex(k) + ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)" +
                             GetParam().auth + ",srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
    // stop-index makes multifilesrc read in0 to in2 as three buffers, and multifilesink writes one
    // out file per buffer.
    ASSERT_EQ(gst("multifilesrc location='" + m_dir + "/in%d.bin' stop-index=" + std::to_string(kPackets - 1) +
                  " caps='" + caps + "' ! srtpdec ! multifilesink location='" + m_dir + "/out%d.bin'"),
              0);
    for (int i = 0; i < kPackets; i++) {
        SCOPED_TRACE(i);
        Bytes decrypted;
        ASSERT_TRUE(readFile(m_dir + "/out" + std::to_string(i) + ".bin", &decrypted)) << "peer rejected packet";
        EXPECT_EQ(decrypted, plainPacket(i));
    }
}

TEST_P(WqSrtpInteropTest, WeUnprotectWhatThePeerProtects)
{
    for (int i = 0; i < kPackets; i++)
        writeFile(m_dir + "/plain" + std::to_string(i) + ".bin", plainPacket(i));
    const Bytes k = key();
    // Plain RTP caps go in, and srtpenc protects with the same key and profile.
    ASSERT_EQ(gst("multifilesrc location='" + m_dir + "/plain%d.bin' stop-index=" + std::to_string(kPackets - 1) +
                  " caps=application/x-rtp ! srtpenc key=" + hex(k) + " rtp-cipher=aes-128-icm rtp-auth=" +
                  GetParam().auth + " rtcp-cipher=aes-128-icm rtcp-auth=hmac-sha1-80 ! multifilesink location='" +
                  m_dir + "/protected%d.bin'"),
              0);
    wq_srtp *rx = wq_srtp_create(nullptr, WQ_SRTP_RECEIVE, "interop rx");
    // SSRC 0 with the wildcard flag accepts the peer's packets whatever their SSRC.
    ASSERT_TRUE(wq_srtp_add_key(rx, 0, true, GetParam().profile, k.data(), k.size()));
    for (int i = 0; i < kPackets; i++) {
        SCOPED_TRACE(i);
        Bytes wire;
        ASSERT_TRUE(readFile(m_dir + "/protected" + std::to_string(i) + ".bin", &wire));
        rtp_packet *p = rtp_packet_create_from_data(nullptr, wire.data(), wire.size(), "wire", true);
        rtp_packet *clear = wq_srtp_process(rx, p);
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(Bytes(clear->data, clear->data + clear->length), plainPacket(i));
        rtp_packet_release(p);
        rtp_packet_release(clear);
    }
    wq_srtp_destroy(rx);
}

// Each test runs once per profile.
INSTANTIATE_TEST_SUITE_P(Profiles, WqSrtpInteropTest,
                         ::testing::Values(Profile{srtp_profile_aes128_cm_sha1_80, "hmac-sha1-80"},
                                           Profile{srtp_profile_aes128_cm_sha1_32, "hmac-sha1-32"}));

} // namespace
