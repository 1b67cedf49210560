// Our SDP against text others wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/protocols/sdp/summary.h"
#include "tests/protocols/sdp/test_support.h"

using namespace SdpSummary;

namespace {

// The offer is written, read back and written again. Identical text and equal summaries show that
// the parser loses or changes nothing the writer emits.
TEST(SdpRoundTripTest, OurTextReadBackWritesTheSameText)
{
    SessionDescriptionPtr original = makeOffer(6, 6);
    std::string first = writeSdp(original.get());
    bool ok;
    SessionDescriptionPtr read = parseSdp(first, &ok);
    ASSERT_TRUE(ok) << first;
    EXPECT_EQ(writeSdp(read.get()), first);
    EXPECT_EQ(summary(read.get()), summary(original.get()));
    // The ICE password is not written, so it cannot come back.
    EXPECT_STREQ(read->mediaDescriptions()->m_icePwd, "");
    EXPECT_STREQ(read->mediaDescriptions()->m_iceUfrag, "Ufrg");
    // The fingerprint is compared as raw bytes, because the summary does not print it.
    EXPECT_EQ(std::memcmp(read->mediaDescriptions()->m_fingerprint, original->mediaDescriptions()->m_fingerprint,
                          MediaDescription::FINGERPRINT_BYTES),
              0);
}

TEST(SdpRoundTripTest, ChunkSizeDoesNotMatter)
{
    SessionDescriptionPtr original = makeOffer(4, 3);
    std::string text = writeSdp(original.get());
    // Chunk size 1 splits every line, even between CR and LF, so partial lines and values must
    // carry across parse calls and still rewrite to the same text.
    for (size_t chunk : {1, 2, 7, 64}) {
        SCOPED_TRACE(chunk);
        bool ok;
        SessionDescriptionPtr read = parseSdp(text, &ok, chunk);
        ASSERT_TRUE(ok);
        EXPECT_EQ(writeSdp(read.get()), text);
    }
}

// With six slots there is room for at most five expected lines, since the list ends with the
// nullptr that the check loop stops on.
struct FixtureCase {
    const char *file;
    // Expected summary lines that must appear, and checks of our own.
    const char *mustContain[6];
};

TEST(SdpFixtureTest, RealWorldDescriptionsAreReadWithoutLoss)
{
    const FixtureCase cases[] = {
        {"rfc4566_section5.sdp",
         {"media audio 49170 RTP/AVP 0\n", "rtp 0 PCMU 8000\n", "media video 51372 RTP/AVP 99\n",
          "rtp 99 H263-1998 90000\n", nullptr}},
        {"rfc4568_section9_1.sdp", {"media audio 49170 RTP/SAVP 0\n", "rtp 0 PCMU 8000\n", nullptr}},
        {"rfc5245_section15_1.sdp",
         {"candidate 1 1 UDP 2130706431 10.0.1.1 8998 host\n",
          "candidate 2 1 UDP 1694498815 192.0.2.3 45664 srflx 10.0.1.1 8998\n", nullptr}},
        {"rfc8829_section7_1_offer.sdp",
         {"media audio 10100 UDP/TLS/RTP/SAVPF 96 0 8 97 98\n", "rtp 96 opus 48000/2\n", "fmtp 97 0-15\n",
          "fmtp 101 profile-level-id=42e01f;packetization-mode=1\n",
          "candidate 1 1 UDP 2113929471 203.0.113.100 10100 host\n", nullptr}},
        {"ffmpeg_opus_h264.sdp",
         {"rtp 97 opus 48000/2\n", "fmtp 96 profile-level-id=4D400a;packetization-mode=1\n", nullptr}},
        {"ffmpeg_pcmu_ipv6.sdp", {"media audio 40004 RTP/AVP 97\n", "rtp 97 PCMU 44100\n", nullptr}},
    };
    for (const FixtureCase &c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = readFile(sourceDir() + "/tests/protocols/sdp/fixtures/" + c.file);
        // readFile returns an empty string for a file it cannot open, so a missing fixture is
        // caught before parsing.
        ASSERT_FALSE(text.empty());
        bool ok;
        SessionDescriptionPtr d = parseSdp(text, &ok);
        ASSERT_TRUE(ok);
        std::string ours = summary(d.get());
        // Each expected line is searched anywhere in the summary, so order and extra lines do not
        // matter. The trailing newline keeps a line from matching only the start of a longer one.
        for (const char *const *line = c.mustContain; *line != nullptr; ++line)
            EXPECT_NE(ours.find(*line), std::string::npos) << *line << "in\n" << ours;
    }
}

TEST(SdpFixtureTest, FieldsBeyondTheSummary)
{
    bool ok;
    // The three fixtures are read in turn into one pointer, and each reassignment destroys the
    // previous description through the deleter.
    SessionDescriptionPtr d =
        parseSdp(readFile(sourceDir() + "/tests/protocols/sdp/fixtures/rfc4568_section9_1.sdp"), &ok);
    ASSERT_TRUE(ok);
    const MediaDescription *audio = d->mediaDescriptions();
    ASSERT_EQ(audio->m_cryptoCount, 1);
    EXPECT_EQ(audio->m_crypto[0].lifetimeLog2, 20);
    EXPECT_EQ(audio->m_crypto[0].mkiValue, 1u);
    EXPECT_EQ(audio->m_crypto[0].mkiLength, 4);
    EXPECT_EQ(audio->m_crypto[0].keySalt[0], 'Y');
    EXPECT_STREQ(d->m_sessionName, "SRTP Discussion");
    EXPECT_EQ(d->m_startTime, 0u); // t= values are not read
    EXPECT_EQ(addressText(audio->m_connectionAddress), "168.2.17.12");

    d = parseSdp(readFile(sourceDir() + "/tests/protocols/sdp/fixtures/rfc8829_section7_1_offer.sdp"), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(d->m_bundle, 1);
    audio = d->mediaDescriptions();
    EXPECT_STREQ(audio->m_mid, "a1");
    EXPECT_STREQ(audio->m_icePwd, "OtSK0WpNtpUjkY4+86js7ZQl");
    EXPECT_EQ(audio->m_setup, MediaDescription::SETUP_ACTPASS);
    EXPECT_EQ(audio->m_fingerprint[0], 0x19);
    EXPECT_EQ(audio->m_fingerprint[31], 0xA2);
    EXPECT_EQ(audio->m_part.rtp.rtcpMux, 1);
    EXPECT_EQ(audio->m_part.rtp.rtcpPort, 10100);
    EXPECT_EQ(audio->m_rtcpCandidateCount, 1u);
    EXPECT_EQ(audio->m_part.rtp.headerExtensions[1].type, MediaDescription::HEADER_EXTENSION_SSRC_AUDIO_LEVEL);
    const MediaDescription *video = audio->m_next;
    EXPECT_EQ(video->codecs()->m_feedback,
              MediaCodec::FEEDBACK_CCM_FIR | MediaCodec::FEEDBACK_NACK | MediaCodec::FEEDBACK_NACK_PLI);
    // The video section's second codec is looked up by payload type 101 rather than by its place
    // in the list.
    EXPECT_EQ(video->findCodecByPayloadType(101)->m_parameters.h264.maxFs, 3600u);

    d = parseSdp(readFile(sourceDir() + "/tests/protocols/sdp/fixtures/rfc4566_section5.sdp"), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(addressText(d->mediaDescriptions()->m_connectionAddress), "224.2.17.12");
    EXPECT_EQ(d->m_sessionVersion, 2890842807u);
    EXPECT_STREQ(d->m_userName, "jdoe");
}

} // namespace
