#pragma once

#include <cstdint>
#include <string>

#include "client_core/wq_control/operation_requests/pairing_requests.h"
#include "client_core/wq_control/pairing/participant_list.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_galloon_messages/galloon_pairing_session.h"
#include "protocols/wq_galloon_messages/galloon_requests.h"

namespace ClientCore {
namespace Models {

class Contact;
class Galloon;
class Model;
class PairingSession;
class UserModelsBase;

// What pairing sessions need of the models' root: roomlets, galloons or
// generic endpoints and contacts by address, the pairing map (GUID to
// session, no references), the shell's session factory, the participant
// list and the pairing requests. UserModels implements it; tests use a
// fake. "Events mutex": called with it held; the senders without it.
class PairingRootInterface {
public:
    virtual ~PairingRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;
    // Events mutex. The models are suspended (the connection is down).
    virtual bool isSuspended() = 0;
    // Events mutex. Galloons are kept as generic endpoints.
    virtual bool keepsGalloonsAsGenericEndpoints() = 0;
    // Events mutex. The roomlet model of guid, made when unknown, with one
    // reference for holder; null when none can be made.
    virtual Model *findOrCreateRoomlet(const WqGuid &guid, const void *holder) = 0;
    // Events mutex. The galloon of jid, made (and looked up) when unknown,
    // with one reference for holder; null when none can be made.
    virtual Galloon *findOrCreateGalloon(const std::string &jid, const void *holder) = 0;
    // Events mutex. The generic endpoint of the galloon jid, no reference.
    virtual Model *findGenericEndpoint(const std::string &jid) = 0;
    // Events mutex. The xmpp contact of address, made when unknown, with
    // sourceFlags or-ed into its method and displayName given to an unnamed
    // one; one reference for the caller, null when none can be made.
    virtual Contact *findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                         const char *displayName) = 0;

    // Events mutex. The pairing map. register replaces what was there;
    // unregister erases the entry only when it is session's.
    virtual void registerPairingSession(const WqGuid &guid, PairingSession *session) = 0;
    virtual void unregisterPairingSession(const WqGuid &guid, PairingSession *session) = 0;
    virtual PairingSession *findPairingSession(const WqGuid &guid) = 0;
    // Events mutex. A session made through the shell's factory from item
    // (null: an empty one), with usage count 1, the reference of holder.
    virtual PairingSession *newPairingSession(const WqGalloonMessages::PairingSession *item, const void *holder) = 0;

    // Without the mutex. The participant list subscription of the session
    // guid (deleted by the session), or null when none can be made.
    virtual WqControl::PairingParticipantListInterface *
    createPairingParticipantList(WqControl::PairingParticipantListEventHandler *handler, const WqGuid &guid,
                                 const char *serviceAddress, bool suspended) = 0;

    // Requests to the management server, without the mutex. A send that
    // returns false calls no handler.
    virtual bool sendCreatePairing(const WqGalloonMessages::CreatePairingSessionRequest &request,
                                   WqControl::CreatePairingSessionResponseHandler *handler) = 0;
    virtual bool sendJoinPairing(const WqGuid &pairing, WqControl::JoinPairingSessionResponseHandler *handler) = 0;
    virtual bool sendLeavePairing(const WqGuid &pairing, WqControl::LeavePairingSessionResponseHandler *handler) = 0;
    virtual bool sendDestroyPairing(const WqGuid &pairing) = 0;
    virtual bool sendGetPairing(const std::string &galloonJid, WqControl::GetPairingSessionResponseHandler *handler) = 0;
};

} // namespace Models
} // namespace ClientCore
