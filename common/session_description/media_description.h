#pragma once

#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "common/session_description/ice_candidate.h"
#include "common/session_description/media_codec.h"
#include "common/session_description/srtp_crypto_params.h"

class MediaDescription;

// Read-only walk over media descriptions (writers).
class MediaDescriptionVisitor {
public:
    virtual ~MediaDescriptionVisitor() = default;
    virtual void visit(const MediaDescription *media) = 0;
};

// Walk that may change each media description.
class ModifyingMediaDescriptionVisitor {
public:
    virtual ~ModifyingMediaDescriptionVisitor() = default;
    virtual void visit(MediaDescription *media) = 0;
};

// Read-only walk over codecs.
class MediaCodecVisitor {
public:
    virtual ~MediaCodecVisitor() = default;
    virtual void visit(const MediaCodec *codec) = 0;
};

// Walk over codecs that may change them; returning true deletes the codec.
class ModifyingMediaCodecVisitor {
public:
    virtual ~ModifyingMediaCodecVisitor() = default;
    virtual bool visit(MediaDescription *media, MediaCodec *codec) = 0;
};

// One media section of a session description: its media type, transport
// protocol with the protocol's own part, addresses, ICE credentials and
// candidates, SDES crypto, DTLS fingerprint and the ordered codec list it
// owns. A plain heap record made by create and freed by destroy (which
// frees the codecs); used by one thread at a time. The ICE password and the
// crypto keys are secrets and are never logged.
class MediaDescription {
public:
    enum MediaType : uint32_t {
        MEDIA_TYPE_NONE = 0,
        MEDIA_TYPE_AUDIO = 1,
        MEDIA_TYPE_VIDEO = 2,
        MEDIA_TYPE_SLIDES = 3,
        MEDIA_TYPE_TEXT = 4,
        MEDIA_TYPE_APPLICATION = 5,
        MEDIA_TYPE_MESSAGE = 6,
        MEDIA_TYPE_APPLICATIONSHARING = 7,
        MEDIA_TYPE_X_MS_MESSAGE = 8,
    };
    enum Protocol : uint32_t {
        MEDIA_DESCRIPTION_PROTOCOL_OTHER = 0,
        MEDIA_DESCRIPTION_PROTOCOL_RTP = 1,
        MEDIA_DESCRIPTION_PROTOCOL_BFCP = 2,
        MEDIA_DESCRIPTION_PROTOCOL_MESSAGE = 3,
        MEDIA_DESCRIPTION_PROTOCOL_APPLICATIONSHARING = 4,
        MEDIA_DESCRIPTION_PROTOCOL_DTLS_SCTP = 5,
    };
    enum Creator : uint32_t { CREATOR_NONE = 0, CREATOR_INITIATOR = 1, CREATOR_RESPONDER = 2 };
    enum Setup : uint32_t { SETUP_NONE = 0, SETUP_ACTIVE = 1, SETUP_PASSIVE = 2, SETUP_ACTPASS = 3, SETUP_HOLDCONN = 4 };
    enum Connection : uint32_t { CONNECTION_NONE = 0, CONNECTION_NEW = 1, CONNECTION_EXISTING = 2 };
    enum Encryption : uint32_t {
        ENCRYPTION_NONE = 0,
        ENCRYPTION_OPTIONAL = 1,
        ENCRYPTION_REQUIRED = 2,
        ENCRYPTION_REJECTED = 3,
    };
    enum FingerprintKind : uint32_t { FINGERPRINT_NONE = 0, FINGERPRINT_SHA256 = 1 };
    enum CryptoscaleRole : uint32_t { CRYPTOSCALE_NONE = 0, CRYPTOSCALE_CLIENT = 1, CRYPTOSCALE_SERVER = 2 };
    enum HeaderExtensionType : uint32_t {
        HEADER_EXTENSION_UNKNOWN = 0,
        HEADER_EXTENSION_SSRC_AUDIO_LEVEL = 1,
        HEADER_EXTENSION_MULTIPLEX_ID = 2,
        HEADER_EXTENSION_ABS_SEND_TIME = 3,
    };

    static constexpr uint32_t MAX_CRYPTO = 4;
    static constexpr uint32_t MAX_SSRCS = 4;
    static constexpr uint32_t MAX_HEADER_EXTENSIONS = 4;
    static constexpr uint32_t MAX_SCTP_ASSOCIATIONS = 4;
    static constexpr uint32_t FINGERPRINT_BYTES = 32;
    static constexpr uint32_t RAW_TRANSPORT_CHARACTERS = 64;
    static constexpr uint32_t CANARY_ALIVE = 0xBEEF;
    static constexpr uint32_t CANARY_DEAD = 0xDEAD;

    // Content flags of an RTP section.
    static constexpr uint32_t CONTENT_SLIDES = 1;
    static constexpr uint32_t CONTENT_SPEAKER = 2;
    static constexpr uint32_t CONTENT_SL = 4;
    static constexpr uint32_t CONTENT_MAIN = 8;
    static constexpr uint32_t CONTENT_ALT = 16;

    struct RemoteCandidate {
        IpAddress address;
        uint32_t port;
    };
    struct Ssrc {
        uint32_t ssrc;
        char cname[33];
        char msid[65];
        char msidAppData[65];
        char label[65];
    };
    struct HeaderExtension {
        uint32_t id;
        uint8_t directionStated;
        uint8_t send;
        uint8_t receive;
        HeaderExtensionType type;
    };
    struct RtpPart {
        uint8_t feedbackProfile; // AVPF
        uint8_t rtcpRsize;
        uint8_t send;
        uint8_t receive;
        uint32_t tiasBandwidth; // bits per second
        uint16_t rtcpPort;
        uint8_t rtcpMux;
        uint32_t contentFlags;
        Ssrc ssrcs[MAX_SSRCS];
        uint8_t ssrcCount;
        HeaderExtension headerExtensions[MAX_HEADER_EXTENSIONS];
        uint8_t headerExtensionCount;
        uint32_t ssrcRangeFirst;
        uint32_t ssrcRangeLast;
        uint8_t sourceStreamIdStated;
        uint32_t sourceStreamId;
        char sourceId[32];
        uint32_t ownerMediaMode; // 0 none, 1 umoh, 2 mmoh
    };
    struct BfcpPart {
        uint8_t tcp;
        uint32_t floorControl; // 1 c-only, 2 s-only, 4 c-s
        uint32_t conferenceId;
        uint16_t userId;
        uint16_t floorId;
        uint16_t mediaStream;
    };
    struct MessagePart {
        uint32_t acceptTypes; // 1 text/plain, 2 multipart/alternative, 4 image/gif, 8 text/rtf, 16 text/html
    };
    struct ApplicationSharingPart {
        char sessionId[16];
        uint32_t role; // 0 none, 1 sharer, 2 viewer
        uint32_t rdpMediaType; // 1 = "rdp"
    };
    struct SctpAssociation {
        uint32_t port;
        char protocol[32];
        uint32_t streams;
    };
    struct DtlsSctpPart {
        SctpAssociation associations[MAX_SCTP_ASSOCIATIONS];
        uint8_t associationCount;
    };
    struct OtherPart {
        char raw[RAW_TRANSPORT_CHARACTERS + 1];
        uint32_t rawLength;
    };
    union ProtocolPart {
        RtpPart rtp;
        BfcpPart bfcp;
        MessagePart message;
        ApplicationSharingPart applicationSharing;
        DtlsSctpPart dtlsSctp;
        OtherPart other;
    };

    // A new record with every field zero (media type none, protocol other,
    // no codecs); null when memory is exhausted.
    static MediaDescription *create();

    // Checks the canary (fatal on mismatch), destroys every codec, marks and
    // frees the record; null is ignored.
    static void destroy(MediaDescription *media);

    // A deep copy of every field and of the codecs in order (only the first
    // codec with firstCodecOnly); the copy has no next link. Null when
    // memory is exhausted.
    static MediaDescription *clone(const MediaDescription *media, bool firstCodecOnly);

    // Stores the protocol and clears that protocol's part; RTP also sets
    // send and receive, APPLICATIONSHARING sets mid to "1". Other values are
    // stored and nothing is cleared.
    void setProtocol(Protocol protocol);
    Protocol protocol() const { return m_protocol; }

    // Appends a codec (taking ownership); null is ignored.
    void addCodec(MediaCodec *codec);
    MediaCodec *codecs() const { return m_codecs; }

    // Calls the visitor for every codec in order; returns the codec count.
    // A null visitor only counts.
    uint32_t visitCodecs(MediaCodecVisitor *visitor) const;

    // Calls the visitor for every codec; each for which it returns true is
    // unlinked and destroyed at once. Returns the number visited.
    uint32_t removeCodecs(ModifyingMediaCodecVisitor *visitor);

    // The first codec with that payload type, or null.
    MediaCodec *findCodecByPayloadType(uint8_t payloadType) const;

    // The first codec of that kind and clock rate (0: the kind's default).
    MediaCodec *findCodec(MediaCodec::Kind kind, uint32_t clockRate) const;

    // The first codec of the same kind and clock rate that the kind's
    // handler finds compatible, or null.
    MediaCodec *findMatchingCodec(const MediaCodec *codec) const;

    // For RTP, the first header extension of that type, else null.
    const HeaderExtension *findHeaderExtension(HeaderExtensionType type) const;

    // Appends a candidate of component 1 (RTP) or 2 (RTCP); false when the
    // table is full or the component is neither.
    bool addCandidate(uint32_t component, const IceCandidate &candidate);

    MediaType m_mediaType;
    Protocol m_protocol;
    IpAddress m_connectionAddress;
    uint16_t m_port;
    char m_label[32];
    char m_mid[32];
    Creator m_creator;
    char m_iceUfrag[256];
    char m_icePwd[256];
    RemoteCandidate m_remoteCandidates[2];
    IceCandidate m_rtpCandidates[ICE_MAX_CANDIDATES_PER_COMPONENT];
    uint32_t m_rtpCandidateCount;
    IceCandidate m_rtcpCandidates[ICE_MAX_CANDIDATES_PER_COMPONENT];
    uint32_t m_rtcpCandidateCount;
    SrtpCryptoParams m_crypto[MAX_CRYPTO];
    uint8_t m_cryptoCount;
    CryptoscaleRole m_cryptoscaleRole;
    SrtpCryptoParams m_cryptoscale;
    Setup m_setup;
    Connection m_connection;
    uint8_t m_secure;
    uint8_t m_dtlsTransport;
    Encryption m_encryption;
    uint8_t m_fingerprint[FINGERPRINT_BYTES];
    FingerprintKind m_fingerprintKind;
    ProtocolPart m_part;
    MediaDescription *m_next;
    MediaCodec *m_codecs;
    uint32_t m_canary;
};

// The published URIs of the header extensions, by type (null for 0).
const char *mediaHeaderExtensionUri(uint32_t type);

// The type of a header-extension URI; HEADER_EXTENSION_UNKNOWN when unknown.
MediaDescription::HeaderExtensionType mediaHeaderExtensionFromUri(const char *text, uint32_t length);

// The setup words "active", "passive", "actpass", "holdconn" (null for 0).
const char *mediaSetupName(uint32_t setup);
MediaDescription::Setup mediaSetupFromName(const char *text, uint32_t length);
