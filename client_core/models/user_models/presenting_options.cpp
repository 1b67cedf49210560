// What a call needs to present to a peer: the peer's presentation
// handling, and the screen or window the media bridge shares.

// After the control-protocol headers: it declares ClientCore::Xmpp.
#include "client_core/models/user_models/user_models.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/sip_endpoint/model.h"

namespace ClientCore {
namespace Models {

namespace {

// A window is shared when one is named, and also when neither is: the
// whole desktop is the window of handle 0.
Media::ScreenShareOptions screenShareOptions(uint64_t window, uint64_t monitor)
{
    Media::ScreenShareOptions options;
    options.windowGiven = window != 0 || monitor == 0;
    options.window = options.windowGiven ? window : 0;
    options.monitorGiven = !options.windowGiven;
    options.monitor = options.monitorGiven ? monitor : 0;
    return options;
}

} // namespace

int32_t UserModels::presentationHandling(ServerObject *peer)
{
    // Only SIP endpoints carry the setting; calls and other resources
    // leave the contributing call's options as they are.
    auto *endpoint = dynamic_cast<SipEndpoint *>(peer);
    return endpoint != nullptr ? endpoint->getPresentationHandling() : -1;
}

void UserModels::setScreenShareOptions(LocalVideoSource *source)
{
    if (source == nullptr || m_mediaFactory == nullptr)
        return;
    m_mediaFactory->setScreenShareOptions(screenShareOptions(source->getWindow(), source->getMonitor()));
}

void UserModels::setScreenShareOptions(uint64_t window, uint64_t monitor)
{
    if (m_mediaFactory == nullptr)
        return;
    m_mediaFactory->setScreenShareOptions(screenShareOptions(window, monitor));
}

} // namespace Models
} // namespace ClientCore
