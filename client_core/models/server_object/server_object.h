#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "client_core/models/base/model.h"
#include "client_core/models/media_stream/stream.h"
#include "client_core/models/server_object/events.h"
#include "client_core/models/server_object/root.h"
#include "client_core/wq_control/media_session/session_interface.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_parameters.h"

namespace ClientCore {
namespace WqControl {
class DeviceListEntryInterface;
} // namespace WqControl

namespace Models {

class ServerObject;

class MediaStreamListEnumerator {
public:
    virtual ~MediaStreamListEnumerator() = default;
    virtual void visit(MediaStream *stream) = 0;
};

class ServerObjectListEnumerator {
public:
    virtual ~ServerObjectListEnumerator() = default;
    virtual void visit(ServerObject *object) = 0;
};

// GUIDs ordered by their 16 bytes compared as unsigned bytes in storage order.
struct GuidStorageLess {
    bool operator()(const WqGuid &a, const WqGuid &b) const { return std::memcmp(&a, &b, sizeof(WqGuid)) < 0; }
};

// The common base of every model that stands for an object on the service
// that can take part in media: calls, SIP endpoints and generic endpoints.
// It keeps the object's identity (a configured GUID and the GUIDs it is
// active under, each marked with the source that reported it), its media
// streams, its media session with the settings it was made with, and its
// media connections to other server objects. Its own media session reports
// straight to it (MediaSessionEventHandler); the subclass implements those
// operations.
//
// Threads: protocol and media threads change the object with the root's
// events mutex held; the shell calls the queries, setBandwidthLimits and
// sendChangedStreamRequests and pops events on the GUI thread. No media
// session operation is called with the events mutex held.
class ServerObject : public Model, public WqControl::MediaSessionEventHandler, public MediaStreamOwner {
public:
    static constexpr uint32_t DISPLAY_NAME_SIZE = 256;
    static constexpr uint32_t DEFAULT_BANDWIDTH = 1000000;
    static constexpr uint32_t OBJECT_TYPE_CALL = 0;
    static constexpr uint32_t OBJECT_TYPE_ENDPOINT = 1;

    struct ActiveGuid {
        WqGuid guid;
        bool fromDeviceList;     // "d"
        bool fromResourceList;   // "m": the SIP endpoint list reports it
        bool seenTogether;       // the other list's flag when one was set
        bool fromConferenceJoin; // "c"
        bool active() const { return fromDeviceList || fromResourceList || fromConferenceJoin; }
    };

    struct Connection {
        ServerObject *peer; // the sink; no reference
        WqManagementClientMessages::ConnectionParameters parameters;
    };

    // The caller holds the events mutex.
    explicit ServerObject(ServerObjectRootInterface *root);
    // Events mutex held. Leaves the peers' awaiting maps; the media
    // session must already be gone.
    ~ServerObject() override;

    void writeDebug(TextWriter &writer) override;

    // What the subclass answers.
    virtual void getDisplayName(char *buffer, unsigned length) = 0;
    virtual bool okToRetryMediaSession() = 0;
    // May this object send media to peer?
    virtual bool canContribute(ServerObject *peer) = 0;
    // Applies a popped event of a type popEvent leaves to the subclass;
    // false drops it. GUI thread, without the events mutex.
    virtual bool unknownEvent(ServerObjectEvent *event) = 0;
    virtual void getContributingOptions(WqManagementClientMessages::ConnectionParameters *options,
                                        ServerObject *peer) = 0;
    // After every change of the connections; the base does nothing.
    virtual void connectionsChanged() {}
    virtual uint32_t getObjectType() = 0; // OBJECT_TYPE_...
    // Events mutex. A device-list entry of this object was added or
    // changed (queueEvents false only right after the object was made for
    // it), or withdrawn. Subclasses extend both.
    virtual void updateDeviceList(const WqControl::DeviceListEntryInterface *entry, bool queueEvents);
    virtual void removeDeviceList(const WqControl::DeviceListEntryInterface *entry);
    // Events mutex. The SIP endpoint list no longer reports any GUID of
    // this object; the base does nothing.
    virtual void resourceGuidsWithdrawn() {}

    // Identity, events mutex held.
    void setConfiguredGuid(const WqGuid *guid);
    const WqGuid &getConfiguredGuid() const { return m_configuredGuid; }
    bool findActiveGuid(WqGuid *out, bool deviceListOnly);
    void addJoinedGuid(const WqGuid &guid);
    void addDeviceListGuid(const WqGuid &guid);
    void setResourceListGuids(const std::vector<WqGuid> &guids);
    // True when guid is one of the active GUIDs with a source flag.
    bool isActiveUnder(const WqGuid &guid) const;
    const std::vector<ActiveGuid> &activeGuids() const { return m_activeGuids; }

    // GUI thread (or events mutex). Visits the streams in GUID order (a
    // null visitor visits nothing); the number of streams.
    unsigned enumerateMediaStreams(MediaStreamListEnumerator *visitor);
    MediaStream *findMediaStream(const WqGuid &guid) const;
    bool hasActiveMediaSession() const { return m_mediaSession != nullptr && m_mediaConnected; }
    // GUI thread, without the events mutex. A media session, when there is
    // one, starts its negotiation again (the control server changed); false
    // without a session.
    bool restartMediaSession();
    bool getConnectionTo(ServerObject *peer, WqManagementClientMessages::ConnectionParameters *out) const;
    // GUI thread.
    void setBandwidthLimits(unsigned transmit, unsigned receive);
    const WqControl::MediaSessionSettings &mediaSettings() const { return m_mediaSettings; }
    bool setStreamAnnotation(MediaStream *stream, bool annotation, bool control) override;
    // GUI thread. Sends the changed stream requests, as many as one stream
    // configuration carries; the rest stay changed for the next call.
    void sendChangedStreamRequests();
    // Events mutex.
    void queueStateChanged();

    // Takes the next event and applies it. GUI thread, once per
    // notification; the caller owns and deletes the event.
    ServerObjectEvent *popEvent();

    // Connections (events mutex held unless said otherwise).
    void addConnection(const WqGuid &connection, ServerObject *sink,
                       const WqManagementClientMessages::ConnectionParameters &parameters);
    void removeAwaitingConnectionFrom(ServerObject *peer);
    void removeConnection(const WqGuid &connection, ServerObject *sink);
    // Without the events mutex. Asks the server to connect this object's
    // media to peer, or waits until both ends are active; false when this
    // object may not contribute to peer.
    bool connectTo(ServerObject *peer);
    // GUI thread, without the mutex: asks again for every connection not
    // yet requested.
    void retryAwaitingConnections();
    // Without the mutex. Stops waiting for peer and asks the server to
    // destroy every connection to it.
    void disconnectFrom(ServerObject *peer);
    // GUI thread. Disconnects every SIP endpoint of the root's lists from
    // this object.
    void removeAllIncomingConnections();
    // GUI thread. The objects of the root's lists connected to this one
    // (only endpoints when sipEndpointsOnly), visited when visitor is set.
    unsigned countIncomingConnections(ServerObjectListEnumerator *visitor, bool sipEndpointsOnly);
    const std::map<WqGuid, Connection, GuidStorageLess> &connections() const { return m_connections; }
    const std::map<ServerObject *, bool> &awaitingConnectionTo() const { return m_awaitingConnectionTo; }
    const std::map<ServerObject *, bool> &awaitingConnectionFrom() const { return m_awaitingConnectionFrom; }
    void writeMediaSessionDebug(TextWriter &writer);
    bool getStatistics(WqControl::StatisticsRequest &request);

    bool isInList() const { return m_inList; }
    void setInList(bool inList) { m_inList = inList; }
    const char *displayName() const { return m_displayName; }
    ServerObjectRootInterface *root() const { return m_root; }

protected:
    // Type 0, events mutex held.
    void applyStreamAdvertisement(const WqMediaMessagesV2::StreamAdvertisement &advertisement);
    void addMediaStream(const WqGuid &ownerGuid, const WqMediaMessagesV2::AdvertisedStream &description,
                        const void *holder);
    void removeMediaStream(std::map<WqGuid, MediaStream *, GuidStorageLess>::iterator it);
    void eraseInactiveGuids();

    ServerObjectRootInterface *const m_root;
    WqControl::MediaSessionInterface *m_mediaSession;
    bool m_mediaConnected;
    bool m_mediaFailed;
    WqControl::MediaSessionSettings m_mediaSettings;
    std::map<WqGuid, MediaStream *, GuidStorageLess> m_mediaStreams;
    char m_displayName[DISPLAY_NAME_SIZE];
    bool m_inList;
    std::map<ServerObject *, bool> m_awaitingConnectionTo;
    std::map<ServerObject *, bool> m_awaitingConnectionFrom;
    std::map<WqGuid, Connection, GuidStorageLess> m_connections;
    std::vector<ActiveGuid> m_activeGuids;
    WqGuid m_configuredGuid;

private:
    friend class ServerObjectMediaEnumerator;
};

} // namespace Models
} // namespace ClientCore
