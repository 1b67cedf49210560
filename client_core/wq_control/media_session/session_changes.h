#pragma once

#include <cstdint>
#include <string>

#include "client_core/wq_control/media_requests/media_requests.h"
#include "client_core/wq_control/media_session/media_factory.h"
#include "protocols/wq_control_messages/wq_media_messages_records.h"
#include "protocols/wq_media_messages_v2/records.h"

class SessionDescription;

namespace Xmpp {
class ClientInterface;
}

namespace ClientCore {
namespace WqControl {

class MediaSession;

// Lip-sync records one batch keeps.
constexpr uint32_t LIP_SYNC_RECORDS = 2;
constexpr uint32_t LIP_SYNC_DATA_BYTES = 64;

// Everything recorded for one session since its last batch, copied out of
// the companion by the changes thread and applied to the session.
struct ChangeBatch {
    ChangeBatch();

    Media::RtpSessionInterface *gatheringComplete[2];
    uint32_t numGatheringComplete;
    Media::RtpSessionInterface *gatheringRestart[2];
    uint32_t numGatheringRestart;
    Media::RtpSessionInterface *iceComplete[2];
    uint32_t numIceComplete;
    struct LipSync {
        Media::RtpSessionInterface *source;
        uint32_t link;
        uint8_t data[LIP_SYNC_DATA_BYTES];
        uint32_t dataLength;
    } lipSync[LIP_SYNC_RECORDS];
    uint32_t numLipSync;
    uint32_t offerResponses, advertisementResponses, selectionResponses, configurationResponses,
        backChannelResponses;
    bool offerAnswered;
    uint32_t offerStatus;
    bool requestFailed;
    uint32_t requestFailureStatus;
    bool answerReceived;
    SessionDescription *answer; // owned by the batch until applied
    bool mediaFailure;
    bool hasFarEndSelection;
    WqMediaMessagesV2::StreamSelection farEndSelection;
    bool hasFarEndAdvertisement;
    WqMediaMessagesV2::StreamAdvertisement farEndAdvertisement;
    bool hasBackChannelSelection;
    WqMediaMessagesV2::BackChannelStreamSelection backChannelSelection;
    bool audioMuteChanged, audioMuted;
    bool audioEchoChanged, audioEcho;
    bool videoMuteChanged, videoMuted;
};

// A session's companion: the bridge's callbacks, the answers to the
// session's requests and the server's own requests record here, under the
// changes mutex only, and the changes thread applies them to the session.
// It carries the response handlers of the session's requests and counts
// the answers it still awaits, so it outlives a destroyed session until
// the last one has come in, and then frees itself.
class MediaSessionChanges : public Media::RtpSessionOwner,
                            public Media::VideoEventHandler,
                            public Media::AudioEventHandler,
                            public Media::WhiteboardEventHandler {
public:
    // mediaServer: the only sender whose requests this session takes.
    MediaSessionChanges(MediaSession *session, const char *mediaServer);
    ~MediaSessionChanges() override;
    MediaSessionChanges(const MediaSessionChanges &) = delete;
    MediaSessionChanges &operator=(const MediaSessionChanges &) = delete;

    void candidateGatheringRestarted(Media::RtpSessionInterface *session) override;
    void candidateGatheringCompleted(Media::RtpSessionInterface *session) override;
    void iceCompleted(Media::RtpSessionInterface *session) override;
    void lipSyncData(Media::LipSyncData data) override;
    void videoMuteChanged(bool muted) override;
    void audioMuteChanged(bool muted) override;
    void audioVolumeChanged(uint8_t level) override;
    void audioEchoChanged(bool echo) override;

    // The handlers a tracked send passes, one per kind.
    class OfferResponseHandler : public SessionOfferResponseHandler {
    public:
        explicit OfferResponseHandler(MediaSessionChanges *owner) : m_owner(owner) {}
        void succeeded() override;
        void failed(uint32_t status) override;

    private:
        MediaSessionChanges *const m_owner;
    };
    // The stream kinds' handlers: each counts its kind's responses.
    template <typename Interface> class CountingHandler : public Interface {
    public:
        CountingHandler(MediaSessionChanges *owner, uint32_t ChangeBatch::*count) : m_owner(owner), m_count(count) {}
        void succeeded() override { m_owner->streamResponse(m_count, 0); }
        void failed(uint32_t status) override { m_owner->streamResponse(m_count, status); }

    private:
        MediaSessionChanges *const m_owner;
        uint32_t ChangeBatch::*const m_count;
    };
    using AdvertiseResponseHandler = CountingHandler<AdvertiseMediaResponseHandler>;
    using BackchannelAdvertisementResponseHandler = CountingHandler<AdvertiseMediaResponseHandler>;
    using RequestResponseHandler = CountingHandler<RequestMediaResponseHandler>;
    using ConfigureResponseHandler = CountingHandler<ConfigureMediaResponseHandler>;

    OfferResponseHandler *offerHandler() { return &m_offerHandler; }
    AdvertiseResponseHandler *advertiseHandler() { return &m_advertiseHandler; }
    BackchannelAdvertisementResponseHandler *backChannelHandler() { return &m_backChannelHandler; }
    RequestResponseHandler *requestHandler() { return &m_requestHandler; }
    ConfigureResponseHandler *configureHandler() { return &m_configureHandler; }

    // A tracked send: counts one awaited response before the send. If the
    // XMPP client refuses the send, giveBack undoes the count (the request
    // will never be answered).
    void expectResponse();
    void giveBack();
    uint32_t awaitedResponses();

    // Recording of the server's requests (delivery functions).
    void recordAnswer(SessionDescription *description);
    void recordFarEndSelection(const WqMediaMessagesV2::StreamSelection &selection);
    void recordFarEndAdvertisement(const WqMediaMessagesV2::StreamAdvertisement &advertisement);
    void recordBackChannelSelection(const WqMediaMessagesV2::BackChannelStreamSelection &selection);
    void recordMediaFailure();
    bool sentBy(const char *sender) const;

    // Changes thread, changes mutex held: hands over what was recorded.
    void takeBatch(ChangeBatch *batch);
    MediaSession *session() const { return m_session; }

    // The session's destroy, changes mutex held: the companion leaves the
    // map and the changed set and is freed now or with its last response.
    void orphan();

private:
    void queue();
    void addUnique(Media::RtpSessionInterface **list, uint32_t *count, Media::RtpSessionInterface *session);
    void streamResponse(uint32_t ChangeBatch::*count, uint32_t status);
    void offerResponse(uint32_t status);
    // After a response: the companion is queued, or freed when orphaned and
    // nothing more is awaited.
    void responseArrived();

    ChangeBatch m_batch;
    OfferResponseHandler m_offerHandler;
    AdvertiseResponseHandler m_advertiseHandler;
    RequestResponseHandler m_requestHandler;
    ConfigureResponseHandler m_configureHandler;
    BackchannelAdvertisementResponseHandler m_backChannelHandler;
    MediaSession *m_session;
    uint32_t m_awaitedResponses;
    bool m_destroyScheduled;
    const std::string m_mediaServer;
};

// Where a delivery ended.
enum DeliveryResult : uint32_t {
    DELIVERY_TAKEN = 0,
    DELIVERY_NO_SESSION = 1,  // no companion for the GUID
    DELIVERY_WRONG_SENDER = 2, // the request did not come from the session's media server
};

// The server's requests for the session of guid, from sender (the IQ's
// from), on the XMPP receive thread. Only the changes mutex is taken.
// deliverSessionAnswer takes the description in every case (freed when not
// taken).
DeliveryResult deliverSessionAnswer(const WqGuid &guid, Xmpp::ClientInterface *client, const char *sender,
                                    SessionDescription *description);
DeliveryResult deliverStreamSelection(const WqGuid &guid, Xmpp::ClientInterface *client, const char *sender,
                                      const WqMediaMessagesV2::StreamSelection &selection);
DeliveryResult deliverStreamSelectionV1(const WqGuid &guid, Xmpp::ClientInterface *client, const char *sender,
                                        const WqMediaMessages::StreamSelection &selection);
DeliveryResult deliverStreamAdvertisement(const WqGuid &guid, Xmpp::ClientInterface *client, const char *sender,
                                          const WqMediaMessagesV2::StreamAdvertisement &advertisement);
DeliveryResult deliverBackChannelStreamSelection(const WqGuid &guid, Xmpp::ClientInterface *client,
                                                 const char *sender,
                                                 const WqMediaMessagesV2::BackChannelStreamSelection &selection);
DeliveryResult deliverSessionMediaFailure(const WqGuid &guid, Xmpp::ClientInterface *client, const char *sender);

} // namespace WqControl
} // namespace ClientCore
