#pragma once

#include <string>

#include "client_core/models/base/model_holder.h"
#include "common/wq_random/wq_guid.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace Models {

class UserModelsBase;
class Whiteboard;
class WhiteboardCoApp;
class WhiteboardDrawing;

// How a whiteboard is made: its co-application (null: none) and the GUIDs
// it starts with (nil for a whiteboard not yet created on the server).
struct WhiteboardCreation {
    WhiteboardCoApp *coApp = nullptr;
    WqGuid whiteboardGuid = {};
    WqGuid remoteVersion = {};
};

// What co-applications and whiteboards need of the models' root: the
// shell's whiteboard factory, the drawings, the translator and where the
// create request goes. UserModels implements it; tests use a fake.
class WhiteboardRootInterface {
public:
    virtual ~WhiteboardRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;
    // Events mutex held. The shell's whiteboard model, with usage count 1:
    // the reference of holder.
    virtual Whiteboard *newWhiteboard(const WhiteboardCreation &creation, const ModelHolder &holder) = 0;
    // Any thread. A new, empty drawing for the caller to own; null when
    // none can be made.
    virtual WhiteboardDrawing *newDrawing() = 0;
    // GUI thread. The user's language's text for key; key itself when
    // there is no translator.
    virtual std::string translate(const char *key) = 0;
    // Any thread. The XMPP client (null while there is none) and the
    // management server's address (empty while unknown); nothing is sent
    // without both.
    virtual Xmpp::CommonInterface *xmppClient() = 0;
    virtual std::string managementServer() = 0;
};

} // namespace Models
} // namespace ClientCore
