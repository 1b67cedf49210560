#pragma once

#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "common/session_description/media_description.h"

// The in-memory form of one side of a media-session negotiation: the
// session-level fields and the ordered list of media descriptions it owns.
// Built by the negotiation from what the RTP session gathered, or read from
// Jingle XML or SDP. A plain heap record made by create and freed by
// destroy, which frees the media descriptions and their codecs. Used by one
// thread at a time.
class SessionDescription {
public:
    static constexpr uint32_t CANARY_ALIVE = 0xBEEF;
    static constexpr uint32_t CANARY_DEAD = 0xDEAD;

    // Device capability bits.
    static constexpr uint32_t DEVICE_AUDIO_SEND = 1u << 1;
    static constexpr uint32_t DEVICE_AUDIO_RECEIVE = 1u << 2;
    static constexpr uint32_t DEVICE_VIDEO_SEND = 1u << 3;
    static constexpr uint32_t DEVICE_VIDEO_RECEIVE = 1u << 4;

    // A new record with every field zero and no media; null when memory is
    // exhausted.
    static SessionDescription *create();

    // Checks the canary (fatal on mismatch), destroys every media
    // description in order, marks and frees the record; null is ignored.
    static void destroy(SessionDescription *description);

    // Appends a media description, taking ownership; null is ignored.
    static void addMediaDescription(SessionDescription *description, MediaDescription *media);

    // A deep copy; null when memory is exhausted.
    static SessionDescription *clone(const SessionDescription *description);

    // Call the visitor for every media description in order and return
    // their number; a null visitor only counts.
    uint32_t visitMediaDescriptions(MediaDescriptionVisitor *visitor) const;
    uint32_t modifyMediaDescriptions(ModifyingMediaDescriptionVisitor *visitor);

    // True when every media description holds at least one RTP candidate
    // (true for no media).
    bool allMediaHaveCandidates() const;

    MediaDescription *mediaDescriptions() const { return m_media; }

    char m_userName[128]; // SDP o= user name; empty stands for "-"
    uint64_t m_sessionId;
    uint64_t m_sessionVersion;
    IpAddress m_originatorAddress;
    char m_sessionName[128];
    uint64_t m_startTime;
    uint64_t m_stopTime;
    uint32_t m_bandwidth; // bits per second
    uint8_t m_iceLite;
    uint8_t m_googleIce;
    uint8_t m_bundle;
    char m_contentId[128];
    uint32_t m_deviceCapabilities;
    MediaDescription *m_media;
    uint32_t m_canary;
};
