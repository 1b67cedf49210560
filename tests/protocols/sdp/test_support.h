/*
 * Holds the helpers shared by the SDP tests: an owning pointer that releases descriptions through
 * SessionDescription::destroy, chunked parsing from a string, two-pass writing into a string,
 * address conversion, and builders for codecs, candidates and a full offer. parseSdp and writeSdp
 * are the tests' paths into the parser and the writer. makeOffer builds the description that the
 * round-trip, summary and peer tests start from; its section contents are fixed, and only the
 * codec and candidate counts vary.
 */
#pragma once

// Helpers shared by the SDP tests: parse a text in one go, build a
// representative description, write it back.
#include <cstring>
#include <memory>
#include <string>

#include "common/session_description/session_description.h"
#include "protocols/sdp/parser.h"
#include "protocols/sdp/writer.h"

struct SessionDescriptionDeleter {
    void operator()(SessionDescription *description) const { SessionDescription::destroy(description); }
};
using SessionDescriptionPtr = std::unique_ptr<SessionDescription, SessionDescriptionDeleter>;

// Parses text in chunks of chunkSize (0: all at once). *ok receives the
// result of the last parse call; the partial description is returned.
inline SessionDescriptionPtr parseSdp(const std::string &text, bool *ok, size_t chunkSize = 0)
{
    // One scratch buffer per thread, reused on every call. A single value longer than 4096 bytes
    // therefore fails the parse.
    static thread_local char scratch[4096];
    SdpParser parser(scratch, sizeof scratch);
    *ok = true;
    // A chunk size of 0 means one call with the whole text. Empty text still gets a size of 1, so
    // the loop step is never 0.
    if (chunkSize == 0)
        chunkSize = text.size() == 0 ? 1 : text.size();
    // Empty text never enters the loop, so this explicit zero-length call supplies the parser's
    // verdict on no input.
    if (text.empty())
        *ok = parser.parse("", 0);
    // Parsing stops at the first failure, so *ok keeps that call's false. The description is
    // returned either way.
    for (size_t offset = 0; offset < text.size() && *ok; offset += chunkSize) {
        size_t n = std::min(chunkSize, text.size() - offset);
        *ok = parser.parse(text.data() + offset, static_cast<uint32_t>(n));
    }
    return SessionDescriptionPtr(parser.takeSessionDescription());
}

inline std::string writeSdp(const SessionDescription *description)
{
    // The first call, with a null buffer and size 0, only measures the text and returns its length
    // without the terminator.
    uint32_t needed = sdpWriteSessionDescription(nullptr, 0, description);
    // One extra byte leaves room for the terminating NUL; the resize then removes it from the
    // string.
    std::string text(needed + 1, '\0');
    sdpWriteSessionDescription(&text[0], needed + 1, description);
    text.resize(needed);
    return text;
}

inline IpAddress ip(const char *text)
{
    IpAddress address;
    ipAddressParse(&address, text, static_cast<uint32_t>(std::strlen(text)));
    return address;
}

inline std::string addressText(const IpAddress &address)
{
    char text[64];
    // n is the number of characters written, so the string needs no terminator.
    uint32_t n = ipAddressToString(text, sizeof text, &address);
    return std::string(text, n);
}

inline MediaCodec *namedCodec(const char *name, uint8_t payloadType, uint32_t clockRate = 0, uint32_t channels = 0)
{
    // Clock rate and channels are overwritten only when given; otherwise they keep whatever create
    // and setEncodingName set. The callers then test m_kind, which the name determines.
    MediaCodec *codec = MediaCodec::create(payloadType);
    codec->setEncodingName(name, static_cast<uint32_t>(std::strlen(name)));
    if (clockRate != 0)
        codec->m_clockRate = clockRate;
    if (channels != 0)
        codec->m_channels = channels;
    return codec;
}

inline IceCandidate candidate(const char *foundation, uint32_t priority, const char *address, uint16_t port,
                              IceCandidate::Type type, const char *related = nullptr, uint16_t relatedPort = 0)
{
    IceCandidate c;
    // Zeroing first keeps the related fields at 0 when no related address is given. Copying at
    // most size-1 bytes keeps a long foundation NUL-terminated.
    std::memset(&c, 0, sizeof c);
    std::strncpy(c.foundation, foundation, sizeof c.foundation - 1);
    c.priority = priority;
    c.type = type;
    c.address = ip(address);
    c.port = port;
    if (related != nullptr) {
        c.relatedAddress = ip(related);
        c.relatedPort = relatedPort;
    }
    // This is set on every candidate, so the summary adds "generation 0" to each line.
    c.generationStated = 1;
    return c;
}

// An audio and a video RTP section of the kind the client offers, with
// codecs, format parameters, feedback, candidates and a fingerprint; the
// codec and candidate counts are parameters so the benchmark can grow them.
inline SessionDescriptionPtr makeOffer(uint32_t codecsPerMedia = 6, uint32_t candidatesPerMedia = 3)
{
    SessionDescription *d = SessionDescription::create();
    std::strcpy(d->m_userName, "halyard");
    d->m_sessionId = 1234567890123ull;
    d->m_sessionVersion = 2;
    d->m_originatorAddress = ip("192.0.2.10");
    std::strcpy(d->m_sessionName, "call");
    d->m_bandwidth = 2048 * 1024;
    for (int m = 0; m < 2; ++m) {
        bool video = m == 1;
        MediaDescription *media = MediaDescription::create();
        media->m_mediaType = video ? MediaDescription::MEDIA_TYPE_VIDEO : MediaDescription::MEDIA_TYPE_AUDIO;
        media->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP);
        media->m_part.rtp.feedbackProfile = 1;
        media->m_secure = 1;
        media->m_dtlsTransport = 1;
        media->m_connectionAddress = ip("192.0.2.10");
        media->m_port = static_cast<uint16_t>(video ? 50002 : 50000);
        // The RTCP port is one above the media port: 50001 for audio and 50003 for video.
        media->m_part.rtp.rtcpPort = static_cast<uint16_t>(media->m_port + 1);
        std::strcpy(media->m_mid, video ? "video" : "audio");
        std::strcpy(media->m_iceUfrag, "Ufrg");
        // The password is set, but the round-trip test expects it to read back empty, because it
        // is not written.
        std::strcpy(media->m_icePwd, "never-written-password");
        media->m_setup = MediaDescription::SETUP_ACTPASS;
        media->m_fingerprintKind = MediaDescription::FINGERPRINT_SHA256;
        for (uint32_t i = 0; i < MediaDescription::FINGERPRINT_BYTES; ++i)
            media->m_fingerprint[i] = static_cast<uint8_t>(i * 7 + 1);
        media->m_part.rtp.tiasBandwidth = video ? 1500000 : 64000;
        media->m_part.rtp.headerExtensionCount = 1;
        media->m_part.rtp.headerExtensions[0] = {3, 0, 0, 0, MediaDescription::HEADER_EXTENSION_ABS_SEND_TIME};
        media->m_part.rtp.ssrcCount = 1;
        media->m_part.rtp.ssrcs[0].ssrc = video ? 2222 : 1111;
        std::strcpy(media->m_part.rtp.ssrcs[0].cname, "cname1");
        for (uint32_t c = 0; c < codecsPerMedia; ++c) {
            // Payload types count up from 96; 20 codecs reach 115. Names repeat every six codecs,
            // so larger counts repeat names under new payload types.
            uint8_t pt = static_cast<uint8_t>(96 + c);
            MediaCodec *codec;
            if (!video) {
                static const char *const AUDIO[] = {"opus", "G722", "PCMU", "PCMA", "speex", "telephone-event"};
                codec = namedCodec(AUDIO[c % 6], pt);
                if (codec->m_kind == MediaCodec::KIND_OPUS)
                    codec->m_channels = 2;
                if (codec->m_kind == MediaCodec::KIND_SPEEX) {
                    codec->m_clockRate = 16000;
                    codec->parseFmtp("vbr", 3, "on", 2);
                }
                if (codec->m_kind == MediaCodec::KIND_TELEPHONE_EVENT)
                    codec->parseFmtp(nullptr, 0, "0-11,13", 7);
            } else {
                static const char *const VIDEO[] = {"H264", "H264", "VP8", "H263-1998", "H265", "VP9"};
                codec = namedCodec(VIDEO[c % 6], pt);
                if (codec->m_kind == MediaCodec::KIND_H264) {
                    // VIDEO lists H264 at positions 0 and 1, so odd c gets 64001f and even c gets
                    // 42e01f, and both profiles appear.
                    codec->parseFmtp("profile-level-id", 16, c % 2 ? "64001f" : "42e01f", 6);
                    codec->parseFmtp("packetization-mode", 18, "1", 1);
                }
                if (codec->m_kind == MediaCodec::KIND_H263_1998) {
                    codec->parseFmtp("cif", 3, "1", 1);
                    codec->parseFmtp("custom", 6, "1024,768,2", 10);
                }
                if (codec->m_kind == MediaCodec::KIND_H265)
                    codec->parseFmtp("level-id", 8, "93", 2);
                // CCM FIR is added only to the first video codec, so codecs differ in their
                // feedback.
                codec->m_feedback = MediaCodec::FEEDBACK_NACK | MediaCodec::FEEDBACK_NACK_PLI |
                                    (c == 0 ? MediaCodec::FEEDBACK_CCM_FIR : 0);
            }
            media->addCodec(codec);
        }
        for (uint32_t k = 0; k < candidatesPerMedia; ++k) {
            char foundation[16];
            std::snprintf(foundation, sizeof foundation, "f%u", k);
            IceCandidate c = k % 3 == 1 ? candidate(foundation, 1694498815 - k, "198.51.100.7",
                                                    static_cast<uint16_t>(40000 + k), IceCandidate::ICE_CANDIDATE_TYPE_SRFLX,
                                                    "192.0.2.10", media->m_port)
                           : k % 3 == 2 ? candidate(foundation, 16777215 - k, "203.0.113.5",
                                                    static_cast<uint16_t>(30000 + k), IceCandidate::ICE_CANDIDATE_TYPE_RELAY,
                                                    "198.51.100.7", static_cast<uint16_t>(40000 + k))
                                        : candidate(foundation, 2130706431 - k, "192.0.2.10",
                                                    static_cast<uint16_t>(media->m_port + k), IceCandidate::ICE_CANDIDATE_TYPE_HOST);
            media->addCandidate(1, c);
        }
        SessionDescription::addMediaDescription(d, media);
    }
    return SessionDescriptionPtr(d);
}
