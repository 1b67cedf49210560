/*
 * Picks one call bridge from the servers that answered the pre-hello, and writes every step into a
 * text log that is returned with the result. chooseServer copies the process-wide settings under
 * their mutex, then walks the candidates in answer order. A server asking to be chosen ends the
 * walk at once, the override candidate gets an RTT of 0, and every other candidate is timed
 * directly and through each relay it names, each time plus a small random addend. With no measured
 * time, the fallback server wins if it answered, otherwise a random draw decides; with no
 * candidates at all, a failure reason is set.
 */
#include "client_core/wq_control/discovery/server_choice.h"

#include <mutex>

#include "client_core/wq_control/server_chooser/probe_targets.h"
#include "common/text_utils/wq_printf/text_writer.h"

namespace ClientCore {
namespace WqControl {

namespace {

// Settings shared by every call in the process; each field is read or written only with mutex
// held.
struct ChoiceSettings {
    std::mutex mutex;
    std::string callBridgeOverride;
    std::string fallbackServer;
    bool keepLog = false;
    std::string lastLog;
};

ChoiceSettings &settings()
{
    // One instance for the process, built on first use; initialisation of a function-local static
    // is thread-safe in C++11.
    static ChoiceSettings s;
    return s;
}

std::string number(uint64_t value)
{
    return std::to_string(value);
}

} // namespace

ServerChoice chooseServer(const std::vector<ServerCandidate> &candidates, Media::ProbeTargetTable &targets,
                          const ChoiceRandom &random, uint64_t elapsedMs, bool sawNoResponse, bool sawDecline)
{
    // Copies are taken under the lock so the rest of the choice runs without holding it; a setter
    // called meanwhile affects only the next choice.
    std::string callBridgeOverride;
    std::string fallbackServer;
    bool keepLog;
    {
        ChoiceSettings &s = settings();
        std::lock_guard<std::mutex> lock(s.mutex);
        callBridgeOverride = s.callBridgeOverride;
        fallbackServer = s.fallbackServer;
        keepLog = s.keepLog;
    }

    ServerChoice choice;
    std::string &log = choice.log;
    log += "Choosing from " + number(candidates.size()) + " servers after " + number(elapsedMs) + "ms\n";
    log += "Fallback server " + fallbackServer + "\n";

    // SERVER_CHOICE_NO_RTT doubles as the starting bound: only a total below 0xffff can become
    // best.
    uint32_t bestRtt = SERVER_CHOICE_NO_RTT;
    const ServerCandidate *best = nullptr;
    bool decidedByServer = false;
    for (size_t i = 0; i < candidates.size() && !decidedByServer; ++i) {
        const ServerCandidate &candidate = candidates[i];
        log += " Server " + candidate.name;
        // The first candidate in answer order that asks to be chosen wins, even over the override
        // or a better time found earlier; a later one asking too is only logged as an error.
        if (candidate.answer.alwaysChoose) {
            log += " chosen by request of server\n";
            choice.chosen = true;
            choice.name = candidate.name;
            for (size_t later = i + 1; later < candidates.size(); ++later)
                if (candidates[later].answer.alwaysChoose)
                    log += "  ERROR: " + candidates[later].name + " also requests to be chosen\n";
            decidedByServer = true;
            break;
        }
        // The override gets RTT 0, which no unsigned total can undercut under the strict
        // comparisons, and its relays are not timed; a later server asking to be chosen still
        // beats it.
        if (!callBridgeOverride.empty() && candidate.name == callBridgeOverride) {
            // The override wins outright: nothing needs measuring for it.
            log += " (call-bridge override)\n";
            best = &candidate;
            bestRtt = 0;
            continue;
        }
        log += " (score (ignored) " + number(candidate.answer.score) + "):\n";

        log += "  RTT direct: ";
        const int32_t direct = targets.candidateDirectRtt(candidate.name.c_str());
        if (direct == Media::PROBE_RTT_NONE) {
            log += "Unreachable\n";
        } else {
            // Adds 0 to 3 ms so that equal direct times are not always settled by answer order;
            // for example, a 20 ms probe counts as 20 to 23.
            const uint32_t r = random() & 3;
            log += number(static_cast<uint32_t>(direct)) + "ms + " + number(r) + "ms random\n";
            const uint32_t total = static_cast<uint32_t>(direct) + r;
            if (total < bestRtt) {
                bestRtt = total;
                best = &candidate;
            }
        }
        // Reads at most PRE_HELLO_MAX_TURN_SERVERS relays, however many the answer claims.
        const uint32_t relays = candidate.answer.turnServerCount < WqManagementClientMessages::PRE_HELLO_MAX_TURN_SERVERS
                                    ? candidate.answer.turnServerCount
                                    : WqManagementClientMessages::PRE_HELLO_MAX_TURN_SERVERS;
        for (uint32_t t = 0; t < relays; ++t) {
            const WqManagementClientMessages::PreHelloTurnServer &relay = candidate.answer.turnServers[t];
            log += std::string("  RTT via ") + relay.address + ": ";
            const int32_t local = targets.targetRtt(relay.id);
            if (local == Media::PROBE_RTT_NONE) {
                log += "Unreachable\n";
                continue;
            }
            // Relay addends are 4 to 7 ms, always above the 0 to 3 ms of a direct path, so a
            // direct path wins at equal raw times. For example, 10 ms local plus 8 ms remote plus
            // 5 gives 23, which loses to a direct 20 plus 2.
            const uint32_t r = (random() & 3) | 4;
            const uint32_t remote = relay.hasRoundTripTime ? relay.roundTripTimeMs : 0;
            log += number(static_cast<uint32_t>(local)) + "ms local + " + number(remote) + "ms remote + " +
                   number(r) + "ms random\n";
            // Summed in 64 bits so that local plus remote cannot wrap; the narrowing cast below
            // only happens for a total under 0xffff.
            const uint64_t total = static_cast<uint64_t>(local) + remote + r;
            if (total < bestRtt) {
                bestRtt = static_cast<uint32_t>(total);
                best = &candidate;
            }
        }
    }

    if (!decidedByServer) {
        if (best != nullptr && bestRtt < SERVER_CHOICE_NO_RTT) {
            log += " Chosen best server " + best->name + " with RTT " + number(bestRtt) + "\n";
            choice.chosen = true;
            choice.name = best->name;
        } else {
            // Reached only when nothing was measured: every candidate was unreachable, or there
            // were no candidates.
            const ServerCandidate *fallback = nullptr;
            // The fallback counts only if it is among the servers that answered; the first
            // candidate with that name is used.
            if (!fallbackServer.empty())
                for (const ServerCandidate &candidate : candidates)
                    if (fallback == nullptr && candidate.name == fallbackServer)
                        fallback = &candidate;
            if (fallback != nullptr) {
                log += " Chosen fallback server " + fallback->name + "\n";
                choice.chosen = true;
                choice.name = fallback->name;
            } else {
                // By lot; a later candidate wins a tie.
                const ServerCandidate *taken = nullptr;
                uint32_t bestScore = 0;
                for (const ServerCandidate &candidate : candidates) {
                    // Draws 0 to 15 per candidate. Because bestScore starts at 0 and the test is
                    // >=, the first candidate is always taken, so taken stays null only with an
                    // empty list.
                    const uint32_t m = random() & 15;
                    if (m >= bestScore) {
                        bestScore = m;
                        taken = &candidate;
                    }
                }
                if (taken != nullptr) {
                    log += " Chosen best server " + taken->name + " with score " + number(bestScore) + "\n";
                    choice.chosen = true;
                    choice.name = taken->name;
                } else {
                    log += " Couldn't find a call bridge\n";
                    // A missing answer takes precedence over a decline as the reason.
                    choice.failure = sawNoResponse ? PRE_HELLO_NO_ANSWER
                                     : sawDecline  ? PRE_HELLO_DECLINED
                                                   : PRE_HELLO_NO_CALL_BRIDGE;
                }
            }
        }
    }

    // keepLog was read at the start, so turning it on during a choice keeps nothing until the next
    // one.
    if (keepLog) {
        ChoiceSettings &s = settings();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.lastLog = log;
    }
    return choice;
}

void setCallBridgeOverride(const char *jid)
{
    ChoiceSettings &s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Null is stored as empty, which turns the override off.
    s.callBridgeOverride = jid != nullptr ? jid : "";
}

void setFallbackServer(const char *jid)
{
    ChoiceSettings &s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fallbackServer = jid != nullptr ? jid : "";
}

void keepServerChoiceLog(bool keep)
{
    ChoiceSettings &s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.keepLog = keep;
}

void writeServerChoiceLog(TextWriter &writer)
{
    // Takes a copy under the lock and writes it outside the lock; with no kept log, zero bytes are
    // written.
    const std::string log = lastServerChoiceLog();
    writer.write(log.data(), static_cast<uint32_t>(log.size()));
}

std::string lastServerChoiceLog()
{
    ChoiceSettings &s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lastLog;
}

} // namespace WqControl
} // namespace ClientCore
