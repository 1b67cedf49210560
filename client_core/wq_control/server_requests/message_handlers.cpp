/*
 * Builds, on an XMPP client, the IQ request handlers for the control-protocol namespaces plus the
 * media service-discovery feature, and tears that set down again. It also holds the process-wide
 * verbose flag and creates the lookup families at start-up. registerMessageHandlers fills a
 * MessageHandlers record step by step. unregisterMessageHandlers checks each registration for null
 * before withdrawing it, which lets it also undo a partly built record after a failure.
 */
#include "client_core/wq_control/server_requests/message_handlers.h"

#include <atomic>

#include "client_core/wq_control/lookups/branding_uri_lookup.h"
#include "client_core/wq_control/lookups/conference_uri_lookup.h"
#include "client_core/wq_control/lookups/corporate_directory_lookup.h"
#include "client_core/wq_control/walls/roomlet_message_handler.h"
#include "client_core/wq_control/media_messages/media_message_handlers.h"
#include "client_core/wq_control/server_requests/management_message_handler.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/services/service_discovery.h"

namespace ClientCore {
namespace WqControl {

namespace {

// Atomic so that controlVerbose can read it on any thread while initialise writes it.
std::atomic<bool> s_verbose{false};

// Announces that this client takes media session requests.
class MediaFeature : public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    void addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context) override
    {
        discovery->addFeature(wq_namespace(WQ_NAMESPACE_MEDIA), context);
    }
};

MediaFeature s_mediaFeature;

} // namespace

MessageHandlers *registerMessageHandlers(Xmpp::ClientInterface *xmpp)
{
    if (xmpp == nullptr)
        return nullptr;
    // The client plus eight null members, so an unwind after a partial failure sees null for every
    // step not yet taken.
    auto *handlers = new MessageHandlers{xmpp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    handlers->mediaFeature = xmpp->addFeatureProvider(&s_mediaFeature, true);
    handlers->management = new ManagementMessageHandler(xmpp);
    handlers->managementRegistration = xmpp->registerIqRequestHandler(
        handlers->management, wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), __FILE__, __LINE__);
    handlers->media = new MediaMessageHandler(xmpp);
    handlers->mediaRegistration =
        xmpp->registerIqRequestHandler(handlers->media, wq_namespace(WQ_NAMESPACE_MEDIA), __FILE__, __LINE__);
    handlers->mediaV2 = new MediaMessageV2Handler(xmpp);
    handlers->mediaV2Registration =
        xmpp->registerIqRequestHandler(handlers->mediaV2, wq_namespace(WQ_NAMESPACE_MEDIA_V2), __FILE__, __LINE__);
    // All three IQ registrations are attempted before this check; any failure unwinds every step
    // done so far, the feature provider included.
    if (handlers->managementRegistration == nullptr || handlers->mediaRegistration == nullptr ||
        handlers->mediaV2Registration == nullptr) {
        unregisterMessageHandlers(handlers);
        return nullptr;
    }
    // The roomlet handler is registered only once the three IQ handlers are in place.
    handlers->roomlet = registerRoomletMessageHandler(xmpp);
    if (handlers->roomlet == nullptr) {
        unregisterMessageHandlers(handlers);
        return nullptr;
    }
    return handlers;
}

void unregisterMessageHandlers(MessageHandlers *handlers)
{
    if (handlers == nullptr)
        return;
    unregisterRoomletMessageHandler(handlers->roomlet);
    // Each handler is unregistered before it is deleted, so the client keeps no registration for a
    // freed handler.
    if (handlers->managementRegistration != nullptr)
        handlers->xmpp->unregisterIqRequestHandler(handlers->managementRegistration);
    delete handlers->management;
    if (handlers->mediaRegistration != nullptr)
        handlers->xmpp->unregisterIqRequestHandler(handlers->mediaRegistration);
    delete handlers->media;
    if (handlers->mediaV2Registration != nullptr)
        handlers->xmpp->unregisterIqRequestHandler(handlers->mediaV2Registration);
    delete handlers->mediaV2;
    if (handlers->mediaFeature != nullptr)
        handlers->xmpp->removeFeatureProvider(handlers->mediaFeature, false);
    delete handlers;
}

// The two media start values are not used here.
void initialise(bool verbose, uint32_t, uint32_t)
{
    s_verbose.store(verbose);
    // The families' mutexes are made now, before any XMPP thread runs.
    uriLookups();
    directoryLookups();
    brandingLookups();
}

bool controlVerbose()
{
    return s_verbose.load();
}

void xmppConnected(Xmpp::ClientInterface *) {}

} // namespace WqControl
} // namespace ClientCore
