/*
 * Keeps the process-wide table of probe targets and the map from candidate names to the GUIDs of
 * their direct targets, and mirrors the whole table into the TURN chooser after each change. Each
 * add or clear edits the target array under m_mutex and then calls handOver, which rebuilds the
 * chooser's full server list from the array. Round-trip queries ask the chooser for its results by
 * GUID under the same lock and keep the smallest measured time. processChooser builds the table,
 * chooser and provider together once, and every free function goes through it, so the first call
 * creates the whole stack.
 */
#include "client_core/wq_control/server_chooser/probe_targets.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "client_core/wq_control/server_chooser/server_chooser_provider.h"
#include "protocols/ice/chooser/turn_chooser.h"

namespace ClientCore {
namespace Media {

namespace {

// Copies text into out with a terminator, cutting it to size - 1 bytes; null text gives an empty
// string. For example, size 128 and a 200-character text copy 127 characters and put the
// terminator at out[127].
void copyCut(char *out, size_t size, const char *text)
{
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length >= size)
        length = size - 1;
    std::memcpy(out, text != nullptr ? text : "", length);
    out[length] = 0;
}

} // namespace

ProbeTargetTable::ProbeTargetTable(Ice::TurnChooser *chooser) : m_chooser(chooser), m_count(0)
{
    // Every slot starts zeroed, and only the first m_count slots are ever read or handed to the
    // chooser.
    std::memset(m_targets, 0, sizeof m_targets);
}

void ProbeTargetTable::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = 0;
    // The candidate map goes with the targets because its GUIDs name targets that no longer exist;
    // handOver then gives the chooser an empty list.
    m_candidates.clear();
    handOver();
}

void ProbeTargetTable::addDirect(const char *candidate, const IpAddress &address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count >= PROBE_TARGETS_MAX)
        return;
    ProbeTarget &target = m_targets[m_count];
    // The slot is zeroed again because a cleared table leaves the old target's bytes in the slots
    // it reuses.
    std::memset(&target, 0, sizeof target);
    // Each call draws a fresh GUID, so one address added twice becomes two targets, measured
    // separately and both listed under the candidate.
    wq_guid_create(&target.guid);
    ipAddressToString(target.address, sizeof target.address, &address);
    target.port = port;
    target.state = 0;
    target.active = 1;
    ++m_count;
    // A multimap, so one candidate can own several direct targets; a null candidate is filed under
    // the empty name, which is also the key candidateDirectRtt looks up for null.
    m_candidates.insert({candidate != nullptr ? candidate : "", target.guid});
    handOver();
}

void ProbeTargetTable::addRelay(const WqGuid &relay, const char *address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count >= PROBE_TARGETS_MAX)
        return;
    // A GUID already present means another candidate named the same relay, so no second target is
    // made for it.
    for (uint32_t i = 0; i < m_count; ++i)
        if (wq_guid_equal(&m_targets[i].guid, &relay))
            return;
    ProbeTarget &target = m_targets[m_count];
    std::memset(&target, 0, sizeof target);
    target.guid = relay;
    copyCut(target.address, sizeof target.address, address);
    target.port = port;
    target.state = 0;
    target.active = 1;
    ++m_count;
    handOver();
}

int32_t ProbeTargetTable::targetRtt(const WqGuid &target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return targetRttLocked(target);
}

int32_t ProbeTargetTable::targetRttLocked(const WqGuid &target)
{
    if (m_chooser == nullptr)
        return PROBE_RTT_NONE;
    Ice::TurnServerSummary results[PROBE_RESULTS_MAX];
    uint32_t count = 0;
    // Any answer other than resolved, including one for a GUID the chooser does not know, gives no
    // time.
    if (m_chooser->getServers(target, &count, results, PROBE_RESULTS_MAX) != Ice::TURN_CHOOSER_RESOLVED)
        return PROBE_RTT_NONE;
    int32_t best = PROBE_RTT_NONE;
    // The loop is also bounded by PROBE_RESULTS_MAX, so a count larger than the array is never
    // read past its end.
    for (uint32_t i = 0; i < count && i < PROBE_RESULTS_MAX; ++i) {
        // A result counts once an answer gave it a round-trip time; the
        // reachability verdict comes only at the end of a probe cycle,
        // long after the choice.
        if (!results[i].hasRtt || results[i].rttMs > 0x7fffffffu)
            continue;
        // Values above 0x7fffffff were skipped above because in int32_t they would turn negative
        // and could match PROBE_RTT_NONE or beat real times.
        const int32_t rtt = static_cast<int32_t>(results[i].rttMs);
        if (best == PROBE_RTT_NONE || rtt < best)
            best = rtt;
    }
    return best;
}

int32_t ProbeTargetTable::candidateDirectRtt(const char *candidate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int32_t best = PROBE_RTT_NONE;
    auto range = m_candidates.equal_range(candidate != nullptr ? candidate : "");
    for (auto it = range.first; it != range.second; ++it) {
        // The locked variant is used because m_mutex is already held and a std::mutex cannot be
        // taken twice by one thread; for example, targets at 40 ms and unmeasured give 40.
        const int32_t rtt = targetRttLocked(it->second);
        if (rtt != PROBE_RTT_NONE && (best == PROBE_RTT_NONE || rtt < best))
            best = rtt;
    }
    return best;
}

uint32_t ProbeTargetTable::count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

bool ProbeTargetTable::entry(uint32_t index, ProbeTarget *out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_count)
        return false;
    *out = m_targets[index];
    return true;
}

void ProbeTargetTable::handOver()
{
    if (m_chooser == nullptr)
        return;
    // Every target is probed with plain Binding requests, which a TURN
    // server answers as any STUN server does.
    Ice::TurnChooserServerConfig servers[PROBE_TARGETS_MAX];
    // The chooser receives a list rebuilt from the current array, with all m_count entries at
    // once, so a target removed by clear() also leaves the chooser.
    for (uint32_t i = 0; i < m_count; ++i) {
        Ice::TurnChooserServerConfig &server = servers[i];
        std::memset(&server, 0, sizeof server);
        server.identifier = m_targets[i].guid;
        server.turn = 0;
        server.msEdge = 0;
        server.zelto = 0;
        copyCut(server.hostName, sizeof server.hostName, m_targets[i].address);
        server.port = m_targets[i].port;
    }
    m_chooser->setServers(servers, m_count);
}

namespace {

struct ProcessChooser {
    Ice::TurnChooser *chooser = nullptr;
    ServerChooserProvider *provider = nullptr;
    ProbeTargetTable *table = nullptr;
};

ProcessChooser &processChooser()
{
    // Made once and never destroyed: the provider's thread runs to the end
    // of the process.
    static ProcessChooser state;
    static std::once_flag once;
    // call_once makes concurrent first callers wait until setup ends, so none of them sees a
    // half-built state.
    std::call_once(once, [] {
        if (ensureChooserStack()) {
            state.chooser = Ice::TurnChooser::create();
            if (state.chooser != nullptr) {
                state.provider = ServerChooserProvider::create(state.chooser);
                if (state.provider != nullptr) {
                    state.chooser->setProvider(state.provider);
                } else {
                    // A chooser without a provider is destroyed, so state.chooser is either null
                    // or wired to a provider.
                    state.chooser->destroy();
                    state.chooser = nullptr;
                }
            }
        }
        if (state.chooser == nullptr)
            std::printf("$RED$Unable to create the server chooser: no round-trip measurements\n");
        // The table is made even without a chooser, so processProbeTargets never returns null and
        // the free functions below need no check.
        state.table = new ProbeTargetTable(state.chooser);
    });
    return state;
}

} // namespace

ProbeTargetTable *processProbeTargets()
{
    return processChooser().table;
}

ServerChooserProvider *processServerChooserProvider()
{
    return processChooser().provider;
}

void clearProbeTargets()
{
    processProbeTargets()->clear();
}

void addDirectProbeTarget(const char *candidate, const IpAddress &address, uint16_t port)
{
    processProbeTargets()->addDirect(candidate, address, port);
}

void addRelayProbeTarget(const WqGuid &relay, const char *address, uint16_t port)
{
    processProbeTargets()->addRelay(relay, address, port);
}

int32_t probeTargetRtt(const WqGuid &target)
{
    return processProbeTargets()->targetRtt(target);
}

int32_t candidateDirectRtt(const char *candidate)
{
    return processProbeTargets()->candidateDirectRtt(candidate);
}

} // namespace Media
} // namespace ClientCore
