#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ip_address/ip_address.h"
#include "common/session_description/session_description.h"

// A strict push parser of SDP text (RFC 4566 with the ICE, SDES, DTLS-SRTP,
// RTCP feedback, BFCP and SCTP attributes) into a SessionDescription. Text
// may be fed in chunks of any size; the parser keeps its place. Any line it
// cannot use fails the whole parse with a message on standard output;
// messages never show SRTP keys or the ICE password. Session-level ICE
// credentials, fingerprint and setup role reach the media sections. Only
// lines that end with LF or CR LF are handled. One thread at a time.
// An fmtp line of the current media read before the rtpmap of its dynamic
// payload type: its parameters, applied once the rtpmap names the codec.
struct DeferredFmtp {
    uint8_t payloadType;
    std::string parameters;
};
// Most such lines kept per media section.
constexpr size_t DEFERRED_FMTP_MAX = 32;

class SdpParser {
public:
    // scratch holds the value of one line while it is read (not owned; must
    // outlive the parser); its size bounds the length of a value.
    SdpParser(char *scratch, uint32_t scratchSize);
    ~SdpParser();

    SdpParser(const SdpParser &) = delete;
    SdpParser &operator=(const SdpParser &) = delete;

    // Consumes length characters; false on the first error, after which the
    // parser must not be fed again (the partial description may still be
    // taken).
    bool parse(const char *text, uint32_t length);

    // The description built so far (null before the first chunk); the
    // caller owns it and frees it with SessionDescription::destroy.
    SessionDescription *takeSessionDescription();

private:
    enum LineState { EXPECT_TYPE, EXPECT_EQUALS, READ_VALUE, AFTER_CR };
    enum Level { LEVEL_SESSION, LEVEL_TIME, LEVEL_MEDIA };

    bool acceptType(char type);
    bool handleLine();
    bool handleSessionLine(const char *value, uint32_t length);
    bool handleSessionAttribute(const char *value, uint32_t length);
    bool handleMediaLine(const char *value, uint32_t length);
    bool handleMediaLevelLine(const char *value, uint32_t length);
    bool handleMediaAttribute(const char *value, uint32_t length);

    LineState m_state;
    Level m_level;
    char m_type;
    char *m_scratch;
    char *m_position;
    char *m_end;
    bool m_failed;

    IpAddress m_sessionAddress;
    char m_sessionIceUfrag[256];
    char m_sessionIcePwd[256];
    MediaDescription::FingerprintKind m_sessionFingerprintKind;
    uint8_t m_sessionFingerprint[MediaDescription::FINGERPRINT_BYTES];
    MediaDescription::Setup m_sessionSetup;

    SessionDescription *m_description;
    MediaDescription *m_media;
    std::vector<DeferredFmtp> m_deferredFmtp; // of m_media
};
