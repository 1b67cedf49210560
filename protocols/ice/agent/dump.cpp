// The agent's diagnostic dump.

#include <cinttypes>

#include "common/text_utils/wq_printf/text_writer.h"
#include "protocols/ice/agent/agent.h"
#include "protocols/ice/timer.h"

namespace Ice {

namespace {

// Writes a human-readable snapshot of one ICE agent to a TextWriter: agent-wide timestamps, then
// for each component its TURN server, transactions, allocations, local candidates and candidate
// pairs, and finally the remote endpoint ICE settled on. typeLetter shrinks a candidate type to
// one letter ('h', 's', 'p', 'r', or 'X' for anything else), and ago prints an age relative to a
// single "now" read at the start, so every age in one dump shares the same reference time. The
// agent's mutex is held throughout, so the snapshot is consistent against other agent calls.
char typeLetter(uint32_t type)
{
    switch (type) {
    case IceCandidate::ICE_CANDIDATE_TYPE_HOST:
        return 'h';
    case IceCandidate::ICE_CANDIDATE_TYPE_SRFLX:
        return 's';
    case IceCandidate::ICE_CANDIDATE_TYPE_PRFLX:
        return 'p';
    case IceCandidate::ICE_CANDIDATE_TYPE_RELAY:
        return 'r';
    default:
        return 'X';
    }
}

// A timestamp of 0 means "never". Otherwise whenSet is used as a format for the elapsed
// milliseconds; for example, now 5000 and then 3200 print 1800. A null never string prints nothing
// at all for the unset case.
void ago(TextWriter &out, uint64_t now, uint64_t then, const char *whenSet, const char *never)
{
    if (then != 0)
        out.printf(whenSet, now - then);
    else if (never != nullptr)
        out.writeString(never);
}

}  // namespace

void Agent::dump(TextWriter &out)
{
    // The mutex is recursive and stays held for the whole dump, so components, pairs and flags
    // cannot change between the lines written.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint64_t now = stackTimers()->nowMs();
    out.printf("ICE Agent %p", static_cast<void *>(this));
    // An empty configured name leaves the quoted name out of the header.
    if (m_configuration.name[0] != '\0')
        out.printf(" '%s'", m_configuration.name);
    out.printf(" (%u components)\n", static_cast<uint32_t>(m_components.size()));
    ago(out, now, m_activationMs, " activated %L64ums ago\n", " not yet activated\n");
    out.writeString(m_signalledComplete ? " signalled ice complete\n" : " not signalled ice complete\n");
    ago(out, now, m_nominatedCandidateMs, " componentNominatedCandidate last called %L64ums ago\n",
        " componentNominatedCandidate never called\n");
    ago(out, now, m_significantChangeMs, " last significant change on remote candidate reprogram %L64ums ago\n",
        " last significant change on remote candidate reprogram - never\n");
    // Passing no "never" text means an unfired setup timer adds no line.
    ago(out, now, m_setupFiredMs, " candidate setup timer fired %L64ums ago\n", nullptr);
    for (ComponentImplementation *c : m_components) {
        out.printf("  ComponentId %u\n", c->id());
        const ComponentConfiguration &config = c->configuration();
        // The TURN block appears only for components configured with a TURN host name.
        if (config.turnHostName[0] != '\0') {
            out.printf(" TURN: configuration hostname \"%s\" - ", config.turnHostName);
            IpAddress server;
            // When the address is not yet known, "unresolved address" is printed instead of an
            // address.
            if (c->getTurnServerAddress(&server))
                out.printf(server.type == IpAddress::IP_ADDRESS_V4 ? "IPv4 address: %I   " : "IPv6 address: %#I   ",
                           &server);
            else
                out.writeString("unresolved address");
            out.writeChar('\n');
        }
        out.printf("    Trans %u, Candidates %u, Allocations %u\n", c->transactionCount(), c->pairCount(),
                   static_cast<uint32_t>(c->allocations().size()));
        uint32_t index = 0;
        for (const Allocation *a : c->allocations())
            out.printf("   %2u. allocation %p  state:%s  base %#I:%u\n", index++, static_cast<const void *>(a),
                       allocationStateName(a->state()), &a->base().address, a->base().port);
        // Local candidates are copied out into a vector before printing; "VPN" marks those with a
        // nonzero vpnInterface.
        std::vector<LocalCandidate> local;
        c->localCandidates(local);
        out.printf("    Local candidates %u  \n", static_cast<uint32_t>(local.size()));
        index = 0;
        for (const LocalCandidate &l : local)
            out.printf("      %02u. type:%c foundation:\"%s\" %#I:%u%s\n", index++, typeLetter(l.candidate.type),
                       l.candidate.foundation, &l.candidate.address, l.candidate.port,
                       l.vpnInterface != 0 ? " VPN" : "");
        out.writeString("    Candidate Pairs:\n");
        index = 0;
        for (const CandidatePair *p : c->pairs()) {
            // The "******" marker appears only once ICE completion has been signalled and this
            // pair is the component's selected pair.
            const bool selected = m_signalledComplete && p == c->selectedPair();
            // Here l: and r: print the raw numeric candidate types, not typeLetter's letters;
            // "val" marks pairs that the component reports as valid.
            out.printf("  %s  %02u  l:%u %I:%u   r:%u %I:%u  %s  state:%u (p:%L64u) nom:%u res:%u\n",
                       selected ? "******" : "      ", index++, static_cast<uint32_t>(p->local.candidate.type),
                       &p->local.candidate.address, p->local.candidate.port, static_cast<uint32_t>(p->remote.type),
                       &p->remote.address, p->remote.port, c->isValid(p) ? "val" : "   ", p->state, p->priority,
                       p->nominated ? 1u : 0u, p->nominationAnswered ? 1u : 0u);
            out.printf("    created %s\n", p->creationPlace);
            // A zero RTT estimate is taken to mean none has been measured, so the line is skipped.
            if (p->rttEstimateMs != 0)
                out.printf("   RTT estimate: %L64ums\n", p->rttEstimateMs);
            ago(out, now, p->checkLastAttemptedMs, "   check last attempted %L64ums ago\n", "   check never attempted\n");
            ago(out, now, p->checkLastSentMs, "   check last sent %L64ums ago\n", "   check never sent\n");
            ago(out, now, p->lastCheckSuccessResponseMs, "   check last response %L64ums ago\n",
                "   check response never received\n");
        }
    }
    // Only the first signalled entry is shown. A channel entry also prints the channel number and
    // the peer address behind it.
    if (m_signalledValid && m_signalled.count > 0) {
        const SignalledCandidate &e = m_signalled.entries[0];
        if (e.isChannel)
            out.printf("    ICE remote %I:%u channel 0x%0X (%I:%u) \n", &e.remoteAddress, e.remotePort, e.channelNumber,
                       &e.peerAddress, e.peerPort);
        else
            out.printf("    ICE remote %I:%u  \n", &e.remoteAddress, e.remotePort);
    } else {
        out.writeString("    ICE not yet completed\n");
    }
}

}  // namespace Ice
