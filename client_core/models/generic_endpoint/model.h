#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/endpoint/endpoint.h"
#include "client_core/models/galloons/records.h"
#include "client_core/models/galloons/root.h"
#include "client_core/models/generic_endpoint/root.h"
#include "client_core/models/server_object/server_object.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"

namespace ClientCore {
namespace Models {

class Galloon;
class MediaStream;
class PairingSession;
class SipEndpoint;

// What a generic endpoint wraps.
enum ENDPOINT_KIND : uint32_t {
    ENDPOINT_KIND_UNSET = 0,
    ENDPOINT_KIND_GALLOON = 1,
    ENDPOINT_KIND_SIP_NO_SCREENS = 2,
    ENDPOINT_KIND_SIP_ONE_SCREEN = 3,
    ENDPOINT_KIND_SIP_TWO_SCREENS = 4,
};

constexpr uint32_t ENDPOINT_SETTINGS_TEXT_MAX = 127;

struct EndpointSettings {
    std::string name;
    std::string address;
    uint32_t kind = ENDPOINT_KIND_UNSET;
};

struct PairingParameters {
    WqGuid roomlet;
};

// What pair does: look the galloon's session up, join a known session, or
// create one in a roomlet (the first that is set); each may be null.
struct PairingAttributes {
    PairingSessionLookupCallback *callback = nullptr;
    PairingSession *session = nullptr;
    const PairingParameters *parameters = nullptr;
};

// The creation record: the list entry of a galloon, else of a SIP
// endpoint; neither makes an empty generic endpoint.
struct GenericEndpointCreation {
    const GalloonListEntryInterface *galloonEntry = nullptr;
    const WqControl::SipEndpointListEntryInterface *sipEntry = nullptr;
};

// A galloon or a SIP endpoint behind one model type, for an endpoint list
// that holds both. The endpoint operations and the media-session callbacks
// go to the wrapped object; its own server-object part only traces and
// answers neutrally. It holds one reference on what it wraps until
// removeOtherEndpoint (or its destruction).
//
// Threads: made and destroyed with the events mutex held; the operations
// run on the GUI thread.
class GenericEndpoint : public ServerObject, public Endpoint {
public:
    // The caller holds the events mutex.
    GenericEndpoint(ServerObjectRootInterface *serverRoot, GenericEndpointRootInterface *root,
                    const GenericEndpointCreation &creation);
    ~GenericEndpoint() override;

    const std::string &getModelName() const override;
    // Writes nothing.
    void writeDebug(TextWriter &writer) override;

    // ServerObject: traces, neutral answers.
    void getDisplayName(char *buffer, unsigned length) override;
    bool okToRetryMediaSession() override;
    bool canContribute(ServerObject *peer) override;
    bool unknownEvent(ServerObjectEvent *event) override;
    void getContributingOptions(WqManagementClientMessages::ConnectionParameters *options,
                                ServerObject *peer) override;
    uint32_t getObjectType() override;
    void updateDeviceList(const WqControl::DeviceListEntryInterface *entry, bool queueEvents) override;
    void removeDeviceList(const WqControl::DeviceListEntryInterface *entry) override;

    // Media session callbacks, forwarded to the wrapped SIP endpoint.
    void sessionConnected() override;
    void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &farEnd) override;
    bool serverRequestedStreams(bool audio, bool mainVideo, bool extendedVideo, int unused1, int unused2) override;
    void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &stream,
                                           bool annotation, bool control) override;
    void sessionFailed(int status) override;
    void mediaFailed(int reason) override;

    // Endpoint, forwarded to getEndpoint; with nothing wrapped they answer
    // as an endpoint that is not there: not connected, no name, matching
    // nothing, ordered equal, never used.
    bool isConnected() override;
    std::string getDisplayName() override;
    bool matchesSearchString(const char *text) override;
    int32_t compare(Endpoint *other) override;
    int64_t lastUsed() override;

    // The wrapped object's endpoint part by kind, or null.
    Endpoint *getEndpoint();
    uint32_t getKind() const { return m_kind; }
    int32_t getState();
    Galloon *getGalloon() const { return m_galloon; }
    SipEndpoint *getSipEndpoint() const { return m_sipEndpoint; }
    const WqGuid &getSipGuid() const { return m_sipGuid; }

    // False when nothing is wrapped (settings left as they are).
    bool getEndpointSettings(EndpointSettings *settings);
    void setEndpointSettings(const EndpointSettings &settings);
    bool canEdit();
    void pair(const PairingAttributes *attributes);
    void unpair();
    void removeFromList();
    // Drops the reference on the wrapped object.
    void removeOtherEndpoint();
    void createPairingSession(const PairingParameters &parameters);

    // Galloon forwards (nothing when no galloon is wrapped).
    bool lookup(const GalloonAddress *address);
    bool lookupPairingSession(PairingSessionLookupCallback *callback);
    void setPairingSession(PairingSession *session);
    std::string getJid();
    uint32_t getUid();

    // SIP endpoint forwards (nothing, or false, when none is wrapped).
    std::string getUri();
    bool audioMuted();
    bool videoMuted();
    void muteAudio(bool muted);
    void muteVideo(bool muted);
    void requestMedia(MediaStream *const *streams, uint32_t count, bool flag);
    void derequestMedia();
    void removeResource();
    void removeFromFavourites();

    // The kind of a SIP endpoint with that many screens.
    static uint32_t kindForScreens(uint32_t screens);

private:
    GenericEndpointRootInterface *const m_root;
    uint32_t m_kind;
    int32_t m_state;
    Galloon *m_galloon;          // one reference
    std::string m_name;
    SipEndpoint *m_sipEndpoint;  // one reference
    WqGuid m_sipGuid;
    bool m_inSet;
};

} // namespace Models
} // namespace ClientCore
