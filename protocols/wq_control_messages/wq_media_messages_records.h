#pragma once

#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "common/wq_random/wq_guid.h"

class SessionDescription;

namespace WqMediaMessages {

constexpr uint32_t MEDIA_CLIENT_TEXT_SIZE = 256;
constexpr uint32_t MEDIA_DTMF_DIGITS_SIZE = 128;
// Streams of one version 1 selection or configuration.
constexpr uint32_t MEDIA_MAX_SELECTED_STREAMS = 3;

// One configuration element of a selected stream. All zero = nothing given.
struct SelectedStreamConfiguration {
    uint32_t displayWidth;    // displaySize, pixels
    uint32_t displayHeight;
    uint32_t aspectWidth;     // displayAspectRatio
    uint32_t aspectHeight;
    uint32_t layout;          // layout number 0..6
    uint32_t mediaInfoFlags;  // 0 = no mediaInfo
    uint8_t layoutVersion;
};

// Media kinds of a client stream advertisement.
enum MediaEntryType : uint32_t { MEDIA_MAIN_AUDIO = 0, MEDIA_MAIN_VIDEO = 1, MEDIA_EXTENDED_VIDEO = 2 };

// One media element of an advertisement.
struct MediaEntry {
    WqGuid guid;  // nil = absent
    bool hasControlMuxId;
    uint32_t controlMuxId;
    uint32_t layouts;  // layout mask
};

// The client's offer. The description is not owned by the record.
struct SessionOffer {
    WqGuid resource;
    char clientName[MEDIA_CLIENT_TEXT_SIZE];
    char clientVersion[MEDIA_CLIENT_TEXT_SIZE];
    WqGuid turnId;          // nil = none
    IpAddress turnAddress;  // invalid type = absent
    bool latchVideoStreams;
    bool disableDtlsAes;
    SessionDescription *sessionDescription;  // null = none
};

// The bridge's answer; the description goes to whoever takes the record.
struct SessionAnswer {
    WqGuid resource;
    SessionDescription *sessionDescription;  // null = none
};

struct SessionMediaFailure {
    WqGuid guid;
};

struct ClientStreamAdvertisement {
    WqGuid destination;
    MediaEntry mainAudio;
    MediaEntry mainVideo;
    MediaEntry extendedVideo;
};

struct StreamSelection {
    struct Entry {
        WqGuid guid;
        uint32_t multiplexId;
        SelectedStreamConfiguration configuration;
    };
    StreamSelection();  // cleared
    WqGuid source;
    uint32_t count;  // 0..MEDIA_MAX_SELECTED_STREAMS
    Entry streams[MEDIA_MAX_SELECTED_STREAMS];
};

struct StreamConfiguration {
    struct Entry {
        WqGuid guid;
        SelectedStreamConfiguration configuration;
    };
    StreamConfiguration();  // cleared
    WqGuid source;
    uint32_t count;  // 0..MEDIA_MAX_SELECTED_STREAMS
    Entry streams[MEDIA_MAX_SELECTED_STREAMS];
};

enum SessionStatusType : uint32_t { SESSION_STATUS_FULL = 0, SESSION_STATUS_SCREENSHARE = 1 };

struct SessionStatus {
    WqGuid guid;
    uint32_t type;  // SessionStatusType
    bool audioEcho;
    bool audioMuted;
    bool videoMuted;
};

struct DtmfData {
    WqGuid guid;
    char digits[MEDIA_DTMF_DIGITS_SIZE];
};

// Clearing forms of the records without constructors.
void clearSessionOffer(SessionOffer *offer);
void clearMediaEntry(MediaEntry *entry);

} // namespace WqMediaMessages
