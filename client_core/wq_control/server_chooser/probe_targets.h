#pragma once

// The probe targets of the call-bridge choice: the addresses at which the
// candidate management servers (direct targets) and the TURN relays they
// name (relay targets) are measured. The pre-hello sender fills the table
// as answers arrive; the choice reads the round-trip times back. The
// measuring itself is the TURN server chooser's work: the table hands it
// the whole target list after every change.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/ip_address/ip_address.h"
#include "common/wq_random/wq_guid.h"

namespace Ice {
class TurnChooser;
}

namespace ClientCore {
namespace Media {

constexpr uint32_t PROBE_TARGETS_MAX = 32;
constexpr uint32_t PROBE_ADDRESS_BYTES = 128; // 127 characters and the terminator
// Results asked of the chooser per target.
constexpr uint32_t PROBE_RESULTS_MAX = 8;
// A round-trip time that was not measured.
constexpr int32_t PROBE_RTT_NONE = -1;

// One target as it is handed to the chooser.
struct ProbeTarget {
    WqGuid guid;
    uint16_t state;  // 0 when entered
    uint8_t active;  // 1 when entered
    char address[PROBE_ADDRESS_BYTES];
    uint16_t port;
};

// The table and the map from a candidate's name (its JID) to the GUIDs of
// its direct targets. Written on the XMPP receive thread, read by the
// thread that makes the choice (receive or timer thread): every operation
// takes the table's own lock, and calls the chooser with it held (the
// chooser never calls back into the table).
class ProbeTargetTable {
public:
    // chooser (not owned) outlives the table.
    explicit ProbeTargetTable(Ice::TurnChooser *chooser);
    ProbeTargetTable(const ProbeTargetTable &) = delete;
    ProbeTargetTable &operator=(const ProbeTargetTable &) = delete;

    // Forgets every target and hands the empty table to the chooser.
    void clear();
    // Appends a direct target with a new random GUID for candidate; nothing
    // when the table is full.
    void addDirect(const char *candidate, const IpAddress &address, uint16_t port);
    // Appends a relay target under the relay's own GUID (address cut to
    // 127 characters); nothing when the table is full or the GUID is
    // there already, so that candidates naming one relay share its measure.
    void addRelay(const WqGuid &relay, const char *address, uint16_t port);
    // The lowest valid round-trip time (ms) among the chooser's results for
    // target, once the chooser has finished resolving it; PROBE_RTT_NONE
    // otherwise (also for a GUID it does not know).
    int32_t targetRtt(const WqGuid &target);
    // The lowest targetRtt over candidate's direct targets; PROBE_RTT_NONE
    // when it has none or none is measured.
    int32_t candidateDirectRtt(const char *candidate);

    // The targets now entered (tests and the debug dump).
    uint32_t count();
    bool entry(uint32_t index, ProbeTarget *out);

private:
    void handOver(); // m_mutex held
    int32_t targetRttLocked(const WqGuid &target);

    std::mutex m_mutex;
    Ice::TurnChooser *m_chooser;
    ProbeTarget m_targets[PROBE_TARGETS_MAX];
    uint32_t m_count;
    std::multimap<std::string, WqGuid> m_candidates;
};

// The process-wide chooser of the call-bridge measurements with its
// provider (sockets and receive thread), made on the first call of any of
// the functions below and kept to the end of the process, and its table.
// Any thread. When the chooser cannot be had the table has no chooser to
// hand targets to and every round-trip time is PROBE_RTT_NONE.
ProbeTargetTable *processProbeTargets();

void clearProbeTargets();
void addDirectProbeTarget(const char *candidate, const IpAddress &address, uint16_t port);
void addRelayProbeTarget(const WqGuid &relay, const char *address, uint16_t port);
int32_t probeTargetRtt(const WqGuid &target);
int32_t candidateDirectRtt(const char *candidate);

} // namespace Media
} // namespace ClientCore
