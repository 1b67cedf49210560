/*
 * Tests the SDP writer by building SessionDescription trees and rendering them with writeSdp or
 * sdpWriteSessionDescription. The text is then compared with golden bytes or searched for expected
 * lines. One golden offer pins the exact output of a bundled offer that has a rejected video
 * section. Other tests check the rules the writer keeps: facts shared by sections are written once
 * at session level, RTCP feedback is factored, crypto lines carry no key, and directions are
 * written. They also cover the lines for BFCP and DTLS/SCTP sections and how a short buffer is
 * handled. makeOffer, ip, candidate and namedCodec come from the test support header.
 */
#include "protocols/sdp/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/protocols/sdp/test_support.h"

namespace {

// clang-format off
const char GOLDEN_BUNDLED_OFFER[] =
    "v=0\r\n"
    "o=- 1 2 IN IP4 192.0.2.1\r\n"
    "s= \r\n"
    "c=IN IP4 192.0.2.1\r\n"            // the rejected video section's address does not count
    "t=0 0\r\n"
    "a=group:BUNDLE a v\r\n"
    "m=audio 5000 RTP/AVP 0 111 101\r\n"
    "a=sendrecv\r\n"
    "a=ice-ufrag:uf\r\n"                // not common: the video section has none
    "a=candidate:1 1 udp 2130706431 192.0.2.1 5000 typ host generation 0 \r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=mid:a\r\n"
    "m=video 0 RTP/AVP 96 31\r\n"
    "a=rtpmap:96 H264/90000\r\n"        // port 0: dynamic rtpmaps only
    "a=mid:v\r\n";
// clang-format on

SessionDescriptionPtr bundledOffer()
{
    // Builds the description behind GOLDEN_BUNDLED_OFFER. Audio gets port 5000, ufrag, password,
    // one host candidate and three codecs. Video keeps its created port, which the golden m=video
    // line shows as 0, and has its own connection address.
    SessionDescription *d = SessionDescription::create();
    d->m_sessionId = 1;
    d->m_sessionVersion = 2;
    d->m_originatorAddress = ip("192.0.2.1");
    // With m_bundle set, the golden text gets a=group:BUNDLE followed by the mids in section
    // order, here "a v".
    d->m_bundle = 1;
    MediaDescription *audio = MediaDescription::create();
    audio->m_mediaType = MediaDescription::MEDIA_TYPE_AUDIO;
    audio->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP);
    audio->m_connectionAddress = ip("192.0.2.1");
    audio->m_port = 5000;
    // 5001 is port + 1, so the golden text has no a=rtcp line for audio.
    audio->m_part.rtp.rtcpPort = 5001;
    std::strcpy(audio->m_mid, "a");
    std::strcpy(audio->m_iceUfrag, "uf");
    // A password is set, yet the golden text has no a=ice-pwd line, so the writer leaves it out.
    std::strcpy(audio->m_icePwd, "pass-word-never-shown");
    audio->addCandidate(1, candidate("1", 2130706431, "192.0.2.1", 5000, IceCandidate::ICE_CANDIDATE_TYPE_HOST));
    // No fmtp is set for codec 0 or telephone-event, yet the golden text shows rtpmap PCMU/8000,
    // and a=fmtp:101 0-15 for telephone-event.
    audio->addCodec(MediaCodec::create(0));
    audio->addCodec(namedCodec("opus", 111, 0, 2));
    audio->addCodec(namedCodec("telephone-event", 101));
    MediaDescription *video = MediaDescription::create();
    video->m_mediaType = MediaDescription::MEDIA_TYPE_VIDEO;
    video->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP);
    video->m_connectionAddress = ip("192.0.2.99");
    std::strcpy(video->m_mid, "v");
    video->addCodec(namedCodec("H264", 96));
    video->addCodec(MediaCodec::create(31));
    SessionDescription::addMediaDescription(d, audio);
    SessionDescription::addMediaDescription(d, video);
    return SessionDescriptionPtr(d);
}

TEST(SdpWriterTest, GoldenBundledOffer)
{
    SessionDescriptionPtr d = bundledOffer();
    // A byte-exact comparison. Line order, the trailing space after "s=" and the space before the
    // candidate line's CRLF all have to match.
    EXPECT_EQ(writeSdp(d.get()), GOLDEN_BUNDLED_OFFER);
}

TEST(SdpWriterTest, ShortBufferIsCutAndReportsTheNeededLength)
{
    SessionDescriptionPtr d = bundledOffer();
    // Far shorter than the golden text, so the output must be cut.
    char small[32];
    // The return value is the full length the text needs, whatever the buffer size.
    uint32_t needed = sdpWriteSessionDescription(small, sizeof small, d.get());
    EXPECT_EQ(needed, std::strlen(GOLDEN_BUNDLED_OFFER));
    // The buffer holds the first 31 characters plus a terminator.
    EXPECT_EQ(std::string(small), std::string(GOLDEN_BUNDLED_OFFER, sizeof small - 1));
}

TEST(SdpWriterTest, SharedFactsGoToSessionLevelAndFeedbackIsFactored)
{
    SessionDescriptionPtr d = makeOffer(4, 2);
    std::string text = writeSdp(d.get());
    // One session-level statement of the address, ufrag, setup and fingerprint.
    EXPECT_NE(text.find("\r\nc=IN IP4 192.0.2.10\r\nb=CT:2048\r\nt=0 0\r\na=setup:actpass\r\n"), std::string::npos)
        << text;
    // find equal to rfind means at most one occurrence; it also holds when the line is absent.
    // Presence of the session-level lines is proved by the search above.
    EXPECT_EQ(text.find("a=ice-ufrag:Ufrg"), text.rfind("a=ice-ufrag:Ufrg"));
    // The only a=fingerprint line, if any, is the sha-256 one that starts at the session level.
    EXPECT_EQ(text.find("a=fingerprint:sha-256 01:08:0F:"), text.rfind("a=fingerprint:"));
    EXPECT_EQ(text.find("a=setup:"), text.rfind("a=setup:"));
    // Every video codec has nack and pli: wildcard lines, then only the
    // first codec's extra fir.
    EXPECT_NE(text.find("a=rtcp-fb:* nack\r\na=rtcp-fb:* nack pli\r\n"), std::string::npos);
    // The wildcard lines cover the feedback all codecs share, and only codec 96 adds ccm fir.
    EXPECT_NE(text.find("a=rtcp-fb:96 ccm fir\r\n"), std::string::npos);
    // Codec 97 has nothing beyond the shared feedback, so it gets no per-codec rtcp-fb line.
    EXPECT_EQ(text.find("a=rtcp-fb:97"), std::string::npos);
    EXPECT_NE(text.find("m=video 50002 UDP/TLS/RTP/SAVPF 96 97 98 99\r\n"), std::string::npos);
    EXPECT_EQ(text.find("a=rtcp:"), std::string::npos); // RTCP port is port + 1
    EXPECT_NE(text.find("a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"),
              std::string::npos);
    // A server-reflexive candidate carries raddr and rport, and like the host candidate it ends
    // with a space before CRLF.
    EXPECT_NE(text.find("a=candidate:f1 1 UDP 1694498814 198.51.100.7 40001 typ srflx raddr 192.0.2.10 rport 50000 "
                        "generation 0 \r\n"),
              std::string::npos)
        << text;
    // The ICE password from makeOffer never appears in the output.
    EXPECT_EQ(text.find("never-written-password"), std::string::npos);
}

TEST(SdpWriterTest, CryptoLinesCarryNoKeyAndRtcpMuxAndDirections)
{
    SessionDescriptionPtr d = makeOffer(1, 1);
    MediaDescription *audio = d->mediaDescriptions();
    // The second entry keeps the suite that init gives it, which the writer skips.
    audio->m_cryptoCount = 2;
    for (int i = 0; i < 2; ++i) {
        SrtpCryptoParams::init(&audio->m_crypto[i]);
        audio->m_crypto[i].tag = static_cast<uint32_t>(i + 1);
        // Non-zero key material, so any leaked inline: key would show up in the text.
        std::memset(audio->m_crypto[i].keySalt, 0x41, SrtpCryptoParams::KEY_SALT_BYTES);
    }
    audio->m_crypto[0].suite = SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80;
    // Written as the UNENCRYPTED_SRTCP session parameter after the suite.
    audio->m_crypto[0].unencryptedSrtcp = 1;
    audio->m_part.rtp.rtcpMux = 1;
    // RTCP muxed on the media port yields a=rtcp-mux.
    audio->m_part.rtp.rtcpPort = audio->m_port;
    // With send off, audio is written as recvonly.
    audio->m_part.rtp.send = 0;
    MediaDescription *video = audio->m_next;
    // 7000 is not port + 1, so video gets an explicit a=rtcp:7000, directly followed by its
    // sendonly direction, since receive is off.
    video->m_part.rtp.rtcpPort = 7000;
    video->m_part.rtp.receive = 0;
    // The writer reports the skipped suite-0 entry on stdout, so that output is captured and
    // checked.
    testing::internal::CaptureStdout();
    std::string text = writeSdp(d.get());
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 UNENCRYPTED_SRTCP\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("inline:"), std::string::npos);
    EXPECT_EQ(text.find("a=crypto:2"), std::string::npos); // suite 0 is not written
    EXPECT_NE(output.find("Trying to write out null crypto suite line"), std::string::npos);
    EXPECT_NE(text.find("a=rtcp-mux\r\n"), std::string::npos);
    EXPECT_NE(text.find("a=recvonly\r\n"), std::string::npos);
    EXPECT_NE(text.find("a=rtcp:7000\r\na=sendonly\r\n"), std::string::npos);
}

TEST(SdpWriterTest, OtherProtocolsWriteTheirLines)
{
    SessionDescription *d = SessionDescription::create();
    // These capability bits render as a=x-devicecaps:audio:send,recv;video:recv.
    d->m_deviceCapabilities = SessionDescription::DEVICE_AUDIO_SEND | SessionDescription::DEVICE_AUDIO_RECEIVE |
                              SessionDescription::DEVICE_VIDEO_RECEIVE;
    MediaDescription *bfcp = MediaDescription::create();
    bfcp->m_mediaType = MediaDescription::MEDIA_TYPE_APPLICATION;
    bfcp->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_BFCP);
    // The tcp flag selects the TCP/BFCP protocol, and the format list is written as "*".
    bfcp->m_part.bfcp.tcp = 1;
    bfcp->m_port = 5070;
    bfcp->m_setup = MediaDescription::SETUP_PASSIVE;
    // Setup and connection values render as a=setup:passive and a=connection:new.
    bfcp->m_connection = MediaDescription::CONNECTION_NEW;
    // A floorControl of 4 is written as floorctrl:c-s.
    bfcp->m_part.bfcp.floorControl = 4;
    bfcp->m_part.bfcp.floorId = 1;
    bfcp->m_part.bfcp.mediaStream = 3;
    MediaDescription *sctp = MediaDescription::create();
    sctp->m_mediaType = MediaDescription::MEDIA_TYPE_APPLICATION;
    sctp->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP);
    sctp->m_port = 9;
    sctp->m_part.dtlsSctp.associationCount = 1;
    // The association's port becomes the m= line format 5000, and its fields give a=sctpmap:5000
    // webrtc-datachannel 256.
    sctp->m_part.dtlsSctp.associations[0] = {5000, "webrtc-datachannel", 256};
    MediaDescription *none = MediaDescription::create(); // media type 0 is not written
    SessionDescription::addMediaDescription(d, bfcp);
    SessionDescription::addMediaDescription(d, sctp);
    SessionDescription::addMediaDescription(d, none);
    std::string text = writeSdp(d);
    // The text is already held in a std::string, so the description can be destroyed before the
    // checks.
    SessionDescription::destroy(d);
    EXPECT_NE(text.find("a=x-devicecaps:audio:send,recv;video:recv\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("m=application 5070 TCP/BFCP *\r\nc=IN IP0 -\r\na=setup:passive\r\na=connection:new\r\n"
                        "a=floorctrl:c-s\r\na=floorid:1 mstrm:3\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("m=application 9 DTLS/SCTP 5000\r\na=sctpmap:5000 webrtc-datachannel 256\r\n"),
              std::string::npos);
    // No m=application line follows the DTLS/SCTP section, which proves the typeless third section
    // wrote nothing.
    EXPECT_EQ(text.find("m=application", text.rfind("DTLS/SCTP")), std::string::npos);
}

} // namespace
