// ice_component_fuzzer: datagrams into an ICE component with remote
// credentials and a candidate pair, and into the TURN chooser. The first
// byte picks the path:
//   0, 1, 2  arbitrary bytes: direct, inside a TURN channel frame, to the chooser
//   3        a Binding request signed with our credentials, fuzzed attributes
//   4        a signed answer to our first check (class from the next byte)
//   5        a TURN Allocate answer signed with the long-term key, after a
//            401 that gave the fixed realm and nonce
//   6        an answer to the chooser's probe, with its transaction id
// The signed paths use fixed credentials and the ids of the requests that
// were sent, so the code behind MESSAGE-INTEGRITY (role conflicts,
// nomination, peer-reflexive pairs, TURN answers) is reached.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/ice/agent/agent.h"
#include "protocols/ice/chooser/turn_chooser.h"
#include "protocols/ice/stun/message.h"
#include "tests/protocols/ice/agent/harness.h"
#include "tests/protocols/ice/kit/test_address.h"

using namespace IceTestKit;

namespace {

constexpr uint16_t kChannel = 0x4000;
constexpr char kPeerUfrag[] = "peer";
constexpr char kPeerPwd[] = "peerpasswordpeerpasswd";
constexpr char kTurnServer[] = "192.0.2.1";
constexpr uint16_t kTurnPort = 3478;
constexpr char kTurnUser[] = "fuzzuser";
constexpr char kTurnPassword[] = "fuzzpassword";
constexpr char kRealm[] = "fuzz.example";
constexpr char kNonce[] = "fuzznonce0123456";
// Caps the attribute count at 24 whatever the input length, even though every record already uses
// up at least three bytes.
constexpr uint32_t kMaxAttributes = 24;

// Keeps only the last datagram the chooser sends; fuzzChooser parses it as the probe whose answer
// it forges.
class RecordingProvider final : public Ice::TurnChooserProvider {
public:
    bool send(const IpAddress &, uint16_t, const uint8_t *data, uint32_t length) override
    {
        sent.assign(data, data + length);
        return true;
    }
    void wake() override {}
    void reachabilityChanged() override {}
    std::vector<uint8_t> sent;
};

// Fuzzed attributes: type (2 bytes), length (1 byte), value. Integrity and
// fingerprint are the fuzzer's own, added after them.
void addFuzzedAttributes(Ice::StunMessage &m, const uint8_t *p, uint32_t n)
{
    // Each record uses three header bytes plus a length clamped to what is left. For example, n =
    // 5 with bytes 00 20 09 AA BB gives type 0x0020 and length 9 clamped to 2, value AA BB; n
    // drops to 0 and the loop ends.
    for (uint32_t count = 0; n >= 3 && count < kMaxAttributes; ++count) {
        const uint16_t type = static_cast<uint16_t>((p[0] << 8) | p[1]);
        uint32_t length = p[2];
        p += 3;
        n -= 3;
        if (length > n)
            length = n;
        // Integrity and fingerprint types are skipped but their value bytes are still consumed, so
        // only the caller's own copies, appended later, appear; once addBytes refuses an
        // attribute, no more are added.
        if (type != Ice::STUN_ATTR_MESSAGE_INTEGRITY && type != Ice::STUN_ATTR_FINGERPRINT &&
            !m.addBytes(type, p, length))
            return;
        p += length;
        n -= length;
    }
}

// The latest request of that method sent to the port, parsed into out.
bool lastRequest(const std::vector<WireDatagram> &sent, uint16_t toPort, uint32_t method, Ice::StunMessage *out)
{
    // Walks newest first: the post-decrement runs i from size-1 down to 0, and an empty list
    // returns false at once. The first match from the end wins, so a resent request shadows
    // earlier ones.
    for (size_t i = sent.size(); i-- > 0;)
        if (sent[i].toPort == toPort &&
            out->parse(sent[i].bytes.data(), static_cast<uint32_t>(sent[i].bytes.size())) &&
            out->getClass() == Ice::STUN_CLASS_REQUEST && out->getMethod() == method)
            return true;
    return false;
}

uint32_t answerClass(uint8_t selector)
{
    // Only the low bit of the selector counts: odd gives an error answer, even a success.
    return (selector & 1) != 0 ? Ice::STUN_CLASS_ERROR : Ice::STUN_CLASS_SUCCESS;
}

// Runs pending agent work, then delivers queued datagrams until none remain, so the reactions the
// input triggers happen before the harness is torn down.
void drain(AgentWire &wire)
{
    Ice::processPendingAgents();
    while (wire.deliverOne()) {
    }
}

void fuzzChooser(const uint8_t *body, uint32_t length, bool signedAnswer)
{
    AgentWire wire;  // the stack's clock and timers
    RecordingProvider provider;
    Ice::TurnChooser *chooser = Ice::TurnChooser::create();
    chooser->setProvider(&provider);
    Ice::TurnChooserServerConfig c;
    std::memset(&c, 0, sizeof c);
    std::snprintf(c.hostName, sizeof c.hostName, "%s", kTurnServer);
    c.port = kTurnPort;
    c.zelto = 1;
    chooser->setServers(&c, 1);
    // Makes the chooser send its probe to the single configured server; the signed path needs that
    // probe in provider.sent.
    chooser->process();
    Ice::StunMessage probe;
    // body[0] is read for the class, hence length >= 1. With no probe sent or one that fails to
    // parse, the bytes go in raw instead.
    if (signedAnswer && length >= 1 && !provider.sent.empty() &&
        probe.parse(provider.sent.data(), static_cast<uint32_t>(provider.sent.size()))) {
        Ice::StunMessage m;
        m.reset();
        // Copies the probe's method and transaction id so that the answer matches the outstanding
        // request; it carries a fingerprint but no integrity.
        if (m.begin(answerClass(body[0]), probe.getMethod(), probe.getTransactionIdBytes())) {
            addFuzzedAttributes(m, body + 1, length - 1);
            m.addFingerprint();
            m.finish();
            chooser->receive(m.getData(), m.getSize());
        }
    } else {
        chooser->receive(body, length);
    }
    chooser->destroy();
}

// Drives the long-term-credential exchange: a first Allocate, a 401 carrying the fixed realm and
// nonce, the resent Allocate with MESSAGE-INTEGRITY, then a fuzzed answer to that second request
// signed with the derived key.
void fuzzTurn(const uint8_t *body, uint32_t length)
{
    if (length < 1)
        return;
    AgentWire wire;
    TestEndpoint ours(&wire, "ours", true);
    ours.addComponent(1,
                      std::vector<Ice::LocalBase>{TestEndpoint::makeBase("10.0.0.2", 6000, kTurnServer, kTurnPort,
                                                                         kTurnUser, kTurnPassword)},
                      "");
    ours.agent->activate();
    const IpAddress base = makeAddress("10.0.0.2");
    const IpAddress server = makeAddress(kTurnServer);
    Ice::StunMessage request;
    // With no Allocate sent to the TURN port there is nothing to challenge, so the input is
    // dropped.
    if (!lastRequest(ours.ports[0]->sent, kTurnPort, Ice::STUN_METHOD_ALLOCATE, &request))
        return;
    // The server asks for credentials with the fixed realm and nonce.
    Ice::StunMessage challenge;
    challenge.reset();
    challenge.begin(Ice::STUN_CLASS_ERROR, Ice::STUN_METHOD_ALLOCATE, request.getTransactionIdBytes());
    challenge.addErrorCode(Ice::STUN_ERROR_UNAUTHORIZED);
    challenge.addString(Ice::STUN_ATTR_REALM, kRealm);
    challenge.addString(Ice::STUN_ATTR_NONCE, kNonce);
    challenge.finish();
    ours.ports[0]->component->dataReceived(challenge.getData(), challenge.getSize(), base, 6000, server, kTurnPort);
    drain(wire);
    Ice::StunMessage credentialed;
    // MESSAGE-INTEGRITY on the newest Allocate shows that the agent took up the challenge; without
    // it a signed answer could not match.
    if (!lastRequest(ours.ports[0]->sent, kTurnPort, Ice::STUN_METHOD_ALLOCATE, &credentialed) ||
        !credentialed.has(Ice::STUN_ATTR_MESSAGE_INTEGRITY))
        return;
    uint8_t key[Ice::STUN_LONG_TERM_KEY_BYTES];
    // The key is derived from the same user, realm and password the challenge used; sizeof - 1
    // leaves out each terminating NUL.
    if (!Ice::stunLongTermKey(reinterpret_cast<const uint8_t *>(kTurnUser), sizeof kTurnUser - 1,
                              reinterpret_cast<const uint8_t *>(kRealm), sizeof kRealm - 1,
                              reinterpret_cast<const uint8_t *>(kTurnPassword), sizeof kTurnPassword - 1, key))
        return;
    Ice::StunMessage m;
    m.reset();
    // Uses the credentialed request's transaction id, not the first one, which the agent has
    // already seen answered by the 401.
    m.begin(answerClass(body[0]), Ice::STUN_METHOD_ALLOCATE, credentialed.getTransactionIdBytes());
    addFuzzedAttributes(m, body + 1, length - 1);
    m.addMessageIntegrity(key, sizeof key);
    m.addFingerprint();
    m.finish();
    ours.ports[0]->component->dataReceived(m.getData(), m.getSize(), base, 6000, server, kTurnPort);
    drain(wire);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Path and the high bit are read separately: 0x81 is 129 % 7 = 3, path 3, with the bit set for
    // the TestEndpoint argument.
    const uint8_t path = data[0] % 7;
    const uint8_t *body = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    // Paths 2, 5 and 6 build their own wire and endpoint and return before the component below is
    // set up.
    if (path == 2 || path == 6) {
        fuzzChooser(body, length, path == 6);
        return 0;
    }
    if (path == 5) {
        fuzzTurn(body, length);
        return 0;
    }
    AgentWire wire;
    TestEndpoint ours(&wire, "ours", (data[0] & 0x80) != 0);
    ours.addComponent(1, "10.0.0.2", 6000);
    ours.agent->activate();
    ours.agent->setRemoteCredentials(kPeerUfrag, kPeerPwd);
    IceCandidate peer;
    std::memset(&peer, 0, sizeof peer);
    peer.type = IceCandidate::ICE_CANDIDATE_TYPE_HOST;
    peer.address = makeAddress("10.0.0.9");
    peer.port = 7000;
    peer.priority = 2130706431;
    ipAddressInvalidate(&peer.relatedAddress);
    ours.ports[0]->component->configureRemoteCandidates(&peer, 1);
    const IpAddress base = makeAddress("10.0.0.2");
    const IpAddress from = makeAddress("10.0.0.9");
    if (path == 0) {
        ours.ports[0]->component->dataReceived(body, length, base, 6000, from, 7000);
    } else if (path == 1) {
        ours.ports[0]->component->channelDataReceived(body, length, base, 6000, makeAddress(kTurnServer), kTurnPort,
                                                      kChannel);
    } else if (path == 3) {
        char ufrag[Ice::ICE_CREDENTIAL_BYTES];
        char pwd[Ice::ICE_CREDENTIAL_BYTES];
        ours.agent->getLocalCredentials(ufrag, pwd);
        static const uint8_t kId[Ice::STUN_TRANSACTION_BYTES] = {0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        Ice::StunMessage m;
        m.reset();
        m.begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_BINDING, kId);
        // The USERNAME is the local ufrag, a colon, then the peer ufrag, and the request is signed
        // with the local password, so integrity passes and the fuzzed attributes are interpreted.
        const std::string user = std::string(ufrag) + ":" + kPeerUfrag;
        m.addString(Ice::STUN_ATTR_USERNAME, user.c_str());
        addFuzzedAttributes(m, body, length);
        m.addMessageIntegrity(reinterpret_cast<const uint8_t *>(pwd), static_cast<uint32_t>(std::strlen(pwd)));
        m.addFingerprint();
        m.finish();
        ours.ports[0]->component->dataReceived(m.getData(), m.getSize(), base, 6000, from, 7000);
    } else if (path == 4 && length >= 1) {
        Ice::StunMessage check;
        // The answer must carry the id of the latest Binding check sent to the peer; if none was
        // sent yet, the input returns without draining.
        if (!lastRequest(ours.ports[0]->sent, 7000, Ice::STUN_METHOD_BINDING, &check))
            return 0;
        Ice::StunMessage m;
        m.reset();
        m.begin(answerClass(body[0]), Ice::STUN_METHOD_BINDING, check.getTransactionIdBytes());
        addFuzzedAttributes(m, body + 1, length - 1);
        // Answers from the peer are signed with the peer password the agent was given; sizeof - 1
        // drops the NUL.
        m.addMessageIntegrity(reinterpret_cast<const uint8_t *>(kPeerPwd), sizeof kPeerPwd - 1);
        m.addFingerprint();
        m.finish();
        ours.ports[0]->component->dataReceived(m.getData(), m.getSize(), base, 6000, from, 7000);
    }
    // Paths 0, 1, 3 and a path 4 that found its check end here, so any replies they queue are
    // delivered.
    drain(wire);
    return 0;
}
