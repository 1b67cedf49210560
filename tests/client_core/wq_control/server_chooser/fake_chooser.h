#pragma once

// A TURN server chooser that measures nothing: the test says per address
// ("host:port") whether it is still resolving, resolved without a measure,
// or measured with a round-trip time. Header only; include it by path.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocols/ice/chooser/turn_chooser.h"

namespace ChooserFake {

constexpr int RESOLVING = -2;
constexpr int UNMEASURED = -1;

class FakeChooser : public Ice::TurnChooser {
public:
    void destroy() override {}
    void setLogging(bool) override {}
    void process() override {}
    bool receive(const uint8_t *, uint32_t) override { return false; }
    void setProvider(Ice::TurnChooserProvider *) override {}
    void setServers(const Ice::TurnChooserServerConfig *servers, uint32_t count) override
    {
        m_servers.assign(servers, servers + count);
        ++setCalls;
    }
    void setLocalAddress(const IpAddress &) override {}
    uint32_t getServers(const WqGuid &identifier, uint32_t *count, Ice::TurnServerSummary *summaries,
                        uint32_t max) override
    {
        *count = 0;
        for (const Ice::TurnChooserServerConfig &s : m_servers) {
            if (!wq_guid_equal(&s.identifier, &identifier))
                continue;
            auto it = rtts.find(key(s.hostName, s.port));
            if (it == rtts.end() || it->second == RESOLVING)
                return Ice::TURN_CHOOSER_RESOLVING;
            if (max > 0) {
                std::memset(&summaries[0], 0, sizeof summaries[0]);
                summaries[0].hasRtt = it->second >= 0;
                summaries[0].rttMs = it->second >= 0 ? static_cast<uint32_t>(it->second) : 0;
                *count = 1;
            }
            return Ice::TURN_CHOOSER_RESOLVED;
        }
        return Ice::TURN_CHOOSER_UNKNOWN;
    }
    bool chooseServer(WqGuid *, Ice::TurnServerSummary *, bool) override { return false; }
    bool chooseBestServer(WqGuid *, Ice::TurnServerSummary *) override { return false; }
    void setTimings(uint32_t, uint32_t) override {}

    static std::string key(const char *host, uint16_t port) { return std::string(host) + ":" + std::to_string(port); }

    // "host:port" -> RESOLVING, UNMEASURED or the RTT in ms.
    std::map<std::string, int> rtts;
    std::vector<Ice::TurnChooserServerConfig> m_servers;
    int setCalls = 0;
};

} // namespace ChooserFake
