/*
 * A device-list entry that reports the GUID, name, media and connections a test stores in its
 * public fields, and gives a fixed answer to every other query: a SIP kind, always connected, no
 * instance GUID and no conference participation. addMedia and addConnection append to the vectors
 * that enumerateMedia and enumerateConnections then walk in insertion order.
 */
#pragma once

// A device-list entry with a scripted GUID, name, media and connections.
// Header only; include it by path.

#include <cstdio>
#include <string>
#include <vector>

#include "client_core/wq_control/device_list/device_list_entry.h"

namespace ServerObjectFake {

class FakeEntry : public ClientCore::WqControl::DeviceListEntryInterface {
public:
    struct Media {
        WqMediaMessages::MediaEntry entry;
        bool isAudio;
    };

    bool hasGuid(const WqGuid *g) const override { return wq_guid_equal(g, &guid); }
    // snprintf cuts a long name to fit size and ends the buffer with a terminator whenever size is
    // above zero.
    void getName(char *buffer, int size) const override { std::snprintf(buffer, size, "%s", name.c_str()); }
    void getPubSubServer(char *, int) const override {}
    std::string getDescription() const override { return "SIP"; }
    uint32_t getEntryKind() const override { return ClientCore::WqControl::DEVICE_ENTRY_SIP; }
    bool isConnected() const override { return true; }
    bool getInstanceGuid(WqGuid *) const override { return false; }
    void getGuid(WqGuid *out) const override { *out = guid; }
    void getRoomletGuid(WqGuid *out) const override { *out = WqGuid{}; }
    uint32_t enumerateMedia(ClientCore::WqControl::DeviceMediaEnumerator *enumerator) const override
    {
        // Each media entry goes to the enumerator in the order addMedia stored it, and the return
        // value is how many were visited.
        for (const Media &m : media)
            enumerator->media(&m.entry, m.isAudio);
        return static_cast<uint32_t>(media.size());
    }
    uint32_t enumerateConnections(ClientCore::WqControl::DeviceConnectionEnumerator *enumerator) const override
    {
        for (const auto &c : connections)
            enumerator->connection(&c);
        return 0;
    }
    bool getConferenceParticipation(WqControlMessages::ConferenceParticipationParameters *) const override
    {
        return false;
    }

    // Only guid and layouts are set on the entry; the rest of the MediaEntry stays
    // value-initialised.
    void addMedia(const WqGuid &g, bool isAudio, uint32_t layouts = 0)
    {
        Media m{};
        m.entry.guid = g;
        m.entry.layouts = layouts;
        m.isAudio = isAudio;
        media.push_back(m);
    }
    // The record takes this entry's guid as it is at the time of the call, so set guid before
    // adding connections. A later change does not reach records already stored.
    void addConnection(const WqGuid &connection, const WqGuid &sinkActive,
                       WqManagementClientMessages::ConnectionParameters parameters = {})
    {
        connections.push_back({connection, guid, sinkActive, parameters});
    }

    WqGuid guid{};
    std::string name;
    std::vector<Media> media;
    std::vector<ClientCore::WqControl::DeviceConnectionRecord> connections;
};

} // namespace ServerObjectFake
