#pragma once

#include <string>

#include "client_core/wq_control/operation_requests/pairing_requests.h"
#include "protocols/wq_galloon_messages/galloon_requests.h"

namespace ClientCore {
namespace Models {

class Galloon;
class PairingSession;
class UserModelsBase;

// Told once of the outcome of a pairing-session lookup.
class PairingSessionLookupCallback {
public:
    virtual ~PairingSessionLookupCallback() = default;
    // The galloon's current pairing session, or null when there is none or
    // the lookup failed. The callee takes its own reference to keep it.
    // XMPP receive thread, without the events mutex.
    virtual void pairingSessionFound(PairingSession *session) = 0;
};

// What galloons need of the models' root: the galloon map (JID to galloon)
// and the requests. UserModels implements it; tests use a fake. "Events
// mutex": called with it held.
class GalloonRootInterface {
public:
    virtual ~GalloonRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;
    // Events mutex. Enters galloon under jid unless that JID has an entry.
    // Entries made here hold no reference.
    virtual void registerGalloon(const std::string &jid, Galloon *galloon) = 0;
    // Events mutex. Erases every entry that points at galloon.
    virtual void unregisterGalloon(Galloon *galloon) = 0;
    // Events mutex (held or not). The galloonLookup request; false when not
    // sent (then the handler is never called).
    virtual bool sendGalloonLookup(const WqGalloonMessages::GalloonLookupRequest &request,
                                   WqControl::GalloonLookupResponseHandler *handler) = 0;
    // Without the mutex. Asks for the pairing session of the galloon jid;
    // the callback is told once. False when the request was not sent (the
    // callback is then never called).
    virtual bool lookupPairingSession(const std::string &jid, PairingSessionLookupCallback *callback) = 0;
};

} // namespace Models
} // namespace ClientCore
