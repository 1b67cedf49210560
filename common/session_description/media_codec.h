#pragma once

#include <cstdint>

// One payload type of a media description: payload-type number, RTP clock
// rate and channels, the codec kind (a row of the codec table), the RTCP
// feedback it accepts, optional video capability entries and the format
// parameters of its kind. Everything that depends on the kind (defaults,
// fmtp reading and writing, matching, merging) lives in the kind handlers of
// media_codec_internal.h.
//
// A plain heap record: made by create, owned by its creator (normally the
// media description it is added to) and freed with destroy. Used by one
// thread at a time.
class MediaCodec {
public:
    enum Kind : uint32_t {
        KIND_UNKNOWN = 0,
        KIND_PCMU = 1,
        KIND_PCMA = 2,
        KIND_G722 = 3,
        KIND_G723 = 4,
        KIND_G7231 = 5,
        KIND_G728 = 6,
        KIND_G729 = 7,
        KIND_G7221 = 8,
        KIND_MP4A_LATM = 9,
        KIND_MPEG4_GENERIC = 10,
        KIND_SPEEX = 11,
        KIND_ISAC = 12,
        KIND_OPUS = 13,
        KIND_TELEPHONE_EVENT = 14,
        KIND_CN = 15,
        KIND_H261 = 16,
        KIND_H263 = 17,
        KIND_H263_1998 = 18,
        KIND_H263_2000 = 19,
        KIND_H264 = 20,
        KIND_X_H264UC = 21,
        KIND_X_ULPFECUC = 22,
        KIND_H265 = 23,
        KIND_VP8 = 24,
        KIND_VP9 = 25,
        KIND_X_RTVC1 = 26,
        KIND_X_IO = 27,
        KIND_GOOGLE_DATA = 28,
        KIND_WHITEBOARD = 29,
        KIND_X_BW = 30,
        KIND_COUNT = 31,
    };

    // RTCP feedback bits.
    static constexpr uint32_t FEEDBACK_NACK_PLI = 1;
    static constexpr uint32_t FEEDBACK_CCM_FIR = 2;
    static constexpr uint32_t FEEDBACK_CCM_TMMBR = 4;
    static constexpr uint32_t FEEDBACK_NACK = 8;
    static constexpr uint32_t FEEDBACK_X_MESSAGE_DSH = 16;
    static constexpr uint32_t FEEDBACK_X_MESSAGE_SRC = 32;
    static constexpr uint32_t FEEDBACK_X_MESSAGE_X_PLI = 64;
    static constexpr uint32_t FEEDBACK_GOOG_REMB = 128;

    static constexpr uint8_t PAYLOAD_TYPE_UNKNOWN = 255;
    static constexpr uint32_t MAX_CAPABILITIES = 10;
    static constexpr uint32_t CANARY_ALIVE = 0xBEEF;
    static constexpr uint32_t CANARY_DEAD = 0xDEAD;

    // The sink that receives a codec's format parameters in order;
    // implemented by the SDP and Jingle writers.
    class ParameterWriter {
    public:
        virtual ~ParameterWriter() = default;
        // A parameter without a name (telephone-event's event list).
        virtual void writeValue(const char *text, uint32_t length) = 0;
        // name=value with value in decimal.
        virtual void writeUnsigned(const char *name, uint32_t nameLength, uint32_t value) = 0;
        // name=text.
        virtual void writeText(const char *name, uint32_t nameLength, const char *text, uint32_t length) = 0;
    };

    // One x-caps entry: three values and a frame rate (at most 30.0).
    struct Capability {
        uint32_t values[3];
        float frameRate;
    };

    struct AacParameters {
        uint32_t profileLevelId;
        uint32_t bitrate;
        uint8_t config[12];
        uint32_t configLength;
        uint32_t ptime;
        uint8_t cpresent;
        uint32_t object;
        uint32_t streamType;
        uint32_t mode; // AAC_MODE_HBR for "AAC-hbr"
        uint32_t sizeLength;
        uint32_t indexLength;
        uint32_t indexDeltaLength;
        uint32_t constantDuration;
    };
    static constexpr uint32_t AAC_MODE_HBR = 4;
    struct G7221Parameters {
        uint32_t bitrate;
    };
    struct G729Parameters {
        uint8_t annexb;
    };
    struct SpeexParameters {
        uint32_t vbr; // 0 off, 1 on, 2 vad
        uint8_t cng;
    };
    struct OpusParameters {
        uint8_t parametersSeen;
        uint32_t maxPlaybackRate;
        uint32_t spropMaxCaptureRate;
        uint32_t maxPtime;
        uint32_t ptime;
        uint32_t minPtime;
        uint32_t maxAverageBitrate; // 0xFFFFFFFF: not stated
        uint8_t stereo;
        uint8_t spropStereo;
        uint8_t cbr;
        uint8_t useInbandFec;
        uint8_t useDtx;
    };
    struct IsacParameters {
        uint32_t ibitrate;
        uint32_t maxBitrate;
    };
    struct DtmfParameters {
        uint16_t events; // bit n = event n
        uint8_t eventsStated;
    };
    struct H261Parameters {
        uint8_t qcif;
        uint8_t cif;
        uint32_t maxBr; // bits per second
    };
    struct H263Custom {
        uint32_t width;
        uint32_t height;
        uint32_t interval;
    };
    static constexpr uint32_t H263_MAX_CUSTOM = 10;
    struct H263Parameters {
        uint8_t sqcif;
        uint8_t qcif;
        uint8_t cif;
        uint8_t cif4;
        uint8_t cif16;
        uint32_t maxBr; // bits per second
        H263Custom custom[H263_MAX_CUSTOM];
        uint32_t customCount;
    };
    struct H264Parameters {
        uint32_t profile; // index into the profile codes "2C" "42" "4D" "58" "64" "6E" "7A" "F4"
        uint8_t profileIop;
        uint32_t maxMbps;
        uint32_t maxFs;
        uint32_t maxCpb;
        uint32_t maxDpb;
        uint32_t maxBr; // bits per second
        uint32_t maxSmbps;
        uint32_t packetizationMode;
        uint32_t maxFps;
    };
    struct H264UcParameters {
        uint32_t packetizationMode;
    };
    struct H265Parameters {
        uint32_t packetizationMode;
        uint32_t maxLps;
        uint32_t maxLsr;
        uint32_t maxFps;
        uint32_t maxBr; // bits per second
        uint32_t profileSpace;
    };
    struct BwParameters {
        uint8_t mtu;
    };
    union Parameters {
        AacParameters aac;
        G7221Parameters g7221;
        G729Parameters g729;
        SpeexParameters speex;
        OpusParameters opus;
        IsacParameters isac;
        DtmfParameters dtmf;
        H261Parameters h261;
        H263Parameters h263;
        H264Parameters h264;
        H264UcParameters h264uc;
        H265Parameters h265;
        BwParameters bw;
    };

    // A new codec (clock rate, channels, feedback and capabilities zero)
    // with setPayloadType applied; null when memory is exhausted.
    static MediaCodec *create(uint8_t payloadType);

    // Checks the canary (fatal on mismatch), marks and frees the codec;
    // null is ignored.
    static void destroy(MediaCodec *codec);

    // A new codec with the same payload type, clock rate, channels, kind,
    // feedback, capabilities and kind parameters (no next link); null when
    // memory is exhausted. Checks the canary.
    static MediaCodec *clone(const MediaCodec *codec);

    // Stores the payload type; a static payload type of the table sets its
    // kind with defaults, any other sets kind 0 and keeps clock rate and
    // channels.
    void setPayloadType(uint8_t payloadType);

    // Stores the kind and its default clock rate, channels and parameters.
    void setKind(Kind kind);

    // Sets the kind whose encoding name equals name ignoring case (kind 0
    // when none does), as setKind.
    void setEncodingName(const char *name, uint32_t length);

    // The encoding name of the codec's kind.
    const char *encodingName() const;

    // Default clock rate and channels of a kind; false for kind 0 and kinds
    // beyond the table. Either output may be null.
    static bool kindDefaults(Kind kind, uint32_t *clockRate, uint32_t *channels);
    static bool isAudioKind(Kind kind);
    static bool isVideoKind(Kind kind);
    // The table's encoding name of a kind ("unknown" beyond the table).
    static const char *kindEncodingName(Kind kind);
    // The static payload type of a kind, or -1 when it has none.
    static int kindStaticPayloadType(Kind kind);

    // Reads one format parameter (name null and 0 for a value without a
    // name); false when the kind has no handler or refuses its value. A
    // parameter the kind's handler does not know (H.265 sprop-vps,
    // profile-id, tier-flag, tx-mode, ...) is logged and skipped: true.
    bool parseFmtp(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength);

    // Emits the codec's format parameters in their fixed order.
    void writeFmtp(ParameterWriter &writer) const;

    // Writes the media engine's name of this codec (terminated); false when
    // capacity is below 8 or the table gives no name.
    bool engineName(char *buffer, uint32_t capacity) const;

    // Whether two codecs of this kind are compatible (the kind handler
    // decides; true for kinds without a handler).
    bool matches(const MediaCodec *other) const;

    // Narrows this codec's parameters to what both support.
    void merge(const MediaCodec *other);

    uint8_t m_payloadType;
    uint32_t m_clockRate;
    uint32_t m_channels;
    uint32_t m_feedback;
    uint32_t m_capabilityCount;
    Capability m_capabilities[MAX_CAPABILITIES];
    Parameters m_parameters;
    MediaCodec *m_next;
    Kind m_kind;
    uint32_t m_canary;
};
