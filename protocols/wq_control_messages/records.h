/*
 * Plain records shared by the control message writers and readers. They cover the connection
 * parameter sets, the participation call type and flags, a resource list entry holding one of the
 * three parameter sets, resource media info and the set-focus command. Text fields are fixed char
 * arrays sized by the constants below. The readers pass the full array size as the copy limit.
 */
#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_control_messages/wq_media_messages_records.h"

namespace WqControlMessages {

// Each constant is a whole array length, and readers give it to wq_payload_copy_text through
// sizeof of the field.
constexpr uint32_t RDP_TEXT_SIZE = 64;
constexpr uint32_t SIP_URI_SIZE = 256;
constexpr uint32_t PARTICIPATION_TEXT_SIZE = 256;
constexpr uint32_t PARTICIPATION_JID_SIZE = 257;
constexpr uint32_t RESOURCE_NAME_SIZE = 256;

// An RDP desktop. The password is a secret: it is never logged and never
// written inside a resource entry.
struct RdpConnectParameters {
    char hostname[RDP_TEXT_SIZE];  // required
    char username[RDP_TEXT_SIZE];
    char password[RDP_TEXT_SIZE];
    bool connected;
};

struct SipConnectionParameters {
    char uri[SIP_URI_SIZE];  // required
    bool connected;
};

// The written word for each value is shown beside it. Readers map any unknown word to the
// persistent value.
enum ParticipationCallType : uint32_t {
    CALL_TYPE_POINT_TO_POINT = 0,          // "pointToPoint"
    CALL_TYPE_INVITATION_TRANSIENT = 1,    // "invitationTransient"
    CALL_TYPE_INVITATION_PERSISTENT = 2,   // "invitationPersistent"
};

struct ConferenceParticipationParameters {
    WqGuid conferenceGuid;  // required
    char pubSubServer[PARTICIPATION_TEXT_SIZE];
    char inviterJid[PARTICIPATION_JID_SIZE];
    char inviterName[PARTICIPATION_TEXT_SIZE];
    bool ringing;
    uint32_t callType;  // ParticipationCallType
    bool disconnectWillEndConference;
    bool mutedAudioRx;
    bool mutedAudioTx;
    bool mutedVideoRx;
    bool mutedVideoTx;
    bool showEncryption;
    bool deactivated;
    WqGuid roomletGuid;  // nil = none
    bool canAudioMuteOthers;
    bool canVideoMuteOthers;
    bool canAudioMuteSelf;
    bool canVideoMuteSelf;
    bool canAddRemoveParticipants;
    bool canEndConference;
    bool cannotPresent;
    bool canRecordConference;
};

enum ResourceType : uint32_t {
    RESOURCE_TYPE_SIP = 0,
    RESOURCE_TYPE_RDP = 1,
    RESOURCE_TYPE_CONFERENCE_PARTICIPATION = 2,
    RESOURCE_TYPE_UNKNOWN = 0xffffffffu,  // a type word the reader does not know
};

struct ResourceListEntry {
    uint32_t type;  // ResourceType
    // Only the member selected by type is meaningful; for RESOURCE_TYPE_UNKNOWN none of them is.
    union {
        SipConnectionParameters sip;
        RdpConnectParameters rdp;
        ConferenceParticipationParameters conference;
    } parameters;  // by type
    char name[RESOURCE_NAME_SIZE];
    WqGuid guid;
    WqGuid mediaDescriptionGuid;  // nil = none
};

struct ResourceInfo {
    WqGuid version;
    WqMediaMessages::MediaEntry mainAudio;
    WqMediaMessages::MediaEntry mainVideo;
    WqMediaMessages::MediaEntry extendedVideo;
};

struct ResourceSetFocus {
    WqGuid guid;  // required
    bool unsetFocus;
    // Each has flag says whether the value beside it was given. The writer emits a value only when
    // its flag is set, and the reader resets setFocusUid to 0 when it does not parse.
    bool hasSetFocusUid;
    uint32_t setFocusUid;
    bool hasSetFocusParticipantGuid;
    WqGuid setFocusParticipantGuid;
};

} // namespace WqControlMessages
