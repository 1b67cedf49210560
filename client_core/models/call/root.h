#pragma once

#include <cstdint>
#include <string>

#include "client_core/include/call_participation.h"
#include "client_core/models/base/model_holder.h"
#include "client_core/models/server_object/root.h"
#include "client_core/wq_control/lists/conference_info.h"
#include "client_core/wq_control/media_session/session_interface.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Call;
class CallClockInterface;
class CallInterface;
class CallRequestsInterface;
class Contact;
class LocalVideoSource;
class MessageBoard;
class ParticipantList;
class Roomlet;
class ServerObject;
struct MessageBoardCreation;

// Which wall a call's own message board follows.
enum CALL_WALL : int32_t {
    CALL_WALL_NONE = 0,       // none (removes any wall)
    CALL_WALL_ROOMLET = 1,    // the roomlet's wall (guid: the roomlet)
    CALL_WALL_CONFERENCE = 2, // the conference's wall (guid: the instance)
};

// What calls need of the models' root beyond what every server object
// needs: the shell's factories, the call registry and list, the active
// call and endpoint, contacts and roomlets, the user's own clients and
// their published participations, the conference subscriptions and the
// media session. UserModels implements it; tests use a fake. "Events
// mutex": called with it held; "without the mutex": it must not be held.
class CallRootInterface : public ServerObjectRootInterface {
public:
    // ---- Events mutex ----
    // The shell's participant list and message board for a call, with
    // usage count 1 (the holder's reference).
    virtual ParticipantList *newParticipantList(CallInterface *call, const ModelHolder &holder) = 0;
    virtual MessageBoard *newMessageBoard(const MessageBoardCreation &creation, const ModelHolder &holder) = 0;
    // The registry of calls (which holds no reference).
    virtual void callCreated(Call *call) = 0;
    virtual void callDestroyed(Call *call) = 0;
    // The root's active call (also read on the GUI thread).
    virtual bool isActiveCall(const Call *call) = 0;
    // The destructor of the active call clears it.
    virtual void clearActiveCall(Call *call) = 0;
    // The root's call list (a list event each).
    virtual void addToCallList(Call *call) = 0;
    virtual void removeFromCallList(Call *call) = 0;
    // No reference; null when unknown.
    virtual Roomlet *findRoomlet(const WqGuid &guid) = 0;
    virtual Contact *findXmppContact(const char *jid) = 0;
    virtual Contact *localContact() = 0;
    virtual bool isSuspended() = 0;
    // The activity list: the call takes part in a conference, or no longer.
    virtual void activityCallActive(CallInterface *call) = 0;
    virtual void activityCallInactive(CallInterface *call) = 0;
    // A root-level event telling which local source is presented (null:
    // none); appended to the root's queue and announced.
    virtual void queueLocalSourcePresented(LocalVideoSource *source) = 0;

    // ---- Any thread, no lock ----
    virtual CallRequestsInterface *callRequests() = 0;
    virtual const CallClockInterface *callClock() = 0;
    virtual bool hasManagementServer() = 0;
    // The client describes itself as a phone.
    virtual bool isPhone() = 0;
    // This client's full JID.
    virtual std::string ownFullJid() = 0;

    // ---- Without the mutex ----
    // Whether the user's own resource is online (the roster list).
    virtual bool isOwnResourceOnline(const char *resource) = 0;
    // The client state's active call (null: none).
    virtual void setClientStateActiveCall(const WqGuid *active) = 0;
    virtual bool hasActiveEndpoint() = 0;
    virtual void clearRootActiveEndpoint() = 0;
    // The mute states the root shows may have changed.
    virtual void updateMuteStates(bool changed) = 0;
    // The subscription to a conference's information node; null when none
    // can be made. destroy ends it.
    virtual WqControl::ConferenceInfoReceiverInterface *
    createConferenceInfoReceiver(WqControl::ConferenceInfoEventHandler *handler, bool configured, const WqGuid &guid,
                                 const char *pubSubServer, bool startSuspended) = 0;
    virtual void destroyConferenceInfoReceiver(WqControl::ConferenceInfoReceiverInterface *receiver) = 0;
    // Points the call's board at a wall, or at none.
    virtual void setBoardWall(MessageBoard *board, CALL_WALL wall, const WqGuid &guid, const char *pubSubServer) = 0;
    // This client's participation as the client state publishes it: the
    // item id (empty when it could not be published), a change, the end.
    virtual std::string addParticipation(const CallParticipationRecord &record) = 0;
    virtual void updateParticipation(const std::string &itemId, const CallParticipationRecord &record) = 0;
    virtual void removeParticipation(const std::string &itemId) = 0;
    // The media session for the active GUID; null when none can be made.
    virtual WqControl::MediaSessionInterface *createMediaSession(const WqControl::MediaSessionSettings &settings,
                                                                 const WqGuid &active,
                                                                 WqControl::MediaSessionEventHandler *handler,
                                                                 void *mediaContext) = 0;
    // Tells the media bridge what to share for a presented source.
    virtual void setScreenShareOptions(LocalVideoSource *source) = 0;
    // How a peer endpoint takes presentations: 0 never, 1 combined with
    // the main video, 2 separately; -1 for a peer without the setting.
    virtual int32_t presentationHandling(ServerObject *peer) = 0;
};

} // namespace Models
} // namespace ClientCore
