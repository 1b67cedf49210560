/*
 * Writes the Jingle XML children of a session description into a TextWriter.
 * writeSessionDescription writes the session-level bandwidth, contentId and bundle elements, then
 * hands each media description to MediaDescriptionWriter. For each media, that writer emits a
 * content element holding a description, the encryption, and the ICE-UDP and raw-UDP transports.
 * For RTP, MediaFeedbackChecker first visits every codec to find the feedback they all share.
 * MediaCodecWriter then writes one payload type per codec, carrying only its own extra feedback
 * and the fmtp parameters that the codec passes back through the ParameterWriter callbacks.
 */
#include "protocols/jingle/writer.h"

#include <cstring>

#include "common/session_description/session_description.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/jingle/namespaces.h"

namespace Xmpp {
namespace Jingle {

namespace {

// Every bit is set here, as the starting value of the intersection in MediaFeedbackChecker, so the
// first codec's set passes through whole. With no codecs it stays like this, and
// writeRtpDescription then writes every element of FEEDBACK_ELEMENTS at description level.
constexpr uint32_t ALL_FEEDBACK = 0xFFFFFFFFu;

// Maps one MediaCodec feedback bit to the type and optional subtype attributes of its rtcp-fb
// element; two entries can share a type, as nack and nack pli do.
struct FeedbackElement {
    uint32_t bit;
    const char *type;
    const char *subtype; // null: none
};
// The order in which feedback elements are written.
const FeedbackElement FEEDBACK_ELEMENTS[] = {
    {MediaCodec::FEEDBACK_NACK, "nack", nullptr},
    {MediaCodec::FEEDBACK_NACK_PLI, "nack", "pli"},
    {MediaCodec::FEEDBACK_CCM_FIR, "ccm", "fir"},
    {MediaCodec::FEEDBACK_CCM_TMMBR, "ccm", "tmmbr"},
    {MediaCodec::FEEDBACK_GOOG_REMB, "goog-remb", nullptr},
};

// Writes prefix, the escaped value (at most maximum bytes, stopping at a
// NUL) and suffix.
void escaped(TextWriter &out, const char *prefix, const char *value, const char *suffix,
             uint32_t maximum = TextWriter::WQ_TEXT_WHOLE)
{
    out.writeString(prefix);
    out.writeXmlEscaped(value, maximum);
    out.writeString(suffix);
}

// Writes one rtcp-fb element for each entry of FEEDBACK_ELEMENTS whose bit is in bits, in table
// order; bits without a table entry write nothing. MediaCodecWriter passes a single bit at a time
// so each element can be placed after closing the start tag.
void writeFeedback(TextWriter &out, uint32_t bits)
{
    for (const FeedbackElement &f : FEEDBACK_ELEMENTS) {
        if ((bits & f.bit) == 0)
            continue;
        out.printf("<rtcp-fb xmlns=\"%s\" type=\"%s\"", NS_RTCP_FEEDBACK, f.type);
        if (f.subtype != nullptr)
            out.printf(" subtype=\"%s\"", f.subtype);
        out.writeString("/>");
    }
}

// Writes only a SHA-256 fingerprint, as FINGERPRINT_BYTES upper-case hex pairs joined by colons;
// bytes 0x0a and 0xff, for example, begin 0A:FF.
void writeFingerprint(TextWriter &out, const MediaDescription *media)
{
    if (media->m_fingerprintKind != MediaDescription::FINGERPRINT_SHA256)
        return;
    const char *setup = mediaSetupName(media->m_setup);
    if (setup == nullptr) {
        // A fingerprint needs the DTLS role beside it; without one the peer
        // could not use it, so it is left out rather than sent half.
        wq_printf("Fingerprint without setup role not written\n");
        return;
    }
    out.printf("<fingerprint xmlns='%s' hash='sha-256' setup='%s'>", NS_DTLS_FINGERPRINT, setup);
    for (uint32_t i = 0; i < MediaDescription::FINGERPRINT_BYTES; ++i)
        out.printf(i == 0 ? "%02X" : ":%02X", media->m_fingerprint[i]);
    out.writeString("</fingerprint>");
}

void writeCandidate(TextWriter &out, const IceCandidate &c, uint32_t component)
{
    // Indexed by the candidate type; a type past relay is written as host.
    static const char *const TYPES[] = {"host", "srflx", "prflx", "relay"};
    const char *protocol;
    // A transport other than UDP or TCP has no protocol name here, so the whole candidate is left
    // out.
    if (c.transport == IceCandidate::ICE_CANDIDATE_TRANSPORT_UDP)
        protocol = "udp";
    else if (c.transport == IceCandidate::ICE_CANDIDATE_TRANSPORT_TCP)
        protocol = "tcp";
    else
        return;
    // The generation is written as 0 unless the candidate marks it as stated.
    out.printf("<candidate component='%u' generation='%u' foundation='", component,
               c.generationStated ? c.generation : 0u);
    // Bounded to the array less its terminator, so an unterminated foundation still stops inside
    // the field.
    out.writeXmlEscaped(c.foundation, sizeof c.foundation - 1);
    out.printf("' id='dummy' ip='%I' port='%u' priority='%u' protocol='%s' type='%s' ", &c.address, c.port, c.priority,
               protocol, c.type <= IceCandidate::ICE_CANDIDATE_TYPE_RELAY ? TYPES[c.type] : "host");
    // The related address and port appear only when a related port is set.
    if (c.relatedPort != 0)
        out.printf("rel-addr='%I' rel-port='%u' ", &c.relatedAddress, c.relatedPort);
    if (c.maxBandwidth != 0)
        out.printf("max-bandwidth='%u' ", c.maxBandwidth);
    out.writeString("/>");
}

// ANDs the feedback sets of all codecs (all bits set when there are none).
class MediaFeedbackChecker : public MediaCodecVisitor {
public:
    // Bitwise AND: a bit survives only if every visited codec has it. Codecs with {NACK, PLI} and
    // {NACK}, for example, leave {NACK}.
    void visit(const MediaCodec *codec) override { m_common &= codec->m_feedback; }
    uint32_t m_common = ALL_FEEDBACK;
};

// One payload-type element per codec, with its parameter children.
class MediaCodecWriter : public MediaCodecVisitor, public MediaCodec::ParameterWriter {
public:
    // commonFeedback is the set writeRtpDescription already wrote at description level; only the
    // remainder goes under each payload type.
    MediaCodecWriter(TextWriter &out, uint32_t commonFeedback) : m_out(out), m_common(commonFeedback) {}

    void visit(const MediaCodec *codec) override
    {
        // A codec of unknown kind gets no element at all.
        if (codec->m_kind == MediaCodec::KIND_UNKNOWN)
            return;
        m_out.printf("<payload-type id='%u' name='", codec->m_payloadType);
        m_out.writeXmlEscaped(codec->encodingName());
        m_out.printf("' clockrate='%u'", codec->m_clockRate);
        if (codec->m_channels > 1)
            m_out.printf(" channels='%u'", codec->m_channels);
        // The start tag is left open: child() closes it with > before the first child, and if no
        // child comes it is closed below as an empty element.
        m_open = true;
        // Only feedback beyond the shared set goes under the codec. With {NACK, PLI} and a shared
        // {NACK}, own is {PLI}, which gives one nack pli element.
        uint32_t own = codec->m_feedback & ~m_common;
        for (const FeedbackElement &f : FEEDBACK_ELEMENTS) {
            if ((own & f.bit) == 0)
                continue;
            child();
            writeFeedback(m_out, f.bit);
        }
        // writeFmtp calls back writeValue, writeUnsigned or writeText once for each parameter.
        codec->writeFmtp(*this);
        // m_open still being set means no feedback or parameter child was written.
        if (m_open)
            m_out.writeString("/>");
        else
            m_out.writeString("</payload-type>");
        m_open = false;
    }

    // A parameter with a value but no name attribute; length bounds the bytes of text.
    void writeValue(const char *text, uint32_t length) override
    {
        child();
        escaped(m_out, "<parameter value='", text, "'/>", length);
    }
    void writeUnsigned(const char *name, uint32_t nameLength, uint32_t value) override
    {
        child();
        // The suffix is empty because the value attribute follows as a number from printf.
        escaped(m_out, "<parameter name='", name, "", nameLength);
        m_out.printf("' value='%u'/>", value);
    }
    void writeText(const char *name, uint32_t nameLength, const char *text, uint32_t length) override
    {
        child();
        // The name and the value are each escaped under their own length bound.
        escaped(m_out, "<parameter name='", name, "' value='", nameLength);
        escaped(m_out, "", text, "'/>", length);
    }

private:
    // The first child closes the start tag.
    void child()
    {
        if (m_open) {
            m_out.writeChar('>');
            m_open = false;
        }
    }

    TextWriter &m_out;
    uint32_t m_common;
    bool m_open = false;
};

// One content element per media description.
class MediaDescriptionWriter : public MediaDescriptionVisitor {
public:
    explicit MediaDescriptionWriter(TextWriter &out) : m_out(out) {}

    void visit(const MediaDescription *media) override
    {
        // rtp decides the senders attribute, the RTP description body and the second raw-UDP
        // candidate.
        bool rtp = media->protocol() == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP;
        const MediaDescription::RtpPart &part = media->m_part.rtp;
        m_out.writeString("<content");
        // An unknown creator writes no creator attribute.
        if (media->m_creator == MediaDescription::CREATOR_INITIATOR)
            m_out.writeString(" creator='initiator'");
        else if (media->m_creator == MediaDescription::CREATOR_RESPONDER)
            m_out.writeString(" creator='responder'");
        // An empty label or mid is left out; the bound of sizeof less one keeps escaping inside
        // the arrays.
        if (media->m_label[0] != 0)
            escaped(m_out, " name='", media->m_label, "'", sizeof media->m_label - 1);
        if (media->m_mid[0] != 0)
            escaped(m_out, " mid='", media->m_mid, "'", sizeof media->m_mid - 1);
        // senders comes from the send and receive flags: both set gives both, send alone gives
        // initiator, receive alone gives responder, and neither gives none.
        if (rtp)
            m_out.printf(" senders='%s'", part.send && part.receive ? "both"
                                          : part.send               ? "initiator"
                                          : part.receive            ? "responder"
                                                                    : "none");
        m_out.writeChar('>');

        // SCTP over DTLS gets an sctp description; RTP gets one only for audio, video or
        // application.
        if (media->protocol() == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP) {
            m_out.printf("<description xmlns='%s' media='sctp'>", NS_SCTP_DESCRIPTION);
        } else if (rtp && (media->m_mediaType == MediaDescription::MEDIA_TYPE_AUDIO ||
                           media->m_mediaType == MediaDescription::MEDIA_TYPE_VIDEO ||
                           media->m_mediaType == MediaDescription::MEDIA_TYPE_APPLICATION)) {
            const char *type = media->m_mediaType == MediaDescription::MEDIA_TYPE_AUDIO   ? "audio"
                               : media->m_mediaType == MediaDescription::MEDIA_TYPE_VIDEO ? "video"
                                                                                          : "application";
            m_out.printf("<description xmlns='%s' media='%s'", NS_RTP_DESCRIPTION, type);
            if (part.feedbackProfile)
                m_out.writeString(" feedback='true'");
            m_out.writeChar('>');
        } else {
            // Any other media closes the content tag already opened, so an empty content element
            // remains, with no description or transports after it.
            m_out.writeString("</content>");
            wq_printf("Unhandled media type %u\n", static_cast<uint32_t>(media->m_mediaType));
            return;
        }

        if (rtp)
            writeRtpDescription(media);
        // Encryption goes inside the description element for SCTP as well as RTP; it writes
        // nothing when there are no crypto entries.
        writeEncryption(media);
        m_out.writeString("</description>");

        // The ICE-UDP transport is written only when there are RTP candidates; RTCP candidates
        // alone do not bring it.
        if (media->m_rtpCandidateCount != 0) {
            m_out.printf("<transport xmlns='%s' pwd='", NS_ICE_UDP);
            m_out.writeXmlEscaped(media->m_icePwd, sizeof media->m_icePwd - 1);
            m_out.writeString("' ufrag='");
            m_out.writeXmlEscaped(media->m_iceUfrag, sizeof media->m_iceUfrag - 1);
            m_out.writeString("'>");
            writeFingerprint(m_out, media);
            uint32_t rtpCount = media->m_rtpCandidateCount;
            uint32_t rtcpCount = media->m_rtcpCandidateCount;
            // Each list is capped at ICE_MAX_CANDIDATES_PER_COMPONENT; RTP candidates are
            // component 1 and RTCP candidates component 2.
            for (uint32_t i = 0; i < rtpCount && i < ICE_MAX_CANDIDATES_PER_COMPONENT; ++i)
                writeCandidate(m_out, media->m_rtpCandidates[i], 1);
            for (uint32_t i = 0; i < rtcpCount && i < ICE_MAX_CANDIDATES_PER_COMPONENT; ++i)
                writeCandidate(m_out, media->m_rtcpCandidates[i], 2);
            m_out.writeString("</transport>");
        }
        // The raw-UDP transport is always written from the connection address. The RTP port is
        // component 1 and, for RTP only, the RTCP port is component 2. The fingerprint can
        // therefore appear in both transports.
        m_out.printf("<transport xmlns='%s'>", NS_RAW_UDP);
        writeFingerprint(m_out, media);
        m_out.printf("<candidate component='1' generation='0' id='dummy' ip='%I' port='%u'/>",
                     &media->m_connectionAddress, media->m_port);
        if (rtp)
            m_out.printf("<candidate component='2' generation='0' id='dummy' ip='%I' port='%u'/>",
                         &media->m_connectionAddress, part.rtcpPort);
        m_out.writeString("</transport></content>");
    }

private:
    void writeRtpDescription(const MediaDescription *media)
    {
        const MediaDescription::RtpPart &part = media->m_part.rtp;
        // The checker runs before any codec is written, so the shared feedback is written once
        // here and left out of every payload type.
        MediaFeedbackChecker checker;
        media->visitCodecs(&checker);
        writeFeedback(m_out, checker.m_common);
        if (part.rtcpRsize)
            m_out.printf("<rtcp-rsize xmlns='%s'/>", NS_RTCP_OPTIONS);
        if (part.rtcpMux)
            m_out.printf("<rtcp-mux xmlns='%s'/>", NS_RTCP_OPTIONS);
        MediaCodecWriter codecs(m_out, checker.m_common);
        media->visitCodecs(&codecs);
        // A zero TIAS bandwidth means none and is not written.
        if (part.tiasBandwidth != 0)
            m_out.printf("<bandwidth type=\"TIAS\">%u</bandwidth>", part.tiasBandwidth);
        // The count is capped at MAX_SSRCS; each ssrc writes only its non-empty cname, msid and
        // label.
        for (uint32_t i = 0; i < part.ssrcCount && i < MediaDescription::MAX_SSRCS; ++i) {
            const MediaDescription::Ssrc &s = part.ssrcs[i];
            m_out.printf("<ssrc id=\"%u\">", s.ssrc);
            if (s.cname[0] != 0)
                escaped(m_out, "<cname>", s.cname, "</cname>", sizeof s.cname - 1);
            if (s.msid[0] != 0)
                escaped(m_out, "<msid>", s.msid, "</msid>", sizeof s.msid - 1);
            if (s.label[0] != 0)
                escaped(m_out, "<label>", s.label, "</label>", sizeof s.label - 1);
            m_out.writeString("</ssrc>");
        }
        uint32_t extensions = part.headerExtensionCount;
        if (extensions > MediaDescription::MAX_HEADER_EXTENSIONS)
            extensions = MediaDescription::MAX_HEADER_EXTENSIONS;
        // The wrapper depends on the count, not on what gets written: if no type has a URI, an
        // empty headerExtensions element remains.
        if (extensions != 0) {
            m_out.writeString("<headerExtensions>");
            for (uint32_t i = 0; i < extensions; ++i) {
                const MediaDescription::HeaderExtension &e = part.headerExtensions[i];
                const char *uri = mediaHeaderExtensionUri(e.type);
                if (uri == nullptr)
                    continue;
                m_out.printf("<extension value=\"%u\" type=\"%s\" >", e.id, uri);
                // The direction is written only when stated, and an unset flag leaves its
                // attribute out, so send alone gives a direction carrying only send="1".
                if (e.directionStated)
                    m_out.printf("<direction %s %s />", e.send ? "send=\"1\"" : "", e.receive ? "receive=\"1\"" : "");
                m_out.writeString("</extension>");
            }
            m_out.writeString("</headerExtensions>");
        }
    }

    void writeEncryption(const MediaDescription *media)
    {
        uint32_t count = media->m_cryptoCount;
        if (count == 0)
            return;
        if (count > MediaDescription::MAX_CRYPTO)
            count = MediaDescription::MAX_CRYPTO;
        // m_secure selects the form with required="1".
        m_out.writeString(media->m_secure ? "<encryption required=\"1\" >" : "<encryption>");
        for (uint32_t i = 0; i < count; ++i) {
            const SrtpCryptoParams &c = media->m_crypto[i];
            // An unknown suite writes an empty crypto-suite attribute.
            const char *suite = srtpCryptoSuiteName(c.suite);
            m_out.printf("<crypto tag=\"%u\" crypto-suite=\"%s\" key-params=\"inline:", c.tag, suite ? suite : "");
            char key[SrtpCryptoParams::KEY_SALT_BASE64];
            // The key and salt go out as base64, written at the full array size.
            srtpCryptoKeyToBase64(key, c.keySalt);
            m_out.write(key, sizeof key);
            // Writing through a volatile pointer keeps the compiler from dropping the clearing of
            // this stack copy as a dead store.
            volatile char *wipe = key;
            for (uint32_t k = 0; k < sizeof key; ++k)
                wipe[k] = 0;
            // The lifetime is written only when it differs from the default, as a power of two; a
            // lifetimeLog2 of 31, for example, gives |2^31.
            if (c.lifetimeLog2 != SrtpCryptoParams::DEFAULT_LIFETIME_LOG2)
                m_out.printf("|2^%u", c.lifetimeLog2);
            m_out.writeString("\" ");
            // Session parameters are written only when a flag is set, joined by single spaces.
            // Unencrypted SRTP together with unauthenticated SRTP, for example, gives
            // UNENCRYPTED_SRTP UNAUTHENTICATED_SRTP.
            if (c.unencryptedSrtp || c.unencryptedSrtcp || c.unauthenticatedSrtp) {
                const char *words[3];
                uint32_t n = 0;
                if (c.unencryptedSrtp)
                    words[n++] = "UNENCRYPTED_SRTP";
                if (c.unencryptedSrtcp)
                    words[n++] = "UNENCRYPTED_SRTCP";
                if (c.unauthenticatedSrtp)
                    words[n++] = "UNAUTHENTICATED_SRTP";
                m_out.writeString("session-params=\"");
                for (uint32_t w = 0; w < n; ++w)
                    m_out.printf("%s%s", w == 0 ? "" : " ", words[w]);
                m_out.writeString("\" ");
            }
            m_out.writeString("/>");
        }
        m_out.writeString("</encryption>");
    }

    TextWriter &m_out;
};

} // namespace

// Session-level elements come first, then each media description in visiting order. A zero
// bandwidth and an empty contentId are left out, and bundle writes fixed text.
void writeSessionDescription(TextWriter &writer, const SessionDescription *description)
{
    if (description->m_bandwidth != 0)
        writer.printf("<bandwidth type=\"TIAS\">%u</bandwidth>", description->m_bandwidth);
    if (description->m_contentId[0] != 0)
        escaped(writer, "<contentId>", description->m_contentId, "</contentId>", sizeof description->m_contentId - 1);
    if (description->m_bundle)
        writer.writeString("<bundle>a=group:BUNDLE</bundle>");
    MediaDescriptionWriter media(writer);
    description->visitMediaDescriptions(&media);
}

uint32_t writeSessionDescriptionToBuffer(char *buffer, uint32_t capacity, const SessionDescription *description)
{
    // total() gives the whole length written, even past capacity, which is how callers see that a
    // larger buffer is needed.
    TextBuffer text(buffer, capacity);
    writeSessionDescription(text, description);
    return text.total();
}

} // namespace Jingle
} // namespace Xmpp
