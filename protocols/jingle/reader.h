#pragma once

#include <cstdint>

#include "common/session_description/session_description.h"
#include "protocols/xmpp/xml/parser_client.h"

namespace Xmpp {
namespace Jingle {

// Builds a SessionDescription from the events of one sessionDescription
// element and its subtree (the element itself included), as an offer or
// answer reader forwards them. Lenient: it never fails; what it cannot use
// is reported on standard output and skipped, and the description keeps what
// was read. A crypto entry whose key is missing, short or not 30 bytes of
// base64 is dropped, so no entry ever carries a zero key; messages never
// show key material. Used by one thread at a time, for one element.
class SessionDescriptionReader : public Xml::XmlParserClient {
public:
    SessionDescriptionReader();
    ~SessionDescriptionReader() override;

    SessionDescriptionReader(const SessionDescriptionReader &) = delete;
    SessionDescriptionReader &operator=(const SessionDescriptionReader &) = delete;

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Does nothing.
    void payloadComplete() override;
    // Returns to the top state; what was read so far stays.
    void payloadAborted() override;

    // The description built so far (null when nothing created one); the
    // caller owns it and frees it with SessionDescription::destroy.
    SessionDescription *takeSessionDescription();

    enum State : uint32_t {
        STATE_TOP,
        STATE_SESSION_BANDWIDTH,
        STATE_BUNDLE,
        STATE_CONTENT_ID,
        STATE_CONTENT,
        STATE_DESCRIPTION,
        STATE_DESCRIPTION_FEEDBACK,
        STATE_DESCRIPTION_BANDWIDTH,
        STATE_SSRC,
        STATE_CNAME,
        STATE_MSID,
        STATE_LABEL,
        STATE_ENCRYPTION,
        STATE_CRYPTO,
        STATE_HEADER_EXTENSIONS,
        STATE_EXTENSION,
        STATE_DIRECTION,
        STATE_PAYLOAD_TYPE,
        STATE_PAYLOAD_FEEDBACK,
        STATE_PARAMETER,
        STATE_RAW_UDP_TRANSPORT,
        STATE_ICE_UDP_TRANSPORT,
        STATE_RAW_UDP_CANDIDATE,
        STATE_ICE_UDP_CANDIDATE,
        STATE_ICE_UDP_FINGERPRINT,
        STATE_RAW_UDP_FINGERPRINT,
    };

private:
    static constexpr uint32_t MAX_TEXT = 201;
    static constexpr uint32_t MAX_PARAMETER_TEXT = 127;
    static constexpr uint32_t MAX_NESTING = 8;

    bool ensureDescription();
    bool startChild(State *next, const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    void readAttributes(State state, const Xml::XmlAttribute *attributes, uint32_t count);
    void finish(State state);
    void finishCandidate(bool ice);
    void unexpectedAttribute(State state, const Xml::XmlAttribute &attribute);

    SessionDescription *m_description;
    MediaDescription *m_media;
    MediaCodec *m_codec;
    State m_state;
    State m_stack[MAX_NESTING + 1];
    uint32_t m_depth;
    uint32_t m_skipDepth; // depth of an element being skipped, 0 when none
    uint32_t m_mediaFeedback;
    char m_text[MAX_TEXT + 1];
    uint32_t m_textLength;
    bool m_textOverflow;
    IceCandidate m_candidate;
    uint32_t m_component;
    bool m_candidateUsable;
    char m_parameterName[MAX_PARAMETER_TEXT + 1];
    uint32_t m_parameterNameLength;
    bool m_parameterHasName;
    char m_parameterValue[MAX_PARAMETER_TEXT + 1];
    uint32_t m_parameterValueLength;
    SrtpCryptoParams m_crypto;
    bool m_cryptoKeyRead;
    MediaDescription::Ssrc *m_ssrc;
    MediaDescription::HeaderExtension *m_extension;
};

} // namespace Jingle
} // namespace Xmpp
