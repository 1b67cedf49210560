#pragma once

#include <cstdint>

#include "client_core/wq_control/lists/roomlet_member_list.h"
#include "client_core/wq_control/lookups/branding_uri_lookup.h"
#include "client_core/wq_control/operation_requests/roomlet_requests.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_roomlet_messages/roomlet_admin_messages.h"

namespace ClientCore {
namespace Models {

class Contact;
class MessageBoard;
class Model;
class Roomlet;
class RoomletParticipant;
class UserModelsBase;

class RoomletCallEnumerator {
public:
    virtual ~RoomletCallEnumerator() = default;
    virtual void call(Model *call) = 0;
};

// What a roomlet needs of the models' root: the shell's factories for its
// board and members, contacts, the GUID registry, the member list and the
// board's walls, the calls, the activity list and the roomlet requests.
// UserModels implements it; tests use a fake. "Events mutex": called with
// it held; the senders are called without it.
class RoomletRootInterface {
public:
    virtual ~RoomletRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;

    // Events mutex. The roomlet's board and one member model, made through
    // the shell's factories; each comes with usage count 1, the reference
    // of the roomlet (board) or of the caller (member).
    virtual MessageBoard *newMessageBoard(Roomlet *roomlet) = 0;
    virtual RoomletParticipant *newRoomletMember(Roomlet *roomlet, Contact *contact) = 0;
    // Events mutex. The contact with that method, made when unknown, with
    // one reference for the caller; null only when none can be made.
    virtual Contact *findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                         const char *displayName) = 0;
    // Events mutex. The models are suspended (the connection is down).
    virtual bool isSuspended() = 0;
    // Events mutex. The map from GUID to roomlet; unregister erases the
    // entry only when it is this roomlet's.
    virtual void registerRoomlet(const WqGuid &guid, Roomlet *roomlet) = 0;
    virtual void unregisterRoomlet(const WqGuid &guid, Roomlet *roomlet) = 0;

    // Without the mutex. The roomlet's member list subscription (deleted by
    // the roomlet), or null when none can be made.
    virtual WqControl::RoomletMemberListInterface *createMemberList(WqControl::RoomletMemberListEventHandler *handler,
                                                                    const WqGuid &roomlet, const char *pubsubServer,
                                                                    bool suspended) = 0;
    // Without the mutex. The board follows the roomlet wall guid on server,
    // or no wall when guid is null; and its wall is suspended or resumed.
    virtual void attachBoardWall(MessageBoard *board, const WqGuid *guid, const char *server) = 0;
    virtual void suspendBoard(MessageBoard *board, bool suspended) = 0;

    // The user's calls held in this roomlet; the count.
    virtual uint32_t enumerateRoomletCalls(const Roomlet *roomlet, RoomletCallEnumerator *enumerator) = 0;
    // Events mutex. The activity list: the roomlet has the call.
    virtual void queueRoomletCallAdded(Roomlet *roomlet, Model *call) = 0;

    // Requests to the management server, without the mutex. A send that
    // returns false calls no handler.
    virtual bool sendCreate(const WqRoomletMessages::RoomletCreate &create,
                            WqControl::CreateRoomletResponseHandler *handler) = 0;
    virtual bool sendEdit(const WqRoomletMessages::RoomletEdit &edit) = 0;
    virtual bool sendDestroy(const WqGuid &roomlet) = 0;
    virtual bool sendAddMember(const WqGuid &roomlet, const char *jid,
                               WqControl::RoomletMemberAddResponseHandler *handler) = 0;
    virtual bool sendRemoveMember(const WqGuid &roomlet, const char *jid) = 0;
    virtual bool lookupBranding(const WqGuid &archive, WqControl::BrandingUriRequestResponseHandler *handler) = 0;
};

} // namespace Models
} // namespace ClientCore
