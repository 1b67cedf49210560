/*
 * Turns a SessionDescription into SDP text in a caller-supplied buffer and returns the count that
 * TextBuffer reports. sdpWriteSessionDescription first walks every media description with
 * FindSessionContactAddress to find the connection address, ICE ufrag, fingerprint and RTP setup
 * role that all sections share, plus the distinct msids. Shared values are written once at session
 * level, and MediaDescriptionWriter reads the same object so it can skip them in each section. For
 * an RTP section the codecs are walked up to three times: for the m= payload list and the feedback
 * AND/OR, for the minimal rtpmaps of a rejected section, and for the full codec lines.
 */
#include "protocols/sdp/writer.h"

#include <cstring>

#include "common/session_description/session_description.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace {

// Once eight distinct msids are held, further ones are dropped from the msid-semantic line.
constexpr uint32_t MAX_MSIDS = 8;
// Start value of the feedback AND, so the first codec's set passes through unchanged; with no
// codecs it stays all ones, which is why writeRtp replaces it with 0 in that case.
constexpr uint32_t ALL_FEEDBACK = 0xFFFFFFFFu;

// Indexed by m_mediaType; index 0 is never read because MediaDescriptionWriter::visit skips
// MEDIA_TYPE_NONE and anything above MEDIA_TYPE_X_MS_MESSAGE.
const char *const MEDIA_TOKENS[] = {nullptr,   "audio",   "video",              "slides",      "text",
                                    "application", "message", "applicationsharing", "x-ms-message"};

void writeConnection(TextWriter &out, const IpAddress &address)
{
    out.printf("IN IP%u %I", static_cast<uint32_t>(address.type), &address);
}

// Writes only for SHA-256; any other kind writes nothing. Each byte becomes two uppercase hex
// digits, with a colon before every byte but the first, so bytes 0x0A, 0xFF give "0A:FF".
void writeFingerprintValue(TextWriter &out, const MediaDescription *media)
{
    if (media->m_fingerprintKind == MediaDescription::FINGERPRINT_SHA256) {
        out.writeString("sha-256 ");
        for (uint32_t i = 0; i < MediaDescription::FINGERPRINT_BYTES; ++i)
            out.printf(i == 0 ? "%02X" : ":%02X", media->m_fingerprint[i]);
    }
}

// What every media description shares, so that it is stated once at
// session level.
class FindSessionContactAddress : public MediaDescriptionVisitor {
public:
    // The first media description seeds each candidate value; every later one can only clear a
    // flag. A section with port 0 never clears the address flag, but the first section seeds the
    // address whatever its port. An empty ufrag anywhere clears the ufrag flag, and a
    // FINGERPRINT_NONE first section leaves the fingerprint flag false.
    void visit(const MediaDescription *media) override
    {
        if (m_count == 0) {
            m_address = media->m_connectionAddress;
            m_commonAddress = true;
            std::memcpy(m_ufrag, media->m_iceUfrag, sizeof m_ufrag);
            m_commonUfrag = media->m_iceUfrag[0] != 0;
            m_fingerprintKind = media->m_fingerprintKind;
            std::memcpy(m_fingerprint, media->m_fingerprint, sizeof m_fingerprint);
            m_commonFingerprint = media->m_fingerprintKind != MediaDescription::FINGERPRINT_NONE;
        } else {
            if (media->m_port != 0 && !ipAddressEqual(&m_address, &media->m_connectionAddress))
                m_commonAddress = false;
            if (media->m_iceUfrag[0] == 0 || std::strcmp(m_ufrag, media->m_iceUfrag) != 0)
                m_commonUfrag = false;
            if (media->m_fingerprintKind != m_fingerprintKind ||
                std::memcmp(m_fingerprint, media->m_fingerprint, sizeof m_fingerprint) != 0)
                m_commonFingerprint = false;
        }
        ++m_count;

        // Only RTP sections are compared for the setup role, counted separately in m_rtpCount.
        // BFCP, application-sharing and DTLS/SCTP sections write their own a=setup in any case.
        if (media->m_protocol == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP) {
            if (m_rtpCount == 0) {
                m_setup = media->m_setup;
                m_commonSetup = media->m_setup != MediaDescription::SETUP_NONE;
            } else if (media->m_setup != m_setup) {
                m_commonSetup = false;
            }
            ++m_rtpCount;
            // Audio and video sections add the msid of each SSRC, at most MAX_SSRCS of them; a
            // DTLS/SCTP section adds its mid instead.
            if (media->m_mediaType == MediaDescription::MEDIA_TYPE_AUDIO ||
                media->m_mediaType == MediaDescription::MEDIA_TYPE_VIDEO) {
                uint32_t count = media->m_part.rtp.ssrcCount;
                for (uint32_t i = 0; i < count && i < MediaDescription::MAX_SSRCS; ++i)
                    addMsid(media->m_part.rtp.ssrcs[i].msid);
            }
        } else if (media->m_protocol == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP) {
            addMsid(media->m_mid);
        }
    }

    // The count checks mean a session with no media (or no RTP media, for setup) writes none of
    // these lines at session level.
    bool commonAddress() const { return m_count != 0 && m_commonAddress; }
    bool commonUfrag() const { return m_count != 0 && m_commonUfrag; }
    bool commonSetup() const { return m_rtpCount != 0 && m_commonSetup; }
    bool commonFingerprint() const { return m_count != 0 && m_commonFingerprint; }

    // Read directly by sdpWriteSessionDescription. The m_msids entries point into the visited
    // media descriptions, so they stay valid only while the description does.
    uint32_t m_count = 0;
    uint32_t m_rtpCount = 0;
    IpAddress m_address{};
    bool m_commonAddress = false;
    char m_ufrag[256] = {};
    bool m_commonUfrag = false;
    MediaDescription::Setup m_setup = MediaDescription::SETUP_NONE;
    bool m_commonSetup = false;
    MediaDescription::FingerprintKind m_fingerprintKind = MediaDescription::FINGERPRINT_NONE;
    uint8_t m_fingerprint[MediaDescription::FINGERPRINT_BYTES] = {};
    bool m_commonFingerprint = false;
    const char *m_msids[MAX_MSIDS] = {};
    uint32_t m_msidCount = 0;

private:
    // Skips empty strings and ignores new entries once the array is full. Duplicates are found by
    // string comparison, so each msid appears once, in the order first seen.
    void addMsid(const char *msid)
    {
        if (msid[0] == 0 || m_msidCount == MAX_MSIDS)
            return;
        for (uint32_t i = 0; i < m_msidCount; ++i)
            if (std::strcmp(m_msids[i], msid) == 0)
                return;
        m_msids[m_msidCount++] = msid;
    }
};

// The payload list of the m= line, and the AND and OR of the codecs'
// feedback sets.
class MediaPayloadListWriter : public MediaCodecVisitor {
public:
    // With a null writer the visitor only gathers the feedback sets.
    explicit MediaPayloadListWriter(TextWriter *out) : m_out(out) {}
    void visit(const MediaCodec *codec) override
    {
        if (m_out != nullptr)
            m_out->printf(" %u", codec->m_payloadType);
        // The AND holds the feedback every codec has; those are written once as "a=rtcp-fb:*"
        // lines. The OR holds feedback any codec has and drives the x-message lines. For example,
        // codecs with NACK|NACK_PLI and NACK give AND = NACK and OR = NACK|NACK_PLI.
        m_and &= codec->m_feedback;
        m_or |= codec->m_feedback;
    }
    uint32_t m_and = ALL_FEEDBACK;
    uint32_t m_or = 0;

private:
    TextWriter *m_out;
};

// One feedback flag bit and the rtcp-fb text written for it.
struct FeedbackLine {
    uint32_t bit;
    const char *text;
};
// The order in which feedback lines are written.
const FeedbackLine FEEDBACK_LINES[] = {
    {MediaCodec::FEEDBACK_NACK, "nack"},
    {MediaCodec::FEEDBACK_NACK_PLI, "nack pli"},
    {MediaCodec::FEEDBACK_CCM_FIR, "ccm fir"},
    {MediaCodec::FEEDBACK_CCM_TMMBR, "ccm tmmbr"},
    {MediaCodec::FEEDBACK_GOOG_REMB, "goog-remb"},
};

// rtpmap, x-caps, fmtp and codec-level rtcp-fb lines.
class MediaCodecWriter : public MediaCodecVisitor, public MediaCodec::ParameterWriter {
public:
    // wildcardFeedback is the set already written as "*" lines, so those bits are left out of each
    // codec's own lines.
    MediaCodecWriter(TextWriter &out, uint32_t wildcardFeedback) : m_out(out), m_wildcard(wildcardFeedback) {}

    void visit(const MediaCodec *codec) override
    {
        // Unknown codecs get no lines here, although MediaPayloadListWriter still listed their
        // payload type on the m= line.
        if (codec->m_kind == MediaCodec::KIND_UNKNOWN)
            return;
        m_out.printf("a=rtpmap:%u %s/%u", codec->m_payloadType, codec->encodingName(), codec->m_clockRate);
        // The channel count is appended only above one; for example, 2 channels at 48000 Hz give
        // "/48000/2".
        if (codec->m_channels > 1)
            m_out.printf("/%u", codec->m_channels);
        m_out.writeString("\r\n");
        // Clamped so that a count larger than the array is never read past its end.
        uint32_t capabilities = codec->m_capabilityCount;
        if (capabilities > MediaCodec::MAX_CAPABILITIES)
            capabilities = MediaCodec::MAX_CAPABILITIES;
        if (capabilities != 0) {
            m_out.printf("a=x-caps:%u ", codec->m_payloadType);
            for (uint32_t i = 0; i < capabilities; ++i) {
                const MediaCodec::Capability &c = codec->m_capabilities[i];
                // Each capability is three unsigned values, then the frame rate with one decimal,
                // then the fixed tail ":2000000:1"; entries are separated by ';'.
                m_out.printf("%s%u:%u:%u:%0.1f:2000000:1", i == 0 ? "" : ";", c.values[0], c.values[1], c.values[2],
                             static_cast<double>(c.frameRate));
            }
            m_out.writeString("\r\n");
        }
        // m_codec and m_parameters must be reset before writeFmtp, because writeFmtp calls back
        // writeValue, writeUnsigned or writeText and each of these calls begin(), which reads both
        // fields. CRLF is written only if at least one parameter was written.
        m_codec = codec;
        m_parameters = 0;
        codec->writeFmtp(*this);
        if (m_parameters != 0)
            m_out.writeString("\r\n");
        // Codec-level feedback lines follow FEEDBACK_LINES order. The x-message bits are not in
        // that table, so they appear only as wildcard lines.
        for (const FeedbackLine &line : FEEDBACK_LINES)
            if ((codec->m_feedback & line.bit) != 0 && (m_wildcard & line.bit) == 0)
                m_out.printf("a=rtcp-fb:%u %s\r\n", codec->m_payloadType, line.text);
    }

    void writeValue(const char *text, uint32_t length) override
    {
        begin();
        m_out.write(text, length);
    }
    void writeUnsigned(const char *name, uint32_t nameLength, uint32_t value) override
    {
        begin();
        // nameLength is both the width and the precision, so exactly nameLength characters of name
        // are written and name need not be terminated; for example name "mode" with length 4 and
        // value 30 gives "mode=30".
        m_out.printf("%*.*s=%u", nameLength, nameLength, name, value);
    }
    void writeText(const char *name, uint32_t nameLength, const char *text, uint32_t length) override
    {
        begin();
        m_out.printf("%*.*s=", nameLength, nameLength, name);
        m_out.write(text, length);
    }

private:
    // The first parameter opens the line with "a=fmtp:<payload type> "; each later one is preceded
    // by ';'.
    void begin()
    {
        if (m_parameters++ == 0)
            m_out.printf("a=fmtp:%u ", m_codec->m_payloadType);
        else
            m_out.writeChar(';');
    }

    TextWriter &m_out;
    uint32_t m_wildcard;
    const MediaCodec *m_codec = nullptr;
    uint32_t m_parameters = 0;
};

// rtpmap lines only, for a rejected section.
class MinimalMediaCodecWriter : public MediaCodecVisitor {
public:
    explicit MinimalMediaCodecWriter(TextWriter &out) : m_out(out) {}
    void visit(const MediaCodec *codec) override
    {
        // Payload types below 96 are skipped, so only dynamic types, which need an rtpmap to be
        // understood, are listed.
        if (codec->m_kind == MediaCodec::KIND_UNKNOWN || codec->m_payloadType < 96)
            return;
        m_out.printf("a=rtpmap:%u %s/%u", codec->m_payloadType, codec->encodingName(), codec->m_clockRate);
        if (codec->m_channels > 1)
            m_out.printf("/%u", codec->m_channels);
        m_out.writeString("\r\n");
    }

private:
    TextWriter &m_out;
};

// The BUNDLE group: every non-empty mid.
class MediaDescriptionWriterBundle : public MediaDescriptionVisitor {
public:
    explicit MediaDescriptionWriterBundle(TextWriter &out) : m_out(out) {}
    void visit(const MediaDescription *media) override
    {
        // Sections with an empty mid are left out; the order follows visitMediaDescriptions.
        if (media->m_mid[0] != 0)
            m_out.printf(" %s", media->m_mid);
    }

private:
    TextWriter &m_out;
};

// One media section.
class MediaDescriptionWriter : public MediaDescriptionVisitor {
public:
    // When bundle is set, candidates use lowercase transport names.
    MediaDescriptionWriter(TextWriter &out, const FindSessionContactAddress &common, bool bundle)
        : m_out(out), m_common(common), m_bundle(bundle)
    {
    }

    void visit(const MediaDescription *media) override
    {
        // Sections with no type or an out-of-range type produce no text at all, although
        // FindSessionContactAddress still counted them.
        if (media->m_mediaType == MediaDescription::MEDIA_TYPE_NONE ||
            media->m_mediaType > MediaDescription::MEDIA_TYPE_X_MS_MESSAGE)
            return;
        // The rest of the m= line, from the protocol on, comes from the protocol-specific writer
        // below.
        m_out.printf("m=%s %u ", MEDIA_TOKENS[media->m_mediaType], media->m_port);
        switch (media->m_protocol) {
        case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP:
            writeRtp(media);
            break;
        case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_BFCP:
            writeBfcp(media);
            break;
        case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_MESSAGE:
            m_out.writeString("sip null\r\n");
            writeAcceptTypes(media);
            break;
        case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_APPLICATIONSHARING:
            writeApplicationSharing(media);
            break;
        case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP:
            writeDtlsSctp(media);
            break;
        default: {
            // For other protocols the stored transport text is copied as is, clamped to
            // RAW_TRANSPORT_CHARACTERS.
            uint32_t length = media->m_part.other.rawLength;
            if (length > MediaDescription::RAW_TRANSPORT_CHARACTERS)
                length = MediaDescription::RAW_TRANSPORT_CHARACTERS;
            m_out.write(media->m_part.other.raw, length);
            m_out.writeString("\r\n");
            break;
        }
        }
        // This runs even after writeRtp or writeBfcp returned early for port 0, so a rejected
        // section still carries its fingerprint, label and mid.
        if (!m_common.commonFingerprint() && media->m_fingerprintKind != MediaDescription::FINGERPRINT_NONE) {
            m_out.writeString("a=fingerprint:");
            writeFingerprintValue(m_out, media);
            m_out.writeString("\r\n");
        }
        if (media->m_label[0] != 0)
            m_out.printf("a=label:%s\r\n", media->m_label);
        if (media->m_mid[0] != 0)
            m_out.printf("a=mid:%s\r\n", media->m_mid);
    }

private:
    void writeRtp(const MediaDescription *media)
    {
        const MediaDescription::RtpPart &rtp = media->m_part.rtp;
        // The profile is built from three flags; for example, a DTLS transport that is secure and
        // uses feedback gives "UDP/TLS/RTP/SAVPF", and none of the three gives "RTP/AVP".
        m_out.printf("%sRTP/%sAVP%s", media->m_dtlsTransport ? "UDP/TLS/" : "", media->m_secure ? "S" : "",
                     rtp.feedbackProfile ? "F" : "");
        MediaPayloadListWriter payloads(&m_out);
        // The first codec walk writes the payload types and returns the codec count used below.
        uint32_t codecCount = media->visitCodecs(&payloads);
        m_out.writeString("\r\n");
        // A port of 0 marks a rejected section: only the dynamic rtpmaps follow, then the lines
        // written after the switch in visit.
        if (media->m_port == 0) {
            MinimalMediaCodecWriter minimal(m_out);
            media->visitCodecs(&minimal);
            return;
        }
        if (!m_common.commonAddress()) {
            m_out.writeString("c=");
            writeConnection(m_out, media->m_connectionAddress);
            m_out.writeString("\r\n");
        }
        if (rtp.tiasBandwidth != 0)
            m_out.printf("b=TIAS:%u\r\n", rtp.tiasBandwidth);
        writeCryptoLines(media);
        // With rtcp-mux a mismatched rtcpPort is only reported on standard output and the line is
        // still written. Without it, a=rtcp is written only when the RTCP port differs from media
        // port + 1, computed in 32 bits; for example media port 5000 with rtcpPort 5001 writes
        // nothing.
        if (rtp.rtcpMux) {
            m_out.writeString("a=rtcp-mux\r\n");
            if (rtp.rtcpPort != media->m_port)
                wq_printf("Control port not matching media port when rtcp-mux set\n");
        } else if (rtp.rtcpPort != static_cast<uint32_t>(media->m_port) + 1) {
            m_out.printf("a=rtcp:%u\r\n", rtp.rtcpPort);
        }
        // Bit i of contentFlags selects CONTENT[i] and bits above 4 are ignored; for example flags
        // 0b01001 give "a=content:slides,main".
        if (rtp.contentFlags != 0) {
            static const char *const CONTENT[] = {"slides", "speaker", "sl", "main", "alt"};
            m_out.writeString("a=content:");
            bool first = true;
            for (uint32_t bit = 0; bit < 5; ++bit) {
                if ((rtp.contentFlags & (1u << bit)) == 0)
                    continue;
                m_out.printf("%s%s", first ? "" : ",", CONTENT[bit]);
                first = false;
            }
            m_out.writeString("\r\n");
        }
        // Both directions give sendrecv, one gives sendonly or recvonly, and neither gives
        // inactive.
        m_out.writeString(rtp.send && rtp.receive ? "a=sendrecv\r\n"
                          : rtp.send              ? "a=sendonly\r\n"
                          : rtp.receive           ? "a=recvonly\r\n"
                                                  : "a=inactive\r\n");
        // Zero when there are no codecs, because the AND would otherwise still be ALL_FEEDBACK and
        // every feedback bit would count as wildcard.
        uint32_t wildcard = codecCount != 0 ? payloads.m_and : 0;
        if (codecCount != 0) {
            for (const FeedbackLine &line : FEEDBACK_LINES)
                if ((wildcard & line.bit) != 0)
                    m_out.printf("a=rtcp-fb:* %s\r\n", line.text);
            // These lines come from the OR, so one codec with the flag is enough for a wildcard
            // line.
            if ((payloads.m_or & MediaCodec::FEEDBACK_X_MESSAGE_DSH) != 0)
                m_out.writeString("a=rtcp-fb:* x-message app send:dsh recv:dsh\r\n");
            uint32_t xMessage = payloads.m_or & (MediaCodec::FEEDBACK_X_MESSAGE_SRC | MediaCodec::FEEDBACK_X_MESSAGE_X_PLI);
            if (xMessage != 0) {
                // Both flags give "src,x-pli" and a single flag gives its own name; the same list
                // is written for send and recv.
                const char *list = xMessage == (MediaCodec::FEEDBACK_X_MESSAGE_SRC | MediaCodec::FEEDBACK_X_MESSAGE_X_PLI)
                                       ? "src,x-pli"
                                   : xMessage == MediaCodec::FEEDBACK_X_MESSAGE_SRC ? "src"
                                                                                    : "x-pli";
                m_out.printf("a=rtcp-fb:* x-message app send:%s recv:%s\r\n", list, list);
            }
        }
        if (rtp.rtcpRsize)
            m_out.writeString("a=rtcp-rsize\r\n");
        uint32_t extensions = rtp.headerExtensionCount;
        // The count is clamped to the array size. Types without a known URI are skipped, and a
        // direction suffix is written only when directionStated is set.
        for (uint32_t i = 0; i < extensions && i < MediaDescription::MAX_HEADER_EXTENSIONS; ++i) {
            const MediaDescription::HeaderExtension &e = rtp.headerExtensions[i];
            const char *uri = mediaHeaderExtensionUri(e.type);
            if (uri == nullptr)
                continue;
            m_out.printf("a=extmap:%u", e.id);
            if (e.directionStated)
                m_out.writeString(e.send && e.receive ? "/sendrecv"
                                  : e.receive         ? "/recvonly"
                                  : e.send            ? "/sendonly"
                                                      : "/inactive");
            m_out.printf(" %s\r\n", uri);
        }
        writeIceLines(media);
        writeEncryption(media);
        if (!m_common.commonSetup() && media->m_setup != MediaDescription::SETUP_NONE)
            writeSetup(media->m_setup);
        // A range is written only when both of its ends are nonzero.
        if (rtp.ssrcRangeFirst != 0 && rtp.ssrcRangeLast != 0)
            m_out.printf("a=x-ssrc-range:%u-%u\r\n", rtp.ssrcRangeFirst, rtp.ssrcRangeLast);
        if (rtp.sourceId[0] != 0)
            m_out.printf("a=x-sourceid:%s\r\n", rtp.sourceId);
        // The codec lines follow the section-level lines, and each codec's rtcp-fb lines leave out
        // the wildcard bits.
        MediaCodecWriter codecs(m_out, wildcard);
        media->visitCodecs(&codecs);
        uint32_t ssrcs = rtp.ssrcCount;
        // For each SSRC, up to MAX_SSRCS: cname, then msid with optional app data, then an mslabel
        // line that repeats the msid, then label. Empty fields are skipped.
        for (uint32_t i = 0; i < ssrcs && i < MediaDescription::MAX_SSRCS; ++i) {
            const MediaDescription::Ssrc &s = rtp.ssrcs[i];
            if (s.cname[0] != 0)
                m_out.printf("a=ssrc:%u cname:%s\r\n", s.ssrc, s.cname);
            if (s.msid[0] != 0) {
                m_out.printf("a=ssrc:%u msid:%s", s.ssrc, s.msid);
                if (s.msidAppData[0] != 0)
                    m_out.printf(" %s", s.msidAppData);
                m_out.writeString("\r\n");
                m_out.printf("a=ssrc:%u mslabel:%s\r\n", s.ssrc, s.msid);
            }
            if (s.label[0] != 0)
                m_out.printf("a=ssrc:%u label:%s\r\n", s.ssrc, s.label);
        }
    }

    // A port of 0 stops after the m= line. Otherwise BFCP always writes its own c= line whatever
    // the session-level address; setup and connection are written only over TCP.
    void writeBfcp(const MediaDescription *media)
    {
        const MediaDescription::BfcpPart &bfcp = media->m_part.bfcp;
        m_out.printf("%s/%sBFCP *\r\n", bfcp.tcp ? "TCP" : "UDP", media->m_secure ? "TLS/" : "");
        if (media->m_port == 0)
            return;
        m_out.writeString("c=");
        writeConnection(m_out, media->m_connectionAddress);
        m_out.writeString("\r\n");
        if (bfcp.tcp) {
            if (media->m_setup != MediaDescription::SETUP_NONE)
                writeSetup(media->m_setup);
            writeConnectionAttribute(media);
        }
        // Bits 0 to 2 of floorControl select c-only, s-only and c-s, separated by spaces; with
        // none set the line is still written, with no value, and a message goes to standard
        // output.
        static const char *const FLOORS[] = {"c-only", "s-only", "c-s"};
        m_out.writeString("a=floorctrl:");
        bool first = true;
        for (uint32_t bit = 0; bit < 3; ++bit) {
            if ((bfcp.floorControl & (1u << bit)) == 0)
                continue;
            m_out.printf("%s%s", first ? "" : " ", FLOORS[bit]);
            first = false;
        }
        if (first)
            wq_printf("No floor control set for BFCP media description\n");
        m_out.writeString("\r\n");
        if (bfcp.conferenceId != 0)
            m_out.printf("a=confid:%u\r\n", bfcp.conferenceId);
        if (bfcp.userId != 0)
            m_out.printf("a=userid:%u\r\n", bfcp.userId);
        if (bfcp.floorId != 0)
            m_out.printf("a=floorid:%u mstrm:%u\r\n", bfcp.floorId, bfcp.mediaStream);
    }

    // Bits 0 to 4 select the MIME types in TYPES order; with no bits set the line is left out.
    void writeAcceptTypes(const MediaDescription *media)
    {
        uint32_t types = media->m_part.message.acceptTypes;
        if (types == 0)
            return;
        static const char *const TYPES[] = {"text/plain", "multipart/alternative", "image/gif", "text/rtf",
                                            "text/html"};
        m_out.writeString("a=accept-types:");
        bool first = true;
        for (uint32_t bit = 0; bit < 5; ++bit) {
            if ((types & (1u << bit)) == 0)
                continue;
            m_out.printf("%s%s", first ? "" : " ", TYPES[bit]);
            first = false;
        }
        m_out.writeString("\r\n");
    }

    // Payload 127 is fixed: it is the only payload on the m= line and has a fixed rtpmap. The RTCP
    // line repeats the media port. Role 1 writes sharer, role 2 viewer, and any other value writes
    // no role line.
    void writeApplicationSharing(const MediaDescription *media)
    {
        const MediaDescription::ApplicationSharingPart &part = media->m_part.applicationSharing;
        m_out.printf("TCP/RTP/%sAVP 127\r\n", media->m_secure ? "S" : "");
        writeCryptoLines(media);
        writeIceLines(media);
        writeEncryption(media);
        if (part.role == 1 || part.role == 2)
            m_out.printf("a=x-applicationsharing-role:%s\r\n", part.role == 1 ? "sharer" : "viewer");
        if (part.rdpMediaType == 1)
            m_out.writeString("a=x-applicationsharing-media-type:rdp\r\n");
        if (part.sessionId[0] != 0)
            m_out.printf("a=x-applicationsharing-session-id:%s\r\n", part.sessionId);
        m_out.writeString("a=x-capabilities:request-control=\"sendrecv\"\r\n");
        if (media->m_setup != MediaDescription::SETUP_NONE)
            writeSetup(media->m_setup);
        writeConnectionAttribute(media);
        m_out.printf("a=rtcp:%u\r\n", media->m_port);
        m_out.writeString("a=rtpmap:127 x-data/90000\r\n");
    }

    // Associations are clamped to MAX_SCTP_ASSOCIATIONS. Each association's port goes on the m=
    // line and again on its own sctpmap line with protocol and stream count.
    void writeDtlsSctp(const MediaDescription *media)
    {
        const MediaDescription::DtlsSctpPart &part = media->m_part.dtlsSctp;
        uint32_t count = part.associationCount;
        if (count > MediaDescription::MAX_SCTP_ASSOCIATIONS)
            count = MediaDescription::MAX_SCTP_ASSOCIATIONS;
        m_out.writeString("DTLS/SCTP");
        for (uint32_t i = 0; i < count; ++i)
            m_out.printf(" %u", part.associations[i].port);
        m_out.writeString("\r\n");
        if (media->m_setup != MediaDescription::SETUP_NONE)
            writeSetup(media->m_setup);
        writeIceLines(media);
        for (uint32_t i = 0; i < count; ++i)
            m_out.printf("a=sctpmap:%u %s %u\r\n", part.associations[i].port, part.associations[i].protocol,
                         part.associations[i].streams);
    }

    // A setup value that mediaSetupName cannot name writes nothing.
    void writeSetup(uint32_t setup)
    {
        if (const char *name = mediaSetupName(setup))
            m_out.printf("a=setup:%s\r\n", name);
    }

    void writeConnectionAttribute(const MediaDescription *media)
    {
        if (media->m_connection == MediaDescription::CONNECTION_NEW)
            m_out.writeString("a=connection:new\r\n");
        else if (media->m_connection == MediaDescription::CONNECTION_EXISTING)
            m_out.writeString("a=connection:existing\r\n");
    }

    // Only values 1 to 3 have a word; any other value writes no line.
    void writeEncryption(const MediaDescription *media)
    {
        static const char *const WORDS[] = {nullptr, "optional", "required", "rejected"};
        if (media->m_encryption >= 1 && media->m_encryption <= 3)
            m_out.printf("a=encryption:%s\r\n", WORDS[media->m_encryption]);
    }

    // The key parameter is left out: the text is for diagnostics.
    void writeCrypto(const SrtpCryptoParams &crypto, const char *prefix)
    {
        // An unnamed suite writes no line and only a message on standard output.
        const char *suite = srtpCryptoSuiteName(crypto.suite);
        if (suite == nullptr) {
            wq_printf("Trying to write out null crypto suite line\n");
            return;
        }
        m_out.printf("%s%u %s%s%s%s\r\n", prefix, crypto.tag, suite, crypto.unencryptedSrtp ? " UNENCRYPTED_SRTP" : "",
                     crypto.unencryptedSrtcp ? " UNENCRYPTED_SRTCP" : "",
                     crypto.unauthenticatedSrtp ? " UNAUTHENTICATED_SRTP" : "");
    }

    // At most one cryptoscale line, for the client or server role only, followed by up to
    // MAX_CRYPTO crypto lines. None of them carries key material.
    void writeCryptoLines(const MediaDescription *media)
    {
        if (media->m_cryptoscaleRole == MediaDescription::CRYPTOSCALE_CLIENT ||
            media->m_cryptoscaleRole == MediaDescription::CRYPTOSCALE_SERVER) {
            // The role follows the tag: "a=cryptoscale:<tag> client <suite>".
            const SrtpCryptoParams &c = media->m_cryptoscale;
            const char *suite = srtpCryptoSuiteName(c.suite);
            if (suite == nullptr) {
                wq_printf("Trying to write out null crypto suite line\n");
            } else {
                m_out.printf("a=cryptoscale:%u %s %s%s%s%s\r\n", c.tag,
                             media->m_cryptoscaleRole == MediaDescription::CRYPTOSCALE_CLIENT ? "client" : "server",
                             suite, c.unencryptedSrtp ? " UNENCRYPTED_SRTP" : "",
                             c.unencryptedSrtcp ? " UNENCRYPTED_SRTCP" : "",
                             c.unauthenticatedSrtp ? " UNAUTHENTICATED_SRTP" : "");
            }
        }
        uint32_t count = media->m_cryptoCount;
        for (uint32_t i = 0; i < count && i < MediaDescription::MAX_CRYPTO; ++i)
            writeCrypto(media->m_crypto[i], "a=crypto:");
    }

    // Transports beyond TCP_ACT are skipped. The foundation is copied and terminated at its last
    // byte, so an unterminated foundation is cut one character short rather than read past.
    // Unknown candidate types are written as "host". raddr/rport appear when relatedPort is
    // nonzero. Each line ends with a space before CRLF.
    void writeCandidate(const IceCandidate &candidate, uint32_t component)
    {
        static const char *const UPPER[] = {"UDP", "TCP", "TCP-PASS", "TCP-ACT"};
        static const char *const LOWER[] = {"udp", "tcp", "tcp-pass", "tcp-act"};
        static const char *const TYPES[] = {"host ", "srflx ", "prflx ", "relay "};
        if (candidate.transport > IceCandidate::ICE_CANDIDATE_TRANSPORT_TCP_ACT)
            return;
        char foundation[sizeof candidate.foundation];
        std::memcpy(foundation, candidate.foundation, sizeof foundation);
        foundation[sizeof foundation - 1] = 0;
        m_out.printf("a=candidate:%s %u %s %u %I %u typ ", foundation, component,
                     (m_bundle ? LOWER : UPPER)[candidate.transport], candidate.priority, &candidate.address,
                     candidate.port);
        m_out.writeString(candidate.type <= IceCandidate::ICE_CANDIDATE_TYPE_RELAY ? TYPES[candidate.type] : "host ");
        if (candidate.relatedPort != 0)
            m_out.printf("raddr %I rport %u ", &candidate.relatedAddress, candidate.relatedPort);
        if (candidate.generationStated)
            m_out.printf("generation %u ", candidate.generation);
        m_out.writeString("\r\n");
    }

    // Each RTP candidate (component 1) is followed at once by the unwritten RTCP candidates
    // (component 2) whose foundation matches it, and the RTCP candidates left over are written
    // last. For example, RTP foundations A, B and RTCP foundations B, C give A/1, B/1, B/2, C/2.
    // Counts are clamped to ICE_MAX_CANDIDATES_PER_COMPONENT.
    void writeIceLines(const MediaDescription *media)
    {
        if (!m_common.commonUfrag() && media->m_iceUfrag[0] != 0)
            m_out.printf("a=ice-ufrag:%s\r\n", media->m_iceUfrag);
        uint32_t rtpCount = media->m_rtpCandidateCount;
        uint32_t rtcpCount = media->m_rtcpCandidateCount;
        if (rtpCount > ICE_MAX_CANDIDATES_PER_COMPONENT)
            rtpCount = ICE_MAX_CANDIDATES_PER_COMPONENT;
        if (rtcpCount > ICE_MAX_CANDIDATES_PER_COMPONENT)
            rtcpCount = ICE_MAX_CANDIDATES_PER_COMPONENT;
        bool rtcpWritten[ICE_MAX_CANDIDATES_PER_COMPONENT] = {};
        for (uint32_t i = 0; i < rtpCount; ++i) {
            const IceCandidate &rtp = media->m_rtpCandidates[i];
            writeCandidate(rtp, 1);
            for (uint32_t j = 0; j < rtcpCount; ++j) {
                if (!rtcpWritten[j] &&
                    std::strncmp(rtp.foundation, media->m_rtcpCandidates[j].foundation, sizeof rtp.foundation) == 0) {
                    writeCandidate(media->m_rtcpCandidates[j], 2);
                    rtcpWritten[j] = true;
                }
            }
        }
        for (uint32_t j = 0; j < rtcpCount; ++j)
            if (!rtcpWritten[j])
                writeCandidate(media->m_rtcpCandidates[j], 2);
        // Written only when the first remote candidate has a port; the line always names
        // components 1 and 2.
        const MediaDescription::RemoteCandidate *remote = media->m_remoteCandidates;
        if (remote[0].port != 0)
            m_out.printf("a=remote-candidates:1 %I %u 2 %I %u\r\n", &remote[0].address, remote[0].port,
                         &remote[1].address, remote[1].port);
    }

    TextWriter &m_out;
    const FindSessionContactAddress &m_common;
    bool m_bundle;
};

} // namespace

// Fills buffer through TextBuffer, which bounds writes by capacity. The common values must be
// gathered before any line is written, because the session-level lines and every media section
// depend on them.
uint32_t sdpWriteSessionDescription(char *buffer, uint32_t capacity, const SessionDescription *description)
{
    TextBuffer out(buffer, capacity);
    FindSessionContactAddress common;
    description->visitMediaDescriptions(&common);

    out.writeString("v=0\r\n");
    // An empty user name is written as "-"; the session id and version are written as 64-bit
    // unsigned numbers.
    out.printf("o=%s %L64u %L64u ", description->m_userName[0] != 0 ? description->m_userName : "-",
               description->m_sessionId, description->m_sessionVersion);
    writeConnection(out, description->m_originatorAddress);
    out.writeString("\r\n");
    // An empty session name still gives an s= line, holding a single space.
    if (description->m_sessionName[0] != 0)
        out.printf("s=%s\r\n", description->m_sessionName);
    else
        out.writeString("s= \r\n");
    if (common.commonAddress()) {
        out.writeString("c=");
        writeConnection(out, common.m_address);
        out.writeString("\r\n");
    }
    // The bandwidth is shifted right by 10 before it is written; for example 2048000 gives
    // "b=CT:2000".
    if (description->m_bandwidth != 0)
        out.printf("b=CT:%u\r\n", description->m_bandwidth >> 10);
    out.printf("t=%L64u %L64u\r\n", description->m_startTime, description->m_stopTime);
    if (common.commonSetup()) {
        if (const char *setup = mediaSetupName(common.m_setup))
            out.printf("a=setup:%s\r\n", setup);
    }
    // msids are written only for bundled sessions, and only when at least one was collected.
    if (description->m_bundle && common.m_msidCount != 0) {
        out.writeString("a=msid-semantic: WMS");
        for (uint32_t i = 0; i < common.m_msidCount; ++i)
            out.printf(" %s", common.m_msids[i]);
        out.writeString("\r\n");
    }
    // Each group lists send, recv or both, and the groups are separated by ';'; for example audio
    // send and receive plus video receive give "audio:send,recv;video:recv".
    uint32_t caps = description->m_deviceCapabilities;
    if (caps != 0) {
        out.writeString("a=x-devicecaps:");
        struct Group {
            const char *name;
            uint32_t send;
            uint32_t receive;
        } groups[] = {{"audio", SessionDescription::DEVICE_AUDIO_SEND, SessionDescription::DEVICE_AUDIO_RECEIVE},
                      {"video", SessionDescription::DEVICE_VIDEO_SEND, SessionDescription::DEVICE_VIDEO_RECEIVE}};
        bool firstGroup = true;
        for (const Group &g : groups) {
            bool send = (caps & g.send) != 0;
            bool receive = (caps & g.receive) != 0;
            if (!send && !receive)
                continue;
            out.printf("%s%s:%s%s%s", firstGroup ? "" : ";", g.name, send ? "send" : "", send && receive ? "," : "",
                       receive ? "recv" : "");
            firstGroup = false;
        }
        out.writeString("\r\n");
    }
    if (description->m_iceLite)
        out.writeString("a=ice-lite\r\n");
    if (description->m_googleIce)
        out.writeString("a=ice-options:google-ice\r\n");
    if (common.commonUfrag())
        out.printf("a=ice-ufrag:%s\r\n", common.m_ufrag);
    // The value is taken from m_media, since a common fingerprint means the visited sections all
    // carry the same kind and bytes.
    if (common.commonFingerprint() && description->m_media != nullptr) {
        out.writeString("a=fingerprint:");
        writeFingerprintValue(out, description->m_media);
        out.writeString("\r\n");
    }
    // The BUNDLE group lists every non-empty mid; with no mids the line is just "a=group:BUNDLE".
    if (description->m_bundle) {
        out.writeString("a=group:BUNDLE");
        MediaDescriptionWriterBundle bundle(out);
        description->visitMediaDescriptions(&bundle);
        out.writeString("\r\n");
    }
    // The sections come last, in visit order, and their lines depend on the common values gathered
    // above.
    MediaDescriptionWriter media(out, common, description->m_bundle != 0);
    description->visitMediaDescriptions(&media);
    return out.total();
}
