/*
 * Tests MediaDescription, SessionDescription and the SRTP crypto helpers through their public
 * create/clone/destroy functions and visitors. rtpMedia builds an audio RTP description whose
 * codecs take payload types 96, 97 and so on in list order, and codecList reads the codec chain
 * back by following m_next. Visitors decide removals and count visits. Clones are checked to be
 * deep by destroying the source before the copy is read. The SRTP tests cover text output that
 * must never reveal key material, field-wise equality, Base64 key decoding that leaves the output
 * untouched on failure, and canary assertions in clone and destroy.
 */
#include "common/session_description/session_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

MediaCodec *codec(const char *name, uint8_t payloadType)
{
    MediaCodec *c = MediaCodec::create(payloadType);
    c->setEncodingName(name, static_cast<uint32_t>(std::strlen(name)));
    return c;
}

MediaDescription *rtpMedia(std::initializer_list<const char *> codecNames)
{
    MediaDescription *media = MediaDescription::create();
    media->m_mediaType = MediaDescription::MEDIA_TYPE_AUDIO;
    // setProtocol is called before codecs are added, since choosing a protocol resets its
    // protocol-specific part.
    media->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP);
    uint8_t payloadType = 96;
    for (const char *name : codecNames)
        media->addCodec(codec(name, payloadType++));
    return media;
}

std::string codecList(const MediaDescription *media)
{
    std::string names;
    for (const MediaCodec *c = media->codecs(); c != nullptr; c = c->m_next)
        names += std::string(names.empty() ? "" : ",") + c->encodingName();
    return names;
}

class RemoveByName : public ModifyingMediaCodecVisitor {
public:
    explicit RemoveByName(const char *name) : m_name(name) {}
    // Returning true removes the visited codec; "*" removes every codec.
    bool visit(MediaDescription *, MediaCodec *c) override { return m_name == "*" || m_name == c->encodingName(); }

private:
    std::string m_name;
};

class CountingVisitor : public MediaDescriptionVisitor {
public:
    // Each visit appends the numeric media type, so the result string records visiting order.
    void visit(const MediaDescription *media) override { types += std::to_string(media->m_mediaType); }
    std::string types;
};

TEST(MediaDescriptionTest, ProtocolSelectionClearsItsPart)
{
    MediaDescription *media = MediaDescription::create();
    EXPECT_EQ(media->protocol(), MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_OTHER);
    std::strcpy(media->m_mid, "audio");
    // Switching to RTP sets send and receive to 1 and keeps the mid.
    media->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP);
    EXPECT_EQ(media->m_part.rtp.send, 1);
    EXPECT_EQ(media->m_part.rtp.receive, 1);
    EXPECT_STREQ(media->m_mid, "audio");
    media->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_APPLICATIONSHARING);
    // Choosing application sharing instead replaces the mid with "1".
    EXPECT_STREQ(media->m_mid, "1");
    MediaDescription::destroy(media);
}

TEST(MediaDescriptionTest, CodecsKeepOrderAndRemovalRelinks)
{
    MediaDescription *media = rtpMedia({"opus", "PCMU", "G722", "telephone-event"});
    EXPECT_EQ(codecList(media), "opus,PCMU,G722,telephone-event");
    RemoveByName middle("PCMU");
    // The return is the number of codecs visited, not removed: 4 here with one removal, 2 below
    // with two.
    EXPECT_EQ(media->removeCodecs(&middle), 4u);
    EXPECT_EQ(codecList(media), "opus,G722,telephone-event");
    RemoveByName first("opus");
    media->removeCodecs(&first);
    EXPECT_EQ(codecList(media), "G722,telephone-event");
    RemoveByName all("*");
    EXPECT_EQ(media->removeCodecs(&all), 2u);
    EXPECT_EQ(media->codecs(), nullptr);
    // On an empty chain visitCodecs returns 0, even with a null visitor.
    EXPECT_EQ(media->visitCodecs(nullptr), 0u);
    MediaDescription::destroy(media);
}

TEST(MediaDescriptionTest, Finders)
{
    MediaDescription *media = rtpMedia({"opus", "H264", "H264"});
    // This is the third codec in the list, the second H264, with payload type 98.
    MediaCodec *second = media->codecs()->m_next->m_next;
    second->parseFmtp("packetization-mode", 18, "1", 1);
    EXPECT_EQ(media->findCodec(MediaCodec::KIND_OPUS, 0), media->codecs());
    // The clock rate takes part in findCodec: asking for opus at 16000 finds nothing, while 0
    // finds the opus entry.
    EXPECT_EQ(media->findCodec(MediaCodec::KIND_OPUS, 16000), nullptr);
    EXPECT_EQ(media->findCodecByPayloadType(98), second);
    EXPECT_EQ(media->findCodecByPayloadType(0), nullptr);
    MediaCodec *wanted = codec("H264", 120);
    wanted->parseFmtp("packetization-mode", 18, "1", 1);
    // Matching ignores the payload type (120 against 98) but needs packetization-mode to agree, so
    // the first H264, which has none, is skipped.
    EXPECT_EQ(media->findMatchingCodec(wanted), second);
    MediaCodec::destroy(wanted);

    // Only slots below headerExtensionCount are searched; slot 0 is left at its defaults.
    media->m_part.rtp.headerExtensionCount = 2;
    media->m_part.rtp.headerExtensions[1].type = MediaDescription::HEADER_EXTENSION_ABS_SEND_TIME;
    media->m_part.rtp.headerExtensions[1].id = 3;
    ASSERT_NE(media->findHeaderExtension(MediaDescription::HEADER_EXTENSION_ABS_SEND_TIME), nullptr);
    EXPECT_EQ(media->findHeaderExtension(MediaDescription::HEADER_EXTENSION_ABS_SEND_TIME)->id, 3u);
    EXPECT_EQ(media->findHeaderExtension(MediaDescription::HEADER_EXTENSION_MULTIPLEX_ID), nullptr);
    MediaDescription::destroy(media);
}

TEST(MediaDescriptionTest, CloneFirstCodecOnly)
{
    MediaDescription *media = rtpMedia({"opus", "PCMU", "PCMA"});
    media->m_rtpCandidateCount = 1;
    media->m_rtpCandidates[0].port = 5000;
    std::strcpy(media->m_icePwd, "secret");
    media->m_part.rtp.rtcpMux = 1;
    // With true only the first codec is copied; candidates, ICE password and the RTP part are
    // copied either way, and the clone is unlinked from any list.
    MediaDescription *one = MediaDescription::clone(media, true);
    MediaDescription *all = MediaDescription::clone(media, false);
    EXPECT_EQ(codecList(one), "opus");
    EXPECT_EQ(codecList(all), "opus,PCMU,PCMA");
    EXPECT_NE(all->codecs(), media->codecs());
    EXPECT_EQ(one->m_rtpCandidates[0].port, 5000);
    EXPECT_STREQ(one->m_icePwd, "secret");
    EXPECT_EQ(one->m_part.rtp.rtcpMux, 1);
    EXPECT_EQ(one->m_next, nullptr);
    MediaDescription *empty = rtpMedia({});
    // Cloning first-codec-only from a description with no codecs gives an empty chain, not a
    // failure.
    MediaDescription *emptyCopy = MediaDescription::clone(empty, true);
    EXPECT_EQ(emptyCopy->codecs(), nullptr);
    for (MediaDescription *m : {media, one, all, empty, emptyCopy})
        MediaDescription::destroy(m);
}

TEST(SessionDescriptionTest, CloneIsDeepAndVisitsInOrder)
{
    SessionDescription *description = SessionDescription::create();
    std::strcpy(description->m_sessionName, "call");
    description->m_bundle = 1;
    MediaDescription *audio = rtpMedia({"opus"});
    MediaDescription *video = rtpMedia({"H264", "VP8"});
    video->m_mediaType = MediaDescription::MEDIA_TYPE_VIDEO;
    SessionDescription::addMediaDescription(description, audio);
    SessionDescription::addMediaDescription(description, video);
    // A null media description is ignored, so the session still holds two.
    SessionDescription::addMediaDescription(description, nullptr);

    // False while any media has no RTP candidates.
    EXPECT_FALSE(description->allMediaHaveCandidates());
    audio->m_rtpCandidateCount = 1;
    video->m_rtpCandidateCount = 2;
    EXPECT_TRUE(description->allMediaHaveCandidates());

    SessionDescription *copy = SessionDescription::clone(description);
    // The source is destroyed before the copy is read, so any storage shared between them would
    // show up in the checks that follow.
    SessionDescription::destroy(description);
    CountingVisitor visitor;
    EXPECT_EQ(copy->visitMediaDescriptions(&visitor), 2u);
    // Visits follow insertion order: audio, then video.
    EXPECT_EQ(visitor.types, "12");
    EXPECT_EQ(codecList(copy->mediaDescriptions()->m_next), "H264,VP8");
    EXPECT_STREQ(copy->m_sessionName, "call");
    // A null visitor still returns the count of media descriptions.
    EXPECT_EQ(copy->visitMediaDescriptions(nullptr), 2u);
    SessionDescription::destroy(copy);
    SessionDescription::destroy(nullptr);

    SessionDescription *empty = SessionDescription::create();
    // With no media at all the check holds trivially.
    EXPECT_TRUE(empty->allMediaHaveCandidates());
    SessionDescription::destroy(empty);
}

TEST(SrtpCryptoParamsTest, TextNamesTheSuiteButNeverTheKey)
{
    SrtpCryptoParams params;
    SrtpCryptoParams::init(&params);
    EXPECT_EQ(params.lifetimeLog2, 48);
    for (uint32_t i = 0; i < SrtpCryptoParams::KEY_SALT_BYTES; ++i)
        params.keySalt[i] = static_cast<uint8_t>('A' + i % 26);
    // A suite outside the enum is printed by number as "unknown suite 7".
    params.suite = static_cast<SrtpCryptoParams::Suite>(7);
    char text[256];
    uint32_t needed = srtpCryptoParamsToText(text, sizeof text, &params);
    EXPECT_EQ(needed, std::strlen(text));
    EXPECT_NE(std::string(text).find("unknown suite 7"), std::string::npos);
    EXPECT_EQ(std::string(text).find("ABCDEF"), std::string::npos);
    char key64[SrtpCryptoParams::KEY_SALT_BASE64];
    srtpCryptoKeyToBase64(key64, params.keySalt);
    // The Base64 form of the key must not appear either; its first 8 characters are searched for.
    EXPECT_EQ(std::string(text).find(std::string(key64, 8)), std::string::npos);

    params.suite = SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32;
    srtpCryptoParamsToText(text, sizeof text, &params);
    EXPECT_NE(std::string(text).find("SRTP_AES_128_CM_SHA1_32"), std::string::npos);
    // Like snprintf, the return is the length the full text needs, even when the buffer is too
    // small.
    EXPECT_GT(srtpCryptoParamsToText(text, 4, &params), 3u); // reports the room it needed
}

TEST(SrtpCryptoParamsTest, EqualsComparesEveryField)
{
    SrtpCryptoParams a, b;
    SrtpCryptoParams::init(&a);
    SrtpCryptoParams::init(&b);
    EXPECT_TRUE(SrtpCryptoParams::equals(&a, &b));
    // Index 29 is the last of the 30 key-salt bytes, so the comparison covers the whole array.
    b.keySalt[29] = 1;
    EXPECT_FALSE(SrtpCryptoParams::equals(&a, &b));
    b.keySalt[29] = 0;
    b.unauthenticatedSrtp = 1;
    EXPECT_FALSE(SrtpCryptoParams::equals(&a, &b));
}

TEST(SrtpCryptoParamsTest, KeyBase64RoundTripAndRejects)
{
    // RFC 4568 section 9.1 example key.
    const char key[] = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    uint8_t keySalt[SrtpCryptoParams::KEY_SALT_BYTES];
    uint32_t decoded = 0;
    ASSERT_TRUE(srtpCryptoKeyFromBase64(keySalt, &decoded, key, 40));
    // 40 Base64 characters decode to 30 bytes, the full key and salt.
    EXPECT_EQ(decoded, 30u);
    char again[SrtpCryptoParams::KEY_SALT_BASE64];
    srtpCryptoKeyToBase64(again, keySalt);
    EXPECT_EQ(std::string(again, 40), key);

    struct Case {
        const char *text;
        uint32_t decodedLength;
    } bad[] = {
        {"", 0},
        {"WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVu", 27},           // short key
        {"WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzWVNf", 33},   // long key
        {"WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubG*z", 0},        // bad character
        {"WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGV", 0},         // not whole quartets
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.text);
        uint8_t untouched[SrtpCryptoParams::KEY_SALT_BYTES];
        std::memset(untouched, 0x5a, sizeof untouched);
        EXPECT_FALSE(srtpCryptoKeyFromBase64(untouched, &decoded, c.text, static_cast<uint32_t>(std::strlen(c.text))));
        EXPECT_EQ(decoded, c.decodedLength);
        // A rejected key leaves the output buffer unchanged, byte for byte.
        for (uint8_t byte : untouched)
            EXPECT_EQ(byte, 0x5a);
    }
}

} // namespace

namespace {

TEST(SessionDescriptionDeathTest, CorruptedRecordsHitTheCanary)
{
    SessionDescription *description = SessionDescription::create();
    description->m_canary = SessionDescription::CANARY_DEAD;
    // Both destroy and clone assert on the canary; EXPECT_DEATH matches the assertion text.
    EXPECT_DEATH(SessionDescription::destroy(description), "m_canary == 0xBEEF");
    EXPECT_DEATH(SessionDescription::clone(description), "m_canary == 0xBEEF");
    description->m_canary = SessionDescription::CANARY_ALIVE;
    SessionDescription::destroy(description);

    MediaDescription *media = MediaDescription::create();
    media->m_canary = MediaDescription::CANARY_DEAD;
    // MediaDescription::clone performs the same canary assertion.
    EXPECT_DEATH(MediaDescription::clone(media, false), "m_canary == 0xBEEF");
    media->m_canary = MediaDescription::CANARY_ALIVE;
    MediaDescription::destroy(media);
}

} // namespace
