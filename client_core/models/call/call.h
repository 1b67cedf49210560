#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client_core/include/call_participation.h"
#include "client_core/models/call/custom_invite.h"
#include "client_core/models/call/events.h"
#include "client_core/models/call/picture.h"
#include "client_core/models/call/request_target.h"
#include "client_core/models/call/root.h"
#include "client_core/models/call/state.h"
#include "client_core/models/participants/call_interface.h"
#include "client_core/models/server_object/server_object.h"
#include "client_core/wq_control/lists/conference_info.h"
#include "protocols/wq_control_messages/records.h"
#include "protocols/wq_management_client_messages/conference/calls.h"

namespace ClientCore {
namespace WqControl {
class ConferenceListEntryInterface;
class DeviceListEntryInterface;
} // namespace WqControl

namespace Models {

class CallParticipation;
class Contact;
class ContactMethod;
class LocalVideoSource;
class MessageBoard;
class ParticipantList;
class Roomlet;

constexpr uint32_t CALL_NAME_SIZE = 256;

// An outgoing call this user makes: to people (point to point) or for a
// roomlet.
struct CallParameters {
    bool pointToPoint = false;
    char name[CALL_NAME_SIZE] = "";
    Roomlet *roomlet = nullptr;
};

// Where a call comes from; at most one is set, none for a call made to
// join a conference by link.
struct CallSources {
    const CallParameters *parameters = nullptr;
    const WqControl::DeviceListEntryInterface *deviceEntry = nullptr;
    const WqControl::ConferenceListEntryInterface *conferenceEntry = nullptr;
};

// One person to invite: a contact and the method to reach it by (null:
// the contact's best).
struct CallInvitee {
    Contact *contact = nullptr;
    ContactMethod *method = nullptr;
};

// One conference as the signed-in user sees it: a call this client is
// creating, a configured conference the user may join, an invitation that
// rings, or a conference the user is in. It learns of its conference from
// the conference list, the device list (the user's participation), the
// answers to its own requests and the running conference's nodes, and
// computes one state out of them whenever its GUIDs change.
//
// Threads: the root's list handlers construct calls and update them on the
// XMPP receive thread with the events mutex held; the request handlers and
// the media session (on its changes thread) take the mutex to queue
// events. Events are applied when the shell pops them on the GUI thread
// (unknownEvent, without the mutex), which is also where the shell calls
// the queries and operations. No request and no media-session operation is
// called with the events mutex held.
//
// Races the user can cause (a button pressed just as the call left the
// state it needs) make the operation fail with false; broken invariants of
// this program are assertions.
class Call : public ServerObject,
             public WqControl::ConferenceInfoEventHandler,
             public CallInterface,
             public CallRequestTarget {
public:
    using CALL_STATE = Models::CALL_STATE;

    // The caller holds the events mutex.
    Call(CallRootInterface *root, const CallSources &sources);
    ~Call() override;

    // ---- Model and server object ----
    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;
    // The own name, else the participant summary.
    void getDisplayName(char *buffer, unsigned length) override;
    // True when the call has a name of its own (written into buffer).
    bool writeDisplayName(char *buffer, unsigned length);
    bool okToRetryMediaSession() override;
    bool canContribute(ServerObject *peer) override;
    bool unknownEvent(ServerObjectEvent *event) override;
    void getContributingOptions(WqManagementClientMessages::ConnectionParameters *options,
                                ServerObject *peer) override;
    uint32_t getObjectType() override { return OBJECT_TYPE_CALL; }
    void updateDeviceList(const WqControl::DeviceListEntryInterface *entry, bool queueEvents) override;
    void removeDeviceList(const WqControl::DeviceListEntryInterface *entry) override;

    // ---- The root's updates (events mutex) ----
    void setInstanceGuid(const WqGuid *guid);
    void updateFromConferenceList(const WqControl::ConferenceListEntryInterface *entry);
    void queueRoomletAssociationChanged(Roomlet *roomlet);
    // The user asked for this call to become the active one before it had
    // an active GUID; queues a state change.
    void setShouldBeActive(bool shouldBeActive);
    // Link joins: the configured GUID and the URI or numeric id to join by.
    void setJoinTarget(const WqGuid &configured, const char *uri, const char *numericId);
    // The configured GUID a link join was given (nil when none); events mutex.
    const WqGuid &getJoinTarget() const { return m_joiningGuid; }
    // Keeps (false) or drops the media session when the call leaves the
    // in-call state; the root clears it when the participation goes.
    void setMaintainingOnHold(bool maintaining) { m_maintainingOnHold = maintaining; }

    // ---- Queries (GUI thread) ----
    int32_t getState() override { return m_state; }
    int32_t getOutgoingCallState() const { return m_outgoingState; }
    Roomlet *getRoomlet() override { return m_roomlet; }
    bool isRoomletCall() const { return m_pointToPointInfo.roomletCall; }
    bool isCreatedLocally() const { return m_createdLocally; }
    ParticipantList *getParticipantList() const { return m_participantList; }
    MessageBoard *getMessageBoard() const;
    void getConferenceInfo(WqManagementClientMessages::ConferenceInfo *out) const { *out = m_conferenceInfo; }
    bool isRecording() const { return m_conferenceInfo.recording; }
    // Null for a call held in a roomlet.
    const PointToPointInfo *getPointToPointInfo() const;
    uint32_t getCallType() const { return m_conferenceParameters.callType; }
    bool isAlerting() const { return m_conferenceParameters.ringing; }
    bool leavingEndsConference() const { return m_conferenceParameters.disconnectWillEndConference; }
    bool getInfoFlag() const { return m_conferenceParameters.showEncryption; }
    bool canMuteOthersAudio() const { return m_conferenceParameters.canAudioMuteOthers; }
    bool canMuteOthersVideo() const { return m_conferenceParameters.canVideoMuteOthers; }
    bool canMuteOwnAudio() const { return m_conferenceParameters.canAudioMuteSelf; }
    bool canMuteOwnVideo() const { return m_conferenceParameters.canVideoMuteSelf; }
    bool canRemoveParticipants() const { return m_conferenceParameters.canAddRemoveParticipants; }
    bool canRecord() const { return m_conferenceParameters.canRecordConference; }
    bool canEndForAll() const { return m_state > CALL_STATE_INVITED && m_conferenceParameters.canEndConference; }
    bool isAudioBlocked(uint64_t *since) const;
    bool isVideoBlocked(uint64_t *since) const;
    uint32_t getInviterName(char *buffer, uint32_t size) const;
    Contact *getInviterContact();
    bool canRequestSeparatePresentation();
    // This client's own participations in the call.
    bool findParticipationByName(CallParticipationRecord *out, bool *online, const char *fullJid);
    bool isOwnAccountParticipating(CallParticipationRecord *out);
    bool getParticipationMode();
    uint32_t enumerateOnlineParticipations(std::vector<std::string> *jids);
    bool hasOnlineMediaParticipation();
    const WqGuid &getInstanceGuid() const { return m_instanceGuid; }
    const WqGuid &getRoomletGuid() const { return m_roomletGuid; }
    bool isCreating() const { return m_creating; }
    bool isJoiningConference() const { return m_joiningConference; }
    bool hasCreateFailed() const { return m_createFailed; }
    bool shouldBeActive() const { return m_shouldBeActive; }
    size_t pendingInviteCount() const { return m_pendingInvites.size(); }
    const WqManagementClientMessages::ConnectionParameters &contributingOptions() const
    {
        return m_contributingOptions;
    }
    bool isSendingAudio() const { return m_sendAudio; }
    bool isSendingVideo() const { return m_sendVideo; }
    uint32_t getVideoStreamType() const { return m_videoStreamType; }
    bool isReceivingPresentation() const { return m_receivingPresentation; }
    bool isMaintainingOnHold() const { return m_maintainingOnHold; }
    bool isPresentationRequested() const { return m_presentationRequested; }
    const CustomInvite &customInvite() const { return m_customInvite; }

    // ---- Creating, joining and leaving (GUI thread) ----
    // Creates the conference of a new call, or joins a configured one.
    void activate();
    // Joins m_joiningGuid by URI or numeric id; passcode may be null.
    // False when the call is not in a state to join or has nothing to join.
    bool join(const char *passcode);
    void leave(bool keepEndpoint);
    bool cancel();
    bool ignore();
    bool sendRinging();
    bool deinstantiate();
    bool destroyConference();
    bool focusParticipant(CallParticipation *participation) override;
    bool clearFocus();
    bool blockAllParticipantsAudio(bool block);
    bool blockAllParticipantsVideo(bool block);
    bool blockParticipantAudio(CallParticipation *participation, bool block) override;
    bool blockParticipantVideo(CallParticipation *participation, bool block) override;
    bool blockOwnAudio(bool block);
    bool blockOwnVideo(bool block);
    // whiteboardGuid: the GUID of the whiteboard model (nil: it has none).
    bool presentWhiteboard(const WqGuid &whiteboardGuid);

    // ---- Invitations (GUI thread) ----
    // Makes a participation per invitee at once (invited by this client)
    // and sends the invitations once the conference has an instance. out
    // (may be null) gets the participations, each with a reference for
    // holder.
    void inviteParticipants(const void *holder, const CallInvitee *invitees, CallParticipation **out, uint32_t count);
    // Sends one invitation; false (and the invitation fails) when the
    // invitee cannot be reached.
    bool sendInvitation(const CallInvitee &invitee, CallParticipation *participation);
    void invitePendingParticipants();
    // Only while the call is being created; false otherwise.
    bool clearPendingInvites();
    bool uninviteParticipant(CallParticipation *participation) override;
    bool inviteParticipant(const void *holder, Contact *contact, ContactMethod *method) override;
    // The custom invitation text in the preferred language; see CustomInvite.
    std::string getCustomInvite(const char *language, uint64_t *waitMs, bool *final);

    // ---- Media (GUI thread) ----
    // Takes part with media; false when the call is not the active call in
    // the in-call state any more. created (may be null): a session was made.
    bool participateWithMedia(bool sendVideo, bool sendAudio, void *mediaContext, bool *created, bool screenShare);
    void stopMedia();
    void endMedia();
    void presentSource(LocalVideoSource *source);
    LocalVideoSource *getPresentedSource() const { return m_presentedSource; }
    void sendDtmf(const char *digits);
    void updatePublishedParticipation();
    bool contribute(ServerObject *peer, bool mainVideo, uint32_t layout, bool presentation);
    void setContributingLayout(bool mainVideo, uint32_t layout, bool presentation);

    // ---- Media session (changes thread) ----
    void sessionConnected() override;
    void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &farEnd) override;
    bool serverRequestedStreams(bool audio, bool mainVideo, bool extendedVideo, int unused1, int unused2) override;
    void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &stream,
                                           bool annotation, bool control) override;
    void sessionFailed(int status) override;
    void mediaFailed(int reason) override;

    // ---- Conference information (XMPP receive thread) ----
    void conferenceInfoReceived(const WqManagementClientMessages::ConferenceInfo &record) override;

    // ---- CallInterface (events mutex) ----
    Model *callModel() override { return this; }
    bool hasRoomletGuid() override { return !wq_guid_null(&m_roomletGuid); }
    bool hasActiveGuid() override { return findActiveGuid(nullptr, false); }
    bool isOwnActiveGuid(const WqGuid &guid) override { return isActiveUnder(guid); }
    bool hasOwnName() override { return m_displayName[0] != '\0'; }
    void queueInfoChanged() override;
    void queueOutgoingCallStateChanged() override;
    void setPointToPointInfo(Contact *first, Contact *second, Contact *third) override;
    Contact *getRemoteContact() override;
    bool matchesSearchString(const char *text) override;
    bool getConferenceTime(int64_t *time) override;
    std::string getDisplayName() override;

    // ---- Request answers (events mutex) ----
    Model *requestModel() override { return this; }
    void conferenceCreated(const WqGuid &configured) override;
    void conferenceCreateFailed(uint32_t status) override;
    void joinStarted() override;
    void conferenceJoined(const WqGuid &participant) override;
    void conferenceJoinFailed(uint32_t status) override;
    void customInviteReceived(const std::string &text, int64_t lifetimeSeconds) override;
    void customInviteFailed(uint32_t status) override;
    void ownInvitationFailed() override;

private:
    struct PendingInvite {
        Contact *contact;
        ContactMethod *method;
        CallParticipation *participation; // one reference (the creation's)
    };

    void lockEvents(const char *file, uint32_t line) const { m_user->lockEvents(file, line); }
    void unlockEvents(const char *file, uint32_t line) const { m_user->unlockEvents(file, line); }
    CallRootInterface *callRoot() const { return m_callRoot; }

    // GUI thread, at pop time.
    bool applyStateChanged(ServerObjectEventStateChanged *event);
    bool applyOutgoingStateChanged(ServerObjectEventOutgoingCallStateChanged *event);
    void applyRoomletAssociation(Roomlet *roomlet);
    void updateConferenceSubscriptions();
    // Events mutex.
    void computeRoomletPicture();
    void releasePendingInvites();
    void enterRoomlet(Roomlet *roomlet);
    void leaveRoomlet();
    // Media, GUI thread.
    void tearDownMediaSession(bool sendClosingOffer);
    void withdrawPublishedParticipation();
    bool firstActiveGuid(WqGuid *out);
    bool sendAfterLookingUpGuid(bool (*send)(CallRequestsInterface *, const WqGuid &));
    void findVideoContribution(bool *mainVideo, uint32_t *layout);

    CallRootInterface *const m_callRoot;
    const CallClockInterface *const m_clock;
    int32_t m_state;
    int32_t m_outgoingState;
    PointToPointInfo m_pointToPointInfo;
    WqControlMessages::ConferenceParticipationParameters m_conferenceParameters;
    WqManagementClientMessages::ConferenceInfo m_conferenceInfo;
    Roomlet *m_roomlet; // one reference
    WqControl::ConferenceInfoReceiverInterface *m_conferenceInfoReceiver;
    bool m_conferenceInfoReceiverConfigured;
    CustomInvite m_customInvite;
    WqGuid m_instanceGuid;
    char m_pubSubServer[CALL_NAME_SIZE];
    WqManagementClientMessages::ConferenceParameters m_createRequest;
    ParticipantList *m_participantList; // one reference
    MessageBoard *m_messageBoard;       // one reference
    WqGuid m_roomletGuid;
    std::string m_participationId; // empty: nothing published
    CallParticipationRecord m_ownParticipation;
    std::map<std::string, CallParticipationRecord> m_participations; // by full JID
    uint64_t m_audioBlockedTime;
    uint64_t m_videoBlockedTime;
    bool m_shouldBeActive;
    bool m_creating;
    bool m_createdLocally;
    bool m_createFailed;
    bool m_joiningConference;
    WqGuid m_joiningGuid;
    std::string m_joinUri;
    std::string m_joinNumericId;
    bool m_maintainingOnHold;
    LocalVideoSource *m_presentedSource;
    bool m_presentationRequested;
    bool m_receivingPresentation;
    bool m_sendAudio;
    bool m_sendVideo;
    uint32_t m_videoStreamType;
    WqManagementClientMessages::ConnectionParameters m_contributingOptions;
    std::vector<PendingInvite> m_pendingInvites;
};

} // namespace Models
} // namespace ClientCore
