#pragma once

#include <cstdint>

namespace Xmpp {
class ClientInterface;
struct FeatureProviderRegistration;
struct IqHandlerRegistration;
} // namespace Xmpp

namespace ClientCore {
namespace WqControl {

class ManagementMessageHandler;
struct RoomletMessageHandlerRegistration;
class MediaMessageHandler;
class MediaMessageV2Handler;

// The handlers of the server's own IQ requests, one per control-protocol
// namespace, with the registrations the XMPP client returned. The models
// keep the set from their start to their end.
struct MessageHandlers {
    Xmpp::ClientInterface *xmpp;
    Xmpp::FeatureProviderRegistration *mediaFeature;
    ManagementMessageHandler *management;
    Xmpp::IqHandlerRegistration *managementRegistration;
    // The roomlet namespace: the pages of the roomlet walls' histories.
    RoomletMessageHandlerRegistration *roomlet;
    MediaMessageHandler *media;             // "/media"
    Xmpp::IqHandlerRegistration *mediaRegistration;
    MediaMessageV2Handler *mediaV2;         // "/mediav2"
    Xmpp::IqHandlerRegistration *mediaV2Registration;
};

// Announces the media namespace as a service-discovery feature, then
// creates and registers the handlers on xmpp (not owned; outlives the set).
// Null when xmpp is null or a handler could not be registered (nothing
// stays registered then).
MessageHandlers *registerMessageHandlers(Xmpp::ClientInterface *xmpp);

// Unregisters and deletes every handler, withdraws the feature and frees
// the set (null: nothing).
void unregisterMessageHandlers(MessageHandlers *handlers);

// The control protocol's start, once during start-up before the models
// exist: keeps the verbose flag ("--wqControlLogging") for the lists' debug
// dumps and creates the pending lookups' mutexes. mediaStart1 and
// mediaStart2 are for the media sessions' start and kept for them.
void initialise(bool verbose, uint32_t mediaStart1, uint32_t mediaStart2);

// Whether "--wqControlLogging" was given. Any thread.
bool controlVerbose();

// Told each time the XMPP stream is up; nothing to do yet.
void xmppConnected(Xmpp::ClientInterface *xmpp);

} // namespace WqControl
} // namespace ClientCore
