#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_control_messages/wq_media_messages_records.h"
#include "protocols/wq_media_messages_v2/records.h"

namespace ClientCore {
namespace WqControl {

// What the models ask of one far-end stream (selection and configuration).
struct StreamRequest {
    WqGuid guid;
    uint32_t width;
    uint32_t height;
    uint32_t layout;
    bool audio;
    bool video;
    bool whiteboard;
};

// The back-channel features this client offers on one far-end stream.
struct BackChannelRequest {
    WqGuid guid;
    bool annotation;
    bool control;
};

// The multiplex ids this client assigns to what it selects.
constexpr uint32_t MULTIPLEX_ID_MAIN_AUDIO = 1;
constexpr uint32_t MULTIPLEX_ID_MAIN_VIDEO = 2;
constexpr uint32_t MULTIPLEX_ID_EXTENDED_VIDEO = 3;
constexpr uint32_t MULTIPLEX_ID_MAIN_WHITEBOARD = 4;
constexpr uint32_t MULTIPLEX_ID_EXTENDED_WHITEBOARD = 5;

// The layout version every configuration of this client carries.
constexpr uint8_t CONFIGURATION_LAYOUT_VERSION = 5;

// The configuration this client writes for a request of width x height in
// layout: display size and aspect ratio both width x height; mediaInfoFlags
// 1 when mediaInfo is on, else 0.
WqMediaMessages::SelectedStreamConfiguration requestedConfiguration(uint32_t width, uint32_t height, uint32_t layout,
                                                                    bool mediaInfo);

// Equality that decides whether a changed record is sent. Advertisements
// and selections: same call GUID and count, and every entry of a has an
// entry with its GUID in b whose other fields are equal (selections ignore
// layoutVersion, and compare a multiplex id only for a present medium).
// Back-channel advertisements: same GUID and count and equal entries
// position by position.
bool sameAdvertisement(const WqMediaMessagesV2::StreamAdvertisement &a,
                       const WqMediaMessagesV2::StreamAdvertisement &b);
bool sameSelection(const WqMediaMessagesV2::StreamSelection &a, const WqMediaMessagesV2::StreamSelection &b);
bool sameBackChannelAdvertisement(const WqMediaMessagesV2::BackChannelStreamAdvertisement &a,
                                  const WqMediaMessagesV2::BackChannelStreamAdvertisement &b);

// The entry of a record with guid; null when none (nil never matches).
const WqMediaMessagesV2::AdvertisedStream *findAdvertisedStream(const WqMediaMessagesV2::StreamAdvertisement &a,
                                                                const WqGuid &guid);
const WqMediaMessagesV2::SelectedStream *findSelectedStream(const WqMediaMessagesV2::StreamSelection &s,
                                                            const WqGuid &guid);
const WqMediaMessagesV2::BackChannelSelectedStream *
findBackChannelSelected(const WqMediaMessagesV2::BackChannelStreamSelection &s, const WqGuid &guid);

// The version 1 forms a version 0 or 1 session sends. Advertisement:
// mainAudio from a main entry with audio, mainVideo (with layouts) from a
// main entry with video, extendedVideo (with layouts) from an extended
// entry; later entries overwrite earlier ones; no controlMuxId. Selection:
// the first three entries, each with one multiplex id: audio's when
// present, else video's, else 0.
WqMediaMessages::ClientStreamAdvertisement toVersion1(const WqMediaMessagesV2::StreamAdvertisement &advertisement);
WqMediaMessages::StreamSelection toVersion1(const WqMediaMessagesV2::StreamSelection &selection);

// A version 1 selection received from the server as a version 2 record:
// call = source; per stream its GUID and configuration, audio and video
// both present with the stream's one multiplex id.
WqMediaMessagesV2::StreamSelection fromVersion1(const WqMediaMessages::StreamSelection &selection);

// Keeps, in order, each entry of requested whose stream the far end
// advertises, with annotation only where that stream is annotatable and
// control only where it is controllable; an entry left with neither is
// dropped. call is kept.
WqMediaMessagesV2::BackChannelStreamAdvertisement
filterBackChannel(const WqMediaMessagesV2::BackChannelStreamAdvertisement &requested,
                  const WqMediaMessagesV2::StreamAdvertisement &farEnd);

} // namespace WqControl
} // namespace ClientCore
