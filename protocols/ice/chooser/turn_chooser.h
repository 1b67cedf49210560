#pragma once

// TurnChooser: keeps a live picture of a set of TURN (or STUN) servers. It
// resolves each configured host name, probes every resulting address with a
// burst of STUN requests every 10 s, decides at the end of each probe cycle
// whether the server is reachable, keeps a smoothed round-trip time and the
// load figures servers of our own kind report, and names the best reachable
// server on request.
//
// The chooser owns no thread and no socket: its user sends and wakes for it
// through TurnChooserProvider, calls process() when woken and hands every
// datagram of the probing socket to receive(). Timers run on the ICE
// stack's timer provider, which must be set up first.

#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "common/wq_random/wq_guid.h"

namespace Ice {

constexpr uint32_t TURN_CHOOSER_HOST_NAME_BYTES = 128;
constexpr uint32_t TURN_CHOOSER_MAX_ADDRESSES = 4;
constexpr uint32_t TURN_CHOOSER_PROBE_INTERVAL_MS = 10000;
constexpr uint32_t TURN_CHOOSER_CYCLE_MS = 6000;
constexpr uint32_t TURN_CHOOSER_RETRANSMIT_MS = 50;
constexpr uint32_t TURN_CHOOSER_REQUESTS_PER_CYCLE = 10;
constexpr uint32_t TURN_CHOOSER_MIN_ANSWERS = 2;  // fewer in a cycle: unreachable

struct TurnChooserServerConfig {
    WqGuid identifier;
    uint8_t turn;
    uint8_t msEdge;  // probed with a Microsoft Allocate; chosen only when edges are asked for
    uint8_t zelto;   // a server of our own kind: probes ask for its load figures
    char hostName[TURN_CHOOSER_HOST_NAME_BYTES];
    uint16_t port;
};

struct TurnServerSummary {
    IpAddress address;
    uint16_t port;
    bool reachable;
    uint32_t secondsReachable;
    uint32_t secondsUnreachable;
    bool hasMappedAddress;
    IpAddress mappedAddress;
    uint16_t mappedPort;
    bool hasRtt;
    uint32_t rttMs;
    int32_t currentLoad;  // tenths of a percent; -1: not reported
    int32_t averageLoad;
    int32_t allocations;
};

// getServers results.
enum TurnChooserServersResult : uint32_t {
    TURN_CHOOSER_UNKNOWN = 0,
    TURN_CHOOSER_RESOLVING = 1,
    TURN_CHOOSER_NO_ADDRESS = 2,
    TURN_CHOOSER_RESOLVED = 3,
};

class TurnChooserProvider {
public:
    virtual ~TurnChooserProvider() = default;
    // Sends from the probing socket; true when every byte went out.
    virtual bool send(const IpAddress &address, uint16_t port, const uint8_t *bytes, uint32_t length) = 0;
    // Makes the user's thread call process() soon. Any thread; must not
    // call back into the chooser.
    virtual void wake() = 0;
    // A server joined or left the reachable set (chooser lock held).
    virtual void reachabilityChanged() = 0;
};

class TurnChooser {
public:
    // Null when memory fails.
    static TurnChooser *create();

    virtual void destroy() = 0;
    virtual void setLogging(bool enabled) = 0;
    virtual void process() = 0;
    // True when the datagram answered one of the probes.
    virtual bool receive(const uint8_t *bytes, uint32_t length) = 0;
    virtual void setProvider(TurnChooserProvider *provider) = 0;
    virtual void setServers(const TurnChooserServerConfig *servers, uint32_t count) = 0;
    virtual void setLocalAddress(const IpAddress &address) = 0;
    virtual uint32_t getServers(const WqGuid &identifier, uint32_t *count, TurnServerSummary *summaries,
                                uint32_t max) = 0;
    virtual bool chooseServer(WqGuid *identifier, TurnServerSummary *summary, bool msEdge) = 0;
    virtual bool chooseBestServer(WqGuid *identifier, TurnServerSummary *summary) = 0;
    // Probe timings (tests shorten them); defaults above.
    virtual void setTimings(uint32_t probeIntervalMs, uint32_t cycleMs) = 0;

protected:
    virtual ~TurnChooser() = default;
};

// True for the final getServers results (everything but RESOLVING).
bool isFinalServersResult(uint32_t result);
// Whether candidate beats best: RTT known beats unknown; without RTTs the
// smaller reported allocation count; with both RTTs the smaller RTT.
bool isBetterServer(const TurnServerSummary &best, const TurnServerSummary &candidate);

}  // namespace Ice
