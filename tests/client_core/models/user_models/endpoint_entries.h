/*
 * Two fakes stand in for the list entries the root reads: DeviceEntry answers the device-list
 * interface from its public fields, and SipEntry does the same for the SIP endpoint interface, so
 * a test sets fields and hands the object's address to the root. recentRecord builds a
 * recent-invitation record around a name and a configured GUID. FakeClientState answers the root's
 * client-state questions from fields the test scripts. It logs every question in questions, and
 * also in askedUnderEventsMutex when the test's eventsLocked probe reports that mutex held. Its
 * setters mostly store or drop their input.
 */
#pragma once

// Scripted device-list and SIP endpoint entries, recent-call records and a
// recorded own client state for the root's list tests. Header only;
// include it by path.

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/client_state/client_state.h"
#include "client_core/wq_control/device_list/device_list_entry.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "protocols/wq_management_client_messages/lists/recent_invitation_list.h"
#include "tests/client_core/models/user_models/list_entries.h"

namespace ListEntries {

class DeviceEntry : public WqControl::DeviceListEntryInterface {
public:
    // Matches only against guid, not instance or roomlet, so the root finds an entry by its device
    // GUID alone.
    bool hasGuid(const WqGuid *g) const override { return wq_guid_equal(g, &guid); }
    void getName(char *buffer, int size) const override
    {
        // The int size is cast to uint32_t for the copy, which is bounded by the caller's buffer.
        wq_string_copy(buffer, static_cast<uint32_t>(size), name.c_str());
    }
    void getPubSubServer(char *buffer, int size) const override
    {
        // Every entry reports the same pubsub server, whatever its fields say.
        wq_string_copy(buffer, static_cast<uint32_t>(size), "pubsub.example.net");
    }
    std::string getDescription() const override { return "device"; }
    uint32_t getEntryKind() const override { return kind; }
    bool isConnected() const override { return connected; }
    bool getInstanceGuid(WqGuid *g) const override { return give(instance, g); }
    void getGuid(WqGuid *g) const override { *g = guid; }
    void getRoomletGuid(WqGuid *g) const override { *g = roomlet; }
    // Neither enumerator is called, so the root always sees zero media and zero connections.
    uint32_t enumerateMedia(WqControl::DeviceMediaEnumerator *) const override { return 0; }
    uint32_t enumerateConnections(WqControl::DeviceConnectionEnumerator *) const override { return 0; }
    // parameters is copied out for every kind, but success is reported only for a conference
    // participation. A SIP, RDP or other entry therefore reads as no participation.
    bool getConferenceParticipation(WqControlMessages::ConferenceParticipationParameters *out) const override
    {
        *out = parameters;
        return kind == WqControl::DEVICE_ENTRY_CONFERENCE_PARTICIPATION;
    }

    // A default DeviceEntry is a connected conference participation; tests change kind to check
    // that other kinds change no model.
    uint32_t kind = WqControl::DEVICE_ENTRY_CONFERENCE_PARTICIPATION;
    bool connected = true;
    WqGuid guid{};
    WqGuid instance{};
    WqGuid roomlet{};
    std::string name = "Invitation";
    WqControlMessages::ConferenceParticipationParameters parameters{};
};

class SipEntry : public WqControl::SipEndpointListEntryInterface {
public:
    int64_t getLastUsed() const override { return lastUsed; }
    bool getConfiguredGuid(WqGuid *g) const override { return give(configured, g); }
    uint32_t getType() const override { return 0; }
    // The output is zeroed first, so only uri and numScreens are set; snprintf truncates a long
    // uri to the fixed field.
    bool getSipParameters(WqManagementClientMessages::SipParameters *out) const override
    {
        *out = WqManagementClientMessages::SipParameters{};
        std::snprintf(out->uri, sizeof out->uri, "%s", uri.c_str());
        out->numScreens = 1;
        return true;
    }
    bool getRdpParameters(WqManagementClientMessages::RdpParameters *) const override { return false; }
    // Appends without clearing, and returns only this entry's count: one active GUID added to a
    // vector already holding two leaves three there and returns 1.
    uint32_t getActiveGuids(std::vector<WqGuid> &guids) const override
    {
        guids.insert(guids.end(), active.begin(), active.end());
        return static_cast<uint32_t>(active.size());
    }

    int64_t lastUsed = 0;
    WqGuid configured{};
    std::string uri = "sip:room@example.net";
    std::vector<WqGuid> active;
};

// Starts from a zero-initialised record; the name is truncated to its field and the inviter URI
// and type are fixed. The list tests match configuredGuid against a conference's configured GUID.
inline WqManagementClientMessages::RecentInvitationListEntry recentRecord(const char *name, const WqGuid &configured)
{
    WqManagementClientMessages::RecentInvitationListEntry entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.inviterUri, sizeof entry.inviterUri, "%s", "bob@example.net");
    entry.inviterUriType = 1;
    entry.configuredGuid = configured;
    return entry;
}

// The own client state as the root asks it: scripted answers; every
// question is recorded with whether the events mutex was free then (the
// lock order: the client state's lock is never taken inside the events
// mutex).
class FakeClientState : public ClientCore::Xmpp::ClientStateInterface {
public:
    using ParticipationRecord = ClientCore::Xmpp::ParticipationRecord;

    void reset() override {}
    void setSuspended(bool suspended) override { this->suspended = suspended; }
    // A null call clears the published call to a default GUID instead of failing; every call
    // reports success.
    bool setActiveCall(const WqGuid *call) override
    {
        publishedCall = call != nullptr ? *call : WqGuid{};
        return true;
    }
    // The question is recorded before any check, so rejected asks still count. Only a non-null
    // GUID equal to activeCall gets an answer; otherwise out and setBy stay untouched.
    bool getActiveCall(WqGuid *out, std::string *setBy, const WqGuid *call) override
    {
        asked("getActiveCall");
        if (call == nullptr || wq_guid_null(call) || !wq_guid_equal(call, &activeCall))
            return false;
        *out = activeCall;
        *setBy = activeCallSetBy;
        return true;
    }
    void setActiveEndpoint(const WqGuid *, bool, bool) override {}
    bool getActiveEndpoint(const WqGuid *endpoint, bool *, bool *) override
    {
        // Same pattern as getActiveCall: true only for a non-null GUID equal to activeEndpoint.
        // The two flag outputs are never written.
        asked("getActiveEndpoint");
        return endpoint != nullptr && !wq_guid_null(endpoint) && wq_guid_equal(endpoint, &activeEndpoint);
    }
    // Every participation gets the same fixed key and is not stored, so enumerateParticipations
    // only ever sees the scripted participations vector.
    std::string addParticipation(const ParticipationRecord &) override { return "0123456789abcdef"; }
    void updateParticipation(const std::string &, const ParticipationRecord &) override {}
    void removeParticipation(const std::string &) override {}
    uint32_t enumerateParticipations(ClientCore::Xmpp::ParticipationEnumerator *enumerator,
                                     const WqGuid &conference) override
    {
        // Counts the records of the given conference and passes each to the enumerator when there
        // is one; a null enumerator just counts. With three records of which two are in conference
        // 0x58, asking for 0x58 returns 2.
        asked("enumerateParticipations");
        uint32_t count = 0;
        for (const ParticipationRecord &record : participations) {
            if (!wq_guid_equal(&record.conference, &conference))
                continue;
            ++count;
            if (enumerator != nullptr)
                enumerator->enumerate(record);
        }
        return count;
    }
    // History is not supported: begin and end fail, timestamps are 0 and nothing is ever received.
    bool beginMessageBoardHistory() override { return false; }
    void addRoomletHistory(const WqGuid &, uint64_t) override {}
    void addConferenceHistory(const WqGuid &, uint64_t) override {}
    bool endMessageBoardHistory() override { return false; }
    uint64_t getHistoryTimestamp(const WqGuid &) override { return 0; }
    bool isHistoryReceived() override { return false; }

    // Set by the test: tells whether the events mutex is held right now.
    std::function<bool()> eventsLocked;
    // The probe runs only if the test set eventsLocked; without it askedUnderEventsMutex stays
    // empty whatever the locking.
    void asked(const char *question)
    {
        questions.push_back(question);
        if (eventsLocked && eventsLocked())
            askedUnderEventsMutex.push_back(question);
    }

    // Scripted answers: activeCall and activeCallSetBy feed getActiveCall, activeEndpoint feeds
    // getActiveEndpoint, participations feed enumerateParticipations.
    WqGuid activeCall{};
    std::string activeCallSetBy;
    WqGuid activeEndpoint{};
    std::vector<ParticipationRecord> participations;
    // Written by the root through setActiveCall and setSuspended, for tests to read back.
    WqGuid publishedCall{};
    bool suspended = false;
    std::vector<std::string> questions;
    std::vector<std::string> askedUnderEventsMutex;
};

} // namespace ListEntries
