#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client_core/models/endpoint/endpoint.h"
#include "client_core/models/server_object/server_object.h"
#include "client_core/models/sip_endpoint/events.h"
#include "client_core/models/sip_endpoint/root.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "protocols/wq_management_client_messages/resources/resource_messages.h"

namespace ClientCore {
namespace Models {

class LocalVideoSource;
class MediaStream;

// One SIP device of the user, a resource on the service: it is created,
// modified and destroyed by requests, has a configured GUID and, while
// activated, active GUIDs. The user can make it the active endpoint,
// present a local screen or window to it, ask for its media and set the
// mutes of its connections.
//
// State (the STATE_ values): construction sets Active, Inactive or
// Nonexistent and createResource Creating; every later change is made by
// the pop of a state-changed event from the active GUIDs, the configured
// GUID, the creation and the media session.
//
// Threads: protocol threads change the endpoint under the events mutex
// (list updates, the creator, the device list, the media session's
// callbacks); the GUI thread pops events and calls the user operations,
// which read under the mutex and send without it.
class SipEndpoint : public ServerObject, public Endpoint {
public:
    enum STATE : int32_t {
        STATE_NONEXISTENT = 0,
        STATE_CREATING = 1,
        STATE_FAILURE = 2, // defined; nothing enters it
        STATE_INACTIVE = 3,
        STATE_ACTIVE = 4,
        STATE_VIEWING = 5,
    };

    // Most streams one media request asks for.
    static constexpr uint32_t MEDIA_REQUEST_STREAMS_MAX = 8;
    // Longest search text that can match.
    static constexpr size_t SEARCH_TEXT_MAX = 256;

    // The caller holds the events mutex. With an entry of the SIP endpoint
    // list: its configured GUID, active GUIDs, last use and SIP
    // information, state Active with an active GUID else Inactive, and the
    // endpoint joins the root's set. Without: Nonexistent, not in the set
    // until createResource.
    SipEndpoint(SipEndpointRootInterface *root, const WqControl::SipEndpointListEntryInterface *entry);
    // The caller holds the events mutex; the endpoint must not be the
    // active endpoint. Ends its media session and leaves the set.
    ~SipEndpoint() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    // ServerObject.
    void getDisplayName(char *buffer, unsigned length) override;
    bool okToRetryMediaSession() override { return false; }
    bool canContribute(ServerObject *peer) override;
    bool unknownEvent(ServerObjectEvent *event) override;
    void getContributingOptions(WqManagementClientMessages::ConnectionParameters *options,
                                ServerObject *peer) override;
    uint32_t getObjectType() override { return OBJECT_TYPE_ENDPOINT; }
    void updateDeviceList(const WqControl::DeviceListEntryInterface *entry, bool queueEvents) override;
    void removeDeviceList(const WqControl::DeviceListEntryInterface *entry) override;
    void resourceGuidsWithdrawn() override;

    // Media session callbacks (the session's changes thread).
    void sessionConnected() override;
    void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &farEnd) override;
    bool serverRequestedStreams(bool, bool, bool, int, int) override { return true; }
    void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &stream,
                                           bool annotation, bool control) override;
    void sessionFailed(int status) override;
    void mediaFailed(int reason) override;

    // Endpoint.
    bool isConnected() override { return m_connected; }
    std::string getDisplayName() override;
    // A text of more than SEARCH_TEXT_MAX characters never matches; else
    // the resource name or the URI must begin with it, letter case aside.
    bool matchesSearchString(const char *text) override;
    // The more recently used first (last-use times compared in their low
    // 32 bits); equal times order SIP endpoints by URI.
    int32_t compare(Endpoint *other) override;
    int64_t lastUsed() override { return m_lastUsed; }

    // Resource requests, GUI thread.
    // Creating, and the endpoint joins the root's set; a creation that
    // cannot be sent fails at once the way a refused one does.
    void createResource(const WqManagementClientMessages::ResourceCreate &create);
    // The endpoint's own SIP information changes only when the list says.
    void modifyResource(const char *uri, uint32_t screens);
    void destroyResource();
    // False without a configured GUID; true when sent or already active.
    bool activate();
    void deactivate();

    // GUI thread. Shows source (null: nothing) to the device.
    void presentSource(LocalVideoSource *source);
    LocalVideoSource *getPresentedSource() const { return m_presentedSource; }
    // GUI thread. Asks for the device's streams (at most
    // MEDIA_REQUEST_STREAMS_MAX; more are left out with a log line).
    void requestMedia(MediaStream *const *streams, uint32_t count, bool flag);
    void derequestMedia();

    // GUI thread. Stored and sent as the mutes of every connection.
    void setAudioMuted(bool muted);
    void setVideoMuted(bool muted);
    bool isAudioMuted() const { return m_audioMuted; }
    bool isVideoMuted() const { return m_videoMuted; }

    // The user's setting of how a call that contributes to this device
    // sends presentations: 0 neither main video nor presentation, 1 the
    // streams always combined, 2 main video and presentation apart; -1 (the
    // default) leaves the call's own options. Any other value is taken as
    // -1. Set on the GUI thread, read by the calls on any thread.
    void setPresentationHandling(int32_t handling);
    int32_t getPresentationHandling() const { return m_presentationHandling.load(); }

    int32_t getState() const { return m_state; }
    std::string getUri() const { return m_sip.uri; }
    // Copies the URI into buffer and the screens into *screens (may be null).
    void getUriAndScreens(char *buffer, uint32_t size, uint32_t *screens) const;
    uint32_t getScreens() const { return m_sip.numScreens; }
    bool canEdit() const { return true; }
    bool isBecomingActive() const { return m_becomingActive; }
    // Set by the root when it had to activate the endpoint first.
    void setBecomingActive(bool becoming) { m_becomingActive = becoming; }
    // Events mutex.
    void addToEndpointList();
    void removeFromFavourites();

    // Events mutex. A changed entry of the SIP endpoint list.
    void updateFromListEntry(const WqControl::SipEndpointListEntryInterface *entry);

private:
    friend class SipEndpointCreator;

    void takeEntry(const WqControl::SipEndpointListEntryInterface *entry, bool *hasSip,
                   WqManagementClientMessages::SipParameters *sip);
    bool applyStateChanged(ServerObjectEventStateChanged *event);
    bool applyConnectionStatus(const ServerObjectEventResourceConnectionStatus *event);
    // Without the mutex: ends the media session, if any, telling the server.
    void closeMediaSession(bool stopSending);
    void sendConnectionParameters();

    SipEndpointRootInterface *const m_root;
    WqManagementClientMessages::SipParameters m_sip;
    int32_t m_state;
    bool m_audioMuted;
    bool m_videoMuted;
    bool m_connected;
    int64_t m_lastUsed;
    bool m_becomingActive;
    LocalVideoSource *m_presentedSource; // no reference
    bool m_creating;
    bool m_inSet;
    std::atomic<int32_t> m_presentationHandling{-1};
};

} // namespace Models
} // namespace ClientCore
