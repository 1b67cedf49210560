#pragma once

#include <cstdint>

#include "protocols/wq_management_client_messages/lookups/turn_server_messages.h"

class SessionDescription;
class TextWriter;

namespace whiteboard {
class PathVisitor;
struct LocalAction;
} // namespace whiteboard

// The media bridge as the media-session negotiation sees it: the factory
// that creates, finds and destroys RTP, audio and video sessions, the
// callbacks through which those sessions report back, and the interfaces
// of the transmitters and receivers its lookups find. The bridge itself
// lives elsewhere; this header is the contract both sides build against.
namespace ClientCore {
namespace Media {

// A session as outside callers that must hold no pointers name it: bits
// 24..31 table id, 16..23 generation, 0..15 slot; 0 is never valid.
typedef uint32_t SessionHandle;

class AudioSession;
class VideoSession;
class BfcpInterface;

// The TURN servers the management server handed this client (address,
// ports and credentials of each), as the bridge is given them after every
// answer. The bridge keeps its own copy.
struct TurnServerList {
    WqManagementClientMessages::TurnServerResponse servers;
};

// What the next presentation stream captures: a window (by its handle) or
// a monitor (by its number). Exactly one of the two is given.
struct ScreenShareOptions {
    bool windowGiven = false;
    uint64_t window = 0;
    bool monitorGiven = false;
    uint64_t monitor = 0;
};

// The transport of one or two media kinds: ICE, DTLS-SRTP, RTP and RTCP.
class RtpSessionInterface {
public:
    virtual ~RtpSessionInterface() = default;
    // Hands lip-sync data that another session's media object produced
    // (link names that object) to this session's media objects.
    virtual void lipSyncData(uint32_t link, const uint8_t *data, uint32_t length) = 0;
};

// Lip-sync data one RTP session reports: from which media object, and the
// bytes (fewer than 64).
struct LipSyncData {
    RtpSessionInterface *source;
    uint32_t link;
    const uint8_t *data;
    uint32_t dataLength;
};

// What an RTP session reports to its owner, on the bridge's threads,
// possibly with the bridge's media mutex held: the owner must only record.
class RtpSessionOwner {
public:
    virtual ~RtpSessionOwner() = default;
    virtual void candidateGatheringRestarted(RtpSessionInterface *session) = 0;
    virtual void candidateGatheringCompleted(RtpSessionInterface *session) = 0;
    virtual void iceCompleted(RtpSessionInterface *session) = 0;
    virtual void lipSyncData(LipSyncData data) = 0;
};

class VideoEventHandler {
public:
    virtual ~VideoEventHandler() = default;
    virtual void videoMuteChanged(bool muted) = 0;
};

class AudioEventHandler {
public:
    virtual ~AudioEventHandler() = default;
    virtual void audioMuteChanged(bool muted) = 0;
    virtual void audioVolumeChanged(uint8_t level) = 0;
    virtual void audioEchoChanged(bool echo) = 0;
};

class WhiteboardEventHandler {
public:
    virtual ~WhiteboardEventHandler() = default;
};

// Encryption states of a statistics record.
enum EncryptionState : uint32_t { ENCRYPTION_OFF = 0, ENCRYPTION_ON = 1, ENCRYPTION_FAILURE = 2 };

// What one transmitter or receiver reports about itself. Losses are in
// tenths of a percent, densities in hundredths, rates in bits per second,
// frame rates in tenths of a frame per second.
struct StreamStatistics {
    bool enabled;
    bool hasMultiplexId;
    uint32_t multiplexId;
    uint32_t ssrc;
    uint16_t sequenceNumber;
    uint32_t rolloverCounter;
    uint32_t payloadType;
    char codecName[32];
    uint32_t rtpClockRate;
    uint32_t packetsTotal;
    uint32_t packetsDropped;
    uint32_t currentLoss;
    uint32_t preRetransmissionLoss;
    uint32_t fecPackets;
    uint32_t fecRepairedPackets;
    uint32_t currentFecRepairedLoss;
    uint32_t roundTripMs;
    uint32_t configuredBitrate;
    uint32_t flowControlBitrate;
    uint32_t bitrate;
    uint32_t gapDurationMs;
    uint32_t gapDensity;
    uint32_t burstDurationMs;
    uint32_t burstDensity;
    uint32_t maxPacketSize;
    uint32_t encryption; // EncryptionState
    // Video only.
    uint32_t width;
    uint32_t height;
    uint32_t repairRequests;
    uint32_t intraFrames;
    uint32_t gainedSync;
    uint32_t repairFrames;
    uint32_t discardableFrames;
    uint32_t lostSync;
    uint32_t ltrFrames;
    uint32_t framesDecoded;
    uint32_t uniqueFrames;
    uint32_t frameRate;
    uint32_t displayRate;
    uint32_t passthroughConsumers;
    uint32_t passthroughExact;
    uint32_t encoderBitrate;
    uint32_t pacingDelayMs;
    uint32_t pacingRate;
    uint32_t rtxPackets;
    uint32_t rtxBuffered;
    uint32_t rtxFailed;
    uint32_t rtxAcks;
    uint32_t rtxRtt;
    int32_t consumers;
    int32_t consumerMaxWidth;
    int32_t consumerMaxHeight;
    int32_t consumerPeriod;
    char mediaControl[128];
};

// Every transmitter and receiver.
class MediaInterface {
public:
    virtual ~MediaInterface() = default;
    virtual void getStatistics(StreamStatistics *statistics) = 0;
};

// Sending side of a stream.
class TxDataInterface {
public:
    virtual ~TxDataInterface() = default;
    virtual void setTransmit(bool on) = 0;
    // Sets the multiplex id and switches sending on.
    virtual void startTransmit(uint32_t multiplexId) = 0;
};

class TxMediaInterface {
public:
    virtual ~TxMediaInterface() = default;
    virtual bool isActive() = 0;
};

// Receiving side of a stream.
class RxDataInterface {
public:
    virtual ~RxDataInterface() = default;
    virtual void startReceive(uint32_t multiplexId) = 0;
    virtual uint32_t receiveMultiplexId() = 0;
    virtual void stopReceive() = 0;
};

class VideoInterface {
public:
    virtual ~VideoInterface() = default;
    virtual void requestIntraFrame() = 0;
};

class TxAudioInterface : public MediaInterface, public TxDataInterface, public TxMediaInterface {
public:
    // Sends digits as RFC 2833 events (100 ms each, 40 ms apart); false when
    // the far end negotiated no telephone events.
    virtual bool sendDtmf(const char *digits) = 0;
};

class RxAudioInterface : public MediaInterface, public RxDataInterface {
};

class TxVideoInterface : public MediaInterface, public TxDataInterface, public TxMediaInterface,
                         public VideoInterface {
};

// The record a stream receive object draws into: the model that shows one
// far-end stream. The receive object only keeps the pointer; the handle is
// the video session the model is attached to (0 none).
class RxVideoDisplay {
public:
    SessionHandle m_sessionHandle = 0;

protected:
    ~RxVideoDisplay() = default;
};

// Pixel formats a display asks of its receive object's converter.
enum DisplayFormat : int { DISPLAY_FORMAT_RGB32 = 0, DISPLAY_FORMAT_YUV420 = 1 };

// One keyboard event of a video window for the far end: a key pressed or
// released (Windows virtual-key code, which the far ends expect), or a new
// state of the lock keys.
struct RemoteInputRecord {
    enum Kind : uint32_t { KEY_DOWN = 0, KEY_UP = 1, LOCK_STATES = 2 };
    uint32_t kind;
    uint32_t virtualKey;
    bool scrollLock;
    bool numLock;
    bool capsLock;
    bool kanaLock; // always off on this platform
};

// The display, picture and remote-input side of a receiver defaults to a
// receiver that shows nothing and forwards nothing; the bridge's video
// receivers override all four.
class RxVideoInterface : public MediaInterface, public RxDataInterface, public VideoInterface {
public:
    // Draws into display (null detaches) in format (DisplayFormat).
    virtual void setDisplay(RxVideoDisplay *display, int format)
    {
        (void)display;
        (void)format;
    }
    // The current picture of the converter into surface (width x height at
    // media time, 90 kHz); nonzero when a picture was delivered.
    virtual int getSurface(void *surface, uint64_t mediaTime, uint32_t width, uint32_t height)
    {
        (void)surface;
        (void)mediaTime;
        (void)width;
        (void)height;
        return 0;
    }
    // Send one input event, or a block of input bytes, to the far end.
    virtual void sendRemoteInput(const RemoteInputRecord &record) { (void)record; }
    virtual void sendRemoteInputData(const uint8_t *data, uint32_t length)
    {
        (void)data;
        (void)length;
    }
};

class TxWhiteboardInterface : public MediaInterface {
public:
    virtual bool hasWhiteboardCodec() = 0;
    virtual void startWhiteboard(uint32_t multiplexId) = 0;
    virtual void stopWhiteboard() = 0;
    // Applies one local drawing action to the whiteboard being sent (an
    // annotation); the two arguments go with it unchanged.
    virtual void applyLocalAction(const whiteboard::LocalAction *action, void *argument1, void *argument2)
    {
        (void)action;
        (void)argument1;
        (void)argument2;
    }
};

class RxWhiteboardInterface : public MediaInterface {
public:
    // Runs visitor over the paths of the whiteboard received.
    virtual void acceptVisitor(whiteboard::PathVisitor *visitor, void *argument1, void *argument2)
    {
        (void)visitor;
        (void)argument1;
        (void)argument2;
    }
};

// The request of an RTP session. The negotiation passes no transports,
// useIce 1, the unread flag 1, no legacy ICE mode, reduced-size RTCP and
// immediate reports.
struct RtpSessionRequest {
    void *mediaTransport;
    void *controlTransport;
    uint8_t multiplexRtcp;
    uint8_t useIce;
    uint8_t unread;
    uint8_t iceLegacyMode;
    uint8_t bandwidthEstimation; // the session carries video
    uint32_t videoTxBitrate;
    uint32_t videoRxBitrate;
    uint8_t reducedSizeRtcp;
    uint8_t immediateRtcpReports;
};

struct AudioSessionRequest {
    uint8_t receiver[64]; // handed to the receiver unchanged
    RtpSessionInterface *rtpSession;
};

struct VideoSessionRequest {
    uint32_t receiverKind; // 8 for the negotiation's sessions
    uint8_t receiver[64];
    RtpSessionInterface *rtpSession;
    uint8_t transmitterContent; // the transmitter is set up for content (sharpness, retransmission)
    uint8_t receiverRendersLocally;
};

// The one door to the media bridge. Every operation except the offer
// options, TURN removal, the handle queries, the BFCP pair and the mute
// states runs under the bridge's media mutex. A lookup (get...) that finds
// its stream returns with that mutex held: the caller uses the stream
// briefly and then calls releaseStream on the same thread. Callers call
// releaseStream after every lookup, found or not (null is allowed).
class MediaFactoryInterface {
public:
    virtual ~MediaFactoryInterface() = default;

    // The offer's latchVideoStreams and disableDtlsAes; both false.
    virtual void getOfferOptions(bool *latchVideoStreams, bool *disableDtlsAes, RtpSessionInterface *const *sessions,
                                 uint32_t count)
    {
        (void)sessions;
        (void)count;
        *latchVideoStreams = false;
        *disableDtlsAes = false;
    }
    // Without the media mutex held by the caller, and never with the
    // models' events mutex held. A bridge without TURN relaying ignores it.
    virtual void configureTurnServers(const TurnServerList *servers) { (void)servers; }
    virtual void deconfigureTurnServers() = 0;
    // Null when the session cannot be made.
    virtual RtpSessionInterface *createRtpSession(const RtpSessionRequest *request, RtpSessionOwner *owner,
                                                  int context) = 0;
    virtual void destroyRtpSession(RtpSessionInterface *session) = 0;
    virtual void changeTxBandwidth(RtpSessionInterface *session, uint32_t bitsPerSecond) = 0;
    // New random SSRCs for every stream of the session, which restart.
    virtual void refreshRtpSession(RtpSessionInterface *session) = 0;
    virtual AudioSession *createAudioSession(const AudioSessionRequest *request, AudioEventHandler *handler,
                                             int context) = 0;
    virtual void destroyAudioSession(AudioSession *session) = 0;
    virtual SessionHandle getSessionHandle(VideoSession *session) = 0;
    virtual SessionHandle getSessionHandle(AudioSession *session) = 0;
    virtual VideoSession *createVideoSession(const VideoSessionRequest *request, VideoEventHandler *handler,
                                             WhiteboardEventHandler *whiteboardHandler, int context) = 0;
    virtual void destroyVideoSession(VideoSession *session) = 0;
    virtual BfcpInterface *createBfcpSession(void *argument) = 0;
    virtual void destroyBfcpSession(BfcpInterface *session) = 0;
    // A new description (the caller owns it) with one media description per
    // medium of the sessions; one session yielding several gets BUNDLE.
    virtual SessionDescription *generateSessionDescription(RtpSessionInterface *const *sessions, uint32_t count,
                                                           const void *extraRequest, bool withFingerprint) = 0;
    // Writes the sessions' candidates, codecs and keys into description.
    virtual void setLocalSessionDescription(SessionDescription *description, RtpSessionInterface *const *sessions,
                                            uint32_t count, bool bfcp) = 0;
    // Configures the sessions from the far end's description.
    virtual void setRemoteSessionDescription(SessionDescription *description, RtpSessionInterface *const *sessions,
                                             uint32_t count, bool bfcp) = 0;
    virtual void writeDiagnostics(TextWriter *writer, AudioSession *session) = 0;
    virtual void writeDiagnostics(TextWriter *writer, VideoSession *session) = 0;
    virtual RxVideoInterface *getRxVideo(SessionHandle handle) = 0;
    virtual RxVideoInterface *getRxVideo(VideoSession *session) = 0;
    virtual TxVideoInterface *getTxVideo(SessionHandle handle) = 0;
    virtual TxVideoInterface *getTxVideo(VideoSession *session) = 0;
    virtual void resetWhiteboard(VideoSession *session) = 0;
    virtual RxWhiteboardInterface *getRxWhiteboard(SessionHandle handle) = 0;
    virtual RxWhiteboardInterface *getRxWhiteboard(VideoSession *session) = 0;
    virtual TxWhiteboardInterface *getTxWhiteboard(SessionHandle handle) = 0;
    virtual TxWhiteboardInterface *getTxWhiteboard(VideoSession *session) = 0;
    virtual RxAudioInterface *getRxAudio(SessionHandle handle) = 0;
    virtual RxAudioInterface *getRxAudio(AudioSession *session) = 0;
    virtual TxAudioInterface *getTxAudio(SessionHandle handle) = 0;
    virtual TxAudioInterface *getTxAudio(AudioSession *session) = 0;
    virtual void releaseStream(MediaInterface *stream) = 0;
    virtual bool audioMuted() = 0;
    virtual bool videoMuted() = 0;
    // The user's microphone, camera and playback mutes. The microphone and
    // camera changes come back through the AudioEventHandler and
    // VideoEventHandler muteChanged reports; a bridge without devices
    // ignores them.
    virtual void setAudioMuted(bool muted) { (void)muted; }
    virtual void setVideoMuted(bool muted) { (void)muted; }
    virtual void setPlaybackMuted(bool muted) { (void)muted; }
    // Who hears of the microphone's and camera's mute changes (and the
    // microphone's level and echo); null: nobody. Once the call returns,
    // the one replaced is not called any more.
    virtual void setMicrophoneListener(AudioEventHandler *listener) { (void)listener; }
    virtual void setCameraListener(VideoEventHandler *listener) { (void)listener; }
    // Stored for the next presentation stream; never with the models'
    // events mutex held. A bridge that cannot capture screens ignores it.
    virtual void setScreenShareOptions(const ScreenShareOptions &options) { (void)options; }
};

} // namespace Media
} // namespace ClientCore
