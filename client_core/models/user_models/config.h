#pragma once

#include <cstdint>

class WqTimerSystem;

namespace Xmpp {
class ClientInterface;
class ServiceDiscovery;
} // namespace Xmpp

namespace ClientCore {
namespace Media {
class MediaFactoryInterface;
}
namespace WqControl {
class CapabilityCache;
}
namespace Xmpp {
class ClientStateInterface;
class RosterCapabilityRequester;
}
namespace Models {

class ConnectionPartsInterface;
class ModelEventHandler;
class ModelWrapperFactory;

// Turns a text of the models into the user's language (the whiteboard
// co-application's texts). Any thread.
class TextTranslatorInterface {
public:
    virtual ~TextTranslatorInterface() = default;
    virtual void translate(char *out, uint32_t outSize, const char *in) = 0;
};

// Bytes of the texts of the configuration, terminator included.
constexpr uint32_t USER_MODELS_CONFIG_TEXT_SIZE = 256;

// What the application shell hands UserModels::create; copied whole, so the
// shell may reuse it. The pointed-to objects are not owned (except where a
// field says so) and outlive the root.
struct UserModelsConfig {
    // The phone flag of the user's own call participation records.
    bool isPhone = false;
    // The shell's handler of root events; must not be null.
    ModelEventHandler *eventHandler = nullptr;
    // Optional: null copies texts unchanged.
    TextTranslatorInterface *textTranslator = nullptr;
    // Every send, subscription and registration goes through it.
    ::Xmpp::ClientInterface *xmppClient = nullptr;
    // The client's service discovery (the component lookups of the
    // connection sequence); only used by the live connection parts.
    ::Xmpp::ServiceDiscovery *serviceDiscovery = nullptr;
    // The roster's store of resource capabilities and the sender of its
    // disco#info requests, handed to the roster list; either may be null
    // (every resource then offers no services).
    WqControl::CapabilityCache *rosterStore = nullptr;
    Xmpp::RosterCapabilityRequester *rosterCapabilityRequester = nullptr;
    // Mute queries and the TURN hand-off; may be null (no media bridge).
    Media::MediaFactoryInterface *mediaFactory = nullptr;
    // Null: the root creates its own timer system and destroys it at the end.
    WqTimerSystem *timerSystem = nullptr;
    // Stored unchanged; the shell passes null.
    void *reserved = nullptr;
    // The display name of the user's own contact until the first hello answer.
    char localContact[USER_MODELS_CONFIG_TEXT_SIZE] = {};
    // One local video source named "dummySource" instead of enumerating
    // screens and windows (headless runs and tests).
    bool dummySource = false;
    // The client description and version texts, terminated.
    char clientType[USER_MODELS_CONFIG_TEXT_SIZE] = {};
    char version[USER_MODELS_CONFIG_TEXT_SIZE] = {};
    // Galloon and SIP endpoint changes go to one generic endpoint list.
    bool useEndpointList = false;
    // The shell's wrapper factories; must not be null.
    ModelWrapperFactory *wrapperFactory = nullptr;
    // Null: the live connection parts over xmppClient, serviceDiscovery and
    // the timer system. Tests pass their own (not owned).
    ConnectionPartsInterface *connectionParts = nullptr;
    // Null: the own client state made over xmppClient. Tests pass their
    // own (not owned).
    Xmpp::ClientStateInterface *clientState = nullptr;
};

} // namespace Models
} // namespace ClientCore
