#pragma once

#include <cstdint>

#include "client_core/wq_control/media_session/session_interface.h"
#include "protocols/wq_control_messages/wq_media_messages_records.h"
#include "protocols/wq_media_messages_v2/records.h"

class SessionDescription;

namespace Xmpp {
class ClientInterface;
}

namespace ClientCore {
namespace WqControl {

class MediaSessionChanges;
struct ChangeBatch;

// The client's half of the media negotiation of one server object with the
// media server the service assigned to it: owns the bridge's RTP, audio and
// video sessions of that object, offers the local description, applies the
// server's answer and keeps the stream records of both sides. Lives from
// its first findOrCreate to destroy. Outside events reach it only through
// its companion and the changes thread.
class MediaSession : public MediaSessionInterface {
public:
    // Under the sessions' mutex: the registered session of guid, or a new
    // one made from the arguments and registered. A registered session made
    // for another XMPP client (a connection since replaced) is ended and
    // made again, so that no session keeps a connection that is gone.
    // protocolVersion is the one the server announced (clamped to the
    // highest known). Null when the bridge could not make the sessions.
    static MediaSession *findOrCreate(const MediaSessionSettings &settings, const WqGuid &guid,
                                      Xmpp::ClientInterface *client, const char *mediaServer,
                                      DeviceResourceLookup *deviceList, MediaSessionEventHandler *handler,
                                      Media::MediaFactoryInterface *factory, int mediaContext,
                                      unsigned protocolVersion);

    void getGuid(WqGuid *guid) override;
    void restart() override;
    void updateSettings(const MediaSessionSettings &settings) override;
    void setSessionType(unsigned type) override;
    void renewPresentationStream() override;
    void getTransmitState(bool *audio, bool *video, bool *ignored, bool *presentation) override;
    bool advertiseStreams(bool audio, bool video, bool presentation) override;
    bool isStreamSelected(const WqGuid &stream) override;
    bool advertiseBackChannel(const BackChannelRequest &request) override;
    void getAdvertisedMedia(bool out[3]) override;
    bool selectStreams(const StreamRequest *requests, Media::SessionHandle *handlesOut, unsigned count) override;
    bool configureStreams(const StreamRequest *requests, unsigned count) override;
    void clearStreams() override;
    void sendDtmf(const char *digits) override;
    bool isIdle() override;
    void destroy(bool sendClosingOffer) override;
    void writeDebug(TextWriter &writer) override;
    bool getStatistics(StatisticsRequest &request) override;

    // The changes thread's entry: applies one batch of recorded changes in
    // their fixed order. Sessions' mutex held.
    void applyBatch(ChangeBatch &batch);

    Xmpp::ClientInterface *xmppClient() const { return m_xmppClient; }

private:
    // Message counters of the negotiation.
    struct Counters {
        uint32_t offersSent, offerResponses, answersReceived;
        uint32_t selectionsSent, selectionResponses, selectionsReceived;
        uint32_t advertisementsSent, advertisementResponses;
        uint32_t backChannelSent, backChannelResponses;
        uint32_t configurationsSent, configurationResponses, configurationsReceived;
    };
    struct RtpEntry {
        Media::RtpSessionInterface *session;
        bool gatheringComplete;
        bool iceComplete;
    };

    MediaSession(const MediaSessionSettings &settings, const WqGuid &guid, Xmpp::ClientInterface *client,
                 const char *mediaServer, DeviceResourceLookup *deviceList, MediaSessionEventHandler *handler,
                 Media::MediaFactoryInterface *factory, int mediaContext, unsigned protocolVersion);
    ~MediaSession() override;
    MediaSession(const MediaSession &) = delete;
    MediaSession &operator=(const MediaSession &) = delete;

    // Creates the bridge's sessions; false when one could not be made.
    bool createMedia(const MediaSessionSettings &settings);
    void destroyMedia();
    void endSession(bool sendClosingOffer);

    bool allGathered() const;
    bool offerOutstanding() const { return m_counters.offersSent != m_counters.offerResponses; }
    Media::RtpSessionInterface *m_rtpSessionList[2]; // the sessions of m_rtpSessions, for the bridge

    // Offers.
    void sendOffer();
    void sendClosingOffer();
    void sendStatusIfSettled();

    // Tracked sends of each record kind; each hands its counters back
    // when the XMPP client refuses the request.
    void sendAdvertisement();
    void sendSelection();
    void sendConfiguration(const WqMediaMessages::StreamConfiguration &configuration);
    void sendBackChannelAdvertisement();
    void applySendRule(bool *pending, uint32_t sent, uint32_t responses, void (MediaSession::*send)());

    // Streams.
    bool findRequestedStream(const WqGuid &guid, uint32_t *type, bool *audio, bool *video);
    void stopTransmittersNotAdvertised();
    void updateReceivers();
    void storeBackChannel(const WqMediaMessagesV2::BackChannelStreamAdvertisement &requested);
    void applyFarEndSelection(const WqMediaMessagesV2::StreamSelection &selection);
    void applyFarEndAdvertisement(const WqMediaMessagesV2::StreamAdvertisement &advertisement);
    void applyBackChannelSelection(const WqMediaMessagesV2::BackChannelStreamSelection &selection);
    void applyAnnotation(const WqGuid &stream, const WqMediaMessagesV2::BackChannelSelectedStream *entry);
    void applyAnswer(SessionDescription *description);
    void afterResponses(bool answeredOutstandingOffer);

    // Transmitter and receiver switches through the bridge's lookups.
    void setAudioTransmit(bool on, uint32_t id);
    void setVideoTransmit(Media::VideoSession *session, bool on, uint32_t id);
    void setAudioReceive(bool on, uint32_t id);
    void setVideoReceive(Media::VideoSession *session, bool on, uint32_t id);

    // Debug text parts.
    void writeStatistics(TextWriter &writer, Media::MediaInterface *stream, bool video);

    SessionDescription *m_localDescription;
    WqGuid m_guid;
    RtpEntry m_rtpSessions[2];
    uint32_t m_rtpSessionCount;
    Media::AudioSession *m_audioSession;
    WqGuid m_audioStreamGuid;
    Media::VideoSession *m_videoSession;
    WqGuid m_videoStreamGuid;
    Media::VideoSession *m_extendedVideoSession;
    WqGuid m_extendedVideoStreamGuid;
    char m_clientName[WqMediaMessages::MEDIA_CLIENT_TEXT_SIZE];
    char m_clientVersion[WqMediaMessages::MEDIA_CLIENT_TEXT_SIZE];
    Xmpp::ClientInterface *m_xmppClient;
    char m_mediaServer[256];
    DeviceResourceLookup *m_deviceList;
    MediaSessionChanges *m_changes;
    bool m_selectionPending;
    bool m_advertisementPending;
    bool m_backChannelPending;
    bool m_configurationPending;
    bool m_offerPending;
    WqMediaMessages::StreamConfiguration m_configuration;
    SessionDescription *m_remoteDescription;
    WqMediaMessagesV2::StreamAdvertisement m_advertisement;
    WqMediaMessagesV2::StreamSelection m_selection;
    WqMediaMessagesV2::StreamAdvertisement m_farEndAdvertisement;
    bool m_farEndAdvertisementReceived;
    WqMediaMessagesV2::StreamSelection m_farEndSelection;
    WqMediaMessagesV2::BackChannelStreamAdvertisement m_backChannelAdvertisement;
    WqMediaMessagesV2::BackChannelStreamSelection m_backChannelSelection;
    uint32_t m_txBandwidth;
    uint32_t m_rxBandwidth;
    WqMediaMessages::SessionStatus m_status;
    Counters m_counters;
    MediaSessionEventHandler *m_eventHandler;
    Media::MediaFactoryInterface *m_mediaFactory;
    uint32_t m_protocolVersion;
    int m_mediaContext;
    bool m_mediaInfo;
};

} // namespace WqControl
} // namespace ClientCore
