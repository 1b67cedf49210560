#pragma once

#include <cstdint>

#include "client_core/wq_control/media_session/media_factory.h"
#include "client_core/wq_control/streams/stream_records.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_control_messages/records.h"
#include "protocols/wq_media_messages_v2/records.h"

class TextWriter;

namespace ClientCore {
namespace WqControl {

// What the owner hands a session at creation and with updateSettings; the
// session copies what it needs.
struct MediaSessionSettings {
    uint32_t txBandwidth;  // transmit limit of the RTP session that carries video
    uint32_t rxBandwidth;  // the session-level TIAS bandwidth of every offer
    bool noExtendedVideo;  // no presentation session; main video set up for content
    const char *clientName;    // null: empty
    const char *clientVersion; // null: empty
    bool rtcpMux;
    bool bundle; // one RTP session for audio and video; else one each
};

// Where a session finds the streams of its own server object before the
// far end advertised any: the device list's resource information of a
// server object. True with *info filled when known. Any thread.
class DeviceResourceLookup {
public:
    virtual ~DeviceResourceLookup() = default;
    virtual bool resourceInfo(const WqGuid &guid, WqControlMessages::ResourceInfo *info) = 0;
};

// The eight statistics outputs of getStatistics, in order; null outputs
// are skipped. The two unused slots are never filled.
struct StatisticsRequest {
    Media::StreamStatistics *audioTx;
    Media::StreamStatistics *audioRx;
    Media::StreamStatistics *videoTx;
    Media::StreamStatistics *videoRx;
    Media::StreamStatistics *unused1;
    Media::StreamStatistics *unused2;
    Media::StreamStatistics *extendedVideoTx;
    Media::StreamStatistics *extendedVideoRx;
};

// The owner's side. Every call comes from the changes thread with the
// sessions' mutex held, so the owner must not call a session operation
// while holding a lock that these calls take.
class MediaSessionEventHandler {
public:
    // Every RTP session of the session completed ICE.
    virtual void sessionConnected() = 0;
    virtual void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &farEnd) = 0;
    // The far end asks for these of this client's streams; false leaves the
    // transmitters as they are.
    virtual bool serverRequestedStreams(bool audio, bool mainVideo, bool extendedVideo, int unused1, int unused2) = 0;
    // A back-channel stream was added, changed or removed (both false).
    virtual void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &stream,
                                                   bool annotation, bool control) = 0;
    // The offer failed with status, or a stream request with 24.
    virtual void sessionFailed(int status) = 0;
    // The server reported a media failure (reason 1).
    virtual void mediaFailed(int reason) = 0;

protected:
    ~MediaSessionEventHandler() = default;
};

// A media session as the models use it. Every operation but getGuid and
// writeDebug takes the sessions' mutex for its whole run.
class MediaSessionInterface {
public:
    virtual void getGuid(WqGuid *guid) = 0;
    // Resets every RTP session and offers again.
    virtual void restart() = 0;
    virtual void updateSettings(const MediaSessionSettings &settings) = 0;
    // 0 full, 1 screenshare.
    virtual void setSessionType(unsigned type) = 0;
    virtual void renewPresentationStream() = 0;
    virtual void getTransmitState(bool *audio, bool *video, bool *ignored, bool *presentation) = 0;
    virtual bool advertiseStreams(bool audio, bool video, bool presentation) = 0;
    virtual bool isStreamSelected(const WqGuid &stream) = 0;
    virtual bool advertiseBackChannel(const BackChannelRequest &request) = 0;
    virtual void getAdvertisedMedia(bool out[3]) = 0;
    virtual bool selectStreams(const StreamRequest *requests, Media::SessionHandle *handlesOut, unsigned count) = 0;
    virtual bool configureStreams(const StreamRequest *requests, unsigned count) = 0;
    virtual void clearStreams() = 0;
    virtual void sendDtmf(const char *digits) = 0;
    // True when this client advertises no stream and selects none.
    virtual bool isIdle() = 0;
    // Ends the session and frees it.
    virtual void destroy(bool sendClosingOffer) = 0;
    virtual void writeDebug(TextWriter &writer) = 0;
    virtual bool getStatistics(StatisticsRequest &request) = 0;
    virtual ~MediaSessionInterface() = default;
};

} // namespace WqControl
} // namespace ClientCore
