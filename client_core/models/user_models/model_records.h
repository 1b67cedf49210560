#pragma once

// The creation records the root hands the shell's wrapper factory for the
// models the server lists make: each names the model root the model class
// takes and what it is made from (not kept past the factory call).

#include "client_core/models/call/call.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/roomlet/records.h"
#include "client_core/models/galloons/records.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "protocols/wq_galloon_messages/galloon_pairing_session.h"
#include "protocols/wq_management_client_messages/lists/recent_invitation_list.h"
// Creating models for the shell.
#include "client_core/models/scheduled_call/records.h"
#include "client_core/models/scheduled_call/root.h"
#include "client_core/models/whiteboard/root.h"

namespace ClientCore {
namespace Models {

class CallInterface;
class MessageBoardRootInterface;
class ParticipantsRootInterface;
class Roomlet;
class RoomletRootInterface;
class ActivityList;
class GalloonRootInterface;
class PairingRootInterface;
class RecentCallRootInterface;
class SipEndpointRootInterface;

struct CallCreationRecord {
    CallRootInterface *root;
    CallSources sources;
};
struct ParticipantListCreationRecord {
    ParticipantsRootInterface *root;
    CallInterface *call;
};
struct CallParticipationCreationRecord {
    ParticipantsRootInterface *root;
    CallInterface *call;
    ParticipantList *list;
    Contact *contact;
    ContactMethod *method;
    const WqGuid *guid;
};
struct MessageBoardCreationRecord {
    MessageBoardRootInterface *root;
    MessageBoardCreation creation;
};
struct RoomletMemberCreationRecord {
    Roomlet *roomlet;
    Contact *contact;
};
struct RoomletCreationRecord {
    RoomletRootInterface *root;
    RoomletCreation creation;
};

struct SipEndpointCreationRecord {
    SipEndpointRootInterface *root;
    const WqControl::SipEndpointListEntryInterface *entry;
};
struct GenericEndpointCreationRecord {
    ServerObjectRootInterface *serverRoot;
    GenericEndpointRootInterface *root;
    GenericEndpointCreation creation;
};
struct GalloonCreationRecord {
    GalloonRootInterface *root;
    GalloonCreation creation;
};
struct PairingSessionCreationRecord {
    PairingRootInterface *root;
    const WqGalloonMessages::PairingSession *item; // null: an empty session
};
struct RecentCallCreationRecord {
    RecentCallRootInterface *root;
    const char *itemId;
    const WqManagementClientMessages::RecentInvitationListEntry *entry;
};
struct ActivityItemCreationRecord {
    ActivityList *list;
};
// A local video source is made from its LocalVideoSourceCreation itself.

// ---- Creating models for the shell ----
struct ScheduledCallCreationRecord {
    ScheduledCallRootInterface *root;
    const ScheduleRequest *request;
};
struct WhiteboardCreationRecord {
    WhiteboardRootInterface *root;
    WhiteboardCreation creation;
};

} // namespace Models
} // namespace ClientCore
