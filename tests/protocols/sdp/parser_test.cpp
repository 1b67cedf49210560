/*
 * Feeds hand-written SDP text to the parser through parseSdp and checks both what it rejects and
 * the fields it fills. Malformed cases only need the last parse call to return false. Accepted
 * texts are checked field by field on the returned description, which the helper returns even
 * after a failure. Most texts are bodies appended by parseBody to a fixed session head. One test
 * drives SdpParser directly with a 16-byte scratch buffer, to show that one value longer than the
 * buffer fails the parse and that the failure carries over to later calls.
 */
#include "protocols/sdp/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/protocols/sdp/test_support.h"

namespace {

// Version, origin, session name and timing lines, so each body can start directly with media or
// attribute lines.
const char SESSION_HEAD[] = "v=0\r\no=- 1 2 IN IP4 192.0.2.1\r\ns=x\r\nt=0 0\r\n";

// Parses SESSION_HEAD followed by body; returns the description.
SessionDescriptionPtr parseBody(const std::string &body, bool *ok)
{
    return parseSdp(SESSION_HEAD + body, ok);
}

TEST(SdpParserTest, RejectsMalformedLines)
{
    // text is a std::string rather than a C string so that a case can hold an embedded NUL through
    // an explicit length, as the "nul in value" case does with its 12 bytes.
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"version 1", "v=1\r\n"},
        {"bad type", "v=0\r\nx=1\r\n"},
        {"no equals", "v=0\r\no 1\r\n"},
        {"nul in value", std::string("v=0\r\ns=a\0b\r\n", 12)},
        {"cr without lf", "v=0\r\ns=a\rb\r\n"},
        {"IP5", "v=0\r\nc=IN IP5 1.2.3.4\r\n"},
        {"netType", "v=0\r\nc=OUT IP4 1.2.3.4\r\n"},
        {"host name", "v=0\r\nc=IN IP4 host.example.com\r\n"},
        {"bad originator", "v=0\r\no=- x 2 IN IP4 1.2.3.4\r\n"},
        {"unknown media", "v=0\r\nt=0 0\r\nm=holo 1 RTP/AVP 0\r\n"},
        {"x-ms-message", "v=0\r\nt=0 0\r\nm=x-ms-message 5060 sip null\r\n"},
        {"bad port", "v=0\r\nt=0 0\r\nm=audio 70000 RTP/AVP 0\r\n"},
        {"bad payload", "v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP zero\r\n"},
        {"two fields", "v=0\r\nt=0 0\r\nm=audio 1\r\n"},
        {"unknown setup", "v=0\r\na=setup:sideways\r\n"},
        {"bad fingerprint", "v=0\r\na=fingerprint:sha-256 AB:C\r\n"},
        {"rtpmap unknown pt", "v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=rtpmap:8 PCMA/8000\r\n"},
        {"rtpmap no rate", "v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP 96\r\na=rtpmap:96 opus\r\n"},
        {"fmtp refused", "v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 17\r\n"},
        {"rtcp-fb pt 128", "v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=rtcp-fb:128 nack\r\n"},
        {"short key", "v=0\r\nt=0 0\r\nm=audio 1 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAA\r\n"},
        {"five ssrcs", "v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=ssrc:1 cname:a\r\na=ssrc:2 cname:a\r\n"
                       "a=ssrc:3 cname:a\r\na=ssrc:4 cname:a\r\na=ssrc:5 cname:a\r\n"},
        {"ssrc range", "v=0\r\nt=0 0\r\nm=video 1 RTP/AVP 96\r\na=x-ssrc-range:10-5\r\n"},
        // Fields that end early must fail without reading past the value.
        {"connection without address", "v=0\r\nc=IN IP4\r\n"},
        {"rtpmap empty rate", "v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP 96\r\na=rtpmap:96 opus/\r\n"},
        {"empty port", "v=0\r\nt=0 0\r\nm=audio  RTP/AVP 0\r\n"},
        {"extmap empty", "v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=extmap:\r\n"},
        {"media bandwidth outside rtp", "v=0\r\nt=0 0\r\nm=message 1 sip null\r\nb=AS:1\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok;
        // Only the result flag matters here; the returned description is a temporary, and the
        // deleter destroys it at once.
        parseSdp(c.text, &ok);
        EXPECT_FALSE(ok);
    }
}

// What browsers, SIP phones and ffmpeg write: candidate lines the model
// cannot hold are skipped one by one, unhandled optional format parameters
// are skipped, and an fmtp line may come before its rtpmap.
TEST(SdpParserTest, DescriptionsOfRealPeersAreRead)
{
    bool ok;
    SessionDescriptionPtr d = parseBody(
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=rtpmap:111 opus/48000/2\r\n"
        "a=candidate:1 1 udp 2122260223 3f1c2a4e-7b0d-4c3e-9d1a-6e5f4b3c2a10.local 54400 typ host generation 0\r\n"
        "a=candidate:2 1 SCTP 1 192.0.2.1 5 typ host\r\n"
        "a=candidate:3 1 UDP 1 192.0.2.1 5 typ host raddr\r\n"
        "a=candidate:4 3 UDP 1 192.0.2.1 5 typ host\r\n"
        "a=candidate:5 1 udp 2122260223 192.0.2.7 54401 typ host generation 0\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 126 127\r\n"
        "a=fmtp:126 profile-level-id=42e01f;level-asymmetry-allowed=1;packetization-mode=1\r\n"
        "a=rtpmap:126 H264/90000\r\n"
        "a=rtpmap:127 H265/90000\r\n"
        "a=fmtp:127 level-id=93;profile-id=1;tier-flag=0;tx-mode=SRST;sprop-vps=QAEMAf//AWAAAAMAkAAAAwAAAwB4mZgJ\r\n",
        &ok);
    ASSERT_TRUE(ok);
    ASSERT_NE(d, nullptr);
    const MediaDescription *audio = d->mediaDescriptions();
    ASSERT_NE(audio, nullptr);
    // Only the fifth audio candidate is kept. The first four use a .local host name, an SCTP
    // transport, a raddr with no value, and component 3.
    ASSERT_EQ(audio->m_rtpCandidateCount, 1u);
    const MediaDescription *video = audio->m_next;
    ASSERT_NE(video, nullptr);
    const MediaCodec *h264 = video->codecs();
    ASSERT_NE(h264, nullptr);
    // The fmtp line for 126 came before its rtpmap, yet its parameters still land on the codec
    // that the m= line created.
    EXPECT_EQ(h264->m_payloadType, 126);
    EXPECT_EQ(h264->m_parameters.h264.packetizationMode, 1u);
    EXPECT_EQ(h264->m_parameters.h264.profile, 1u); // "42"
    ASSERT_NE(h264->m_next, nullptr);
    // The H265 fmtp line holds parameters the model does not handle, yet the codec stays in the
    // list and the parse succeeds.
    EXPECT_EQ(h264->m_next->m_payloadType, 127);
}

TEST(SdpParserTest, FormatParameterWithBadPayloadTypeTouchesNoCodec)
{
    bool ok;
    SessionDescriptionPtr d =
        parseBody("m=audio 1 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:x1 0-3\r\n", &ok);
    // A payload type that is not a number fails the parse, but the description built so far is
    // still returned.
    EXPECT_FALSE(ok);
    ASSERT_NE(d, nullptr);
    // The events value is still 0xFFFF, not narrowed to the 0-3 range of the bad line, so that
    // line reached no codec.
    EXPECT_EQ(d->mediaDescriptions()->codecs()->m_parameters.dtmf.events, 0xFFFF);
}

TEST(SdpParserTest, SessionIceCredentialsReachMediaBeforeAndAfter)
{
    bool ok;
    SessionDescriptionPtr d;
    // A session attribute after a media section is only possible after a
    // new t= line returns to session level.
    d = parseSdp("v=0\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\nt=0 0\r\na=ice-ufrag:late\r\na=ice-pwd:secret\r\n"
                 "a=setup:passive\r\nm=video 2 RTP/AVP 96\r\n",
                 &ok);
    ASSERT_TRUE(ok);
    const MediaDescription *audio = d->mediaDescriptions();
    const MediaDescription *video = audio->m_next;
    // The credentials appear after the audio section and still reach it, so session-level ICE
    // values apply to sections before and after the line.
    EXPECT_STREQ(audio->m_iceUfrag, "late");
    EXPECT_STREQ(audio->m_icePwd, "secret");
    EXPECT_STREQ(video->m_iceUfrag, "late");
    EXPECT_EQ(audio->m_setup, MediaDescription::SETUP_NONE); // setup reaches only later sections
    EXPECT_EQ(video->m_setup, MediaDescription::SETUP_PASSIVE);
}

TEST(SdpParserTest, BundleRtcpMuxBandwidthAndLastLine)
{
    bool ok;
    SessionDescriptionPtr d = parseSdp("v=0\r\na=group:BUNDLE\r\nt=0 0\r\n", &ok);
    ASSERT_TRUE(ok);
    // A BUNDLE group that lists no tags leaves m_bundle at 0.
    EXPECT_EQ(d->m_bundle, 0);
    // The last line, a=mid:0, has no CRLF, and that is why the mid stays empty below.
    d = parseSdp("v=0\r\na=group:BUNDLE 0\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\nb=AS:512\r\na=rtcp-mux\r\n"
                 "a=mid:0",
                 &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(d->m_bundle, 1);
    const MediaDescription *media = d->mediaDescriptions();
    // The AS value is scaled by 1024: 512 * 1024 = 524288.
    EXPECT_EQ(media->m_part.rtp.tiasBandwidth, 524288u);
    // With rtcp-mux, the RTCP port is the media port, 5000.
    EXPECT_EQ(media->m_part.rtp.rtcpPort, 5000);
    EXPECT_STREQ(media->m_mid, ""); // the last line had no line end
}

TEST(SdpParserTest, FifthCryptoIsAcceptedNotKept)
{
    std::string body = "m=audio 1 RTP/SAVP 0\r\n";
    // Five crypto lines with tags 1 to 5. Four are kept and the fifth is accepted without being
    // stored, unlike five ssrc lines, which fail the parse.
    for (int i = 1; i <= 5; ++i)
        body += "a=crypto:" + std::to_string(i) +
                " AES_CM_128_HMAC_SHA1_32 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^31\r\n";
    bool ok;
    SessionDescriptionPtr d = parseBody(body, &ok);
    ASSERT_TRUE(ok);
    const MediaDescription *media = d->mediaDescriptions();
    EXPECT_EQ(media->m_cryptoCount, 4);
    EXPECT_EQ(media->m_crypto[3].tag, 4u);
    // A lifetime written as 2^31 is stored as its exponent, 31.
    EXPECT_EQ(media->m_crypto[0].lifetimeLog2, 31);
    EXPECT_EQ(media->m_crypto[0].suite, SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32);
    EXPECT_EQ(media->m_secure, 1);
}

TEST(SdpParserTest, ErrorMessagesNeverShowKeyOrPassword)
{
    const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    // Parse errors are printed to stdout, so capturing it shows what each message reveals. The
    // three bad crypto lines have an unknown suite, a malformed field after the lifetime, and no
    // suite at all.
    testing::internal::CaptureStdout();
    bool ok;
    parseBody("m=audio 1 RTP/SAVP 0\r\na=crypto:1 BAD_SUITE inline:" + key + "\r\n", &ok);
    EXPECT_FALSE(ok);
    parseBody("m=audio 1 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|x:y\r\n", &ok);
    EXPECT_FALSE(ok);
    parseBody("m=audio 1 RTP/SAVP 0\r\na=crypto:1 inline:" + key + "\r\n", &ok); // suite left out
    EXPECT_FALSE(ok);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Bad media level attribute 'crypto:'"), std::string::npos) << output;
    // Searching for the first 12 characters of the key checks that a message names the attribute
    // without quoting its key.
    EXPECT_EQ(output.find(key.substr(0, 12)), std::string::npos) << output;
}

TEST(SdpParserTest, AttributesOfEveryFamily)
{
    bool ok;
    // One body covers every protocol family: a session-level fingerprint, then RTP video, BFCP,
    // message and DTLS/SCTP sections.
    SessionDescriptionPtr d = parseBody(
        "a=fingerprint:sha-256 01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:"
        "1E:1F:20\r\n"
        "m=video 5000 RTP/AVPF 96 97\r\n"
        "a=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 profile-level-id=4d001f; packetization-mode=1\r\n"
        "a=rtpmap:97 rtx/90000\r\n"
        "a=fmtp:97 apt=96\r\n"
        "a=rtcp-fb:* nack\r\n"
        "a=rtcp-fb:96 nack pli\r\n"
        "a=rtcp-fb:96 goog-remb\r\n"
        "a=rtcp-fb:96 transport-cc\r\n"
        "a=rtcp-fb:96 x-message app send:src,x-pli recv:src,x-pli\r\n"
        "a=extmap:3/sendonly http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
        "a=ssrc:42 cname:abc\r\na=ssrc:42 msid:stream track\r\n"
        "a=content:main,alt,bogus\r\n"
        "a=recvonly\r\n"
        "a=x-caps:96 263:1920:1080:30.0:2000000:1;264:1280:720:15.5:2000000:1\r\n"
        "a=candidate:1 1 udp 2130706431 192.0.2.1 5000 typ host generation 0 network-id 1\r\n"
        "a=candidate:2 1 tcp 1 192.0.2.1 9 typ host tcptype active\r\n"
        "a=remote-candidates:1 192.0.2.9 6000 2 192.0.2.9 6001\r\n"
        "a=X-morza-media:MMOH\r\n"
        "m=application 5004 UDP/BFCP *\r\n"
        "a=floorctrl:c-only s-only\r\na=confid:7\r\na=userid:9\r\na=floorid:2 mstrm:12\r\n"
        "m=message 5060 sip null\r\n"
        "a=accept-types:text/plain text/html image/png\r\n"
        "m=application 5006 DTLS/SCTP 5000\r\n"
        "a=sctpmap:5000 webrtc-datachannel 1024\r\n",
        &ok);
    ASSERT_TRUE(ok);
    const MediaDescription *video = d->mediaDescriptions();
    // The fingerprint appears only at session level but is copied to the video section; the SCTP
    // section is checked the same way at the end.
    EXPECT_EQ(video->m_fingerprintKind, MediaDescription::FINGERPRINT_SHA256);
    EXPECT_EQ(video->m_fingerprint[31], 0x20);
    const MediaCodec *h264 = video->codecs();
    EXPECT_EQ(h264->m_kind, MediaCodec::KIND_H264);
    EXPECT_EQ(h264->m_parameters.h264.profile, 2u); // "4d" in lower case
    EXPECT_EQ(h264->m_parameters.h264.packetizationMode, 1u);
    // The H264 flags combine NACK from the wildcard line with the codec's own lines; transport-cc
    // adds no flag to this set.
    EXPECT_EQ(h264->m_feedback, MediaCodec::FEEDBACK_NACK | MediaCodec::FEEDBACK_NACK_PLI |
                                    MediaCodec::FEEDBACK_GOOG_REMB | MediaCodec::FEEDBACK_X_MESSAGE_SRC |
                                    MediaCodec::FEEDBACK_X_MESSAGE_X_PLI);
    // The rtx codec 97 has no feedback lines of its own, so it gets only the wildcard NACK.
    EXPECT_EQ(h264->m_next->m_feedback, MediaCodec::FEEDBACK_NACK);
    // The x-caps value for 96 holds two ';'-separated entries, and the second has frame rate 15.5.
    EXPECT_EQ(h264->m_capabilityCount, 2u);
    EXPECT_FLOAT_EQ(h264->m_capabilities[1].frameRate, 15.5f);
    const MediaDescription::RtpPart &rtp = video->m_part.rtp;
    EXPECT_EQ(rtp.feedbackProfile, 1);
    EXPECT_EQ(rtp.headerExtensionCount, 1);
    EXPECT_EQ(rtp.headerExtensions[0].type, MediaDescription::HEADER_EXTENSION_ABS_SEND_TIME);
    // "/sendonly" after extmap id 3 sets directionStated and send, and leaves receive at 0.
    EXPECT_EQ(rtp.headerExtensions[0].directionStated, 1);
    EXPECT_EQ(rtp.headerExtensions[0].send, 1);
    EXPECT_EQ(rtp.headerExtensions[0].receive, 0);
    EXPECT_STREQ(rtp.ssrcs[0].msid, "stream");
    EXPECT_STREQ(rtp.ssrcs[0].msidAppData, "track");
    // The unknown content value "bogus" adds no flag, and the parse still succeeds.
    EXPECT_EQ(rtp.contentFlags, MediaDescription::CONTENT_MAIN | MediaDescription::CONTENT_ALT);
    EXPECT_EQ(rtp.send, 0);
    // a=recvonly gives send 0 and receive 1.
    EXPECT_EQ(rtp.receive, 1);
    EXPECT_EQ(rtp.ownerMediaMode, 2u);
    EXPECT_EQ(video->m_rtpCandidateCount, 1u); // the TCP candidate is not for RTP media
    // The line says "generation 0", so generationStated is set even though the value is 0.
    EXPECT_EQ(video->m_rtpCandidates[0].generationStated, 1);
    // remote-candidates lists two component/address/port triples; index 1 is the second one, with
    // port 6001.
    EXPECT_EQ(video->m_remoteCandidates[1].port, 6001u);

    const MediaDescription *bfcp = video->m_next;
    ASSERT_EQ(bfcp->protocol(), MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_BFCP);
    EXPECT_EQ(bfcp->m_part.bfcp.floorControl, 3u);
    EXPECT_EQ(bfcp->m_part.bfcp.conferenceId, 7u);
    EXPECT_EQ(bfcp->m_part.bfcp.floorId, 2);
    EXPECT_EQ(bfcp->m_part.bfcp.mediaStream, 12);
    const MediaDescription *message = bfcp->m_next;
    EXPECT_EQ(message->m_part.message.acceptTypes, 1u | 16u);
    const MediaDescription *sctp = message->m_next;
    ASSERT_EQ(sctp->protocol(), MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP);
    EXPECT_STREQ(sctp->m_part.dtlsSctp.associations[0].protocol, "webrtc-datachannel");
    EXPECT_EQ(sctp->m_part.dtlsSctp.associations[0].streams, 1024u);
    EXPECT_EQ(sctp->m_fingerprintKind, MediaDescription::FINGERPRINT_SHA256);
}

// The 16-byte scratch buffer cannot hold the 19-character s= value, so that value alone fails the
// parse.
TEST(SdpParserTest, ScratchBufferBoundsOneValue)
{
    char scratch[16];
    SdpParser parser(scratch, sizeof scratch);
    const char text[] = "v=0\r\ns=0123456789abcdefXYZ\r\n";
    EXPECT_FALSE(parser.parse(text, sizeof text - 1));
    EXPECT_FALSE(parser.parse("v=0\r\n", 5)); // stays failed
    // takeSessionDescription hands over ownership, even after a failure, so the partial
    // description has to be destroyed explicitly here.
    SessionDescription::destroy(parser.takeSessionDescription());
}

} // namespace
