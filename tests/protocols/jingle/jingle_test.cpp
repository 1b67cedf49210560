/*
 * Tests the Jingle form of session descriptions through the writeJingle and readJingle helpers.
 * audioOnly builds a description that must write out exactly as a golden string. everything sets
 * nearly every field the writer knows, so writing, reading and writing again must give the same
 * text at several chunk sizes. Labels and ids holding XML's special characters check escaping,
 * both by reading them back and with xmllint. The reader tests feed hand-written fragments to
 * check the limits on header extensions, cryptos and candidates, dropping of bad input, attribute
 * order and recovery after an aborted read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tests/kit/peer/missing.h"
#include "tests/protocols/jingle/test_support.h"

namespace {

// A 40-character base64 key used as the inline key in the crypto tests; the reader tests check
// that no part of it reaches stdout.
const char RFC4568_KEY[] = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

// clang-format off
const char GOLDEN_AUDIO_CONTENT[] =
    "<content creator='initiator' name='voice' mid='0' senders='responder'>"
    "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
    "<rtcp-mux xmlns='urn:xmpp:jingle:apps:rtp:rtcp:0'/>"
    "<payload-type id='111' name='opus' clockrate='48000' channels='2'/>"
    "<payload-type id='101' name='telephone-event' clockrate='8000'><parameter value='0-15'/></payload-type>"
    "<encryption required=\"1\" >"
    "<crypto tag=\"1\" crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" "
    "key-params=\"inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^31\" />"
    "</encryption>"
    "</description>"
    "<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'>"
    "<candidate component='1' generation='0' id='dummy' ip='192.0.2.1' port='5000'/>"
    "<candidate component='2' generation='0' id='dummy' ip='192.0.2.1' port='5000'/>"
    "</transport>"
    "</content>";
// clang-format on

SessionDescriptionPtr audioOnly()
{
    // Builds the description that GOLDEN_AUDIO_CONTENT shows written out; each setting below maps
    // to a piece of that text.
    SessionDescription *d = SessionDescription::create();
    MediaDescription *audio = MediaDescription::create();
    audio->m_mediaType = MediaDescription::MEDIA_TYPE_AUDIO;
    audio->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP);
    audio->m_creator = MediaDescription::CREATOR_INITIATOR;
    // strcpy into fixed arrays: any text set this way must fit its field.
    std::strcpy(audio->m_label, "voice");
    std::strcpy(audio->m_mid, "0");
    // send 0 is written as senders='responder' in the golden text.
    audio->m_part.rtp.send = 0;
    // rtcpMux, with rtcpPort equal to the media port, gives the rtcp-mux element and a component 2
    // candidate on the same port 5000.
    audio->m_part.rtp.rtcpMux = 1;
    audio->m_connectionAddress = ip("192.0.2.1");
    audio->m_port = 5000;
    audio->m_part.rtp.rtcpPort = 5000;
    // m_secure with one crypto gives the required encryption element.
    audio->m_secure = 1;
    audio->addCodec(namedCodec("opus", 111, 0, 2));
    audio->addCodec(namedCodec("telephone-event", 101));
    audio->m_cryptoCount = 1;
    // init comes before the fields are set; lifetimeLog2 31 is written as |2^31 after the key.
    SrtpCryptoParams::init(&audio->m_crypto[0]);
    audio->m_crypto[0].tag = 1;
    audio->m_crypto[0].suite = SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80;
    audio->m_crypto[0].lifetimeLog2 = 31;
    // 40 is the length of the key text; the decoded bytes fill keySalt.
    srtpCryptoKeyFromBase64(audio->m_crypto[0].keySalt, nullptr, RFC4568_KEY, 40);
    SessionDescription::addMediaDescription(d, audio);
    return SessionDescriptionPtr(d);
}

// Every element the writer knows: session bandwidth, content id, bundle,
// feedback at both levels, rtcp options, parameters, SSRCs, header
// extensions with directions, crypto with session parameters, ICE and raw
// transports with fingerprints and candidates of both components, and an
// SCTP content.
SessionDescriptionPtr everything()
{
    // The first two media of makeOffer's description are used below as audio and video.
    SessionDescriptionPtr d = makeOffer(6, 4);
    std::strcpy(d->m_contentId, "content-7");
    d->m_bundle = 1;
    MediaDescription *audio = d->mediaDescriptions();
    audio->m_creator = MediaDescription::CREATOR_RESPONDER;
    std::strcpy(audio->m_label, "main audio");
    audio->m_part.rtp.rtcpRsize = 1;
    audio->m_part.rtp.send = 1;
    audio->m_part.rtp.receive = 0;
    // Two SSRCs, one with empty and one with filled strings in different fields, so both kinds
    // take the round trip.
    audio->m_part.rtp.ssrcs[0] = {1111, "cn", "stream-a", "", "lab"};
    audio->m_part.rtp.ssrcCount = 2;
    audio->m_part.rtp.ssrcs[1] = {1112, "", "stream-b", "", ""};
    // Entry 0 keeps what makeOffer gave it, with no stated direction, while entries 1 and 2 state
    // one. The round trip reads entry 2 back as receive only.
    audio->m_part.rtp.headerExtensionCount = 3;
    audio->m_part.rtp.headerExtensions[1] = {1, 1, 1, 0, MediaDescription::HEADER_EXTENSION_SSRC_AUDIO_LEVEL};
    audio->m_part.rtp.headerExtensions[2] = {5, 1, 0, 1, MediaDescription::HEADER_EXTENSION_MULTIPLEX_ID};
    audio->m_cryptoCount = 2;
    for (int i = 0; i < 2; ++i) {
        SrtpCryptoParams &c = audio->m_crypto[i];
        SrtpCryptoParams::init(&c);
        c.tag = static_cast<uint32_t>(i + 1);
        c.suite = i == 0 ? SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80
                         : SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32;
        // A byte pattern that differs per crypto, so equals() after the round trip compares two
        // distinct keys.
        for (uint32_t k = 0; k < SrtpCryptoParams::KEY_SALT_BYTES; ++k)
            c.keySalt[k] = static_cast<uint8_t>(k * 13 + i);
    }
    // The second crypto carries session parameters: unencrypted SRTCP, unauthenticated SRTP and a
    // lifetime of 2^20.
    audio->m_crypto[1].unencryptedSrtcp = 1;
    audio->m_crypto[1].unauthenticatedSrtp = 1;
    audio->m_crypto[1].lifetimeLog2 = 20;
    // The only RTCP candidate, with a bandwidth the reader must bring back as 64000.
    IceCandidate rtcp = candidate("f0", 2130706430, "192.0.2.10", 50001, IceCandidate::ICE_CANDIDATE_TYPE_HOST);
    rtcp.maxBandwidth = 64000;
    audio->addCandidate(2, rtcp);
    // Feedback bits on the first audio codec, compared after the round trip.
    audio->codecs()->m_feedback = MediaCodec::FEEDBACK_CCM_TMMBR | MediaCodec::FEEDBACK_GOOG_REMB;

    MediaDescription *video = audio->m_next;
    video->m_creator = MediaDescription::CREATOR_INITIATOR;
    // Video multiplexes RTCP on its own media port.
    video->m_part.rtp.rtcpMux = 1;
    video->m_part.rtp.rtcpPort = video->m_port;

    // A third content over DTLS/SCTP, with an IPv6 address, active setup and a SHA-256 fingerprint
    // made of 0xAB bytes.
    MediaDescription *sctp = MediaDescription::create();
    sctp->m_mediaType = MediaDescription::MEDIA_TYPE_APPLICATION;
    sctp->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP);
    std::strcpy(sctp->m_mid, "data");
    sctp->m_connectionAddress = ip("2001:db8::5");
    sctp->m_port = 5004;
    sctp->m_setup = MediaDescription::SETUP_ACTIVE;
    sctp->m_fingerprintKind = MediaDescription::FINGERPRINT_SHA256;
    std::memset(sctp->m_fingerprint, 0xAB, MediaDescription::FINGERPRINT_BYTES);
    SessionDescription::addMediaDescription(d.get(), sctp);
    return d;
}

TEST(JingleWriterTest, GoldenAudioContent)
{
    SessionDescriptionPtr d = audioOnly();
    // The output must match the golden text byte for byte, quotes and spacing included.
    EXPECT_EQ(writeJingle(d.get()), GOLDEN_AUDIO_CONTENT);
}

TEST(JingleWriterTest, NoCodecsWritesAllFeedbackAtMediaLevel)
{
    SessionDescriptionPtr d = audioOnly();
    MediaDescription *audio = d->mediaDescriptions();
    // Removes codecs until none are left; the visitor accepts every codec it is shown.
    while (audio->codecs() != nullptr) {
        class All : public ModifyingMediaCodecVisitor {
        public:
            bool visit(MediaDescription *, MediaCodec *) override { return true; }
        } all;
        audio->removeCodecs(&all);
    }
    std::string text = writeJingle(d.get());
    // With no codec to hold them, all five feedback kinds are written at media level, and here in
    // double quotes.
    const char expected[] = "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\"/>"
                            "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\" subtype=\"pli\"/>"
                            "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"ccm\" subtype=\"fir\"/>"
                            "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"ccm\" subtype=\"tmmbr\"/>"
                            "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"goog-remb\"/>";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(JingleWriterTest, BufferFormReportsNeededLength)
{
    SessionDescriptionPtr d = audioOnly();
    char small[40];
    // A 40-byte buffer is too small. The call still returns the full length needed and fills the
    // buffer with the first 39 characters and a terminator.
    uint32_t needed = Xmpp::Jingle::writeSessionDescriptionToBuffer(small, sizeof small, d.get());
    EXPECT_EQ(needed, std::strlen(GOLDEN_AUDIO_CONTENT));
    EXPECT_EQ(std::string(small), std::string(GOLDEN_AUDIO_CONTENT, sizeof small - 1));
}

TEST(JingleRoundTripTest, EveryElementReadsBackAndWritesTheSame)
{
    SessionDescriptionPtr original = everything();
    std::string first = writeJingle(original.get());
    // Reading the same text with each chunk size must give a description that writes back
    // identically.
    for (size_t chunk : {0, 1, 13}) {
        SCOPED_TRACE(chunk);
        bool wellFormed;
        SessionDescriptionPtr read = readJingle(first, chunk, &wellFormed);
        ASSERT_TRUE(wellFormed);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(writeJingle(read.get()), first);
    }
    SessionDescriptionPtr read = readJingle(first);
    EXPECT_STREQ(read->m_contentId, "content-7");
    EXPECT_EQ(read->m_bundle, 1);
    EXPECT_EQ(read->m_bandwidth, original->m_bandwidth);
    EXPECT_EQ(addressText(read->m_originatorAddress), "192.0.2.10");
    const MediaDescription *a = read->mediaDescriptions();
    const MediaDescription *b = original->mediaDescriptions();
    EXPECT_EQ(a->m_creator, MediaDescription::CREATOR_RESPONDER);
    EXPECT_STREQ(a->m_label, "main audio");
    EXPECT_STREQ(a->m_icePwd, "never-written-password");
    EXPECT_EQ(a->m_cryptoCount, 2);
    EXPECT_TRUE(SrtpCryptoParams::equals(&a->m_crypto[0], &b->m_crypto[0]));
    EXPECT_TRUE(SrtpCryptoParams::equals(&a->m_crypto[1], &b->m_crypto[1]));
    EXPECT_EQ(a->m_rtpCandidateCount, b->m_rtpCandidateCount);
    // Only the one RTCP candidate added in everything() comes back.
    EXPECT_EQ(a->m_rtcpCandidateCount, 1u);
    EXPECT_EQ(a->m_rtcpCandidates[0].maxBandwidth, 64000u);
    EXPECT_EQ(a->m_part.rtp.headerExtensions[2].receive, 1);
    EXPECT_EQ(a->m_part.rtp.headerExtensions[2].send, 0);
    EXPECT_EQ(a->m_part.rtp.headerExtensions[1].directionStated, 1);
    EXPECT_EQ(a->m_part.rtp.headerExtensions[0].directionStated, 0);
    EXPECT_STREQ(a->m_part.rtp.ssrcs[1].msid, "stream-b");
    EXPECT_EQ(a->codecs()->m_feedback, b->codecs()->m_feedback);
    // The SCTP content stays third, after audio and video.
    const MediaDescription *sctp = a->m_next->m_next;
    EXPECT_EQ(sctp->protocol(), MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP);
    EXPECT_EQ(sctp->m_mediaType, MediaDescription::MEDIA_TYPE_APPLICATION);
    EXPECT_EQ(sctp->m_fingerprint[31], 0xAB);
    EXPECT_EQ(sctp->m_setup, MediaDescription::SETUP_ACTIVE);
    EXPECT_EQ(addressText(sctp->m_connectionAddress), "2001:db8::5");
}

// Holds each of the five characters XML treats specially: apostrophe, quote, less-than,
// greater-than and ampersand.
const char kHostile[] = "a'b\"c<d>&e";

// A description whose labels, ids and texts hold every character XML must
// escape, written as Jingle.
std::string hostileJingle()
{
    SessionDescriptionPtr d = everything();
    // Text shaped like a closing tag followed by a new element, which escaping must keep as plain
    // text.
    std::strcpy(d->m_contentId, "</contentId><evil/>");
    MediaDescription *audio = d->mediaDescriptions();
    std::strcpy(audio->m_label, kHostile);
    std::strcpy(audio->m_mid, kHostile);
    std::strcpy(audio->m_iceUfrag, kHostile);
    std::strcpy(audio->m_icePwd, "p'w");
    std::strcpy(audio->m_rtpCandidates[0].foundation, "f'<");
    std::strcpy(audio->m_part.rtp.ssrcs[0].cname, "<cname>");
    std::strcpy(audio->m_part.rtp.ssrcs[0].msid, "m&s");
    std::strcpy(audio->m_part.rtp.ssrcs[0].label, "l\"");
    return writeJingle(d.get());
}

// Labels, ids and parameter values may come from configuration or from a
// remote description that is cloned back: none may change the XML.
TEST(JingleWriterTest, EveryAttributeAndTextIsEscaped)
{
    std::string text = hostileJingle();
    // Without escaping, this element would appear literally in the output.
    EXPECT_EQ(text.find("<evil/>"), std::string::npos);
    bool wellFormed;
    // Reading the text back must give every value exactly as it was set.
    SessionDescriptionPtr read = readJingle(text, 0, &wellFormed);
    ASSERT_TRUE(wellFormed) << text;
    const MediaDescription *a = read->mediaDescriptions();
    EXPECT_STREQ(read->m_contentId, "</contentId><evil/>");
    EXPECT_STREQ(a->m_label, kHostile);
    EXPECT_STREQ(a->m_mid, kHostile);
    EXPECT_STREQ(a->m_iceUfrag, kHostile);
    EXPECT_STREQ(a->m_icePwd, "p'w");
    EXPECT_STREQ(a->m_rtpCandidates[0].foundation, "f'<");
    EXPECT_STREQ(a->m_part.rtp.ssrcs[0].cname, "<cname>");
    EXPECT_STREQ(a->m_part.rtp.ssrcs[0].msid, "m&s");
    EXPECT_STREQ(a->m_part.rtp.ssrcs[0].label, "l\"");
}

// An independent XML parser, xmllint, agrees that the escaped text is well
// formed.
TEST(JingleWriterTest, AnotherParserReadsTheEscapedTextAsWellFormed)
{
    if (!PeerKit::commandExists("xmllint"))
        PEER_MISSING("xmllint", "libxml2-utils");
    const std::string text = hostileJingle();
    // mkstemp replaces the X characters and opens the new file.
    char path[] = "/tmp/halyard_jingle_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The writer's output is a run of content elements; wrapping it in one root makes a single
    // document that xmllint can check.
    std::string document = "<sessionDescription>" + text + "</sessionDescription>";
    ASSERT_EQ(write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
    close(fd);
    // xmllint --noout prints nothing for a well-formed file and exits with status 0, which
    // std::system returns.
    int status = std::system((std::string("xmllint --noout ") + path).c_str());
    unlink(path);
    EXPECT_EQ(status, 0);
}

TEST(JingleReaderTest, SpecEdgeCases)
{
    // senders='responder' is receive only and is written back the same.
    SessionDescriptionPtr d = readJingle("<content name='a' senders='responder'>"
                                         "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/></content>");
    ASSERT_NE(d, nullptr);
    // senders='responder' reads as receive only.
    EXPECT_EQ(d->mediaDescriptions()->m_part.rtp.send, 0);
    EXPECT_EQ(d->mediaDescriptions()->m_part.rtp.receive, 1);
    EXPECT_NE(writeJingle(d.get()).find("senders='responder'"), std::string::npos);

    // Two payload types with the same id are both kept; feedback merges.
    d = readJingle("<content><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
                   "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>"
                   "<payload-type id='96' name='H264' clockrate='90000'>"
                   "<parameter name='profile-level-id' value='4d001f'/><parameter name='bogus' value='1'/>"
                   "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='ccm' subtype='fir'/></payload-type>"
                   "<payload-type id='96' name='VP8' clockrate='90000'/>"
                   "</description></content>");
    // Both payload types with id 96 are kept as separate codecs.
    const MediaCodec *first = d->mediaDescriptions()->codecs();
    ASSERT_NE(first->m_next, nullptr);
    EXPECT_EQ(first->m_next->m_payloadType, 96);
    // The first codec gets the media-level nack pli plus its own ccm fir, the second only the
    // media-level one; the bogus parameter is ignored.
    EXPECT_EQ(first->m_feedback, MediaCodec::FEEDBACK_NACK_PLI | MediaCodec::FEEDBACK_CCM_FIR);
    EXPECT_EQ(first->m_next->m_feedback, MediaCodec::FEEDBACK_NACK_PLI);
    EXPECT_EQ(first->m_parameters.h264.profile, 2u); // lower-case "4d" accepted

    // A fifth extension is reported and dropped; a direction belongs to its
    // own extension.
    std::string extensions = "<headerExtensions>";
    // Extensions 1 to 5 of a known type, only the second with a direction, then one of an unknown
    // type.
    for (int i = 1; i <= 5; ++i)
        extensions += "<extension value='" + std::to_string(i) +
                      "' type='X-multiplexId'>" + (i == 2 ? "<direction send='1'/>" : "") + "</extension>";
    extensions += "<extension value='9' type='urn:unknown'/></headerExtensions>";
    d = readJingle("<content><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>" + extensions +
                   "</description></content>");
    const MediaDescription::RtpPart &rtp = d->mediaDescriptions()->m_part.rtp;
    // Four are kept: the fifth is over the limit, and the unknown one is not counted.
    EXPECT_EQ(rtp.headerExtensionCount, 4);
    // Entry 1 is the second extension and holds its direction; entry 0 has none.
    EXPECT_EQ(rtp.headerExtensions[1].directionStated, 1);
    EXPECT_EQ(rtp.headerExtensions[1].send, 1);
    EXPECT_EQ(rtp.headerExtensions[0].directionStated, 0);
}

TEST(JingleReaderTest, CryptoWithoutUsableKeyIsDropped)
{
    const std::string head = "<content><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><encryption>";
    const std::string tail = "</encryption></description></content>";
    // Each case gives key-params text and whether the crypto survives. Only the first, a full key
    // with lifetime and one more field, is kept; the others have no key, a short key, the wrong
    // prefix, a bad character or too long a key.
    struct Case {
        const char *name;
        std::string keyParams; // empty: no attribute
        bool kept;
    } cases[] = {
        {"good", std::string("inline:") + RFC4568_KEY + "|2^31|1:4", true},
        {"missing", "", false},
        {"short", "inline:WVNfX19zZW1jdGwg", false},
        {"not inline", std::string("outline:") + RFC4568_KEY, false},
        {"bad base64", "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVu*GVz", false},
        {"too long", std::string("inline:") + RFC4568_KEY + "AAAA", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string crypto = "<crypto tag='1' crypto-suite='AES_CM_128_HMAC_SHA1_80'" +
                             (c.keyParams.empty() ? std::string() : " key-params='" + c.keyParams + "'") + "/>";
        // stdout is captured so the test can check that reports about bad crypto never print the
        // key text.
        testing::internal::CaptureStdout();
        SessionDescriptionPtr d = readJingle(head + crypto + tail);
        std::string output = testing::internal::GetCapturedStdout();
        const MediaDescription *media = d->mediaDescriptions();
        EXPECT_EQ(media->m_cryptoCount, c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(media->m_crypto[0].lifetimeLog2, 31);
            EXPECT_EQ(media->m_crypto[0].keySalt[0], 'Y');
        }
        // The key's first eight characters must not appear, whether the crypto was kept or
        // dropped.
        EXPECT_EQ(output.find("WVNfX19z"), std::string::npos) << output;
    }
    // A fifth crypto is reported and skipped.
    std::string many;
    for (int i = 1; i <= 5; ++i)
        many += "<crypto tag='" + std::to_string(i) + "' crypto-suite='AES_CM_128_HMAC_SHA1_32' key-params='inline:" +
                RFC4568_KEY + "'/>";
    SessionDescriptionPtr d = readJingle(head + many + tail);
    EXPECT_EQ(d->mediaDescriptions()->m_cryptoCount, 4);
}

TEST(JingleReaderTest, CandidatesAndTransports)
{
    // An ICE-UDP transport with one TCP candidate, 33 server-reflexive ones, a host candidate of
    // generation 1 and one of component 3, followed by a transport in another namespace.
    std::string ice = "<content><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
                      "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='pw' ufrag='uf'>";
    ice += "<candidate component='1' foundation='t' generation='0' id='x' ip='192.0.2.5' port='9' priority='1' "
           "protocol='tcp' type='host'/>";
    for (int i = 0; i < 33; ++i)
        ice += "<candidate component='1' foundation='s" + std::to_string(i) +
               "' generation='0' ip='198.51.100.1' port='" + std::to_string(4000 + i) +
               "' priority='2' protocol='udp' type='srflx' rel-addr='192.0.2.1' rel-port='5000'/>";
    ice += "<candidate component='1' foundation='h' generation='1' ip='192.0.2.1' port='5000' priority='3' "
           "protocol='udp' type='host'/>";
    ice += "<candidate component='3' foundation='z' ip='192.0.2.1' port='1' priority='3' protocol='udp' type='host'/>";
    ice += "</transport><transport xmlns='urn:other'><candidate component='1'/></transport></content>";
    SessionDescriptionPtr d = readJingle(ice);
    const MediaDescription *media = d->mediaDescriptions();
    EXPECT_STREQ(media->m_icePwd, "pw");
    // The table holds 32 RTP candidates; component 3 and the other namespace add none.
    ASSERT_EQ(media->m_rtpCandidateCount, 32u);
    // The TCP candidate was dropped; the late host candidate replaced the
    // last entry of the full table and gave the media its address.
    EXPECT_STREQ(media->m_rtpCandidates[0].foundation, "s0");
    EXPECT_STREQ(media->m_rtpCandidates[31].foundation, "h");
    // The host candidate's port and address become the media's own.
    EXPECT_EQ(media->m_port, 5000);
    EXPECT_EQ(addressText(media->m_connectionAddress), "192.0.2.1");
    EXPECT_EQ(media->m_part.rtp.rtcpPort, 5000); // no RTCP candidates: rtcp-mux on the media port
    // rel-port is kept as relatedPort.
    EXPECT_EQ(media->m_rtpCandidates[0].relatedPort, 5000);
}

TEST(JingleReaderTest, SkipsUnknownElementsAndRecoversFromAbort)
{
    // Drives the parser directly. The first text leaves content and description open, and
    // payloadAborted ends the read there.
    Xmpp::Jingle::SessionDescriptionReader reader;
    Xml::XmlParser parser;
    parser.setClient(&reader);
    const std::string first = "<sessionDescription><unknown><content/></unknown><content>"
                              "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'><bogus><payload-type "
                              "id='0'/></bogus>";
    ASSERT_TRUE(parser.parse(first.data(), static_cast<uint32_t>(first.size()), false, nullptr, nullptr));
    reader.payloadAborted();
    // takeSessionDescription still hands over what was read so far, wrapped in a
    // SessionDescriptionPtr.
    SessionDescriptionPtr partial(reader.takeSessionDescription());
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->mediaDescriptions()->codecs(), nullptr); // the nested payload-type was skipped
    EXPECT_EQ(partial->mediaDescriptions()->m_next, nullptr);   // the content inside unknown was skipped

    // After the abort the reader starts again at the top.
    parser.reset();
    const std::string second = "<sessionDescription><contentId>again</contentId></sessionDescription>";
    ASSERT_TRUE(parser.parse(second.data(), static_cast<uint32_t>(second.size()), true, nullptr, nullptr));
    SessionDescriptionPtr again(reader.takeSessionDescription());
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->m_contentId, "again");

    // A reader that meets no known element yields no description.
    Xmpp::Jingle::SessionDescriptionReader empty;
    parser.reset();
    parser.setClient(&empty);
    const std::string nothing = "<sessionDescription><other/></sessionDescription>";
    ASSERT_TRUE(parser.parse(nothing.data(), static_cast<uint32_t>(nothing.size()), true, nullptr, nullptr));
    EXPECT_EQ(empty.takeSessionDescription(), nullptr);
}

// After the examples of XEP-0167 (RTP description), XEP-0176 (ICE-UDP),
// XEP-0177 (raw UDP) and XEP-0293 (RTCP feedback), in this form's layout.
TEST(JingleReaderTest, XepExampleFragments)
{
    // Two transports: ICE-UDP supplies ufrag, password and candidates, while raw UDP supplies the
    // address.
    const std::string xml =
        "<content creator='initiator' name='voice'>"
        "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
        "<payload-type id='96' name='speex' clockrate='16000'/>"
        "<payload-type id='97' name='speex' clockrate='8000'/>"
        "<payload-type id='18' name='G729'/>"
        "<payload-type id='0' name='PCMU'/>"
        "<payload-type id='103' name='L16' clockrate='16000' channels='2'/>"
        "<payload-type id='98' name='x-ISAC' clockrate='8000'/>"
        "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>"
        "</description>"
        "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='asd88fgpdd777uzjYhagZg' ufrag='8hhy'>"
        "<candidate component='1' foundation='1' generation='0' id='el0747fg11' ip='10.0.1.1' network='1' "
        "port='8998' priority='2130706431' protocol='udp' type='host'/>"
        "<candidate component='1' foundation='2' generation='0' id='y3s2b30v3r' ip='192.0.2.3' network='1' "
        "port='45664' priority='1694498815' protocol='udp' rel-addr='10.0.1.1' rel-port='8998' type='srflx'/>"
        "</transport>"
        "<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'>"
        "<candidate component='1' generation='0' id='a9j3mnbtu1' ip='10.1.1.104' port='13540'/>"
        "</transport>"
        "</content>";
    SessionDescriptionPtr d = readJingle(xml);
    ASSERT_NE(d, nullptr);
    const MediaDescription *media = d->mediaDescriptions();
    EXPECT_EQ(media->m_mediaType, MediaDescription::MEDIA_TYPE_AUDIO);
    // visitCodecs with no visitor returns the number of codecs, here six.
    EXPECT_EQ(media->visitCodecs(nullptr), 6u);
    const MediaCodec *speex = media->codecs();
    EXPECT_EQ(speex->m_kind, MediaCodec::KIND_SPEEX);
    EXPECT_EQ(speex->m_clockRate, 16000u);
    EXPECT_EQ(speex->m_feedback, MediaCodec::FEEDBACK_NACK_PLI); // "nack pli" is PLI alone
    // L16 has no known kind but keeps its two channels.
    EXPECT_EQ(media->findCodecByPayloadType(103)->m_kind, MediaCodec::KIND_UNKNOWN);
    EXPECT_EQ(media->findCodecByPayloadType(103)->m_channels, 2u);
    EXPECT_EQ(media->m_rtpCandidateCount, 2u);
    EXPECT_EQ(media->m_rtpCandidates[1].relatedPort, 8998);
    EXPECT_STREQ(media->m_iceUfrag, "8hhy");
    EXPECT_EQ(addressText(media->m_connectionAddress), "10.1.1.104"); // the raw-UDP candidate decides
    EXPECT_EQ(media->m_port, 13540);
    // The originator address is taken from the raw-UDP candidate as well.
    EXPECT_EQ(addressText(d->m_originatorAddress), "10.1.1.104");
}

TEST(JingleReaderTest, FingerprintTextChecks)
{
    // A sha-256 fingerprint written as colon-separated hex pairs inside a raw-UDP transport, with
    // setup passive.
    const std::string head = "<content><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
                             "<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'>"
                             "<fingerprint xmlns='urn:xmpp:tmp:jingle:apps:dtls:0' hash='sha-256' setup='passive'>";
    const std::string tail = "</fingerprint></transport></content>";
    SessionDescriptionPtr d = readJingle(head + "AB:CD:EF" + tail);
    EXPECT_EQ(d->mediaDescriptions()->m_fingerprintKind, MediaDescription::FINGERPRINT_SHA256);
    EXPECT_EQ(d->mediaDescriptions()->m_fingerprint[2], 0xEF);
    EXPECT_EQ(d->mediaDescriptions()->m_setup, MediaDescription::SETUP_PASSIVE);
    // An odd number of hex digits in the last pair is rejected.
    d = readJingle(head + "AB:CD:E" + tail);
    EXPECT_EQ(d->mediaDescriptions()->m_fingerprintKind, MediaDescription::FINGERPRINT_NONE);
    // 300 characters are more than the fingerprint holds and are rejected.
    d = readJingle(head + std::string(300, 'A') + tail);
    EXPECT_EQ(d->mediaDescriptions()->m_fingerprintKind, MediaDescription::FINGERPRINT_NONE);
    // Indented as in XEP-0320's examples: the white space around is no part of it.
    d = readJingle(head + "\n        AB:CD:EF\t\r\n      " + tail);
    EXPECT_EQ(d->mediaDescriptions()->m_fingerprintKind, MediaDescription::FINGERPRINT_SHA256);
    EXPECT_EQ(d->mediaDescriptions()->m_fingerprint[2], 0xEF);
}

TEST(JingleReaderTest, AttributeOrderNeverChangesTheResult)
{
    // The same payload types and feedback with their attributes in two orders.
    const char *const orders[][2] = {
        {"<payload-type id='111' name='speex' clockrate='16000' channels='2'>",
         "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>"},
        {"<payload-type channels='2' clockrate='16000' id='111' name='speex'>",
         "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' subtype='pli' type='nack'/>"},
    };
    // The same payload type and feedback, with attributes in two orders, must be read the same
    // way.
    for (const auto &order : orders) {
        SCOPED_TRACE(order[0]);
        SessionDescriptionPtr d = readJingle(std::string("<content><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
                                                         "media='audio'>") +
                                             order[0] + order[1] + "</payload-type></description></content>");
        ASSERT_NE(d, nullptr);
        const MediaCodec *speex = d->mediaDescriptions()->codecs();
        ASSERT_NE(speex, nullptr);
        EXPECT_EQ(speex->m_kind, MediaCodec::KIND_SPEEX);
        EXPECT_EQ(speex->m_clockRate, 16000u); // not the codec's default 8000
        EXPECT_EQ(speex->m_channels, 2u);
        EXPECT_EQ(speex->m_feedback, MediaCodec::FEEDBACK_NACK_PLI);
    }
    // Feedback read like the SDP reader reads it.
    const struct {
        const char *attributes;
        uint32_t feedback;
    } feedback[] = {
        {"type='nack'", MediaCodec::FEEDBACK_NACK},
        {"type='nack' subtype='pli'", MediaCodec::FEEDBACK_NACK_PLI},
        {"subtype='fir' type='ccm'", MediaCodec::FEEDBACK_CCM_FIR},
        {"type='ccm' subtype='tmmbr'", MediaCodec::FEEDBACK_CCM_TMMBR},
        {"type='goog-remb'", MediaCodec::FEEDBACK_GOOG_REMB},
        {"type='nack' subtype='sli'", 0},
        {"subtype='pli'", 0},
    };
    // Each row's attributes on one codec's rtcp-fb must give exactly its bits. sli under nack is
    // not known, and a subtype without a type gives nothing.
    for (const auto &c : feedback) {
        SCOPED_TRACE(c.attributes);
        SessionDescriptionPtr d = readJingle(std::string("<content><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
                                                         "media='video'><payload-type id='96' name='VP8' "
                                                         "clockrate='90000'><rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:"
                                                         "rtcp-fb:0' ") +
                                             c.attributes + "/></payload-type></description></content>");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->mediaDescriptions()->codecs()->m_feedback, c.feedback);
    }
}

} // namespace
