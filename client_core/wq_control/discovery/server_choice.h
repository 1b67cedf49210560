#pragma once

// The call-bridge choice: which of the management servers that answered
// the pre-hello serves this client, by measured round-trip time (directly
// and through the relays each server names), by the server's own request,
// by the call-bridge override, by the fallback server, or by lot. Every
// step is written into a text log, kept for the diagnostics report when
// asked to.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocols/wq_management_client_messages/client_pre_hello_messages.h"

class TextWriter;

namespace ClientCore {
namespace Media {
class ProbeTargetTable;
}
namespace WqControl {

// Failure reasons of a pre-hello run (PreHelloResponseEventHandler::failed).
enum PreHelloFailure : uint32_t {
    PRE_HELLO_NO_CALL_BRIDGE = 0, // nothing answered usefully
    PRE_HELLO_DECLINED = 1,       // a server declined with choice="never"
    PRE_HELLO_NO_ANSWER = 3,      // a server did not answer, or the lookup could not start
};

// "No measure" of the choice: a best round-trip time of this value means
// none was found.
constexpr uint32_t SERVER_CHOICE_NO_RTT = 0xffff;

// A server that answered the pre-hello: its JID and its answer.
struct ServerCandidate {
    std::string name;
    WqManagementClientMessages::ClientPreHelloResponse answer;
};

// What the choice came to.
struct ServerChoice {
    bool chosen = false;
    std::string name;     // the chosen server's JID
    uint32_t failure = 0; // a PreHelloFailure when not chosen
    std::string log;      // every line of the choice
};

// The random source of the choice's addends and lots (wq_random_int in
// production; tests give a seeded one).
typedef std::function<uint32_t()> ChoiceRandom;

// Chooses among candidates (in answer order). Round-trip times come from
// targets: a candidate's direct targets by its name, its relays by GUID.
// elapsedMs is the time since the decision (for the log); sawNoResponse and
// sawDecline give the failure reason when there is no candidate. Reads the
// process-wide settings below. Any thread.
ServerChoice chooseServer(const std::vector<ServerCandidate> &candidates, Media::ProbeTargetTable &targets,
                          const ChoiceRandom &random, uint64_t elapsedMs, bool sawNoResponse, bool sawDecline);

// Process-wide settings, written at start-up before any run (each also
// safe to call later: they take a lock of their own).
// The call-bridge override: a server JID that wins when it answers (null or
// empty: none).
void setCallBridgeOverride(const char *jid);
// The fallback server: chosen when nothing was measured and it answered.
void setFallbackServer(const char *jid);
// Whether the log of the last choice is kept for writeServerChoiceLog.
void keepServerChoiceLog(bool keep);
// Writes the kept log of the last choice (nothing when none is kept).
void writeServerChoiceLog(TextWriter &writer);
// The kept log as a string (tests, the sign-in tool).
std::string lastServerChoiceLog();

} // namespace WqControl
} // namespace ClientCore
