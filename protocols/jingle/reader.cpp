/*
 * Builds a SessionDescription from the Jingle XML form of a session, fed one parser event at a
 * time through elementStart, characters and elementEnd. Each accepted element moves a state
 * machine: startChild picks the child's state and creates any media, codec or SSRC slot it needs,
 * readAttributes reads its attributes, and finish applies its collected text when it closes. The
 * parent state is saved in m_stack at the child's depth and restored when the child closes, while
 * an element the current state does not accept sets m_skipDepth so it and everything inside it are
 * ignored. The outermost element only counts depth, so its attributes are never read.
 * takeSessionDescription hands the built description to the caller, and payloadAborted resets the
 * position in the document but keeps what was read.
 */
#include "protocols/jingle/reader.h"

#include <cstring>
#include <initializer_list>

#include "common/session_description/description_text.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/jingle/namespaces.h"

namespace Xmpp {
namespace Jingle {

namespace {

constexpr uint32_t INLINE_KEY_MIN_LENGTH = 47; // "inline:" and 40 base64 characters
// Character limits of the SSRC text fields; finish passes each plus one to appendText as the
// capacity, leaving room for the terminator.
constexpr uint32_t CNAME_CHARACTERS = 32;
constexpr uint32_t MSID_CHARACTERS = 64;
constexpr uint32_t LABEL_CHARACTERS = 64;

bool is(const char *text, uint32_t length, const char *expected)
{
    return descriptionTextIs(text, length, expected);
}

bool nameIs(const Xml::XmlAttribute &a, const char *expected)
{
    // Only attributes without a namespace URI match, so a prefixed attribute with the same local
    // name is never taken for the plain one.
    return a.uri == nullptr && is(a.name, a.nameLength, expected);
}

// Appends text to a terminated field of capacity bytes, cutting it there.
void appendText(char *field, uint32_t capacity, const char *text, uint32_t length)
{
    // Bounding strnlen by capacity - 1 keeps used at most capacity - 1, so room never underflows.
    // Example: capacity 33 with 30 characters already there and 5 to add gives room 2, copies 2
    // and writes the terminator at index 32. A second cname, msid or label element in the same
    // ssrc appends to the first.
    uint32_t used = static_cast<uint32_t>(strnlen(field, capacity - 1));
    uint32_t room = capacity - 1 - used;
    uint32_t n = length < room ? length : room;
    std::memcpy(field + used, text, n);
    field[used + n] = 0;
}

// The feedback an rtcp-fb element names by its type and subtype together,
// as the SDP reader reads "nack", "nack pli", "ccm fir" and so on: "nack"
// with subtype "pli" is picture-loss indication alone, not generic NACK too.
uint32_t feedbackOf(const Xml::XmlAttribute *type, const Xml::XmlAttribute *subtype)
{
    // No type attribute means no feedback at all, whatever the subtype says.
    if (type == nullptr)
        return 0;
    auto subtypeIs = [&](const char *text) {
        return subtype != nullptr && is(subtype->value, subtype->valueLength, text);
    };
    // "nack" with any subtype other than "pli" names nothing this reader knows, so it adds no bits
    // rather than falling back to generic NACK.
    if (is(type->value, type->valueLength, "nack"))
        return subtype == nullptr ? MediaCodec::FEEDBACK_NACK : subtypeIs("pli") ? MediaCodec::FEEDBACK_NACK_PLI : 0;
    if (is(type->value, type->valueLength, "ccm"))
        return subtypeIs("fir") ? MediaCodec::FEEDBACK_CCM_FIR : subtypeIs("tmmbr") ? MediaCodec::FEEDBACK_CCM_TMMBR : 0;
    // "goog-remb" only counts without a subtype; with one it adds nothing.
    if (is(type->value, type->valueLength, "goog-remb") && subtype == nullptr)
        return MediaCodec::FEEDBACK_GOOG_REMB;
    return 0;
}

// Fingerprint text without the white space around it (XEP-0320's examples
// are indented).
void trimSpace(const char **text, uint32_t *length)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Strips leading then trailing spaces, tabs and line ends; text made only of white space ends
    // with length 0.
    while (*length > 0 && space(**text)) {
        ++*text;
        --*length;
    }
    while (*length > 0 && space((*text)[*length - 1]))
        --*length;
}

// ORs the description's own feedback set into every codec.
class MediaFeedbackSetter : public ModifyingMediaCodecVisitor {
public:
    // Used by finish at the end of a description, so bits set by a payload-type's own rtcp-fb stay
    // and the description-wide bits are added to them. visit always returns false.
    explicit MediaFeedbackSetter(uint32_t bits) : m_bits(bits) {}
    bool visit(MediaDescription *, MediaCodec *codec) override
    {
        codec->m_feedback |= m_bits;
        return false;
    }

private:
    uint32_t m_bits;
};

} // namespace

// Starts outside any document: depth 0 means the next element is taken as the outermost one.
SessionDescriptionReader::SessionDescriptionReader()
    : m_description(nullptr), m_media(nullptr), m_codec(nullptr), m_state(STATE_TOP), m_stack{}, m_depth(0),
      m_skipDepth(0), m_mediaFeedback(0), m_text{}, m_textLength(0), m_textOverflow(false), m_candidate{},
      m_component(0), m_candidateUsable(true), m_parameterName{}, m_parameterNameLength(0), m_parameterHasName(false),
      m_parameterValue{}, m_parameterValueLength(0), m_crypto{}, m_cryptoKeyRead(false),
      m_ssrc(nullptr), m_extension(nullptr)
{
}

SessionDescriptionReader::~SessionDescriptionReader()
{
    // Writing through a volatile pointer keeps the compiler from dropping the stores, so the last
    // key and salt read into the scratch entry do not outlive the reader.
    volatile uint8_t *wipe = m_crypto.keySalt;
    for (uint32_t i = 0; i < SrtpCryptoParams::KEY_SALT_BYTES; ++i)
        wipe[i] = 0;
}

SessionDescription *SessionDescriptionReader::takeSessionDescription()
{
    // Ownership of the description passes to the caller. Every pointer into it is cleared so the
    // reader keeps nothing that refers to it, and a later content element makes a fresh one
    // through ensureDescription.
    SessionDescription *description = m_description;
    m_description = nullptr;
    m_media = nullptr;
    m_codec = nullptr;
    m_ssrc = nullptr;
    m_extension = nullptr;
    return description;
}

// Nothing to do: the description stays in the reader until takeSessionDescription hands it over.
void SessionDescriptionReader::payloadComplete() {}

void SessionDescriptionReader::payloadAborted()
{
    // Only the position and the pointers into the current media are reset; m_description is kept,
    // so whatever was read before the abort can still be taken.
    m_state = STATE_TOP;
    m_depth = 0;
    m_skipDepth = 0;
    m_media = nullptr;
    m_codec = nullptr;
    m_ssrc = nullptr;
    m_extension = nullptr;
}

bool SessionDescriptionReader::ensureDescription()
{
    // Created lazily by the first top-level child that needs it; a false return makes startChild
    // reject that element so it is skipped.
    if (m_description == nullptr)
        m_description = SessionDescription::create();
    return m_description != nullptr;
}

void SessionDescriptionReader::unexpectedAttribute(State state, const Xml::XmlAttribute &a)
{
    wq_printf("Unexpected attribute at state %u %*.*s\n", static_cast<uint32_t>(state), a.nameLength, a.nameLength,
              a.name);
}

bool SessionDescriptionReader::startChild(State *next, const char *uri, uint32_t uriLength, const char *name,
                                          uint32_t nameLength)
{
    // Read before the switch, so a child sees the protocol as it stands now, including a switch to
    // SCTP made by the description's own media attribute.
    bool rtp = m_media != nullptr && m_media->protocol() == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP;
    switch (m_state) {
    case STATE_TOP:
        // m_depth is the parent's depth here, so only direct children of the outermost element are
        // read.
        if (m_depth != 1)
            return false;
        if (is(name, nameLength, "bandwidth"))
            *next = STATE_SESSION_BANDWIDTH;
        else if (is(name, nameLength, "contentId"))
            *next = STATE_CONTENT_ID;
        else if (is(name, nameLength, "bundle"))
            *next = STATE_BUNDLE;
        else if (is(name, nameLength, "content"))
            *next = STATE_CONTENT;
        else
            return false;
        if (!ensureDescription())
            return false;
        if (*next == STATE_CONTENT) {
            // Each content gets a new media, RTP by default; a description with media="sctp"
            // switches it later. The media-wide feedback bits restart for every content.
            MediaDescription *media = MediaDescription::create();
            if (media == nullptr)
                return false;
            media->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP);
            SessionDescription::addMediaDescription(m_description, media);
            m_media = media;
            m_mediaFeedback = 0;
        }
        return true;
    case STATE_CONTENT:
        if (is(name, nameLength, "description") &&
            (is(uri, uriLength, NS_RTP_DESCRIPTION) || is(uri, uriLength, NS_SCTP_DESCRIPTION))) {
            *next = STATE_DESCRIPTION;
            return true;
        }
        if (is(name, nameLength, "transport")) {
            if (is(uri, uriLength, NS_RAW_UDP)) {
                *next = STATE_RAW_UDP_TRANSPORT;
                return true;
            }
            if (is(uri, uriLength, NS_ICE_UDP)) {
                *next = STATE_ICE_UDP_TRANSPORT;
                return true;
            }
            // A transport in any other namespace is logged and skipped with its children; other
            // unknown children are skipped silently.
            wq_printf("Unexpected namespace for transport element %*.*s\n", uriLength, uriLength, uri);
        }
        return false;
    case STATE_DESCRIPTION:
        if (is(name, nameLength, "rtcp-fb"))
            *next = STATE_DESCRIPTION_FEEDBACK;
        else if (is(name, nameLength, "rtcp-mux") || is(name, nameLength, "rtcp-rsize")) {
            // The flag is set here and the element still rejected, since it carries nothing more;
            // non-RTP media ignore both.
            if (rtp) {
                if (is(name, nameLength, "rtcp-mux"))
                    m_media->m_part.rtp.rtcpMux = 1;
                else
                    m_media->m_part.rtp.rtcpRsize = 1;
            }
            return false; // nothing inside them is read
        } else if (is(name, nameLength, "bandwidth"))
            *next = STATE_DESCRIPTION_BANDWIDTH;
        else if (is(name, nameLength, "ssrc")) {
            if (!rtp)
                return false;
            // Once the table is full, further ssrc elements are skipped with all their children.
            if (m_media->m_part.rtp.ssrcCount >= MediaDescription::MAX_SSRCS) {
                wq_printf("Too many SSRCs received\n");
                return false;
            }
            // The slot is claimed and zeroed before readAttributes runs, because the id attribute
            // is written straight into it.
            m_ssrc = &m_media->m_part.rtp.ssrcs[m_media->m_part.rtp.ssrcCount++];
            std::memset(m_ssrc, 0, sizeof *m_ssrc);
            *next = STATE_SSRC;
        } else if (is(name, nameLength, "encryption"))
            *next = STATE_ENCRYPTION;
        else if (is(name, nameLength, "payload-type")) {
            // The codec starts with an unknown payload type; readAttributes sets its id and name.
            // It joins the media at once, so it stays even if those attributes are bad.
            MediaCodec *codec = MediaCodec::create(MediaCodec::PAYLOAD_TYPE_UNKNOWN);
            if (codec == nullptr)
                return false;
            m_media->addCodec(codec);
            m_codec = codec;
            *next = STATE_PAYLOAD_TYPE;
        } else if (is(name, nameLength, "headerExtensions") && rtp)
            *next = STATE_HEADER_EXTENSIONS;
        else
            return false;
        return true;
    case STATE_SSRC:
        if (is(name, nameLength, "cname"))
            *next = STATE_CNAME;
        else if (is(name, nameLength, "msid"))
            *next = STATE_MSID;
        else if (is(name, nameLength, "label"))
            *next = STATE_LABEL;
        else
            return false;
        return true;
    case STATE_ENCRYPTION:
        if (!is(name, nameLength, "crypto"))
            return false;
        // Checked at the start because finish only adds complete entries, which keeps
        // m_cryptoCount at most MAX_CRYPTO.
        if (m_media->m_cryptoCount >= MediaDescription::MAX_CRYPTO) {
            wq_printf("Too many crypto lines received\n");
            return false;
        }
        SrtpCryptoParams::init(&m_crypto);
        m_cryptoKeyRead = false;
        *next = STATE_CRYPTO;
        return true;
    case STATE_HEADER_EXTENSIONS:
        if (!is(name, nameLength, "extension"))
            return false;
        // Stays null unless readAttributes finds a parsable value and a known type, and a null
        // extension makes the direction child ignore its attributes.
        m_extension = nullptr;
        *next = STATE_EXTENSION;
        return true;
    case STATE_EXTENSION:
        if (!is(name, nameLength, "direction"))
            return false;
        *next = STATE_DIRECTION;
        return true;
    case STATE_PAYLOAD_TYPE:
        if (is(name, nameLength, "rtcp-fb"))
            *next = STATE_PAYLOAD_FEEDBACK;
        else if (is(name, nameLength, "parameter")) {
            // Cleared per parameter, so a parameter without a name passes no name to parseFmtp
            // instead of the previous one.
            m_parameterNameLength = 0;
            m_parameterValueLength = 0;
            m_parameterHasName = false;
            *next = STATE_PARAMETER;
        } else
            return false;
        return true;
    case STATE_RAW_UDP_TRANSPORT:
    case STATE_ICE_UDP_TRANSPORT: {
        bool ice = m_state == STATE_ICE_UDP_TRANSPORT;
        if (is(name, nameLength, "candidate")) {
            // Component 0 is rejected by finishCandidate, so a candidate without a component
            // attribute of 1 or 2 is dropped.
            std::memset(&m_candidate, 0, sizeof m_candidate);
            m_component = 0;
            m_candidateUsable = true;
            *next = ice ? STATE_ICE_UDP_CANDIDATE : STATE_RAW_UDP_CANDIDATE;
            return true;
        }
        if (is(name, nameLength, "fingerprint")) {
            if (!ensureDescription())
                return false;
            *next = ice ? STATE_ICE_UDP_FINGERPRINT : STATE_RAW_UDP_FINGERPRINT;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void SessionDescriptionReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                            uint32_t attributeCount)
{
    // Text is cleared at every start and end, so an element's text is only what follows its last
    // child: for <a>x<b/>y</a>, a sees "y".
    m_textLength = 0;
    m_textOverflow = false;
    uint32_t depth = m_depth + 1;
    // Neither case pushes a state or reads attributes; the depth is still counted so elementEnd
    // can match the close.
    if (m_skipDepth != 0 || m_depth == 0) {
        // Inside a skipped element, or the sessionDescription element itself.
        m_depth = depth;
        return;
    }
    State next = STATE_TOP;
    // The depth limit keeps the index into m_stack in range; a too-deep element is skipped like an
    // unknown one.
    if (depth > MAX_NESTING || !startChild(&next, uri, uriLength, name, nameLength)) {
        m_skipDepth = depth;
        m_depth = depth;
        return;
    }
    // Saved at the child's depth; elementEnd restores it from the same index when the child
    // closes.
    m_stack[depth] = m_state;
    m_state = next;
    m_depth = depth;
    readAttributes(next, attributes, attributeCount);
}

void SessionDescriptionReader::characters(const char *data, uint32_t length)
{
    // Text inside a skipped element is dropped.
    if (m_skipDepth != 0)
        return;
    uint32_t room = MAX_TEXT - m_textLength;
    // Text past MAX_TEXT is cut and flagged; only the fingerprint checks the flag, and every other
    // state uses the cut text as it is.
    if (length > room) {
        m_textOverflow = true;
        length = room;
    }
    std::memcpy(m_text + m_textLength, data, length);
    m_textLength += length;
}

void SessionDescriptionReader::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    // An end with no open element is ignored.
    if (m_depth == 0)
        return;
    if (m_skipDepth != 0) {
        // Closing the element that started the skip ends it. No state was pushed for a skipped
        // element, so m_state needs no restore.
        if (m_depth == m_skipDepth)
            m_skipDepth = 0;
        --m_depth;
        m_textLength = 0;
        return;
    }
    // Closing the outermost element (depth 1 in STATE_TOP) calls no finish and restores nothing.
    if (m_state != STATE_TOP || m_depth > 1) {
        finish(m_state);
        m_state = m_stack[m_depth];
    }
    --m_depth;
    m_textLength = 0;
    m_textOverflow = false;
}

void SessionDescriptionReader::readAttributes(State state, const Xml::XmlAttribute *attributes, uint32_t count)
{
    MediaDescription *media = m_media;
    // Attributes come in any order. A payload type's id and then its name
    // set the codec's kind and defaults, so they go first and clockrate or
    // channels given before them in the element are kept; feedback needs
    // its type and subtype at once.
    if (state == STATE_PAYLOAD_TYPE) {
        // Runs once for "id" and once for "name", in that order, whatever their order in the
        // element; if an attribute repeats, the last value wins. The first letter tells the two
        // apart.
        for (const char *first : {"id", "name"}) {
            for (uint32_t i = 0; i < count; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (!nameIs(a, first))
                    continue;
                uint8_t payloadType;
                if (first[0] == 'n')
                    m_codec->setEncodingName(a.value, a.valueLength);
                else if (descriptionParseU8(&payloadType, a.value, a.valueLength))
                    m_codec->setPayloadType(payloadType);
                else
                    wq_printf("Bad payload type %*.*s\n", a.valueLength, a.valueLength, a.value);
            }
        }
    }
    if (state == STATE_DESCRIPTION_FEEDBACK || state == STATE_PAYLOAD_FEEDBACK) {
        // Type and subtype are looked up first because feedbackOf needs both at once; if either
        // repeats, the last one wins.
        const Xml::XmlAttribute *type = nullptr;
        const Xml::XmlAttribute *subtype = nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            if (nameIs(attributes[i], "type"))
                type = &attributes[i];
            else if (nameIs(attributes[i], "subtype"))
                subtype = &attributes[i];
        }
        if (state == STATE_DESCRIPTION_FEEDBACK)
            m_mediaFeedback |= feedbackOf(type, subtype);
        else if (state == STATE_PAYLOAD_FEEDBACK)
            m_codec->m_feedback |= feedbackOf(type, subtype);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        const char *v = a.value;
        uint32_t n = a.valueLength;
        switch (state) {
        case STATE_SESSION_BANDWIDTH:
        case STATE_DESCRIPTION_BANDWIDTH:
            if (!nameIs(a, "type"))
                unexpectedAttribute(state, a);
            break;
        case STATE_CONTENT:
            // Unknown creator values are ignored and leave the creator as it was.
            if (nameIs(a, "creator")) {
                if (is(v, n, "initiator"))
                    media->m_creator = MediaDescription::CREATOR_INITIATOR;
                else if (is(v, n, "responder"))
                    media->m_creator = MediaDescription::CREATOR_RESPONDER;
            } else if (nameIs(a, "name")) {
                descriptionCopyText(media->m_label, sizeof media->m_label, v, n);
            } else if (nameIs(a, "mid")) {
                descriptionCopyText(media->m_mid, sizeof media->m_mid, v, n);
            } else if (nameIs(a, "senders")) {
                // The media is always RTP at this point, since startChild made it so for this
                // content just before its attributes are read. Unknown senders values leave send
                // and receive unchanged.
                MediaDescription::RtpPart &rtp = media->m_part.rtp;
                if (is(v, n, "both")) {
                    rtp.send = 1;
                    rtp.receive = 1;
                } else if (is(v, n, "initiator")) {
                    rtp.send = 1;
                    rtp.receive = 0;
                } else if (is(v, n, "responder")) {
                    rtp.send = 0;
                    rtp.receive = 1;
                } else if (is(v, n, "none")) {
                    rtp.send = 0;
                    rtp.receive = 0;
                }
            } else {
                unexpectedAttribute(state, a);
            }
            break;
        case STATE_DESCRIPTION:
            if (nameIs(a, "media")) {
                if (is(v, n, "audio"))
                    media->m_mediaType = MediaDescription::MEDIA_TYPE_AUDIO;
                else if (is(v, n, "video"))
                    media->m_mediaType = MediaDescription::MEDIA_TYPE_VIDEO;
                else if (is(v, n, "application"))
                    media->m_mediaType = MediaDescription::MEDIA_TYPE_APPLICATION;
                else if (is(v, n, "sctp")) {
                    // "sctp" is the one value that changes the protocol as well; children read
                    // after this see a non-RTP media.
                    media->m_mediaType = MediaDescription::MEDIA_TYPE_APPLICATION;
                    media->setProtocol(MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP);
                } else
                    wq_printf("Bad media attribute value %*.*s\n", n, n, v);
            } else if (nameIs(a, "feedback")) {
                if (media->protocol() == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP)
                    media->m_part.rtp.feedbackProfile = 1;
            } else {
                unexpectedAttribute(state, a);
            }
            break;
        case STATE_DESCRIPTION_FEEDBACK:
        case STATE_PAYLOAD_FEEDBACK:
            if (!nameIs(a, "type") && !nameIs(a, "subtype"))
                unexpectedAttribute(state, a);
            break; // read below, both attributes together
        case STATE_SSRC:
            if (nameIs(a, "id")) {
                if (!descriptionParseU32(&m_ssrc->ssrc, v, n))
                    wq_printf("Bad SSRC id %*.*s\n", n, n, v);
            } else {
                unexpectedAttribute(state, a);
            }
            break;
        case STATE_ENCRYPTION:
            if (nameIs(a, "required"))
                media->m_secure = 1;
            else
                unexpectedAttribute(state, a);
            break;
        case STATE_CRYPTO:
            if (nameIs(a, "tag")) {
                if (!descriptionParseU32(&m_crypto.tag, v, n))
                    wq_printf("Bad crypto tag %*.*s\n", n, n, v);
            } else if (nameIs(a, "crypto-suite")) {
                m_crypto.suite = srtpCryptoSuiteFromName(v, n);
                if (m_crypto.suite == SrtpCryptoParams::SRTP_SUITE_NONE)
                    wq_printf("Unknown crypto suite %*.*s\n", n, n, v);
            } else if (nameIs(a, "key-params")) {
                // The minimum length counts the whole value, "inline:" included; 7 is the length
                // of that prefix.
                if (n < INLINE_KEY_MIN_LENGTH || !descriptionTextStartsWith(v, n, "inline:")) {
                    wq_printf("Missing or short inline key\n");
                    break;
                }
                const char *key = v + 7;
                uint32_t rest = n - 7;
                // The key runs to the first '|'. Example: "inline:KEY|2^31|1:4" decodes "KEY",
                // sets lifetimeLog2 to 31 from "2^31" and skips "1:4".
                const char *bar = static_cast<const char *>(std::memchr(key, '|', rest));
                uint32_t keyLength = bar != nullptr ? static_cast<uint32_t>(bar - key) : rest;
                uint32_t decoded = 0;
                if (!srtpCryptoKeyFromBase64(m_crypto.keySalt, &decoded, key, keyLength)) {
                    wq_printf("Bad key||salt length %u\n", decoded);
                    break;
                }
                // Set only after the key decodes; finish drops an entry without it, and the
                // lifetime fields after a bad key are not read.
                m_cryptoKeyRead = true;
                while (bar != nullptr) {
                    const char *field = bar + 1;
                    uint32_t left = static_cast<uint32_t>(v + n - field);
                    bar = static_cast<const char *>(std::memchr(field, '|', left));
                    uint32_t fieldLength = bar != nullptr ? static_cast<uint32_t>(bar - field) : left;
                    uint8_t exponent;
                    if (fieldLength > 2 && field[0] == '2' && field[1] == '^' &&
                        descriptionParseU8(&exponent, field + 2, fieldLength - 2))
                        m_crypto.lifetimeLog2 = exponent;
                    // A master key identifier ("value:length") is skipped.
                }
            } else if (nameIs(a, "session-params")) {
                uint32_t start = 0;
                // Splits on single spaces; empty words from repeated spaces are passed over and
                // unknown words are ignored, and end + 1 steps past the space.
                while (start < n) {
                    uint32_t end = start;
                    while (end < n && v[end] != ' ')
                        ++end;
                    if (end > start) {
                        uint32_t wordLength = end - start;
                        const char *word = v + start;
                        wq_printf("Reading parameter '%*.*s'\n", wordLength, wordLength, word);
                        if (is(word, wordLength, "UNENCRYPTED_SRTP"))
                            m_crypto.unencryptedSrtp = 1;
                        else if (is(word, wordLength, "UNENCRYPTED_SRTCP"))
                            m_crypto.unencryptedSrtcp = 1;
                        else if (is(word, wordLength, "UNAUTHENTICATED_SRTP"))
                            m_crypto.unauthenticatedSrtp = 1;
                    }
                    start = end + 1;
                }
            } else {
                unexpectedAttribute(state, a);
            }
            break;
        case STATE_EXTENSION:
            break; // read below, both attributes together
        case STATE_DIRECTION:
            // Ignored when the parent extension was not accepted.
            if (m_extension != nullptr) {
                if (nameIs(a, "send"))
                    m_extension->send = 1;
                else if (nameIs(a, "receive"))
                    m_extension->receive = 1;
                else
                    unexpectedAttribute(state, a);
            }
            break;
        case STATE_PAYLOAD_TYPE:
            if (nameIs(a, "id") || nameIs(a, "name")) {
                // Read before the loop: they set the codec's kind and defaults.
            } else if (nameIs(a, "clockrate")) {
                if (!descriptionParseU32(&m_codec->m_clockRate, v, n))
                    wq_printf("Bad clockrate %*.*s\n", n, n, v);
            } else if (nameIs(a, "channels")) {
                if (!descriptionParseU32(&m_codec->m_channels, v, n))
                    wq_printf("Bad channels %*.*s\n", n, n, v);
            } else {
                unexpectedAttribute(state, a);
            }
            break;
        case STATE_PARAMETER:
            if (nameIs(a, "name")) {
                // Both parts are cut at MAX_PARAMETER_TEXT and kept with their lengths, not
                // terminated; parseFmtp gets the lengths.
                m_parameterNameLength = n < MAX_PARAMETER_TEXT ? n : MAX_PARAMETER_TEXT;
                std::memcpy(m_parameterName, v, m_parameterNameLength);
                m_parameterHasName = true;
            } else if (nameIs(a, "value")) {
                m_parameterValueLength = n < MAX_PARAMETER_TEXT ? n : MAX_PARAMETER_TEXT;
                std::memcpy(m_parameterValue, v, m_parameterValueLength);
            } else {
                unexpectedAttribute(state, a);
            }
            break;
        case STATE_ICE_UDP_TRANSPORT:
            if (nameIs(a, "pwd"))
                descriptionCopyText(media->m_icePwd, sizeof media->m_icePwd, v, n);
            else if (nameIs(a, "ufrag"))
                descriptionCopyText(media->m_iceUfrag, sizeof media->m_iceUfrag, v, n);
            else
                unexpectedAttribute(state, a);
            break;
        case STATE_RAW_UDP_CANDIDATE:
        case STATE_ICE_UDP_CANDIDATE: {
            IceCandidate &c = m_candidate;
            if (nameIs(a, "component")) {
                if (!descriptionParseU32(&m_component, v, n))
                    wq_printf("Bad component %*.*s\n", n, n, v);
            } else if (nameIs(a, "generation")) {
                if (descriptionParseU32(&c.generation, v, n))
                    c.generationStated = 1;
                else
                    wq_printf("Bad generation %*.*s\n", n, n, v);
            } else if (nameIs(a, "id") || nameIs(a, "network")) {
            } else if (nameIs(a, "ip")) {
                if (!ipAddressParse(&c.address, v, n))
                    wq_printf("Bad address %*.*s\n", n, n, v);
            } else if (nameIs(a, "port")) {
                if (!descriptionParseU16(&c.port, v, n))
                    wq_printf("Bad port %*.*s\n", n, n, v);
            } else if (nameIs(a, "type")) {
                // The cast takes the table index as the type, so this order must match
                // IceCandidate::Type. An unknown type leaves the value from the memset in
                // startChild.
                static const char *const TYPES[] = {"host", "srflx", "prflx", "relay"};
                bool found = false;
                for (uint32_t t = 0; t < 4; ++t) {
                    if (is(v, n, TYPES[t])) {
                        c.type = static_cast<IceCandidate::Type>(t);
                        found = true;
                    }
                }
                if (!found)
                    wq_printf("Bad type %*.*s\n", n, n, v);
            } else if (nameIs(a, "foundation")) {
                descriptionCopyText(c.foundation, sizeof c.foundation, v, n);
            } else if (nameIs(a, "priority")) {
                if (!descriptionParseU32(&c.priority, v, n))
                    wq_printf("Bad candidate priority %*.*s\n", n, n, v);
            } else if (nameIs(a, "rel-addr")) {
                if (!ipAddressParse(&c.relatedAddress, v, n))
                    wq_printf("Bad address %*.*s\n", n, n, v);
            } else if (nameIs(a, "rel-port")) {
                if (!descriptionParseU16(&c.relatedPort, v, n))
                    wq_printf("Bad port %*.*s\n", n, n, v);
            } else if (nameIs(a, "max-bandwidth")) {
                if (!descriptionParseU32(&c.maxBandwidth, v, n))
                    wq_printf("Bad max bandwidth %*.*s\n", n, n, v);
            } else if (nameIs(a, "protocol")) {
                if (!is(v, n, "udp")) {
                    // This transport only carries UDP; a TCP candidate kept
                    // as UDP would send datagrams to a TCP port.
                    wq_printf("Bad protocol %*.*s\n", n, n, v);
                    m_candidateUsable = false;
                }
            } else {
                unexpectedAttribute(state, a);
            }
            break;
        }
        case STATE_ICE_UDP_FINGERPRINT:
        case STATE_RAW_UDP_FINGERPRINT:
            // Only sha-256 sets the kind; a hash with any other value falls through to the last
            // branch and is logged, leaving the kind as it was.
            if (nameIs(a, "hash") && is(v, n, "sha-256")) {
                media->m_fingerprintKind = MediaDescription::FINGERPRINT_SHA256;
            } else if (nameIs(a, "setup")) {
                MediaDescription::Setup setup = mediaSetupFromName(v, n);
                if (setup != MediaDescription::SETUP_NONE)
                    media->m_setup = setup;
            } else {
                unexpectedAttribute(state, a);
            }
            break;
        default:
            unexpectedAttribute(state, a);
            break;
        }
    }

    if (state == STATE_EXTENSION) {
        // Value and type are read together after the main loop; the extension is added only when
        // the value parses and the type is known, otherwise m_extension stays null.
        uint32_t id = 0;
        MediaDescription::HeaderExtensionType type = MediaDescription::HEADER_EXTENSION_UNKNOWN;
        bool haveId = false;
        for (uint32_t i = 0; i < count; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (nameIs(a, "value"))
                haveId = descriptionParseU32(&id, a.value, a.valueLength);
            else if (nameIs(a, "type"))
                type = mediaHeaderExtensionFromUri(a.value, a.valueLength);
            else
                unexpectedAttribute(state, a);
        }
        MediaDescription::RtpPart &rtp = media->m_part.rtp;
        if (haveId && type != MediaDescription::HEADER_EXTENSION_UNKNOWN) {
            if (rtp.headerExtensionCount >= MediaDescription::MAX_HEADER_EXTENSIONS) {
                wq_printf("Too many header extensions received\n");
            } else {
                m_extension = &rtp.headerExtensions[rtp.headerExtensionCount++];
                std::memset(m_extension, 0, sizeof *m_extension);
                m_extension->id = id;
                m_extension->type = type;
            }
        }
    }
    // Set whenever a direction element appears for an accepted extension, even one with neither
    // send nor receive.
    if (state == STATE_DIRECTION && m_extension != nullptr)
        m_extension->directionStated = 1;
}

void SessionDescriptionReader::finishCandidate(bool ice)
{
    MediaDescription *media = m_media;
    bool rtp = media->protocol() == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP;
    // Only components 1 and 2 exist here; anything else, including a missing component, drops the
    // candidate.
    if (m_component != 1 && m_component != 2) {
        wq_printf("Bad component %u\n", m_component);
        return;
    }
    if (!m_candidateUsable)
        return;
    // Raw-UDP candidates never enter the candidate tables: component 1 gives the media its address
    // and port, and component 2 gives the RTCP port of RTP media only.
    if (!ice) {
        if (m_component == 1) {
            media->m_connectionAddress = m_candidate.address;
            media->m_port = m_candidate.port;
        } else if (rtp) {
            media->m_part.rtp.rtcpPort = m_candidate.port;
        }
        return;
    }
    bool host = m_candidate.type == IceCandidate::ICE_CANDIDATE_TYPE_HOST;
    if (m_component == 1) {
        // m_port is still 0 only before the first host candidate with a nonzero port is taken.
        if (host && media->m_port == 0) {
            // The first host candidate gives the media its address even when
            // the table is full.
            if (!media->addCandidate(1, m_candidate))
                media->m_rtpCandidates[ICE_MAX_CANDIDATES_PER_COMPONENT - 1] = m_candidate;
            media->m_connectionAddress = m_candidate.address;
            media->m_port = m_candidate.port;
        } else {
            media->addCandidate(1, m_candidate);
        }
        return;
    }
    // Always false for non-RTP media, so their component-2 candidates just go into the table.
    bool rtcpPortUnset = rtp && media->m_part.rtp.rtcpPort == 0;
    if (host && rtcpPortUnset) {
        // The first host candidate of component 2 sets the RTCP port and, like component 1, takes
        // the last slot when the table is full.
        if (!media->addCandidate(2, m_candidate))
            media->m_rtcpCandidates[ICE_MAX_CANDIDATES_PER_COMPONENT - 1] = m_candidate;
        media->m_part.rtp.rtcpPort = m_candidate.port;
    } else {
        media->addCandidate(2, m_candidate);
    }
}

void SessionDescriptionReader::finish(State state)
{
    MediaDescription *media = m_media;
    switch (state) {
    case STATE_SESSION_BANDWIDTH:
    case STATE_DESCRIPTION_BANDWIDTH: {
        uint32_t value;
        // A missing or bad number leaves the bandwidth unset; media bandwidth is kept for RTP
        // media only.
        if (!descriptionParseU32(&value, m_text, m_textLength)) {
            wq_printf("Bad bandwidth value %*.*s\n", m_textLength, m_textLength, m_text);
            break;
        }
        if (state == STATE_SESSION_BANDWIDTH)
            m_description->m_bandwidth = value;
        else if (media->protocol() == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP)
            media->m_part.rtp.tiasBandwidth = value;
        break;
    }
    case STATE_CONTENT_ID:
        descriptionCopyText(m_description->m_contentId, sizeof m_description->m_contentId, m_text, m_textLength);
        break;
    case STATE_BUNDLE:
        // The element's presence alone sets the flag; its text is not read.
        m_description->m_bundle = 1;
        break;
    case STATE_CONTENT:
        // The originator address comes from the first content whose connection address is valid,
        // since an invalid one copied here is replaced by the next content.
        if (!ipAddressIsValid(&m_description->m_originatorAddress))
            m_description->m_originatorAddress = media->m_connectionAddress;
        // Cleared so nothing after this content writes into it.
        m_media = nullptr;
        break;
    case STATE_DESCRIPTION: {
        // Runs after all children, so an rtcp-fb given after the payload types still reaches every
        // codec of this description.
        MediaFeedbackSetter setter(m_mediaFeedback);
        media->removeCodecs(&setter);
        break;
    }
    case STATE_CNAME:
        appendText(m_ssrc->cname, CNAME_CHARACTERS + 1, m_text, m_textLength);
        break;
    case STATE_MSID:
        appendText(m_ssrc->msid, MSID_CHARACTERS + 1, m_text, m_textLength);
        break;
    case STATE_LABEL:
        appendText(m_ssrc->label, LABEL_CHARACTERS + 1, m_text, m_textLength);
        break;
    case STATE_SSRC:
        m_ssrc = nullptr;
        break;
    case STATE_CRYPTO:
        // Only a complete entry counts: a crypto without a usable key must
        // never key SRTP with zeros.
        if (m_crypto.suite != SrtpCryptoParams::SRTP_SUITE_NONE && m_cryptoKeyRead)
            media->m_crypto[media->m_cryptoCount++] = m_crypto;
        else if (m_crypto.suite != SrtpCryptoParams::SRTP_SUITE_NONE)
            wq_printf("Crypto without a usable key dropped\n");
        // Reset so the next crypto element starts from a clean entry.
        SrtpCryptoParams::init(&m_crypto);
        break;
    case STATE_EXTENSION:
        m_extension = nullptr;
        break;
    case STATE_PAYLOAD_TYPE:
        // Cleared so nothing after the payload type writes into its codec.
        m_codec = nullptr;
        break;
    case STATE_PARAMETER:
        // Null after a payload-type element ends, so a stray parameter adds nothing.
        if (m_codec != nullptr)
            m_codec->parseFmtp(m_parameterHasName ? m_parameterName : nullptr,
                               m_parameterHasName ? m_parameterNameLength : 0, m_parameterValue,
                               m_parameterValueLength);
        break;
    case STATE_ICE_UDP_TRANSPORT:
        // RTP media with component-1 candidates but no component-2 candidates and no RTCP port
        // take the RTP port for RTCP, which is 0 if no host candidate set it.
        if (media->protocol() == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP && media->m_rtpCandidateCount != 0 &&
            media->m_rtcpCandidateCount == 0 && media->m_part.rtp.rtcpPort == 0)
            media->m_part.rtp.rtcpPort = media->m_port;
        break;
    case STATE_RAW_UDP_CANDIDATE:
        finishCandidate(false);
        break;
    case STATE_ICE_UDP_CANDIDATE:
        finishCandidate(true);
        break;
    case STATE_ICE_UDP_FINGERPRINT:
    case STATE_RAW_UDP_FINGERPRINT:
        // Only read when the hash attribute chose sha-256, on this fingerprint or an earlier one
        // of the same media.
        if (media->m_fingerprintKind == MediaDescription::FINGERPRINT_SHA256) {
            // Zeroed first, so the whole array is always copied and any bytes past those parsed
            // come over as zero.
            uint8_t bytes[MediaDescription::FINGERPRINT_BYTES] = {};
            uint32_t count;
            const char *text = m_text;
            uint32_t textLength = m_textLength;
            trimSpace(&text, &textLength);
            // Cut text is rejected outright rather than parsed, and the kind is cleared so no
            // partial fingerprint is used.
            if (m_textOverflow) {
                wq_printf("failed to parse jingle fingerprint - scratch buffer exceeded\n");
                media->m_fingerprintKind = MediaDescription::FINGERPRINT_NONE;
            } else if (!descriptionParseFingerprint(bytes, sizeof bytes, &count, text, textLength)) {
                wq_printf("failed to parse jingle fingerprint\n");
                media->m_fingerprintKind = MediaDescription::FINGERPRINT_NONE;
            } else {
                std::memcpy(media->m_fingerprint, bytes, sizeof bytes);
            }
        }
        break;
    default:
        break;
    }
}

} // namespace Jingle
} // namespace Xmpp
