/*
 * Implements the media factory interface with in-memory records, so a media session test can
 * inspect and drive everything the session asks of the bridge. Factory owns every RTP, audio and
 * video record in vectors kept in creation order. Destroy calls only append to log, so pointers a
 * test reaches by index stay valid for the factory's lifetime. Lookups by session pointer hand out
 * the transmitter or receiver embedded in the record and raise a counter that releaseStream
 * lowers; lookups by handle return null and are not counted. Generated descriptions are new,
 * marked bundled for a single RTP session and, with secretMedia set, given one media section with
 * ICE credentials and a crypto entry.
 */
#pragma once

// A media bridge for the media session's tests: RTP, audio and video
// sessions are small records whose transmitters and receivers keep their
// switches, statistics and DTMF; every factory call that changes something
// is logged as a line. The test plays the bridge's threads by calling the
// recorded owners' callbacks. Header only; include it by path.

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/media_session/media_factory.h"
#include "common/session_description/session_description.h"

namespace ClientCore {
namespace Media {

// Audio transmitter whose isActive answers from the separate active flag, not from transmitting,
// so a test can report an inactive stream that is still switched on.
struct FakeStream : TxAudioInterface {
    bool transmitting = false;
    bool active = false;
    uint32_t multiplexId = 0;
    bool dtmfInBand = false;
    std::string dtmf;
    StreamStatistics statistics{};
    void getStatistics(StreamStatistics *out) override { *out = statistics; }
    void setTransmit(bool on) override { transmitting = on; }
    // startTransmit records the multiplex id and switches transmitting on; setTransmit changes
    // only the flag and keeps the last id.
    void startTransmit(uint32_t id) override
    {
        multiplexId = id;
        transmitting = true;
    }
    bool isActive() override { return active; }
    // Keeps the full digit string whatever its length and returns dtmfInBand, which lets the test
    // choose whether the session sees in-band sending as done or must fall back.
    bool sendDtmf(const char *digits) override
    {
        dtmf = digits;
        return dtmfInBand;
    }
};

// Unlike FakeStream, isActive follows transmitting, and intraRequests counts every
// requestIntraFrame call so a test can assert how many key frames the session asked for.
struct FakeVideoTx : TxVideoInterface {
    bool transmitting = false;
    uint32_t multiplexId = 0;
    uint32_t intraRequests = 0;
    StreamStatistics statistics{};
    void getStatistics(StreamStatistics *out) override { *out = statistics; }
    void setTransmit(bool on) override { transmitting = on; }
    void startTransmit(uint32_t id) override
    {
        multiplexId = id;
        transmitting = true;
    }
    bool isActive() override { return transmitting; }
    void requestIntraFrame() override { ++intraRequests; }
};

// Receiver shared by audio and video through Base; receiveMultiplexId reports the id from the last
// startReceive, and stopReceive clears only the receiving flag, leaving that id in place.
template <typename Base> struct FakeRx : Base {
    bool receiving = false;
    uint32_t multiplexId = 0;
    StreamStatistics statistics{};
    void getStatistics(StreamStatistics *out) override { *out = statistics; }
    void startReceive(uint32_t id) override
    {
        multiplexId = id;
        receiving = true;
    }
    uint32_t receiveMultiplexId() override { return multiplexId; }
    void stopReceive() override { receiving = false; }
};

// Adds the intra-frame request the video receive interface needs and ignores it.
struct FakeRxVideo : FakeRx<RxVideoInterface> {
    void requestIntraFrame() override {}
};

// codec defaults to true, so a whiteboard transmitter reports a codec unless the test turns it
// off; getStatistics leaves its output untouched.
struct FakeWhiteboardTx : TxWhiteboardInterface {
    bool codec = true;
    bool running = false;
    uint32_t multiplexId = 0;
    void getStatistics(StreamStatistics *) override {}
    bool hasWhiteboardCodec() override { return codec; }
    void startWhiteboard(uint32_t id) override
    {
        running = true;
        multiplexId = id;
    }
    void stopWhiteboard() override { running = false; }
};

// Record of one RTP session: a copy of the creation request, the owner whose callbacks the test
// invokes in place of the bridge's threads, and what the session later pushed into it.
struct FakeRtpSession : RtpSessionInterface {
    RtpSessionRequest request{};
    RtpSessionOwner *owner = nullptr;
    std::vector<std::string> lipSync; // "link:bytes"
    // refreshes counts refreshRtpSession calls; txBandwidth keeps only the last value given to
    // changeTxBandwidth.
    uint32_t refreshes = 0;
    uint32_t txBandwidth = 0;
    void lipSyncData(uint32_t link, const uint8_t *data, uint32_t length) override
    {
        // Takes length bytes of data as characters, so link 2 with data "abc" and length 2 is
        // stored as "2:ab".
        lipSync.push_back(std::to_string(link) + ":" + std::string(reinterpret_cast<const char *>(data), length));
    }
};

} // namespace Media
} // namespace ClientCore

// The opaque session records of the bridge, as this fake makes them.
namespace ClientCore {
namespace Media {
// Each record embeds its transmitter and receiver by value, so the stream pointers the factory
// returns live exactly as long as the record.
class AudioSession {
public:
    FakeStream tx;
    FakeRx<RxAudioInterface> rx;
    AudioEventHandler *handler = nullptr;
    RtpSessionInterface *rtp = nullptr;
};
// hasWhiteboard is copied from Factory::whiteboards at creation, and handle is what
// getSessionHandle returns for this session.
class VideoSession {
public:
    FakeVideoTx tx;
    FakeRxVideo rx;
    FakeWhiteboardTx whiteboard;
    bool hasWhiteboard = false;
    VideoEventHandler *handler = nullptr;
    RtpSessionInterface *rtp = nullptr;
    VideoSessionRequest request{};
    SessionHandle handle = 0;
};
} // namespace Media
} // namespace ClientCore

namespace FakeMedia {

using namespace ClientCore::Media;

class Factory : public MediaFactoryInterface {
public:
    // Records are appended in creation order and never removed, so tests address them by index.
    std::vector<std::unique_ptr<FakeRtpSession>> rtp;
    std::vector<std::unique_ptr<AudioSession>> audio;
    std::vector<std::unique_ptr<VideoSession>> video;
    // Only RTP creation and the three destroy calls append lines.
    std::vector<std::string> log;
    bool audioMute = false;
    // Video starts reported as muted, audio as unmuted.
    bool videoMute = true;
    bool whiteboards = false;
    bool secretMedia = false; // descriptions carry an ICE password and an SDES key
    // Counts setRemoteSessionDescription calls; the description passed in is not read.
    uint32_t remoteApplied = 0;
    // Each new video session takes this value and increments it, so handles differ between the
    // video sessions of one factory.
    uint32_t nextHandle = 0x01000001;

    void configureTurnServers(const TurnServerList *) override {}
    void deconfigureTurnServers() override {}
    // Copies the request, keeps the owner for the test and logs two request fields, e.g.
    // "createRtpSession estimation=1 tx=1000000"; the trailing int is ignored.
    RtpSessionInterface *createRtpSession(const RtpSessionRequest *request, RtpSessionOwner *owner, int) override
    {
        rtp.emplace_back(new FakeRtpSession);
        rtp.back()->request = *request;
        rtp.back()->owner = owner;
        log.push_back("createRtpSession estimation=" + std::to_string(request->bandwidthEstimation) +
                      " tx=" + std::to_string(request->videoTxBitrate));
        return rtp.back().get();
    }
    // Only logs; the record stays in rtp, so a test may still read it after the session has let it
    // go.
    void destroyRtpSession(RtpSessionInterface *) override { log.push_back("destroyRtpSession"); }
    void changeTxBandwidth(RtpSessionInterface *session, uint32_t bps) override
    {
        // The cast relies on the session having come from createRtpSession.
        static_cast<FakeRtpSession *>(session)->txBandwidth = bps;
    }
    void refreshRtpSession(RtpSessionInterface *session) override
    {
        ++static_cast<FakeRtpSession *>(session)->refreshes;
    }
    AudioSession *createAudioSession(const AudioSessionRequest *request, AudioEventHandler *handler, int) override
    {
        // Audio sessions are not logged; the record keeps the RTP session named in the request.
        audio.emplace_back(new AudioSession);
        audio.back()->handler = handler;
        audio.back()->rtp = request->rtpSession;
        return audio.back().get();
    }
    void destroyAudioSession(AudioSession *) override { log.push_back("destroyAudioSession"); }
    SessionHandle getSessionHandle(VideoSession *session) override { return session->handle; }
    // Audio sessions have no handle: 0 for every one.
    SessionHandle getSessionHandle(AudioSession *) override { return 0; }
    VideoSession *createVideoSession(const VideoSessionRequest *request, VideoEventHandler *handler,
                                     WhiteboardEventHandler *, int) override
    {
        video.emplace_back(new VideoSession);
        video.back()->handler = handler;
        video.back()->rtp = request->rtpSession;
        video.back()->request = *request;
        video.back()->handle = nextHandle++;
        video.back()->hasWhiteboard = whiteboards;
        return video.back().get();
    }
    void destroyVideoSession(VideoSession *) override { log.push_back("destroyVideoSession"); }
    BfcpInterface *createBfcpSession(void *) override { return nullptr; }
    void destroyBfcpSession(BfcpInterface *) override {}
    SessionDescription *generateSessionDescription(RtpSessionInterface *const *, uint32_t count, const void *,
                                                   bool) override
    {
        SessionDescription *d = SessionDescription::create();
        // create may return null, hence the checks; only a single RTP session is marked bundled.
        if (d != nullptr && count == 1)
            d->m_bundle = 1;
        // With secretMedia, one media section carries fixed ICE credentials and one crypto entry
        // whose key-salt bytes are all 'A'.
        if (d != nullptr && secretMedia) {
            MediaDescription *media = MediaDescription::create();
            media->m_mediaType = static_cast<decltype(media->m_mediaType)>(0);
            media->m_port = 5004;
            // snprintf cuts the text to the field size and always ends it with a NUL.
            std::snprintf(media->m_iceUfrag, sizeof(media->m_iceUfrag), "%s", "VisibleUfrag");
            std::snprintf(media->m_icePwd, sizeof(media->m_icePwd), "%s", "TopSecretIcePassword");
            // init runs first, so any field not set below keeps its initialised value.
            SrtpCryptoParams::init(&media->m_crypto[0]);
            media->m_crypto[0].tag = 1;
            media->m_crypto[0].suite = SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80;
            std::memset(media->m_crypto[0].keySalt, 'A', sizeof(media->m_crypto[0].keySalt));
            media->m_cryptoCount = 1;
            SessionDescription::addMediaDescription(d, media);
        }
        return d;
    }
    void setLocalSessionDescription(SessionDescription *, RtpSessionInterface *const *, uint32_t, bool) override {}
    void setRemoteSessionDescription(SessionDescription *, RtpSessionInterface *const *, uint32_t, bool) override
    {
        ++remoteApplied;
    }
    void writeDiagnostics(TextWriter *, AudioSession *) override {}
    void writeDiagnostics(TextWriter *, VideoSession *) override {}
    RxVideoInterface *getRxVideo(SessionHandle) override { return nullptr; }
    // Pointer lookups go through found, which counts even when a null session yields a null
    // stream.
    RxVideoInterface *getRxVideo(VideoSession *s) override { return found(s ? &s->rx : nullptr); }
    TxVideoInterface *getTxVideo(SessionHandle) override { return nullptr; }
    TxVideoInterface *getTxVideo(VideoSession *s) override { return found(s ? &s->tx : nullptr); }
    void resetWhiteboard(VideoSession *) override {}
    RxWhiteboardInterface *getRxWhiteboard(SessionHandle) override { return nullptr; }
    RxWhiteboardInterface *getRxWhiteboard(VideoSession *) override { return nullptr; }
    TxWhiteboardInterface *getTxWhiteboard(SessionHandle) override { return nullptr; }
    TxWhiteboardInterface *getTxWhiteboard(VideoSession *s) override
    {
        // A whiteboard transmitter is handed out only for sessions created while whiteboards was
        // set.
        return found(s != nullptr && s->hasWhiteboard ? &s->whiteboard : nullptr);
    }
    RxAudioInterface *getRxAudio(SessionHandle) override { return nullptr; }
    RxAudioInterface *getRxAudio(AudioSession *s) override { return found(s ? &s->rx : nullptr); }
    TxAudioInterface *getTxAudio(SessionHandle) override { return nullptr; }
    TxAudioInterface *getTxAudio(AudioSession *s) override { return found(s ? &s->tx : nullptr); }
    void releaseStream(MediaInterface *) override
    {
        // Every lookup is followed by exactly one release.
        --m_lookups;
    }
    bool audioMuted() override { return audioMute; }
    bool videoMuted() override { return videoMute; }

    // Lookups not yet released (must be 0 whenever the session is idle).
    int openLookups() const { return m_lookups; }

private:
    // Counts the lookup and passes the stream through unchanged.
    template <typename T> T *found(T *stream)
    {
        ++m_lookups;
        return stream;
    }
    int m_lookups = 0;
};

} // namespace FakeMedia
