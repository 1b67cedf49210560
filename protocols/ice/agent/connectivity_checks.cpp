// Candidate pairs of a component: forming them, the paced checks with the
// triggered queue, answering the peer's checks (with peer-reflexive
// candidates), check responses, nomination and keepalives.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "protocols/ice/agent/agent.h"
#include "protocols/ice/agent/candidate_priority.h"
#include "protocols/ice/agent/component.h"
#include "protocols/ice/log.h"
#include "protocols/ice/timer.h"
#include "protocols/ice/stun/message.h"

namespace Ice {

namespace {

// The SOFTWARE value in a check response must start with these characters for its trailing digits
// to be read as the send count of the answered transmission (see the round-trip estimate in
// handleStunBindingResponse).
constexpr char kSoftwareEchoPrefix[] = "Wavequillon";
// sizeof counts the terminating NUL, so one is subtracted to get the number of characters
// compared.
constexpr uint32_t kSoftwareEchoPrefixLength = sizeof kSoftwareEchoPrefix - 1;
// Size of the reason-phrase buffer given to getErrorCode; the phrase scan below relies on it
// starting zero-filled.
constexpr uint32_t kReasonBytes = 64;

// Two endpoints match only when both port and address are equal; every pair lookup in this file
// goes through it.
bool sameEndpoint(const IpAddress &a, uint16_t aPort, const IpAddress &b, uint16_t bPort)
{
    return aPort == bPort && ipAddressEqual(&a, &b);
}

// Only the first match is erased, so each list is expected to hold a pair at most once; the return
// value tells whether the pair was there.
bool removeFrom(std::vector<CandidatePair *> &list, CandidatePair *pair)
{
    auto it = std::find(list.begin(), list.end(), pair);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

bool contains(const std::vector<CandidatePair *> &list, const CandidatePair *pair)
{
    return std::find(list.begin(), list.end(), pair) != list.end();
}

// Send time of the n-th transmission relative to the first: x(0) = 0,
// x(k) = 2 x(k-1) + 50 ms.
uint64_t retransmissionOffsetMs(uint32_t n)
{
    // n counts transmissions from one. With a 50 ms step, n = 1 gives 0, n = 2 gives 50 and n = 3
    // gives 2 × 50 + 50 = 150.
    uint64_t x = 0;
    // The k < 32 bound limits the loop to 31 doublings, however large an echoed count is.
    for (uint32_t k = 1; k < n && k < 32; ++k)
        x = 2 * x + Transaction::TIMEOUT_STEP_MS;
    return x;
}

}  // namespace

// The new pair goes after every pair of equal or higher priority, so the list stays highest first
// and equal priorities keep their arrival order.
void ComponentImplementation::insertByPriority(std::vector<CandidatePair *> &list, CandidatePair *pair)
{
    auto it = list.begin();
    while (it != list.end() && (*it)->priority >= pair->priority)
        ++it;
    list.insert(it, pair);
}

// A pair's priority depends on the agent's role, so this must run after any role switch. Only the
// check list and the valid list are re-sorted; m_pairs and the triggered queue keep their order.
void ComponentImplementation::recomputePairPriorities()
{
    const bool controlling = m_agent->controlling();
    for (CandidatePair *pair : m_pairs) {
        const uint32_t foundation =
            foundationNumberFor(pair->local.candidate.type, pair->local.baseAddress, pair->local.basePort);
        pair->priority = pairPriority(pair->local.candidate.priority, pair->remote.priority, controlling, foundation);
    }
    // A strict greater-than with stable_sort keeps equal-priority pairs in their existing order,
    // matching insertByPriority.
    auto higherFirst = [](const CandidatePair *a, const CandidatePair *b) { return a->priority > b->priority; };
    std::stable_sort(m_checkList.begin(), m_checkList.end(), higherFirst);
    std::stable_sort(m_valid.begin(), m_valid.end(), higherFirst);
}

// Takes the pair off both the ordinary check list and the triggered queue; the valid list and
// m_pairs are left alone.
void ComponentImplementation::removeFromCheckLists(CandidatePair *pair)
{
    removeFrom(m_checkList, pair);
    removeFrom(m_triggered, pair);
}

// List membership follows the state. Frozen and Waiting leave the valid list only. InProgress
// leaves all three lists, but the pair stays in m_pairs. Succeeded only stamps times: callers add
// the pair to the valid list themselves. Failed drops every list entry and the transaction.
void ComponentImplementation::setPairState(CandidatePair *pair, uint32_t state)
{
    pair->state = state;
    switch (state) {
    case Frozen:
    case Waiting:
        removeFrom(m_valid, pair);
        break;
    case InProgress:
        removeFromCheckLists(pair);
        removeFrom(m_valid, pair);
        break;
    case Succeeded:
        // Restamped on every call with Succeeded, so a caller that wants to keep the first success
        // time checks the state first, as the end of handleStunBindingResponse does.
        pair->firstSucceededMs = timers()->nowMs();
        pair->keepaliveFailureMs = 0;
        break;
    case Failed:
        pair->firstSucceededMs = 0;
        removeFromCheckLists(pair);
        // With the transaction forgotten, pairTransaction returns null, which later lets a
        // triggered check start a fresh transaction for this pair.
        pair->hasTransaction = false;
        removeFrom(m_valid, pair);
        break;
    default:
        break;
    }
}

bool ComponentImplementation::isValid(const CandidatePair *pair) const { return contains(m_valid, pair); }

// Calling this twice is harmless. The insert keeps the valid list highest priority first.
void ComponentImplementation::addToValidList(CandidatePair *pair)
{
    if (!contains(m_valid, pair))
        insertByPriority(m_valid, pair);
}

// Returns null when no id is recorded, when the table no longer has the transaction or when it has
// finished. Callers read null as "free to start a new check or keepalive".
Transaction *ComponentImplementation::pairTransaction(CandidatePair *pair) const
{
    if (!pair->hasTransaction)
        return nullptr;
    Transaction *t = m_transactions.findTransaction(pair->transactionId);
    if (t == nullptr || t->isFinished())
        return nullptr;
    return t;
}

// A linear search over m_pairs. Pairs whose hasTransaction is cleared never match, so a late
// response to a forgotten transaction finds no pair.
CandidatePair *ComponentImplementation::findPairByTransaction(const uint8_t id[STUN_TRANSACTION_BYTES]) const
{
    for (CandidatePair *p : m_pairs)
        if (p->hasTransaction && std::memcmp(p->transactionId, id, STUN_TRANSACTION_BYTES) == 0)
            return p;
    return nullptr;
}

// The pair is removed from every list and from the selected pointer, and the transaction table is
// told about it, all before the delete, so nothing here keeps the freed pointer.
void ComponentImplementation::destroyPair(CandidatePair *pair)
{
    removeFrom(m_pairs, pair);
    removeFromCheckLists(pair);
    removeFrom(m_valid, pair);
    if (m_selected == pair)
        m_selected = nullptr;
    m_transactions.forgetPair(pair);
    delete pair;
}

// Allocated with nothrow: it returns null when memory runs out. The priority comes from the
// current role. For a server-reflexive local candidate it may return an existing pair instead of a
// new one, so callers that set fields afterwards may be changing that older pair.
CandidatePair *ComponentImplementation::createCandidatePair(const LocalCandidate &local, const IceCandidate &remote,
                                                            const char *place)
{
    CandidatePair *pair = new (std::nothrow) CandidatePair();
    if (pair == nullptr)
        return nullptr;
    pair->local = local;
    pair->remote = remote;
    pair->creationPlace = place;
    const uint32_t foundation = foundationNumberFor(local.candidate.type, local.baseAddress, local.basePort);
    pair->priority = pairPriority(local.candidate.priority, remote.priority, m_agent->controlling(), foundation);
    if (local.candidate.type == IceCandidate::ICE_CANDIDATE_TYPE_SRFLX) {
        // A server-reflexive candidate sends from its base: the pair with the
        // base as local candidate is the same path (RFC 8445 6.1.2.4).
        for (CandidatePair *old : m_checkList) {
            // Only pairs still in the check list are compared. A pair counts as the same path when
            // its local candidate is the server-reflexive candidate's related (base) endpoint and
            // its remote endpoint is the same.
            if (!sameEndpoint(old->local.candidate.address, old->local.candidate.port, local.candidate.relatedAddress,
                              local.candidate.relatedPort) ||
                !sameEndpoint(old->remote.address, old->remote.port, remote.address, remote.port))
                continue;
            // The new pair must be strictly higher to replace the old one. With old 100 and new
            // 100, the new pair is deleted and the old pair is returned.
            if (old->priority < pair->priority) {
                pair->prunedAndReplaced = true;
                destroyPair(old);
            } else {
                delete pair;
                return old;
            }
            // The break is needed: destroyPair erased the old pair from m_checkList, which
            // invalidates this range-for's iterator. It also means only the first matching pair is
            // ever considered.
            break;
        }
    }
    // A new pair joins both m_pairs and the check list in priority order, starting Frozen.
    insertByPriority(m_pairs, pair);
    insertByPriority(m_checkList, pair);
    return pair;
}

// Pairs every gathered local candidate with every stored remote candidate of the same address
// family. Existing pairs are skipped. Relay candidates get a TURN channel towards the remote. The
// pass ends with at most one paced check step.
void ComponentImplementation::refreshCandidatePairs()
{
    componentLog("$CYAN$refreshCandidatePairs");
    std::vector<LocalCandidate> local;
    gatherLocalCandidates(local);
    for (const LocalCandidate &l : local) {
        for (const IceCandidate &r : m_remote) {
            // An IPv4 local candidate never pairs with an IPv6 remote, or the reverse.
            if (!ipAddressSameType(&l.candidate.address, &r.address))
                continue;
            // A pair counts as existing only when both candidate types and both endpoints match,
            // so the same endpoints with different types still form separate pairs.
            bool exists = false;
            for (const CandidatePair *p : m_pairs)
                if (p->local.candidate.type == l.candidate.type && p->remote.type == r.type &&
                    sameEndpoint(p->local.candidate.address, p->local.candidate.port, l.candidate.address,
                                 l.candidate.port) &&
                    sameEndpoint(p->remote.address, p->remote.port, r.address, r.port))
                    exists = true;
            if (exists)
                continue;
            // The local candidate's base must still have an allocation; when it doesn't, the pair
            // is skipped and logged.
            Allocation *a = findAllocation(l.baseAddress, l.basePort);
            if (a == nullptr) {
                componentLog("$RED$allocation == NULL (%s:%u)", "Ice::ComponentImplementation::refreshCandidatePairs",
                             static_cast<uint32_t>(__LINE__));
                continue;
            }
            Allocation::Channel *channel = nullptr;
            // A relay pair needs a channel towards the remote. An existing channel is reused;
            // otherwise one is created and bound, and if creation fails, no pair is formed.
            if (l.candidate.type == IceCandidate::ICE_CANDIDATE_TYPE_RELAY) {
                // In TCP relay mode, relay candidates pair only through TCP allocations.
                if (m_turnSettings.tcpRelayMode && !a->isTcp())
                    continue;
                if (a->state() == ALLOCATION_DESTROYED) {
                    componentLog("allocation for relay candidate %#I:%u not active", &l.candidate.address,
                                 l.candidate.port);
                    continue;
                }
                channel = a->findChannel(r.address, r.port);
                if (channel == nullptr) {
                    channel = a->createChannel(r.address, r.port);
                    if (channel == nullptr)
                        continue;
                    a->bindChannel(channel);
                }
            }
            // In TCP relay mode, an accepted TCP base pairs only with the remote that holds a
            // connection on it.
            if (m_turnSettings.tcpRelayMode && a->base().transport == LOCAL_BASE_TRANSPORT_TCP_ACCEPTED &&
                a->findTcpStateByRemote(r.address, r.port) == nullptr)
                continue;
            CandidatePair *pair = createCandidatePair(l, r, "refreshCandidatePairs");
            if (pair == nullptr) {
                componentLog("couldn't create candidate pair");
                continue;
            }
            componentLog("$GREEN$new candidate pair - %I:%u to %I:%u", &l.candidate.address, l.candidate.port,
                         &r.address, r.port);
            // Set after creation. When createCandidatePair returned an older pair, that pair gets
            // these channel fields.
            if (channel != nullptr) {
                pair->isChannel = true;
                pair->channelNumber = channel->number;
            }
        }
    }
    // performChecks sends at most one check per call; the pacing timer carries the rest.
    if (!m_pairs.empty()) {
        componentLog("$RED$state candidate checks - %u candidates", static_cast<uint32_t>(m_pairs.size()));
        performChecks();
    }
}

// ----- sending checks ---------------------------------------------------

bool ComponentImplementation::createConnectivityCheck(CandidatePair *pair)
{
    // This stamp is taken even when the check can't be built. checkLastAttemptedMs is set only
    // once a transaction exists.
    pair->lastCreateAttemptMs = timers()->nowMs();
    if (!m_agent->remoteCredentialsSet())
        return false;
    ConnectivityCheckParams params;
    // Zeroing gives every field not set below a zero or null default.
    std::memset(&params, 0, sizeof params);
    params.pair = pair;
    params.remoteUfrag = m_agent->remoteUfrag();
    params.localUfrag = m_agent->localUfrag();
    params.remotePassword = m_agent->remotePwd();
    // PRIORITY carries the value a peer-reflexive candidate from this pair's base would have, with
    // its VPN and reduced-preference flags.
    params.priority = candidatePriority(IceCandidate::ICE_CANDIDATE_TYPE_PRFLX, pair->local.vpnInterface != 0,
                                        pair->local.reducedPreference != 0, componentId());
    params.controlling = m_agent->controlling();
    params.tieBreaker = m_agent->tieBreaker();
    // USE-CANDIDATE is sent only for a nominated pair, and only when controlling or in lync mode.
    params.useCandidate = pair->nominated && (m_agent->controlling() || m_agent->lyncMode());
    params.googleFormat = pair->googleFormat;
    params.lyncMode = m_agent->lyncMode();
    params.candidateIdentifier = pair->local.candidate.foundation;
    params.channel = pair->isChannel ? pair->channelNumber : 0;
    params.connectionId = pair->connectionId;
    IpAddress to = pair->remote.address;
    uint16_t toPort = pair->remote.port;
    // A channel pair's check goes to the TURN server of the base's allocation, framed with the
    // channel number. Without that allocation no check is made.
    if (pair->isChannel) {
        Allocation *a = findAllocation(pair->local.baseAddress, pair->local.basePort);
        if (a == nullptr)
            return false;
        to = a->turnServer();
        toPort = a->turnServerPort();
    }
    Transaction *t =
        m_transactions.createConnectivityCheck(params, to, toPort, pair->local.baseAddress, pair->local.basePort);
    if (t == nullptr)
        return false;
    // useCandidateSent is set only once the transaction exists, so a failed creation leaves it
    // unchanged.
    if (params.useCandidate)
        pair->useCandidateSent = true;
    // The transaction id is copied so that findPairByTransaction can map the response back to this
    // pair. Clearing keepaliveTransaction makes the response go through full check handling.
    t->message().getTransactionId(pair->transactionId);
    pair->hasTransaction = true;
    pair->keepaliveTransaction = false;
    pair->checkLastAttemptedMs = timers()->nowMs();
    return true;
}

// Runs from the timer under iceListMutex only. It sets a flag and queues the component, and the
// ICE thread's process() does the actual sending. m_destroying, guarded by the same mutex, stops
// any queuing once teardown has begun.
void ComponentImplementation::checkTimerCallback(void *argument)
{
    ComponentImplementation *c = static_cast<ComponentImplementation *>(argument);
    std::lock_guard<std::recursive_mutex> lock(iceListMutex());
    if (c->m_destroying)
        return;
    c->m_checksPending = true;
    c->m_agent->queueComponent(c);
}

// Each call re-arms the timer to now + CHECK_PACING_MS, for example 1000 → 1020. Checks are
// therefore spaced by at least 20 ms. Without a timer this does nothing.
void ComponentImplementation::armCheckTimer()
{
    if (m_checkTimer != nullptr)
        m_checkTimer->set(timers()->nowMs() + CHECK_PACING_MS, checkTimerCallback, this);
}

// Works on the front of the triggered queue. A live transaction is reused; otherwise one is
// created. If creation fails, the pair stays at the front and is retried on the next tick, since
// the timer is armed either way.
void ComponentImplementation::performTriggeredCheck()
{
    componentLog("performing triggered check");
    if (m_triggered.empty())
        return;
    CandidatePair *pair = m_triggered.front();
    if (pairTransaction(pair) == nullptr && !createConnectivityCheck(pair))
        componentLog("$RED$%s failed", "Ice::ComponentImplementation::createConnectivityCheck");
    // Once a transaction is live, the insert into the check list is undone by
    // setPairState(InProgress), which removes the pair from both check lists, so the pair ends up
    // on neither list.
    if (pairTransaction(pair) != nullptr) {
        removeFrom(m_triggered, pair);
        insertByPriority(m_checkList, pair);
        setPairState(pair, InProgress);
    }
    armCheckTimer();
}

// The triggered queue always goes first. Otherwise the highest-priority pair with no live
// transaction that is Frozen or Waiting gets a check; Frozen pairs are unfrozen directly. When no
// pair qualifies, the timer is not armed and pacing stops until something calls this again.
void ComponentImplementation::performChecks()
{
    if (!m_triggered.empty()) {
        performTriggeredCheck();
        return;
    }
    for (CandidatePair *pair : m_checkList) {
        if (pairTransaction(pair) != nullptr || (pair->state != Frozen && pair->state != Waiting))
            continue;
        if (pair->state == Frozen)
            setPairState(pair, Waiting);
        if (createConnectivityCheck(pair))
            setPairState(pair, InProgress);
        // The return right after is also needed because setPairState(InProgress) erased the pair
        // from m_checkList, which invalidates the loop's iterator. If creation failed, the same
        // Waiting pair is tried on the next tick.
        armCheckTimer();
        return;
    }
}

// nominated is set first so createConnectivityCheck adds USE-CANDIDATE (when controlling or in
// lync mode). The pair joins the back of the triggered queue, but the front is sent first, so
// earlier triggered pairs go ahead of it.
void ComponentImplementation::sendNominationCheck(CandidatePair *pair)
{
    pair->nominated = true;
    removeFromCheckLists(pair);
    m_triggered.push_back(pair);
    performTriggeredCheck();
}

// ----- answering checks -------------------------------------------------

bool ComponentImplementation::sendRoleConflict(const StunMessage &request, const IpAddress &baseAddress,
                                               uint16_t basePort, const IpAddress &to, uint16_t toPort,
                                               uint16_t channel)
{
    // Sends a 487 with the request's transaction id, framed for the given channel (zero for none),
    // signed and fingerprinted. Returns the owner's send result, or false when the message can't
    // be built.
    const char *pwd = m_agent->localPwd();
    StunMessage answer;
    answer.reset();
    // Signed with our password: a peer drops an unsigned 487.
    if (!answer.begin(STUN_CLASS_ERROR, STUN_METHOD_BINDING, request.getTransactionIdBytes(), channel) ||
        !answer.addErrorCode(STUN_ERROR_ROLE_CONFLICT) ||
        !answer.addMessageIntegrity(reinterpret_cast<const uint8_t *>(pwd), static_cast<uint32_t>(std::strlen(pwd))) ||
        !answer.addFingerprint())
        return false;
    answer.finish();
    return owner()->send(answer.getData(), answer.getSize(), baseAddress, basePort, to, toPort);
}

void ComponentImplementation::handleStunBindingRequest(const StunMessage &request, const IpAddress &baseAddress,
                                                       uint16_t basePort, const IpAddress &source,
                                                       uint16_t sourcePort, Allocation::Channel *channel)
{
    // A request that came through a channel is answered through the TURN server of its base's
    // allocation. Without that allocation the answer goes straight to the source.
    Allocation *channelAllocation = channel != nullptr ? findAllocation(baseAddress, basePort) : nullptr;
    IpAddress answerTo = source;
    uint16_t answerPort = sourcePort;
    if (channelAllocation != nullptr) {
        answerTo = channelAllocation->turnServer();
        answerPort = channelAllocation->turnServerPort();
    }
    const uint16_t channelNumber = channel != nullptr ? channel->number : 0;

    // 1. Short-term credentials: USERNAME starts with our ufrag followed by
    // ':' (or, for the google-ice form, directly), and the integrity
    // verifies with our password.
    const uint8_t *user;
    uint16_t userLength;
    // A request without USERNAME or MESSAGE-INTEGRITY gets an unsigned 400 with a fingerprint, and
    // no pair is touched.
    if (!request.find(STUN_ATTR_USERNAME, &user, &userLength) || !request.has(STUN_ATTR_MESSAGE_INTEGRITY)) {
        StunMessage answer;
        answer.reset();
        if (answer.begin(STUN_CLASS_ERROR, STUN_METHOD_BINDING, request.getTransactionIdBytes(), channelNumber) &&
            answer.addErrorCode(STUN_ERROR_BAD_REQUEST) && answer.addFingerprint()) {
            answer.finish();
            owner()->send(answer.getData(), answer.getSize(), baseAddress, basePort, answerTo, answerPort);
        }
        return;
    }
    const char *ufrag = m_agent->localUfrag();
    const size_t ufragLength = std::strlen(ufrag);
    const char *pwd = m_agent->localPwd();
    // The google-ice form (no colon) only from a peer whose pair speaks it.
    bool googlePeer = false;
    // The source counts as a google-ice peer when it is the remote endpoint of any pair already
    // marked googleFormat.
    for (CandidatePair *p : m_pairs)
        googlePeer = googlePeer || (p->googleFormat && sameEndpoint(p->remote.address, p->remote.port, source, sourcePort));
    // With the ufrag "abcd": "abcd:wxyz" passes through the colon rule; "abcdwxyz" and "abcd" pass
    // only for a google-ice peer; "abc" fails on length.
    const bool userOk = userLength >= ufragLength && std::memcmp(user, ufrag, ufragLength) == 0 &&
                        ((userLength > ufragLength && user[ufragLength] == ':') || googlePeer);
    // Checked with our own password, using the Microsoft integrity form in lync mode.
    const bool integrityOk = request.verifyMessageIntegrity(reinterpret_cast<const uint8_t *>(pwd),
                                                            static_cast<uint32_t>(std::strlen(pwd)),
                                                            m_agent->lyncMode() ? STUN_INTEGRITY_MICROSOFT
                                                                                : STUN_INTEGRITY_RFC5389);
    // A wrong username or a failed integrity check gets an unsigned 401 with a fingerprint, and
    // nothing else changes.
    if (!userOk || !integrityOk) {
        StunMessage answer;
        answer.reset();
        if (answer.begin(STUN_CLASS_ERROR, STUN_METHOD_BINDING, request.getTransactionIdBytes(), channelNumber) &&
            answer.addErrorCode(STUN_ERROR_UNAUTHORIZED) && answer.addFingerprint()) {
            answer.finish();
            owner()->send(answer.getData(), answer.getSize(), baseAddress, basePort, answerTo, answerPort);
        }
        return;
    }
    const bool useCandidate = request.has(STUN_ATTR_USE_CANDIDATE);

    // Role conflict between two controlled agents (RFC 8445 7.3.1.1): the
    // larger tie-breaker takes control, the smaller one answers 487. Two
    // controlling agents are sorted out by the response builder.
    uint64_t peerTieBreaker = 0;
    // Applies only when we are controlled, outside lync mode, and the peer also claims
    // ICE-CONTROLLED. With our tie-breaker 9 and theirs 5, we become controlling and go on; with
    // ours 5 and theirs 9, we answer 487 and stop. Equal values also make us controlling.
    if (!m_agent->lyncMode() && !m_agent->controlling() &&
        request.getUint64(STUN_ATTR_ICE_CONTROLLED, &peerTieBreaker)) {
        if (m_agent->tieBreaker() >= peerTieBreaker) {
            m_agent->switchRole(true);
        } else {
            sendRoleConflict(request, baseAddress, basePort, answerTo, answerPort, channelNumber);
            return;
        }
    }

    // 3. The pair of this request: by channel, else by base and source.
    CandidatePair *pair = nullptr;
    // A channel request matches on channel number and base only. A direct request needs a
    // non-channel pair whose remote is the source and whose base is the receiving base.
    for (CandidatePair *p : m_pairs) {
        if (channel != nullptr) {
            if (p->isChannel && p->channelNumber == channel->number &&
                sameEndpoint(p->local.baseAddress, p->local.basePort, baseAddress, basePort)) {
                pair = p;
                break;
            }
        } else if (!p->isChannel && sameEndpoint(p->remote.address, p->remote.port, source, sourcePort) &&
                   sameEndpoint(p->local.baseAddress, p->local.basePort, baseAddress, basePort)) {
            pair = p;
            break;
        }
    }

    // 6 (first, as RFC 8445 orders it). The answer, with the response
    // builder's role-conflict decision.
    BindingResponseParams params;
    // The response is built before any pair is updated. A ROLE_CONFLICT outcome ends handling with
    // nothing changed; SWITCHED_ROLE turns us controlled before the nomination logic below.
    std::memset(&params, 0, sizeof params);
    params.pair = pair;
    params.googleFormat = pair != nullptr && pair->googleFormat;
    params.controlling = m_agent->controlling();
    params.tieBreaker = m_agent->tieBreaker();
    params.localPassword = pwd;
    params.channel = channelNumber;
    BindingResponseOutcome outcome = BINDING_RESPONSE_SUCCESS;
    m_transactions.createBindingResponse(request, source, sourcePort, answerTo, answerPort, baseAddress, basePort,
                                         params, &outcome);
    if (outcome == BINDING_RESPONSE_ROLE_CONFLICT)
        return;
    if (outcome == BINDING_RESPONSE_SWITCHED_ROLE)
        m_agent->switchRole(false);

    // Computed after any role switch above, so USE-CANDIDATE is honoured when we are controlled or
    // in lync mode.
    const bool mayNominate = !m_agent->controlling() || m_agent->lyncMode();
    if (pair != nullptr) {
        componentLog("$RED$STUN BINDING REQUEST use_candidate:%u candidate:%p  %I:%u  channel:%p  (component:%p) "
                     "controlling:%u candidate->m_state:%u",
                     useCandidate ? 1u : 0u, static_cast<void *>(pair), &source, sourcePort,
                     static_cast<void *>(channel), static_cast<void *>(this), m_agent->controlling() ? 1u : 0u,
                     pair->state);
        // Records the connection the request arrived on, so later checks for this pair use the
        // same one.
        pair->connectionId = request.m_connectionId;
        if (useCandidate) {
            // A USE-CANDIDATE request counts as proof the peer is alive.
            owner()->keepaliveReceived();
            m_lastKeepaliveReceivedMs = timers()->nowMs();
            // In lync mode, USE-CANDIDATE alone marks the pair Succeeded, without a check of our
            // own.
            if (m_agent->lyncMode() && pair->state != Succeeded) {
                setPairState(pair, Succeeded);
                pair->lastCheckSuccessResponseMs = timers()->nowMs();
            }
            if (mayNominate) {
                // An in-progress pair is only flagged; the response to its check sees the flag and
                // completes the nomination. A succeeded pair is nominated and answered at once,
                // and the selection is re-evaluated.
                if (pair->state == InProgress) {
                    pair->nominated = true;
                } else if (pair->state == Succeeded) {
                    addToValidList(pair);
                    removeFromCheckLists(pair);
                    pair->nominated = true;
                    pair->nominationAnswered = true;
                    refreshNominatedPair();
                } else {
                    // Not checked yet: the triggered check below confirms it.
                    pair->nominated = true;
                }
            }
        }
        // RFC 8445 7.3.1.4: a pair that is not being checked gets a
        // triggered check, so that the path is confirmed from our side.
        if ((pair->state == Frozen || pair->state == Waiting || pair->state == Failed) &&
            pairTransaction(pair) == nullptr && !contains(m_triggered, pair)) {
            if (pair->state == Failed)
                pair->state = Waiting;
            removeFromCheckLists(pair);
            m_triggered.push_back(pair);
            performTriggeredCheck();
        }
        return;
    }

    // 5. A peer-reflexive remote candidate.
    Allocation *a = findAllocation(baseAddress, basePort);
    if (a == nullptr)
        return;
    const int32_t index = allocationIndex(baseAddress, basePort);
    uint32_t priority = 0;
    // The request's PRIORITY becomes the remote candidate's priority; if it is absent, the
    // priority stays 0.
    request.getUint32(STUN_ATTR_PRIORITY, &priority);
    IceCandidate remote;
    std::memset(&remote, 0, sizeof remote);
    remote.type = IceCandidate::ICE_CANDIDATE_TYPE_PRFLX;
    remote.priority = priority;
    remote.address = source;
    remote.port = sourcePort;
    ipAddressInvalidate(&remote.relatedAddress);
    // The foundation comes from the allocation's index; an index of -1 is mapped to 0.
    std::snprintf(remote.foundation, sizeof remote.foundation, "%u",
                  foundationNumber(IceCandidate::ICE_CANDIDATE_TYPE_PRFLX, index < 0 ? 0u : uint32_t(index)));
    // A UDP base gives a UDP remote candidate; every other base transport gives TCP.
    remote.transport = a->base().transport == LOCAL_BASE_TRANSPORT_UDP ? IceCandidate::ICE_CANDIDATE_TRANSPORT_UDP
                                                                       : IceCandidate::ICE_CANDIDATE_TRANSPORT_TCP;
    LocalCandidate local;
    // The local side is a host candidate at the base for a direct request, or a relay candidate at
    // the allocation's relayed address (with the mapped address as related) for a channel request.
    const uint32_t type = channel != nullptr ? IceCandidate::ICE_CANDIDATE_TYPE_RELAY : IceCandidate::ICE_CANDIDATE_TYPE_HOST;
    makeLocalCandidate(local, type, a, index < 0 ? 0u : uint32_t(index));
    local.vpnInterface = a->base().vpnInterface;
    local.reducedPreference = a->base().reducedPreference;
    if (channel == nullptr) {
        local.candidate.address = baseAddress;
        local.candidate.port = basePort;
    } else {
        AllocationInformation info;
        a->getInformation(&info);
        local.candidate.address = info.relayedAddress;
        local.candidate.port = info.relayedPort;
        local.candidate.relatedAddress = info.mappedAddress;
        local.candidate.relatedPort = info.mappedPort;
    }
    componentLog("$RED$STUN BINDING REQUEST use_candidate:%u candidate:%p  %I:%u  channel:%p  (component:%p) "
                 "controlling:%u",
                 useCandidate ? 1u : 0u, static_cast<void *>(nullptr), &source, sourcePort,
                 static_cast<void *>(channel), static_cast<void *>(this), m_agent->controlling() ? 1u : 0u);
    // The local type here is host or relay, so no server-reflexive pruning applies and a new pair
    // or null comes back.
    CandidatePair *created = createCandidatePair(local, remote, "handleStunBindingRequest");
    if (created == nullptr)
        return;
    if (channel != nullptr) {
        created->isChannel = true;
        created->channelNumber = channel->number;
    }
    created->connectionId = request.m_connectionId;
    if (useCandidate) {
        owner()->keepaliveReceived();
        m_lastKeepaliveReceivedMs = timers()->nowMs();
        if (mayNominate)
            created->nominated = true;
    }
    // createCandidatePair put the pair on the check list; it is moved to the triggered queue so it
    // is checked ahead of the ordinary pairs.
    removeFromCheckLists(created);
    m_triggered.push_back(created);
    performTriggeredCheck();
}

// ----- check responses --------------------------------------------------

bool ComponentImplementation::handleStunBindingResponse(const StunMessage &response, Transaction *transaction,
                                                        const IpAddress &source, uint16_t sourcePort)
{
    // Returns false only for integrity failures and authentication errors. A response matching no
    // pair is still treated as handled.
    CandidatePair *pair = findPairByTransaction(response.getTransactionIdBytes());
    if (pair == nullptr) {
        componentLog("stun binding response for unknown candidate pair");
        return true;
    }
    // Every answer that changes a pair or liveness must be signed with the
    // peer's password, whatever form the pair's checks take.
    const char *pwd = m_agent->remotePwd();
    // Verified with the peer's password. On failure nothing about the pair changes.
    if (!response.verifyMessageIntegrity(reinterpret_cast<const uint8_t *>(pwd),
                                         static_cast<uint32_t>(std::strlen(pwd)),
                                         m_agent->lyncMode() ? STUN_INTEGRITY_MICROSOFT : STUN_INTEGRITY_RFC5389))
        return false;
    const uint64_t now = timers()->nowMs();
    // A keepalive answer only refreshes the liveness stamps and frees the pair for the next
    // keepalive; the state and the mapped address are not looked at.
    if (pair->keepaliveTransaction) {
        m_lastKeepaliveResponseMs = now;
        pair->lastCheckSuccessResponseMs = now;
        pair->hasTransaction = false;
        return true;
    }
    // When the transaction's base has lost its allocation, the response is ignored and the pair
    // keeps its transaction.
    if (findAllocation(transaction->baseAddress(), transaction->basePort()) == nullptr) {
        iceLog(stackLogger(), ICE_LOG_ERROR, "$RED$handleStunBindingResponse, allocation==NULL");
        return true;
    }

    if (response.getClass() == STUN_CLASS_ERROR) {
        pair->checkLastErrorResponseMs = now;
        uint32_t code = 0;
        char reason[kReasonBytes] = {};
        if (!response.getErrorCode(&code, reason, sizeof reason)) {
            componentLog("$GREEN$no error code attribute (%s)", "Ice::ComponentImplementation::handleStunBindingResponse");
            return true;
        }
        // If the request was sent as controlling we become controlled, and the reverse. The
        // cleared transaction and the Waiting state let performTriggeredCheck start a fresh check,
        // with the pair on the triggered queue only.
        if (code == STUN_ERROR_ROLE_CONFLICT) {
            // RFC 8445 7.2.5.1: switch to the opposite of the role the
            // request was sent with, then check the pair again.
            const bool sentControlling = transaction->message().m_sentControlling;
            componentLog(sentControlling ? "$MAGENTA$agent changing to controlled role"
                                         : "$MAGENTA$agent changing to controlling role");
            m_agent->switchRole(!sentControlling);
            pair->hasTransaction = false;
            setPairState(pair, Waiting);
            removeFromCheckLists(pair);
            m_triggered.push_back(pair);
            performTriggeredCheck();
            return true;
        }
        bool unauthorized = false;
        // A case-insensitive search for "Unauthorized" anywhere in the reason phrase; it stops at
        // the NUL the zero-filled buffer guarantees.
        for (size_t i = 0; reason[i] != '\0' && !unauthorized; ++i)
            unauthorized = strncasecmp(reason + i, "Unauthorized", 12) == 0;
        // These return false, as an integrity failure does; the pair keeps its transaction and
        // state.
        if (unauthorized || code == 430 || code == STUN_ERROR_UNAUTHORIZED || code == 0)
            return false;
        // The first code 245 switches the pair to google-ice format, finishes the old transaction
        // and sends a new check. A second one is ignored, since the pair already uses that format.
        if (code == 245) {
            if (pair->googleFormat)
                return true;
            pair->googleFormat = true;
            pair->hasTransaction = false;
            transaction->setFinished();
            createConnectivityCheck(pair);
            componentLog("google-ice response - regenerating STUN packet in google-ice format");
            return true;
        }
        componentLog("$GREEN$unhandled error code %u (%s) from %I:%u (transaction:%u)", code, reason, &source,
                     sourcePort, transaction->number());
        return true;
    }

    // Round trip from the echoed send count.
    const uint8_t *software;
    uint16_t softwareLength;
    // Done once per pair, while rttEstimateMs is still 0. The SOFTWARE value must be the prefix
    // plus 1 to 15 digits; n < 16 leaves room for the NUL in digits.
    if (pair->rttEstimateMs == 0 && response.find(STUN_ATTR_SOFTWARE, &software, &softwareLength) &&
        softwareLength > kSoftwareEchoPrefixLength &&
        std::memcmp(software, kSoftwareEchoPrefix, kSoftwareEchoPrefixLength) == 0) {
        char digits[16] = {};
        const uint32_t n = softwareLength - kSoftwareEchoPrefixLength;
        bool numeric = n < sizeof digits;
        for (uint32_t i = 0; numeric && i < n; ++i) {
            digits[i] = static_cast<char>(software[kSoftwareEchoPrefixLength + i]);
            numeric = digits[i] >= '0' && digits[i] <= '9';
        }
        if (numeric) {
            const uint32_t number = static_cast<uint32_t>(std::strtoul(digits, nullptr, 10));
            const uint64_t first = transaction->firstSendTimeMs();
            // With echoed count 3, first send at 1000 and now 1180: sent = 1000 + 150 = 1150, so
            // the estimate is 30. If now is not past sent, now - first is used, else 1; the
            // estimate is never 0, so it is not recomputed.
            const uint64_t sent = first + retransmissionOffsetMs(number);
            uint64_t estimate = 1;
            if (now > sent)
                estimate = now - sent;
            else if (now > first)
                estimate = now - first;
            pair->rttEstimateMs = estimate;
        }
    }
    // Clearing hasTransaction lets a new check or keepalive start for this pair.
    pair->lastCheckSuccessResponseMs = now;
    pair->hasTransaction = false;

    IpAddress mapped;
    uint16_t mappedPort;
    // XOR-MAPPED-ADDRESS is preferred and MAPPED-ADDRESS is the fallback. With neither, the pair
    // keeps its state but its transaction is already released.
    if (!response.getXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &mappedPort) &&
        !response.getAddress(STUN_ATTR_MAPPED_ADDRESS, &mapped, &mappedPort)) {
        componentLog("$RED$processStunBindingMessage STUN_RESPONSE failure");
        return true;
    }
    // Where the request went: the remote itself, also for channel paths
    // (the source here is then the channel's peer).
    const IpAddress &sentTo = pair->isChannel ? pair->remote.address : transaction->remoteAddress();
    const uint16_t sentToPort = pair->isChannel ? pair->remote.port : transaction->remotePort();
    const bool portMatch = sourcePort == sentToPort;
    const bool addressMatch = ipAddressEqual(&source, &sentTo);
    const bool mappedMatch =
        sameEndpoint(mapped, mappedPort, pair->local.candidate.address, pair->local.candidate.port);
    componentLog("$GREEN$Bind success [map %I:%u] priority_in_request:%u  valid:%u was_nom:%u remote %I:%u", &mapped,
                 mappedPort, transaction->message().m_sentPriority, contains(m_valid, pair) ? 1u : 0u,
                 pair->nominated ? 1u : 0u, &source, sourcePort);

    CandidatePair *valid = nullptr;
    // Picks the valid pair. A non-symmetric answer gives none. A mapped address equal to the local
    // candidate gives the checked pair. Otherwise a local candidate at the mapped address is used,
    // or a new peer-reflexive one, and the pair with it, the same remote and the same base is
    // found or created.
    if (!portMatch || !addressMatch) {
        // Not symmetric (RFC 8445 7.2.5.2.1): the check fails to validate.
        valid = nullptr;
    } else if (mappedMatch) {
        valid = pair;
    } else {
        std::vector<LocalCandidate> locals;
        gatherLocalCandidates(locals);
        const LocalCandidate *found = nullptr;
        // If several local candidates share the mapped endpoint, the last one wins.
        for (const LocalCandidate &l : locals)
            if (sameEndpoint(l.candidate.address, l.candidate.port, mapped, mappedPort))
                found = &l;
        LocalCandidate prflx;
        if (found == nullptr) {
            std::memset(&prflx, 0, sizeof prflx);
            prflx = pair->local;
            prflx.candidate.type = IceCandidate::ICE_CANDIDATE_TYPE_PRFLX;
            // The priority our request carried is used; 0 falls back to the computed
            // peer-reflexive priority.
            prflx.candidate.priority = transaction->message().m_sentPriority;
            if (prflx.candidate.priority == 0)
                prflx.candidate.priority =
                    candidatePriority(IceCandidate::ICE_CANDIDATE_TYPE_PRFLX, pair->local.vpnInterface != 0,
                                      pair->local.reducedPreference != 0, componentId());
            prflx.candidate.address = mapped;
            prflx.candidate.port = mappedPort;
            prflx.candidate.relatedAddress = pair->local.baseAddress;
            prflx.candidate.relatedPort = pair->local.basePort;
            std::snprintf(prflx.candidate.foundation, sizeof prflx.candidate.foundation, "%u",
                          foundationNumberFor(IceCandidate::ICE_CANDIDATE_TYPE_PRFLX, pair->local.baseAddress,
                                              pair->local.basePort));
            found = &prflx;
        }
        // If several pairs match, the last one wins.
        for (CandidatePair *p : m_pairs)
            if (sameEndpoint(p->local.candidate.address, p->local.candidate.port, found->candidate.address,
                             found->candidate.port) &&
                sameEndpoint(p->remote.address, p->remote.port, pair->remote.address, pair->remote.port) &&
                sameEndpoint(p->local.baseAddress, p->local.basePort, pair->local.baseAddress, pair->local.basePort))
                valid = p;
        if (valid == nullptr) {
            componentLog(found == &prflx ? "New peer candidate type:%u  %I:%u  [%I:%u]"
                                         : "Adding non-peer type:%u candidate  %I:%u  [%I:%u]",
                         static_cast<uint32_t>(found->candidate.type), &found->candidate.address,
                         found->candidate.port, &pair->local.baseAddress, pair->local.basePort);
            // A new pair inherits the channel, nomination and round-trip estimate of the checked
            // pair, and its success time.
            valid = createCandidatePair(*found, pair->remote, "handleStunBindingResponse");
            if (valid != nullptr) {
                valid->isChannel = pair->isChannel;
                valid->channelNumber = pair->channelNumber;
                valid->connectionId = response.m_connectionId;
                valid->nominated = pair->nominated;
                valid->lastCheckSuccessResponseMs = now;
                valid->rttEstimateMs = pair->rttEstimateMs;
            }
            componentLog("Adding candidate: %u/%u/%u", mappedPort == pair->local.candidate.port ? 1u : 0u,
                         portMatch ? 1u : 0u, addressMatch ? 1u : 0u);
        }
    }
    const bool mayNominate = m_agent->controlling() || m_agent->lyncMode();
    if (valid != nullptr) {
        valid->connectionId = response.m_connectionId;
        // The valid pair becomes Succeeded, joins the valid list and leaves both check lists.
        setPairState(valid, Succeeded);
        valid->lastCheckSuccessResponseMs = now;
        addToValidList(valid);
        removeFromCheckLists(valid);
        // Controlling: every valid pair is nominated at once (aggressive
        // nomination). Controlled: a pair is nominated only by the peer's
        // USE-CANDIDATE, confirmed here when it arrived before this answer.
        if (mayNominate || pair->nominated) {
            valid->nominated = true;
            valid->nominationAnswered = true;
        }
    }
    // The checked pair ends Succeeded whatever happened above, but it joins the valid list only if
    // it was itself the valid pair. The guard keeps its first success time when it was already
    // Succeeded.
    if (pair->state != Succeeded)
        setPairState(pair, Succeeded);
    // This may send nomination checks for valid pairs that aren't nominated yet, and it tells the
    // agent when a nominated pair has been answered.
    refreshNominatedPair();
    return true;
}

// ----- nomination and keepalives ----------------------------------------

void ComponentImplementation::refreshNominatedPair()
{
    bool selected = false;
    const bool mayNominate = m_agent->controlling() || m_agent->lyncMode();
    // Iterates over a copy because sendNominationCheck ends in setPairState(InProgress), which
    // erases the pair from m_valid. Pairs already gone from m_valid are skipped.
    std::vector<CandidatePair *> valid = m_valid;
    for (CandidatePair *pair : valid) {
        if (!contains(m_valid, pair))
            continue;
        componentLog("refreshNominatedPair component:%p validLength:%u pair:%p nom:%u res:%u",
                     static_cast<void *>(this), static_cast<uint32_t>(m_valid.size()), static_cast<void *>(pair),
                     pair->nominated ? 1u : 0u, pair->nominationAnswered ? 1u : 0u);
        // Controlling or in lync mode, every un-nominated valid pair gets a nomination check.
        // Controlled, it waits for the peer's USE-CANDIDATE.
        if (!pair->nominated) {
            if (!mayNominate)
                continue;
            componentLog("nominated pair %p - sending triggered check", static_cast<void *>(pair));
            sendNominationCheck(pair);
        } else if (pair->nominationAnswered) {
            selected = true;
        }
    }
    // The agent is told at most once per call, however many pairs are nominated and answered.
    if (selected)
        m_agent->componentNominatedCandidate();
}

// A Binding indication expects no answer. A channel pair sends it through its allocation's TURN
// server with the channel number; without that allocation nothing is sent. The result is that of
// sendData.
bool ComponentImplementation::sendNatKeepalive(CandidatePair *pair)
{
    IpAddress to = pair->remote.address;
    uint16_t toPort = pair->remote.port;
    if (pair->isChannel) {
        Allocation *a = findAllocation(pair->local.baseAddress, pair->local.basePort);
        if (a == nullptr)
            return false;
        to = a->turnServer();
        toPort = a->turnServerPort();
    }
    Transaction *t = m_transactions.createBindingIndicationKeepalive(to, toPort, pair->isChannel ? pair->channelNumber : 0);
    if (t == nullptr)
        return false;
    t->setBase(pair->local.baseAddress, pair->local.basePort);
    return t->sendData();
}

// First refreshes each allocation's path to its TURN server, then keeps each nominated and
// answered valid pair alive. Google-format pairs get ordinary checks, lync mode gets indications,
// and others get checks marked as keepalives, which the response handler treats as liveness only.
void ComponentImplementation::sendKeepalives(uint64_t passStartMs)
{
    for (Allocation *a : m_allocations) {
        // This range test depends on the order of the allocation states; states outside the range
        // get no keepalive.
        if (a->state() < ALLOCATION_WAITING_FOR_RESERVATION_TOKEN || a->state() > ALLOCATION_DESTROY_PENDING)
            continue;
        Transaction *t = m_transactions.createBindingIndicationKeepalive(a->turnServer(), a->turnServerPort(), 0);
        if (t == nullptr) {
            iceLog(stackLogger(), ICE_LOG_ERROR, "$RED$failed to create NAT binding keeepalive transaction");
            continue;
        }
        t->setBase(a->base().address, a->base().port);
        t->sendData();
    }
    std::vector<CandidatePair *> valid = m_valid;
    for (CandidatePair *pair : valid) {
        if (!pair->nominated || !pair->nominationAnswered)
            continue;
        Allocation *a = findAllocation(pair->local.baseAddress, pair->local.basePort);
        if (a == nullptr) {
            iceLog(stackLogger(), ICE_LOG_INFO, "allocation == NULL when keeping pair %p alive",
                   static_cast<void *>(pair));
            continue;
        }
        // A channel pair is skipped while its allocation is being or has been destroyed.
        if (pair->isChannel && (a->state() == ALLOCATION_DESTROY_SENT || a->state() == ALLOCATION_DESTROYED))
            continue;
        bool ok = true;
        if (pair->googleFormat) {
            // Google-format keepalives are ordinary checks with keepaliveTransaction false, so
            // their answers go through full check handling.
            if (pairTransaction(pair) == nullptr)
                ok = createConnectivityCheck(pair);
        } else if (m_agent->lyncMode()) {
            ok = sendNatKeepalive(pair);
        } else if (pairTransaction(pair) == nullptr) {
            ok = createConnectivityCheck(pair);
            if (ok) {
                pair->keepaliveTransaction = true;
                if (Transaction *t = pairTransaction(pair))
                    t->markKeepalive();
            }
        }
        if (ok)
            pair->lastKeepaliveSentMs = passStartMs;
        else
            componentLog("failed to create ICE keeepalive transaction");
    }
}

}  // namespace Ice
