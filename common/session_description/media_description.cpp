/*
 * Creates, copies and destroys media descriptions, each owning a singly linked list of codecs, and
 * maps header-extension URIs and setup names to their enum values and back. create zeroes the
 * whole object and stamps a canary that destroy and clone check before anything else. destroy
 * frees every codec, wipes the object, marks it dead and deletes it. clone copies all fields
 * bytewise, then rebuilds the codec list from fresh codec copies, so the two descriptions never
 * share codecs. The lookups walk the list in insertion order and return the first match.
 */
#include "common/session_description/media_description.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "common/session_description/description_text.h"
#include "common/wq_environment/wq_assert.h"

namespace {

// Position is the enum value; index 0 has no URI, so the reverse lookup starts at 1 and the
// forward lookup returns null there and from 4 on.
const char *const HEADER_EXTENSION_URIS[] = {
    nullptr,
    "urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "X-multiplexId",
    "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
};

// Laid out like the URI table: index 0 has no name and lookups start at 1.
const char *const SETUP_NAMES[] = {nullptr, "active", "passive", "actpass", "holdconn"};

// Stops through WQ_ASSERT_TEXT when the canary is not the live value that create stamps.
void checkCanary(const MediaDescription *media)
{
    WQ_ASSERT_TEXT(media->m_canary == MediaDescription::CANARY_ALIVE, "m_canary == 0xBEEF");
}

} // namespace

const char *mediaHeaderExtensionUri(uint32_t type)
{
    return type < 4 ? HEADER_EXTENSION_URIS[type] : nullptr;
}

MediaDescription::HeaderExtensionType mediaHeaderExtensionFromUri(const char *text, uint32_t length)
{
    for (uint32_t type = 1; type < 4; ++type)
        if (descriptionTextIs(text, length, HEADER_EXTENSION_URIS[type]))
            return static_cast<MediaDescription::HeaderExtensionType>(type);
    return MediaDescription::HEADER_EXTENSION_UNKNOWN;
}

const char *mediaSetupName(uint32_t setup)
{
    return setup < 5 ? SETUP_NAMES[setup] : nullptr;
}

MediaDescription::Setup mediaSetupFromName(const char *text, uint32_t length)
{
    for (uint32_t setup = 1; setup < 5; ++setup)
        if (descriptionTextIs(text, length, SETUP_NAMES[setup]))
            return static_cast<MediaDescription::Setup>(setup);
    return MediaDescription::SETUP_NONE;
}

MediaDescription *MediaDescription::create()
{
    // The memset below overwrites whatever the constructor set, so the canary is stamped only
    // after it.
    MediaDescription *media = new (std::nothrow) MediaDescription();
    if (media == nullptr)
        return nullptr;
    // Cleared whole, padding included: only sound for a trivially copyable type.
    static_assert(std::is_trivially_copyable<MediaDescription>::value, "MediaDescription is cleared with memset");
    std::memset(static_cast<void *>(media), 0, sizeof *media);
    media->m_canary = CANARY_ALIVE;
    return media;
}

void MediaDescription::destroy(MediaDescription *media)
{
    if (media == nullptr)
        return;
    checkCanary(media);
    MediaCodec *codec = media->m_codecs;
    while (codec != nullptr) {
        MediaCodec *next = codec->m_next;
        MediaCodec::destroy(codec);
        codec = next;
    }
    // Key material and the ICE password must not linger in freed memory.
    volatile uint8_t *wipe = reinterpret_cast<volatile uint8_t *>(media);
    for (size_t i = 0; i < sizeof *media; ++i)
        wipe[i] = 0;
    // Set after the wipe, which would otherwise clear it.
    media->m_canary = CANARY_DEAD;
    delete media;
}

MediaDescription *MediaDescription::clone(const MediaDescription *media, bool firstCodecOnly)
{
    checkCanary(media);
    MediaDescription *copy = new (std::nothrow) MediaDescription();
    if (copy == nullptr)
        return nullptr;
    // Every field including the whole protocol part is plain data, so one
    // copy carries the part of whichever protocol is selected.
    std::memcpy(static_cast<void *>(copy), media, sizeof *media);
    // Without clearing these, the copy would point into the source's list and destroy(copy) would
    // free the source's codecs.
    copy->m_next = nullptr;
    copy->m_codecs = nullptr;
    for (const MediaCodec *codec = media->m_codecs; codec != nullptr; codec = codec->m_next) {
        MediaCodec *codecCopy = MediaCodec::clone(codec);
        if (codecCopy == nullptr) {
            // destroy frees the codecs already copied into the partial copy.
            destroy(copy);
            return nullptr;
        }
        copy->addCodec(codecCopy);
        // With firstCodecOnly the copy keeps only the head of the list.
        if (firstCodecOnly)
            break;
    }
    return copy;
}

void MediaDescription::setProtocol(Protocol protocol)
{
    // Only the part of the newly selected protocol is reset: RTP starts with both send and receive
    // set, application sharing also sets mid to "1", and an unlisted value changes only
    // m_protocol.
    m_protocol = protocol;
    switch (protocol) {
    case MEDIA_DESCRIPTION_PROTOCOL_OTHER:
        std::memset(&m_part.other, 0, sizeof m_part.other);
        break;
    case MEDIA_DESCRIPTION_PROTOCOL_RTP:
        std::memset(&m_part.rtp, 0, sizeof m_part.rtp);
        m_part.rtp.send = 1;
        m_part.rtp.receive = 1;
        break;
    case MEDIA_DESCRIPTION_PROTOCOL_BFCP:
        std::memset(&m_part.bfcp, 0, sizeof m_part.bfcp);
        break;
    case MEDIA_DESCRIPTION_PROTOCOL_MESSAGE:
        std::memset(&m_part.message, 0, sizeof m_part.message);
        break;
    case MEDIA_DESCRIPTION_PROTOCOL_APPLICATIONSHARING:
        std::memset(&m_part.applicationSharing, 0, sizeof m_part.applicationSharing);
        descriptionCopyText(m_mid, sizeof m_mid, "1", 1);
        break;
    case MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP:
        std::memset(&m_part.dtlsSctp, 0, sizeof m_part.dtlsSctp);
        break;
    default:
        break;
    }
}

void MediaDescription::addCodec(MediaCodec *codec)
{
    if (codec == nullptr)
        return;
    // Clearing m_next keeps a stale link from splicing another list onto this one; the codec goes
    // at the tail, so list order is insertion order.
    codec->m_next = nullptr;
    MediaCodec **link = &m_codecs;
    while (*link != nullptr)
        link = &(*link)->m_next;
    *link = codec;
}

// Returns the number of codecs whether or not a visitor is given, so a null visitor just counts
// them.
uint32_t MediaDescription::visitCodecs(MediaCodecVisitor *visitor) const
{
    uint32_t count = 0;
    for (const MediaCodec *codec = m_codecs; codec != nullptr; codec = codec->m_next) {
        if (visitor != nullptr)
            visitor->visit(codec);
        ++count;
    }
    return count;
}

// Returns how many codecs were examined, not how many were removed. Walking by link pointer
// removes the head with no special case, and next is saved before the visitor runs.
uint32_t MediaDescription::removeCodecs(ModifyingMediaCodecVisitor *visitor)
{
    uint32_t count = 0;
    MediaCodec **link = &m_codecs;
    while (*link != nullptr) {
        MediaCodec *codec = *link;
        MediaCodec *next = codec->m_next;
        ++count;
        if (visitor != nullptr && visitor->visit(this, codec)) {
            *link = next;
            MediaCodec::destroy(codec);
        } else {
            link = &codec->m_next;
        }
    }
    return count;
}

MediaCodec *MediaDescription::findCodecByPayloadType(uint8_t payloadType) const
{
    for (MediaCodec *codec = m_codecs; codec != nullptr; codec = codec->m_next)
        if (codec->m_payloadType == payloadType)
            return codec;
    return nullptr;
}

MediaCodec *MediaDescription::findCodec(MediaCodec::Kind kind, uint32_t clockRate) const
{
    // A clock rate of 0 means the kind's default; when kindDefaults fails, 0 is used as it is.
    if (clockRate == 0 && !MediaCodec::kindDefaults(kind, &clockRate, nullptr))
        clockRate = 0;
    for (MediaCodec *codec = m_codecs; codec != nullptr; codec = codec->m_next)
        if (codec->m_kind == kind && codec->m_clockRate == clockRate)
            return codec;
    return nullptr;
}

MediaCodec *MediaDescription::findMatchingCodec(const MediaCodec *wanted) const
{
    for (MediaCodec *codec = m_codecs; codec != nullptr; codec = codec->m_next)
        if (codec->m_kind == wanted->m_kind && codec->m_clockRate == wanted->m_clockRate && codec->matches(wanted))
            return codec;
    return nullptr;
}

const MediaDescription::HeaderExtension *MediaDescription::findHeaderExtension(HeaderExtensionType type) const
{
    // Header extensions exist only in the RTP part; any other protocol yields null.
    if (m_protocol != MEDIA_DESCRIPTION_PROTOCOL_RTP)
        return nullptr;
    uint32_t count = m_part.rtp.headerExtensionCount;
    // Bounded by the array size as well, in case the stored count exceeds it.
    for (uint32_t i = 0; i < count && i < MAX_HEADER_EXTENSIONS; ++i)
        if (m_part.rtp.headerExtensions[i].type == type)
            return &m_part.rtp.headerExtensions[i];
    return nullptr;
}

// Component 1 fills the RTP list and 2 the RTCP list; a full list or any other component returns
// false and stores nothing.
bool MediaDescription::addCandidate(uint32_t component, const IceCandidate &candidate)
{
    if (component == 1 && m_rtpCandidateCount < ICE_MAX_CANDIDATES_PER_COMPONENT) {
        m_rtpCandidates[m_rtpCandidateCount++] = candidate;
        return true;
    }
    if (component == 2 && m_rtcpCandidateCount < ICE_MAX_CANDIDATES_PER_COMPONENT) {
        m_rtcpCandidates[m_rtcpCandidateCount++] = candidate;
        return true;
    }
    return false;
}
