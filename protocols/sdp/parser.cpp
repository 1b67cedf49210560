/*
 * Parses SDP text, fed in chunks of any size, into a SessionDescription that the caller then
 * takes. parse runs a per-character state machine: it checks each line's type letter and '=',
 * gathers the value into the caller's scratch buffer, and at each LF or CRLF hands it to
 * handleLine, while acceptType tracks whether lines belong to the session, a t= block or the
 * current m= section. Session lines fill the description and keep connection, ICE, fingerprint and
 * setup defaults that handleMediaLine copies into each new MediaDescription, and the visitors push
 * later session ICE and fingerprint values into media read earlier. Media attributes common to all
 * protocols are read first, then by a protocol reader in the anonymous namespace, and RTP fmtp
 * lines whose codec is not yet named by an rtpmap wait in m_deferredFmtp. After any failure the
 * parser refuses all further input.
 */
#include "protocols/sdp/parser.h"

#include <algorithm>
#include <cstring>

#include "common/session_description/description_text.h"
#include "common/session_description/media_codec_internal.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/sdp/attribute_readers.h"

namespace {

// Feedback targets must be below 128 because RTP payload types fit in seven bits; a target of 128
// or more fails the whole rtcp-fb line rather than being masked.
constexpr uint32_t FEEDBACK_PAYLOAD_TYPE_LIMIT = 128;
// Upper bound for the last value of an x-ssrc-range line; larger values fail the line.
constexpr uint32_t SSRC_RANGE_LAST_MAX = 0xFFFFFF00u;
// Highest frame rate an x-caps entry may state: 30.0 passes and 30.1 fails the line.
constexpr float CAPABILITY_MAX_FRAME_RATE = 30.0f;

bool textIs(SdpText text, const char *expected)
{
    return descriptionTextIs(text.data, text.length, expected);
}

bool startsWith(SdpText text, const char *prefix)
{
    return descriptionTextStartsWith(text.data, text.length, prefix);
}

// Removes prefix from text when it starts with it.
bool consume(SdpText *text, const char *prefix)
{
    if (!startsWith(*text, prefix))
        return false;
    // After a match the prefix is cut from the front: "rtpmap:96 opus/48000" becomes "96
    // opus/48000".
    uint32_t n = static_cast<uint32_t>(std::strlen(prefix));
    text->data += n;
    text->length -= n;
    return true;
}

void copyText(char *destination, uint32_t capacity, SdpText text)
{
    descriptionCopyText(destination, capacity, text.data, text.length);
}

// Gives the session-level ICE credentials to media read before them.
class IceParamsVisitor : public ModifyingMediaDescriptionVisitor {
public:
    // Both pointers are borrowed, pointing at the parser's session buffers, and must stay valid
    // while modifyMediaDescriptions runs; nullptr leaves that field of every media untouched.
    IceParamsVisitor(const char *ufrag, const char *pwd) : m_ufrag(ufrag), m_pwd(pwd) {}
    void visit(MediaDescription *media) override
    {
        // Only media whose ufrag is still empty take the session value, so a media-level ice-ufrag
        // already read wins over a later session one.
        if (m_ufrag != nullptr && media->m_iceUfrag[0] == 0)
            descriptionCopyText(media->m_iceUfrag, sizeof media->m_iceUfrag, m_ufrag,
                                static_cast<uint32_t>(std::strlen(m_ufrag)));
        if (m_pwd != nullptr && media->m_icePwd[0] == 0)
            descriptionCopyText(media->m_icePwd, sizeof media->m_icePwd, m_pwd, static_cast<uint32_t>(std::strlen(m_pwd)));
    }

private:
    const char *m_ufrag;
    const char *m_pwd;
};

// Gives the session-level fingerprint to media read before it.
class FingerprintParamsVisitor : public ModifyingMediaDescriptionVisitor {
public:
    // The fingerprint pointer is borrowed and must hold FINGERPRINT_BYTES bytes during the visit.
    FingerprintParamsVisitor(MediaDescription::FingerprintKind kind, const uint8_t *fingerprint)
        : m_kind(kind), m_fingerprint(fingerprint)
    {
    }
    void visit(MediaDescription *media) override
    {
        // A media that already has a fingerprint, from the session copy at its m= line or its own
        // a=fingerprint line, keeps it.
        if (media->m_fingerprintKind != MediaDescription::FINGERPRINT_NONE)
            return;
        media->m_fingerprintKind = m_kind;
        std::memcpy(media->m_fingerprint, m_fingerprint, MediaDescription::FINGERPRINT_BYTES);
    }

private:
    MediaDescription::FingerprintKind m_kind;
    const uint8_t *m_fingerprint;
};

// Reads a decimal payload type and keeps only the low eight bits, so 96 stays 96 and 352 also
// gives 96; *payloadType is untouched when the text is not a number.
bool parsePayloadType(uint8_t *payloadType, SdpText text)
{
    uint32_t number;
    if (!descriptionParseU32(&number, text.data, text.length))
        return false;
    *payloadType = static_cast<uint8_t>(number & 0xFF);
    return true;
}

// Adds the bits of one rtcp-fb value to the codec named by its payload type,
// or to every codec for "*".
bool safelyAddFeedback(MediaDescription *media, SdpText value)
{
    // The first blank-separated field names the target: "*" for every codec, otherwise a payload
    // type.
    SdpText target;
    if (!sdpNextField(&value, &target, ' '))
        return false;
    bool all = textIs(target, "*");
    uint8_t payloadType = 0;
    if (!all) {
        uint32_t number;
        if (!descriptionParseU32(&number, target.data, target.length) || number >= FEEDBACK_PAYLOAD_TYPE_LIMIT)
            return false;
        payloadType = static_cast<uint8_t>(number);
    }
    // The rest of the value is compared whole against each method name; after "x-message app " the
    // words are searched as substrings, so "x-message app dsh src" sets both the DSH and SRC bits.
    uint32_t bits = 0;
    if (textIs(value, "nack pli"))
        bits = MediaCodec::FEEDBACK_NACK_PLI;
    else if (textIs(value, "ccm fir"))
        bits = MediaCodec::FEEDBACK_CCM_FIR;
    else if (textIs(value, "ccm tmmbr"))
        bits = MediaCodec::FEEDBACK_CCM_TMMBR;
    else if (textIs(value, "goog-remb"))
        bits = MediaCodec::FEEDBACK_GOOG_REMB;
    else if (textIs(value, "nack"))
        bits = MediaCodec::FEEDBACK_NACK;
    else if (startsWith(value, "x-message app ")) {
        // 14 is the length of "x-message app ", the prefix just matched.
        SdpText rest{value.data + 14, value.length - 14};
        {
            // The length test keeps std::search from being handed a word longer than the text; a
            // match anywhere counts, so a word inside a longer token is found too.
            auto has = [&rest](const char *word) {
                return std::strlen(word) <= rest.length &&
                       std::search(rest.data, rest.data + rest.length, word, word + std::strlen(word)) !=
                           rest.data + rest.length;
            };
            if (has("dsh"))
                bits |= MediaCodec::FEEDBACK_X_MESSAGE_DSH;
            if (has("src"))
                bits |= MediaCodec::FEEDBACK_X_MESSAGE_SRC;
            if (has("x-pli"))
                bits |= MediaCodec::FEEDBACK_X_MESSAGE_X_PLI;
        }
    }
    // An unknown method, or an x-message list with none of the three words, is logged and
    // accepted, so one unsupported feedback line does not reject the description.
    if (bits == 0) {
        wq_printf("Unhandled RTCP feedback method (%u)'", value.length);
        wq_printf("%*.*s'\n", value.length, value.length, value.data);
        return true;
    }
    // Bits are ORed in, so several rtcp-fb lines accumulate; a payload type with no codec on the
    // m= line matches nothing and the line still succeeds.
    for (MediaCodec *codec = media->codecs(); codec != nullptr; codec = codec->m_next)
        if (all || codec->m_payloadType == payloadType)
            codec->m_feedback |= bits;
    return true;
}

// Maps the name through mediaSetupFromName; an unknown name fails and leaves *setup as it was.
bool readSetup(MediaDescription::Setup *setup, SdpText value)
{
    MediaDescription::Setup parsed = mediaSetupFromName(value.data, value.length);
    if (parsed == MediaDescription::SETUP_NONE)
        return false;
    *setup = parsed;
    return true;
}

// Applies the ';'-separated parameters of an fmtp line to codec.
bool applyFmtp(MediaCodec *codec, SdpText rest)
{
    SdpText parameter;
    // Each ';'-separated parameter, leading blanks dropped, goes to parseFmtp split at its first
    // '=': "minptime=10" gives name "minptime" and value "10", and a parameter without '=' goes as
    // a value with a null name.
    while (sdpNextField(&rest, &parameter, ';')) {
        sdpSkipBlanks(&parameter);
        const char *equals = static_cast<const char *>(std::memchr(parameter.data, '=', parameter.length));
        bool ok;
        if (equals != nullptr) {
            uint32_t nameLength = static_cast<uint32_t>(equals - parameter.data);
            ok = codec->parseFmtp(parameter.data, nameLength, equals + 1, parameter.length - nameLength - 1);
        } else {
            ok = codec->parseFmtp(nullptr, 0, parameter.data, parameter.length);
        }
        // One rejected parameter rejects the line; parameters before it have already been applied
        // to the codec.
        if (!ok) {
            wq_printf("Couldn't handle FTMP parameter %*.*s\n", parameter.length, parameter.length, parameter.data);
            return false;
        }
    }
    return true;
}

// Reads an RTP media attribute from the whole text after "a="; each recognised prefix returns, and
// unknown attributes are accepted. deferred holds this m= section's fmtp lines waiting for their
// rtpmap.
bool readRtpAttribute(MediaDescription *media, SdpText value, std::vector<DeferredFmtp> *deferred)
{
    MediaDescription::RtpPart &rtp = media->m_part.rtp;
    SdpText field;
    if (consume(&value, "rtpmap:")) {
        // For "96 opus/48000/2" the payload type is the text before the first blank and the rest
        // is name/clock/channels.
        const char *blank = static_cast<const char *>(std::memchr(value.data, ' ', value.length));
        if (blank == nullptr) {
            wq_printf("No codec name\n");
            return false;
        }
        uint8_t payloadType;
        SdpText number{value.data, static_cast<uint32_t>(blank - value.data)};
        if (!parsePayloadType(&payloadType, number)) {
            wq_printf("Couldn't parse payload type\n");
            return false;
        }
        // The codec must already exist from a format on the m= line; an rtpmap for any other
        // payload type fails the line.
        MediaCodec *codec = media->findCodecByPayloadType(payloadType);
        if (codec == nullptr) {
            wq_printf("Got rtpmap for unknown payload type %u\n", payloadType);
            return false;
        }
        // This is what follows the blank: for "96 opus/48000/2" (15 characters) it is 15 - 2 - 1 =
        // 12 characters, "opus/48000/2".
        SdpText rest{blank + 1, value.length - number.length - 1};
        SdpText name;
        // The slash check guarantees a name and a clock field before they are split off unchecked.
        const char *slash = static_cast<const char *>(std::memchr(rest.data, '/', rest.length));
        if (slash == nullptr) {
            wq_printf("No clock rate\n");
            return false;
        }
        sdpNextField(&rest, &name, '/');
        codec->setEncodingName(name.data, name.length);
        SdpText clock, channels;
        // The clock rate is required; the channel count is optional, so "PCMU/8000" leaves
        // m_channels as it was while "opus/48000/2" sets 2.
        sdpNextField(&rest, &clock, '/');
        if (!descriptionParseU32(&codec->m_clockRate, clock.data, clock.length))
            return false;
        if (sdpNextField(&rest, &channels, '/') &&
            !descriptionParseU32(&codec->m_channels, channels.data, channels.length))
            return false;
        // SDP orders no attributes: an fmtp line read before this rtpmap
        // (Firefox writes them so) applies now that the codec is known.
        for (auto line = deferred->begin(); line != deferred->end();) {
            // Lines for other payload types stay for their own rtpmap.
            if (line->payloadType != payloadType) {
                ++line;
                continue;
            }
            SdpText parameters{line->parameters.data(), static_cast<uint32_t>(line->parameters.size())};
            // A matching line is applied only when the codec's kind now has a parameter table and
            // is erased either way; a rejected parameter fails this rtpmap line.
            if (MediaCodecInternal::forKind(codec->m_kind) != nullptr && !applyFmtp(codec, parameters))
                return false;
            line = deferred->erase(line);
        }
        return true;
    }
    if (consume(&value, "fmtp:")) {
        const char *blank = static_cast<const char *>(std::memchr(value.data, ' ', value.length));
        // Without a blank the whole value is taken as the payload type, so "fmtp:96" parses its
        // number and then fails for having no parameters.
        SdpText number{value.data, blank != nullptr ? static_cast<uint32_t>(blank - value.data) : value.length};
        uint8_t payloadType;
        if (!parsePayloadType(&payloadType, number)) {
            wq_printf("Couldn't parse payload type\n");
            return false;
        }
        if (blank == nullptr) {
            wq_printf("No parameters\n");
            return false;
        }
        MediaCodec *codec = media->findCodecByPayloadType(payloadType);
        if (codec == nullptr) {
            wq_printf("Got fmtp for unknown payload type %u\n", payloadType);
            return false;
        }
        // The parameters start after the first blank: "96 minptime=10;useinbandfec=1" gives
        // "minptime=10;useinbandfec=1".
        SdpText rest{blank + 1, value.length - number.length - 1};
        // Codecs the table does not know (rtx, red, ulpfec, ...) and kinds
        // without parameters have nowhere to keep format parameters; their
        // fmtp lines are skipped rather than refusing the whole description.
        // A dynamic payload type whose rtpmap comes later is not known yet:
        // its line is kept for that rtpmap (lines read are not kept).
        if (MediaCodecInternal::forKind(codec->m_kind) == nullptr) {
            // Once DEFERRED_FMTP_MAX lines are waiting, further ones are dropped while the line is
            // still accepted.
            if (deferred->size() < DEFERRED_FMTP_MAX)
                deferred->push_back(DeferredFmtp{payloadType, std::string(rest.data, rest.length)});
            return true;
        }
        return applyFmtp(codec, rest);
    }
    if (consume(&value, "rtcp:")) {
        // Only the port field is read and any address after it is ignored; an unreadable port
        // keeps the port + 1 default from the m= line and still succeeds.
        sdpNextField(&value, &field, ' ');
        uint16_t port;
        if (descriptionParseU16(&port, field.data, field.length))
            rtp.rtcpPort = port;
        return true;
    }
    if (consume(&value, "rtcp-fb:"))
        return safelyAddFeedback(media, value);
    if (textIs(value, "rtcp-rsize")) {
        rtp.rtcpRsize = 1;
        return true;
    }
    if (textIs(value, "rtcp-mux")) {
        // With multiplexing RTCP shares the media port, overriding the port + 1 default and any
        // earlier a=rtcp.
        rtp.rtcpMux = 1;
        rtp.rtcpPort = media->m_port;
        return true;
    }
    if (consume(&value, "content:")) {
        // Each known word sets the bit at its position in CONTENT: "main,alt" sets bits 3 and 4,
        // giving 24; unknown words are ignored.
        static const char *const CONTENT[] = {"slides", "speaker", "sl", "main", "alt"};
        while (sdpNextField(&value, &field, ','))
            for (uint32_t bit = 0; bit < 5; ++bit)
                if (textIs(field, CONTENT[bit]))
                    rtp.contentFlags |= 1u << bit;
        return true;
    }
    if (consume(&value, "extmap:")) {
        SdpText head, uri;
        // "3/sendonly URI" gives id 3 and a stated direction of send only; "3 URI" leaves
        // directionStated, send and receive at zero.
        sdpNextField(&value, &head, ' ');
        sdpNextField(&value, &uri, ' ');
        const char *slash = static_cast<const char *>(std::memchr(head.data, '/', head.length));
        MediaDescription::HeaderExtension extension{};
        uint32_t idLength = slash != nullptr ? static_cast<uint32_t>(slash - head.data) : head.length;
        if (!descriptionParseU32(&extension.id, head.data, idLength)) {
            wq_printf("could not parse extmap line\n");
            return false;
        }
        if (slash != nullptr) {
            extension.directionStated = 1;
            SdpText direction{slash + 1, head.length - idLength - 1};
            // Any other direction text, such as inactive, leaves both flags clear while the
            // direction still counts as stated.
            extension.send = textIs(direction, "sendrecv") || textIs(direction, "sendonly");
            extension.receive = textIs(direction, "sendrecv") || textIs(direction, "recvonly");
        }
        extension.type = mediaHeaderExtensionFromUri(uri.data, uri.length);
        // Extensions past MAX_HEADER_EXTENSIONS are dropped, but the line is accepted.
        if (rtp.headerExtensionCount < MediaDescription::MAX_HEADER_EXTENSIONS)
            rtp.headerExtensions[rtp.headerExtensionCount++] = extension;
        return true;
    }
    if (consume(&value, "ssrc:")) {
        SdpText number;
        uint32_t ssrc;
        const char *colon;
        // The value is "ssrc attribute:value"; a missing number or a missing colon after it fails
        // the line.
        if (!sdpNextField(&value, &number, ' ') || !descriptionParseU32(&ssrc, number.data, number.length) ||
            (colon = static_cast<const char *>(std::memchr(value.data, ':', value.length))) == nullptr) {
            wq_printf("could not parse SSRC line\n");
            return false;
        }
        MediaDescription::Ssrc *entry = nullptr;
        // The scan also stops at MAX_SSRCS so no slot past the array is read; a repeated ssrc
        // updates its existing entry.
        for (uint32_t i = 0; i < rtp.ssrcCount && i < MediaDescription::MAX_SSRCS; ++i)
            if (rtp.ssrcs[i].ssrc == ssrc)
                entry = &rtp.ssrcs[i];
        if (entry == nullptr) {
            if (rtp.ssrcCount >= MediaDescription::MAX_SSRCS) {
                wq_printf("Too many pre-defined SSRCs\n");
                wq_printf("could not parse SSRC line\n");
                return false;
            }
            // A new ssrc takes the next slot zeroed, so its text fields stay empty until its own
            // attribute lines fill them.
            entry = &rtp.ssrcs[rtp.ssrcCount++];
            std::memset(entry, 0, sizeof *entry);
            entry->ssrc = ssrc;
        }
        // The attribute name ends at the first colon of the remainder: "cname:abc" gives "cname"
        // and "abc".
        SdpText attribute{value.data, static_cast<uint32_t>(colon - value.data)};
        SdpText attributeValue{colon + 1, value.length - attribute.length - 1};
        if (textIs(attribute, "cname")) {
            copyText(entry->cname, sizeof entry->cname, attributeValue);
        } else if (textIs(attribute, "label")) {
            copyText(entry->label, sizeof entry->label, attributeValue);
        } else if (textIs(attribute, "msid") || textIs(attribute, "mslabel")) {
            SdpText first, second;
            sdpNextField(&attributeValue, &first, ' ');
            copyText(entry->msid, sizeof entry->msid, first);
            if (sdpNextField(&attributeValue, &second, ' '))
                copyText(entry->msidAppData, sizeof entry->msidAppData, second);
        }
        return true;
    }
    if (consume(&value, "x-ssrc-range:")) {
        SdpText first;
        uint32_t a, b;
        // "100-199" gives first 100 and last 199; a first of zero, a last below the first or a
        // last above SSRC_RANGE_LAST_MAX fail.
        if (!sdpNextField(&value, &first, '-') || !descriptionParseU32(&a, first.data, first.length) ||
            !descriptionParseU32(&b, value.data, value.length) || a == 0 || b < a || b > SSRC_RANGE_LAST_MAX) {
            wq_printf("could not parse x-ssrc-range line\n");
            return false;
        }
        rtp.ssrcRangeFirst = a;
        rtp.ssrcRangeLast = b;
        return true;
    }
    if (consume(&value, "x-source-streamid:")) {
        uint32_t id;
        // An unreadable id is ignored and the line still succeeds, leaving sourceStreamIdStated as
        // it was.
        if (descriptionParseU32(&id, value.data, value.length)) {
            rtp.sourceStreamId = id;
            rtp.sourceStreamIdStated = 1;
        }
        return true;
    }
    if (consume(&value, "x-sourceid:")) {
        copyText(rtp.sourceId, sizeof rtp.sourceId, value);
        return true;
    }
    if (consume(&value, "X-morza-media:")) {
        // "umoh" gives owner mode 1 and "mmoh" mode 2; any other text fails the line.
        if (descriptionNameEquals(value.data, value.length, "umoh", 4))
            rtp.ownerMediaMode = 1;
        else if (descriptionNameEquals(value.data, value.length, "mmoh", 4))
            rtp.ownerMediaMode = 2;
        else {
            wq_printf("could not parse X-morza-media line\n");
            return false;
        }
        return true;
    }
    if (textIs(value, "recvonly") || textIs(value, "sendrecv") || textIs(value, "sendonly") ||
        textIs(value, "inactive")) {
        // sendrecv sets both flags, sendonly only send, recvonly only receive and inactive
        // neither; a later direction line replaces an earlier one.
        rtp.send = textIs(value, "sendrecv") || textIs(value, "sendonly");
        rtp.receive = textIs(value, "sendrecv") || textIs(value, "recvonly");
        return true;
    }
    if (consume(&value, "x-caps:")) {
        SdpText number;
        uint8_t payloadType;
        if (!sdpNextField(&value, &number, ' ') || !parsePayloadType(&payloadType, number)) {
            wq_printf("could not parse x-caps line\n");
            return false;
        }
        MediaCodec *codec = media->findCodecByPayloadType(payloadType);
        if (codec == nullptr) {
            wq_printf("Got x-caps for unknown payload type %u\n", payloadType);
            return false;
        }
        SdpText entry;
        // The list is cleared first, so the last x-caps line for a payload type replaces earlier
        // ones; a failing entry leaves the entries before it in place.
        codec->m_capabilityCount = 0;
        while (sdpNextField(&value, &entry, ';')) {
            SdpText fields[6];
            uint32_t count = 0;
            SdpText rest = entry;
            // Each ';' entry needs exactly six ':' fields: fewer leaves count below 6 and a
            // seventh leaves rest non-empty. The first three are integers stored in values and the
            // last two are not read.
            while (count < 6 && sdpNextField(&rest, &fields[count], ':'))
                ++count;
            MediaCodec::Capability capability{};
            bool ok = count == 6 && rest.length == 0;
            for (uint32_t i = 0; ok && i < 3; ++i)
                ok = descriptionParseU32(&capability.values[i], fields[i].data, fields[i].length);
            // The frame rate has exactly one decimal: "15.0".
            if (ok) {
                SdpText rate = fields[3];
                const char *dot = static_cast<const char *>(std::memchr(rate.data, '.', rate.length));
                uint32_t whole, tenth;
                // The dot must be second to last so exactly one digit follows: "7.5" gives 7 +
                // 5/10 = 7.5, while "15" and "15.25" fail.
                ok = dot != nullptr && rate.length - static_cast<uint32_t>(dot - rate.data) == 2 &&
                     descriptionParseU32(&whole, rate.data, static_cast<uint32_t>(dot - rate.data)) &&
                     descriptionParseU32(&tenth, dot + 1, 1);
                if (ok) {
                    capability.frameRate = static_cast<float>(whole) + static_cast<float>(tenth) / 10.0f;
                    ok = capability.frameRate <= CAPABILITY_MAX_FRAME_RATE;
                }
            }
            if (!ok) {
                wq_printf("could not parse x-caps line\n");
                return false;
            }
            // Entries past MAX_CAPABILITIES are still checked but dropped.
            if (codec->m_capabilityCount < MediaCodec::MAX_CAPABILITIES)
                codec->m_capabilities[codec->m_capabilityCount++] = capability;
        }
        return true;
    }
    return true;
}

// Reads a BFCP media attribute; attributes not listed here are accepted unchanged.
bool readBfcpAttribute(MediaDescription *media, SdpText value)
{
    MediaDescription::BfcpPart &bfcp = media->m_part.bfcp;
    SdpText field;
    if (consume(&value, "floorctrl:")) {
        static const char *const FLOORS[] = {"c-only", "s-only", "c-s"};
        // Every word must be known: c-only sets 1, s-only 2 and c-s 4, so "c-only s-only" gives 3;
        // an unknown word fails the line with earlier bits kept.
        while (sdpNextField(&value, &field, ' ')) {
            uint32_t bit = 3;
            for (uint32_t i = 0; i < 3; ++i)
                if (textIs(field, FLOORS[i]))
                    bit = i;
            if (bit == 3)
                return false;
            bfcp.floorControl |= 1u << bit;
        }
        return true;
    }
    if (consume(&value, "confid:")) {
        if (!descriptionParseU32(&bfcp.conferenceId, value.data, value.length)) {
            wq_printf("could not parse bfcp confid\n");
            return false;
        }
        return true;
    }
    if (consume(&value, "floorid:")) {
        // "floorid:2 mstrm:10" gives floor 2 and media stream 10; the floor field ends at the
        // first blank, and "mstrm:" must follow it directly because leading separators are not
        // skipped.
        if (!sdpNextField(&value, &field, ' ') || !descriptionParseU16(&bfcp.floorId, field.data, field.length)) {
            wq_printf("could not parse bfcp floorid\n");
            return false;
        }
        if (!consume(&value, "mstrm:")) {
            wq_printf("No mstrm in floorid\n");
            return false;
        }
        if (!descriptionParseU16(&bfcp.mediaStream, value.data, value.length)) {
            wq_printf("could not parse bfcp mstrm\n");
            return false;
        }
        return true;
    }
    if (consume(&value, "userid:")) {
        if (!descriptionParseU16(&bfcp.userId, value.data, value.length)) {
            wq_printf("could not parse bfcp userid\n");
            return false;
        }
        return true;
    }
    return true;
}

// Only accept-types is read: "text/plain text/html" sets bits 0 and 4, giving 17; at least one
// listed type must be known, and unknown types next to a known one are ignored.
bool readMessageAttribute(MediaDescription *media, SdpText value)
{
    if (!consume(&value, "accept-types:"))
        return true;
    static const char *const TYPES[] = {"text/plain", "multipart/alternative", "image/gif", "text/rtf", "text/html"};
    bool known = false;
    SdpText field;
    while (sdpNextField(&value, &field, ' '))
        for (uint32_t bit = 0; bit < 5; ++bit)
            if (textIs(field, TYPES[bit])) {
                media->m_part.message.acceptTypes |= 1u << bit;
                known = true;
            }
    if (!known) {
        wq_printf("could not parse accept-types line\n");
        return false;
    }
    return true;
}

// Role sharer gives 1 and viewer 2, other roles fail; the session id is copied as given and other
// attributes are accepted.
bool readApplicationSharingAttribute(MediaDescription *media, SdpText value)
{
    MediaDescription::ApplicationSharingPart &part = media->m_part.applicationSharing;
    if (consume(&value, "x-applicationsharing-role:")) {
        if (textIs(value, "sharer"))
            part.role = 1;
        else if (textIs(value, "viewer"))
            part.role = 2;
        else {
            wq_printf("could not parse x-applicationsharing-role line\n");
            return false;
        }
        return true;
    }
    if (consume(&value, "x-applicationsharing-session-id:"))
        copyText(part.sessionId, sizeof part.sessionId, value);
    return true;
}

// "5000 webrtc-datachannel 1024" names port 5000, a protocol name and 1024 streams; the port must
// be one stored from the m= line or the line fails, and a later sctpmap for the same port
// overwrites the earlier one.
bool readDtlsSctpAttribute(MediaDescription *media, SdpText value)
{
    if (!consume(&value, "sctpmap:"))
        return true;
    SdpText port, name, streams;
    uint32_t portNumber, streamCount;
    if (!sdpNextField(&value, &port, ' ') || !sdpNextField(&value, &name, ' ') ||
        !sdpNextField(&value, &streams, ' ') || !descriptionParseU32(&portNumber, port.data, port.length) ||
        !descriptionParseU32(&streamCount, streams.data, streams.length))
        return false;
    MediaDescription::DtlsSctpPart &part = media->m_part.dtlsSctp;
    for (uint32_t i = 0; i < part.associationCount && i < MediaDescription::MAX_SCTP_ASSOCIATIONS; ++i) {
        if (part.associations[i].port == portNumber) {
            copyText(part.associations[i].protocol, sizeof part.associations[i].protocol, name);
            part.associations[i].streams = streamCount;
            return true;
        }
    }
    return false;
}

} // namespace

// scratch is borrowed and holds one line's value at a time, so a value longer than scratchSize
// fails the parse; the description itself is created on the first parse call.
SdpParser::SdpParser(char *scratch, uint32_t scratchSize)
    : m_state(EXPECT_TYPE), m_level(LEVEL_SESSION), m_type(0), m_scratch(scratch), m_position(scratch),
      m_end(scratch + scratchSize), m_failed(false), m_sessionAddress{}, m_sessionIceUfrag{}, m_sessionIcePwd{},
      m_sessionFingerprintKind(MediaDescription::FINGERPRINT_NONE), m_sessionFingerprint{},
      m_sessionSetup(MediaDescription::SETUP_NONE), m_description(nullptr), m_media(nullptr)
{
}

// A description not taken is destroyed with the parser; the session ICE password is cleared
// through a volatile pointer so the compiler cannot drop the stores as dead writes.
SdpParser::~SdpParser()
{
    SessionDescription::destroy(m_description);
    volatile char *wipe = m_sessionIcePwd;
    for (size_t i = 0; i < sizeof m_sessionIcePwd; ++i)
        wipe[i] = 0;
}

// Hands ownership to the caller; a later parse call starts a new description while the line state,
// level and session defaults carry over, and media-level lines fail until the next m= line since
// m_media is cleared.
SessionDescription *SdpParser::takeSessionDescription()
{
    SessionDescription *description = m_description;
    m_description = nullptr;
    m_media = nullptr;
    return description;
}

// Accepts any number of characters per call; a line may be split across calls because the state
// and the partly filled scratch buffer carry over, and a last line without LF waits for more
// input. Returns false on the first error and on every call after it.
bool SdpParser::parse(const char *text, uint32_t length)
{
    if (m_failed)
        return false;
    if (m_description == nullptr) {
        m_description = SessionDescription::create();
        if (m_description == nullptr) {
            m_failed = true;
            return false;
        }
    }
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        bool ok = true;
        switch (m_state) {
        case EXPECT_TYPE:
            ok = acceptType(c);
            if (ok) {
                m_type = c;
                m_state = EXPECT_EQUALS;
            }
            break;
        case EXPECT_EQUALS:
            if (c != '=') {
                wq_printf("Failed to get '=' after type\n");
                ok = false;
            } else {
                // Each value starts at the front of scratch, so the buffer only ever holds the
                // current line.
                m_position = m_scratch;
                m_state = READ_VALUE;
            }
            break;
        case READ_VALUE:
            if (c == 0) {
                wq_printf("Received Nul in SDP value\n");
                ok = false;
            } else if (c == '\n') {
                ok = handleLine();
                // handleLine sees the level and type acceptType set for this line; when it fails,
                // m_failed stops all later input.
                m_state = EXPECT_TYPE;
            } else if (c == '\r') {
                // CR is only legal as part of CRLF and is never stored.
                m_state = AFTER_CR;
            } else if (m_position >= m_end) {
                wq_printf("Reached end of scratch buffer!\n");
                ok = false;
            } else {
                *m_position++ = c;
            }
            break;
        case AFTER_CR:
            if (c != '\n') {
                wq_printf("Bad character %c (%u) following carriage return\n", c, static_cast<unsigned char>(c));
                ok = false;
            } else {
                ok = handleLine();
                m_state = EXPECT_TYPE;
            }
            break;
        }
        if (!ok) {
            m_failed = true;
            return false;
        }
    }
    return true;
}

// Checks a line's type letter and moves the level: t enters the time level, which keeps only r
// lines, and m enters the media level, which keeps a, b, c, i and k. Any other letter drops back
// to the session level and must be a session letter, so after an m= line "c" stays with the media
// while "s" returns to session level.
bool SdpParser::acceptType(char type)
{
    if (m_level == LEVEL_TIME) {
        if (type == 'r')
            return true;
        m_level = LEVEL_SESSION;
    } else if (m_level == LEVEL_MEDIA) {
        // type != 0 is needed because strchr also finds the terminating NUL, which would otherwise
        // count as a listed letter.
        if (std::strchr("abcik", type) != nullptr && type != 0)
            return true;
        m_level = LEVEL_SESSION;
    }
    if (type == 't') {
        m_level = LEVEL_TIME;
        return true;
    }
    if (type == 'm') {
        m_level = LEVEL_MEDIA;
        return true;
    }
    if (type != 0 && std::strchr("abceikopsuvz", type) != nullptr)
        return true;
    wq_printf("Bad type %c (%u) at session level\n", type, static_cast<unsigned char>(type));
    return false;
}

// Dispatches the value now in scratch; since acceptType has already moved the level for this line,
// t= and r= values both land at the time level and are ignored, and the m= line itself reaches
// handleMediaLine.
bool SdpParser::handleLine()
{
    const char *value = m_scratch;
    uint32_t length = static_cast<uint32_t>(m_position - m_scratch);
    if (m_level == LEVEL_TIME)
        return true; // t= and r= values are not read
    if (m_level == LEVEL_MEDIA) {
        if (m_type == 'm')
            return handleMediaLine(value, length);
        return handleMediaLevelLine(value, length);
    }
    return handleSessionLine(value, length);
}

// Handles one session-level line; letters with nothing to read are accepted unchanged.
bool SdpParser::handleSessionLine(const char *data, uint32_t length)
{
    SdpText value{data, length};
    switch (m_type) {
    case 'v':
        if (!textIs(value, "0")) {
            wq_printf("Bad protocol version\n");
            return false;
        }
        return true;
    case 'o': {
        SdpText user, id, version;
        // For "- 42 7 IN IP4 ..." the user is "-", the session id 42 and the version 7; what
        // remains must be a connection triple for sdpReadConnection.
        if (!sdpNextField(&value, &user, ' ') || !sdpNextField(&value, &id, ' ') ||
            !sdpNextField(&value, &version, ' ') ||
            !descriptionParseU64(&m_description->m_sessionId, id.data, id.length) ||
            !descriptionParseU64(&m_description->m_sessionVersion, version.data, version.length) ||
            !sdpReadConnection(&m_description->m_originatorAddress, value)) {
            wq_printf("Bad originator\n");
            return false;
        }
        // "-" stands for no user name and leaves it empty.
        if (textIs(user, "-"))
            m_description->m_userName[0] = 0;
        else
            copyText(m_description->m_userName, sizeof m_description->m_userName, user);
        return true;
    }
    case 's':
        copyText(m_description->m_sessionName, sizeof m_description->m_sessionName, value);
        return true;
    case 'c':
        // The session address is kept only in the parser and copied into each m= section read
        // afterwards.
        if (!sdpReadConnection(&m_sessionAddress, value)) {
            wq_printf("Bad session level connection data\n");
            return false;
        }
        return true;
    case 'b':
        if (!sdpReadBandwidth(&m_description->m_bandwidth, value)) {
            wq_printf("Bad session level bandwidth\n");
            return false;
        }
        return true;
    case 'a':
        if (!handleSessionAttribute(data, length)) {
            // The printed length is limited so secret-bearing attributes never reach the log.
            uint32_t shown = sdpPrintableAttributeLength(data, length);
            wq_printf("Bad session level attribute (%*.*s)\n", shown, shown, data);
            return false;
        }
        return true;
    default:
        return true; // e, i, k, p, u, z
    }
}

// Unknown session attributes are accepted; ICE and fingerprint values are kept for m= sections
// still to come and pushed into those already read.
bool SdpParser::handleSessionAttribute(const char *data, uint32_t length)
{
    SdpText value{data, length};
    if (textIs(value, "ice-lite")) {
        m_description->m_iceLite = 1;
        return true;
    }
    if (consume(&value, "ice-pwd:")) {
        copyText(m_sessionIcePwd, sizeof m_sessionIcePwd, value);
        // Only the password is passed, so each media's ufrag stays as it is.
        IceParamsVisitor visitor(nullptr, m_sessionIcePwd);
        m_description->modifyMediaDescriptions(&visitor);
        return true;
    }
    if (consume(&value, "ice-ufrag:")) {
        copyText(m_sessionIceUfrag, sizeof m_sessionIceUfrag, value);
        IceParamsVisitor visitor(m_sessionIceUfrag, nullptr);
        m_description->modifyMediaDescriptions(&visitor);
        return true;
    }
    if (consume(&value, "fingerprint:")) {
        bool recognised;
        // The session defaults are the reader's targets, so later m= sections copy whatever it
        // stored; only a recognised hash is pushed into media already read.
        if (!sdpReadFingerprint(&m_sessionFingerprintKind, m_sessionFingerprint, &recognised, value))
            return false;
        if (recognised) {
            FingerprintParamsVisitor visitor(m_sessionFingerprintKind, m_sessionFingerprint);
            m_description->modifyMediaDescriptions(&visitor);
        }
        return true;
    }
    if (consume(&value, "setup:"))
        return readSetup(&m_sessionSetup, value);
    // "group:BUNDLE 0 1" leaves " 0 1" and sets the flag; a bare "group:BUNDLE" does not.
    if (consume(&value, "group:BUNDLE")) {
        if (value.length != 0)
            m_description->m_bundle = 1;
        return true;
    }
    return true;
}

// Starts a new m= section: adds a MediaDescription, takes the protocol from the transport field,
// copies the session defaults and reads the formats as codecs or SCTP ports.
bool SdpParser::handleMediaLine(const char *data, uint32_t length)
{
    SdpText value{data, length};
    SdpText mediaToken, port, protocol;
    // Clearing these first keeps the previous section's waiting fmtp lines and current media from
    // reaching this one.
    m_media = nullptr;
    m_deferredFmtp.clear();
    // A media token, a port and a non-empty remainder with transport and formats are all required.
    bool ok = sdpNextField(&value, &mediaToken, ' ') && sdpNextField(&value, &port, ' ') && value.length != 0;
    if (!ok) {
        wq_printf("Bad media level media line\n");
        return false;
    }
    MediaDescription *media = MediaDescription::create();
    if (media == nullptr)
        return false;
    // The media joins the description before its type and port are checked, so it stays in the
    // description even when this line fails.
    SessionDescription::addMediaDescription(m_description, media);
    m_media = media;

    static const char *const TOKENS[] = {"audio", "video", "slides", "text", "application", "message",
                                         "applicationsharing"};
    // The enum value is the token's position plus one, "audio" giving 1 and "video" 2, so TOKENS
    // must follow the MediaType order.
    for (uint32_t i = 0; i < 7; ++i)
        if (textIs(mediaToken, TOKENS[i]))
            media->m_mediaType = static_cast<MediaDescription::MediaType>(i + 1);
    if (media->m_mediaType == MediaDescription::MEDIA_TYPE_NONE) {
        if (textIs(mediaToken, "x-ms-message")) {
            media->m_mediaType = MediaDescription::MEDIA_TYPE_X_MS_MESSAGE;
        } else {
            wq_printf("Unknown media type\n");
        }
        wq_printf("Bad media level media line\n");
        return false;
    }
    // Starts from the session c= address seen so far; a media-level c= replaces it.
    media->m_connectionAddress = m_sessionAddress;
    SdpText portNumber;
    // Only the part before '/' is the port: "49170/2" gives 49170.
    sdpNextField(&port, &portNumber, '/');
    if (!descriptionParseU16(&media->m_port, portNumber.data, portNumber.length)) {
        wq_printf("Couldn't parse port\n");
        wq_printf("Bad media level media line\n");
        return false;
    }

    // Kept before splitting so that for unknown protocols the whole "transport formats" text can
    // be stored raw.
    SdpText transportAndFormats = value;
    sdpNextField(&value, &protocol, ' ');
    // A "UDP/TLS/" prefix with more after it marks DTLS and is removed, so "UDP/TLS/RTP/SAVPF" is
    // then matched as RTP/SAVPF, a secure RTP media with the feedback profile.
    if (startsWith(protocol, "UDP/TLS/") && protocol.length > 8) {
        media->m_dtlsTransport = 1;
        protocol.data += 8;
        protocol.length -= 8;
    }
    bool secure = false;
    // A protocol not matched below, or matched with the wrong media type, stays OTHER.
    MediaDescription::Protocol kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_OTHER;
    bool feedback = false;
    bool bfcpTcp = false;
    uint32_t type = media->m_mediaType;
    if (textIs(protocol, "RTP/AVP")) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP;
    } else if (textIs(protocol, "RTP/SAVP")) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP;
        secure = true;
    } else if (textIs(protocol, "RTP/AVPF")) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP;
        feedback = true;
    } else if (textIs(protocol, "RTP/SAVPF")) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP;
        secure = feedback = true;
    } else if (textIs(protocol, "TCP/BFCP") || textIs(protocol, "TCP/TLS/BFCP")) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_BFCP;
        bfcpTcp = true;
        secure = textIs(protocol, "TCP/TLS/BFCP");
    } else if (textIs(protocol, "UDP/BFCP") || textIs(protocol, "UDP/TLS/BFCP")) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_BFCP;
        secure = textIs(protocol, "UDP/TLS/BFCP");
    } else if (textIs(protocol, "sip") && type == MediaDescription::MEDIA_TYPE_MESSAGE) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_MESSAGE;
    } else if ((textIs(protocol, "TCP/RTP/AVP") || textIs(protocol, "TCP/RTP/SAVP")) &&
               type == MediaDescription::MEDIA_TYPE_APPLICATIONSHARING) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_APPLICATIONSHARING;
        secure = textIs(protocol, "TCP/RTP/SAVP");
    } else if (textIs(protocol, "DTLS/SCTP") && type == MediaDescription::MEDIA_TYPE_APPLICATION) {
        kind = MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP;
    }
    media->setProtocol(kind);
    media->m_secure = secure ? 1 : 0;
    if (kind == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP)
        media->m_part.rtp.feedbackProfile = feedback ? 1 : 0;
    if (kind == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_BFCP)
        media->m_part.bfcp.tcp = bfcpTcp ? 1 : 0;
    // Raw text longer than RAW_TRANSPORT_CHARACTERS is not stored and rawLength keeps its previous
    // value.
    if (kind == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_OTHER &&
        transportAndFormats.length <= MediaDescription::RAW_TRANSPORT_CHARACTERS) {
        copyText(media->m_part.other.raw, sizeof media->m_part.other.raw, transportAndFormats);
        media->m_part.other.rawLength = transportAndFormats.length;
    }

    // Session ICE credentials, fingerprint and setup seen so far become this media's starting
    // values; its own attribute lines replace them.
    descriptionCopyText(media->m_iceUfrag, sizeof media->m_iceUfrag, m_sessionIceUfrag,
                        static_cast<uint32_t>(std::strlen(m_sessionIceUfrag)));
    descriptionCopyText(media->m_icePwd, sizeof media->m_icePwd, m_sessionIcePwd,
                        static_cast<uint32_t>(std::strlen(m_sessionIcePwd)));
    media->m_fingerprintKind = m_sessionFingerprintKind;
    std::memcpy(media->m_fingerprint, m_sessionFingerprint, sizeof m_sessionFingerprint);
    media->m_setup = m_sessionSetup;

    SdpText format;
    if (kind == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP) {
        // The RTCP port defaults to the media port plus one in 16 bits: 49170 gives 49171 and
        // 65535 gives 0.
        media->m_part.rtp.rtcpPort = static_cast<uint16_t>(media->m_port + 1);
        // Each format becomes a codec keyed by its payload type; rtpmap, fmtp, rtcp-fb and x-caps
        // lines later find codecs by that number.
        while (sdpNextField(&value, &format, ' ')) {
            uint8_t payloadType;
            if (!parsePayloadType(&payloadType, format)) {
                wq_printf("Couldn't parse payload type\n");
                wq_printf("Bad media level media line\n");
                return false;
            }
            MediaCodec *codec = MediaCodec::create(payloadType);
            if (codec == nullptr)
                return false;
            media->addCodec(codec);
        }
    } else if (kind == MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP) {
        MediaDescription::DtlsSctpPart &part = media->m_part.dtlsSctp;
        while (sdpNextField(&value, &format, ' ')) {
            uint32_t sctpPort;
            if (!descriptionParseU32(&sctpPort, format.data, format.length)) {
                wq_printf("Couldn't parse sctp channel value\n");
                wq_printf("Bad media level media line\n");
                return false;
            }
            // Ports past MAX_SCTP_ASSOCIATIONS are dropped, and sctpmap lines can only match the
            // stored ones.
            if (part.associationCount < MediaDescription::MAX_SCTP_ASSOCIATIONS)
                part.associations[part.associationCount++].port = sctpPort;
        }
    }
    return true;
}

bool SdpParser::handleMediaLevelLine(const char *data, uint32_t length)
{
    SdpText value{data, length};
    MediaDescription *media = m_media;
    // No current m= section, as after takeSessionDescription, fails the line.
    if (media == nullptr)
        return false;
    switch (m_type) {
    case 'c':
        if (!sdpReadConnection(&media->m_connectionAddress, value)) {
            wq_printf("Bad media level connection data\n");
            return false;
        }
        return true;
    case 'b':
        // b= is taken only for RTP media, into the TIAS bandwidth; it fails for every other
        // protocol.
        if (media->protocol() != MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP ||
            !sdpReadBandwidth(&media->m_part.rtp.tiasBandwidth, value)) {
            wq_printf("Bad media level bandwidth\n");
            return false;
        }
        return true;
    case 'a':
        if (!handleMediaAttribute(data, length)) {
            uint32_t shown = sdpPrintableAttributeLength(data, length);
            wq_printf("Bad media level attribute '%*.*s'\n", shown, shown, data);
            return false;
        }
        return true;
    default:
        return true; // i, k
    }
}

// Attributes common to every protocol are tried first; anything else goes to the reader for the
// media's protocol.
bool SdpParser::handleMediaAttribute(const char *data, uint32_t length)
{
    MediaDescription *media = m_media;
    SdpText value{data, length};
    if (consume(&value, "setup:")) {
        if (!readSetup(&media->m_setup, value)) {
            wq_printf("could not parse setup\n");
            return false;
        }
        return true;
    }
    if (consume(&value, "connection:")) {
        if (textIs(value, "new"))
            media->m_connection = MediaDescription::CONNECTION_NEW;
        else if (textIs(value, "existing"))
            media->m_connection = MediaDescription::CONNECTION_EXISTING;
        else {
            wq_printf("could not parse connection\n");
            return false;
        }
        return true;
    }
    if (consume(&value, "label:")) {
        copyText(media->m_label, sizeof media->m_label, value);
        return true;
    }
    if (consume(&value, "crypto:")) {
        // params is a local holding key material: it is copied into the media when there is room,
        // extra crypto lines being accepted but dropped, then wiped through a volatile pointer so
        // the key does not linger on the stack.
        SrtpCryptoParams params;
        if (!sdpReadCrypto(&params, nullptr, false, value)) {
            wq_printf("could not parse crypto line\n");
            return false;
        }
        if (media->m_cryptoCount < MediaDescription::MAX_CRYPTO)
            media->m_crypto[media->m_cryptoCount++] = params;
        volatile uint8_t *wipe = params.keySalt;
        for (uint32_t i = 0; i < SrtpCryptoParams::KEY_SALT_BYTES; ++i)
            wipe[i] = 0;
        return true;
    }
    if (consume(&value, "cryptoscale:")) {
        // The cryptoscale entry and its role are read straight into the media, so a later line
        // replaces an earlier one.
        if (!sdpReadCrypto(&media->m_cryptoscale, &media->m_cryptoscaleRole, true, value)) {
            wq_printf("could not parse cryptoscale line\n");
            return false;
        }
        return true;
    }
    if (consume(&value, "ice-pwd:")) {
        // Media-level ICE credentials replace the session values copied at the m= line.
        copyText(media->m_icePwd, sizeof media->m_icePwd, value);
        return true;
    }
    if (consume(&value, "ice-ufrag:")) {
        copyText(media->m_iceUfrag, sizeof media->m_iceUfrag, value);
        return true;
    }
    bool ipv6Only = false;
    // ipv6Only records which prefix matched; its assignment runs only when "candidate:" did not
    // match.
    if (consume(&value, "candidate:") || (ipv6Only = consume(&value, "x-candidate-ipv6:"))) {
        IceCandidate candidate;
        uint32_t component;
        // A candidate the model cannot hold (an mDNS ".local" host, a
        // transport it does not keep, another component) is skipped: the
        // other candidates still make a description (RFC 8839 section 5.1).
        if (!sdpReadCandidate(&candidate, &component, value) ||
            (ipv6Only && candidate.address.type != IpAddress::IP_ADDRESS_V6)) {
            wq_printf(ipv6Only ? "could not parse x-candidate-ipv6 line\n" : "could not parse candidate line\n");
            return true;
        }
        bool udp = candidate.transport == IceCandidate::ICE_CANDIDATE_TRANSPORT_UDP;
        bool sharing = media->m_mediaType == MediaDescription::MEDIA_TYPE_APPLICATIONSHARING;
        // Application sharing media keep only non-UDP candidates and every other media type only
        // UDP ones; the rest are skipped without error.
        if (udp == sharing)
            return true; // not a transport this media uses
        // Component 1 is RTP and 2 RTCP; a full list or any other component is logged and the line
        // is still accepted.
        if (component == 1) {
            if (!media->addCandidate(1, candidate))
                wq_printf("Too many RTP candidate lines in received SDP\n");
        } else if (component == 2) {
            if (!media->addCandidate(2, candidate))
                wq_printf("Too many RTCP candidate lines in received SDP\n");
        } else {
            wq_printf(ipv6Only ? "could not parse x-candidate-ipv6 line\n" : "could not parse candidate line\n");
        }
        return true;
    }
    if (consume(&value, "remote-candidates:")) {
        SdpText component, address, port;
        // The value is triples "component address port", so "1 A 5000 2 B 5001" fills both
        // entries; a component of 0, an unreadable address or a port above 65535 fail the line,
        // and components above 2 are read but not stored.
        while (sdpNextField(&value, &component, ' ')) {
            uint32_t number;
            IpAddress ip;
            uint32_t portNumber;
            if (!sdpNextField(&value, &address, ' ') || !sdpNextField(&value, &port, ' ') ||
                !descriptionParseU32(&number, component.data, component.length) || number == 0 ||
                !ipAddressParse(&ip, address.data, address.length) ||
                !descriptionParseU32(&portNumber, port.data, port.length) || portNumber > 65535) {
                wq_printf("could not parse remote candidates line\n");
                return false;
            }
            if (number <= 2) {
                // Component 1 goes to index 0 and 2 to index 1, and the entry is zeroed before it
                // is filled.
                MediaDescription::RemoteCandidate &entry = media->m_remoteCandidates[number - 1];
                std::memset(&entry, 0, sizeof entry);
                entry.address = ip;
                entry.port = portNumber;
            }
        }
        return true;
    }
    if (consume(&value, "encryption:")) {
        if (textIs(value, "optional"))
            media->m_encryption = MediaDescription::ENCRYPTION_OPTIONAL;
        else if (textIs(value, "required"))
            media->m_encryption = MediaDescription::ENCRYPTION_REQUIRED;
        else if (textIs(value, "rejected"))
            media->m_encryption = MediaDescription::ENCRYPTION_REJECTED;
        else {
            wq_printf("could not parse a=encryption line\n");
            return false;
        }
        return true;
    }
    if (consume(&value, "fingerprint:")) {
        bool recognised;
        // The reader writes into the fields that held the session copy from the m= line; whether
        // the hash was recognised does not change the result.
        return sdpReadFingerprint(&media->m_fingerprintKind, media->m_fingerprint, &recognised, value);
    }
    if (consume(&value, "mid:")) {
        copyText(media->m_mid, sizeof media->m_mid, value);
        return true;
    }
    // Protocol readers match their own prefixes against the full attribute text.
    SdpText whole{data, length};
    switch (media->protocol()) {
    case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_RTP:
        return readRtpAttribute(media, whole, &m_deferredFmtp);
    case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_BFCP:
        return readBfcpAttribute(media, whole);
    case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_MESSAGE:
        return readMessageAttribute(media, whole);
    case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_APPLICATIONSHARING:
        return readApplicationSharingAttribute(media, whole);
    case MediaDescription::MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP:
        return readDtlsSctpAttribute(media, whole);
    default:
        return true;
    }
}
