// Client state shared between the user's clients: the published payloads
// (escaped JIDs, layout names, full 64-bit timestamps), the active-call
// sequence with its setBy rules, the active endpoint, participations added,
// modified and retracted, the message-board history, another account's
// items, suspension, reset, and handlers that ask the state back.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "client_core/wq_control/client_state/client_state.h"
#include "client_core/wq_control/client_state/payloads.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "common/wq_random/wq_random.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::Xmpp;

namespace {

// Three fixed GUID texts for calls, conferences and roomlets. Expectations compare them with
// text() output, so they must already be in the exact form text() prints.
const char A[] = "aaaaaaaa-0000-4000-8000-0000000000a1";
const char B[] = "bbbbbbbb-0000-4000-8000-0000000000b2";
const char R[] = "cccccccc-0000-4000-8000-0000000000c3";

// A text that fails to parse is recorded as a test failure, but the zero-initialised value is
// still returned, so the caller goes on with the nil GUID.
WqGuid guid(const char *text)
{
    WqGuid value{};
    EXPECT_TRUE(wq_guid_from_string(&value, text));
    return value;
}

// Log entries and expectations both go through this formatter, so GUIDs are compared as strings.
std::string text(const WqGuid &g)
{
    char out[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(out, &g);
    return out;
}

// Turns each state notification into one text line in log, in call order; take() reads and clears
// it. Once state is set, the call and participation handlers also query the state from inside the
// callback.
class Events : public ClientStateEventHandler {
public:
    void activeEndpointChanged(const ActiveEndpointRecord &r) override
    {
        log.push_back("endpoint " + text(r.guid) + " " + r.setBy + (r.audioMuted ? " a" : "") +
                      (r.videoMuted ? " v" : ""));
    }
    void activeCallCleared(const WqGuid &call, const std::string &setBy) override
    {
        log.push_back("cleared " + text(call) + " " + setBy);
        askBack(call);
    }
    void activeCallSet(const WqGuid &call, const std::string &setBy) override
    {
        log.push_back("set " + text(call) + " " + setBy);
        askBack(call);
    }
    void activeCallRepeated(const WqGuid &call, const std::string &setBy) override
    {
        // The repeated handler does not ask back: only set and cleared calls exercise re-entry
        // into the state.
        log.push_back("repeated " + text(call) + " " + setBy);
    }
    void participationRemoved(const ParticipationRecord &r) override { participation("removed", r); }
    void participationAdded(const ParticipationRecord &r) override { participation("added", r); }
    void participationModified(const ParticipationRecord &r) override { participation("modified", r); }
    void roomletHistoryReceived(const WqGuid &g, uint64_t t) override
    {
        log.push_back("roomlet " + text(g) + " " + std::to_string(t));
    }
    void conferenceHistoryReceived(const WqGuid &g, uint64_t t) override
    {
        log.push_back("conference " + text(g) + " " + std::to_string(t));
    }

    // Swapping with an empty vector hands back everything logged since the last take and leaves
    // log empty, so each expectation sees only the events of the step just performed.
    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }

    std::vector<std::string> log;
    ClientStateInterface *state = nullptr;

private:
    // Handlers may ask the state while being called (the state's lock is
    // not held): these would deadlock otherwise.
    void askBack(const WqGuid &call)
    {
        if (state != nullptr) {
            std::string setBy;
            // The third argument names the call asked about. The boolean result is ignored: only
            // the re-entry matters here.
            state->getActiveCall(nullptr, &setBy, &call);
            state->enumerateParticipations(nullptr, call);
        }
    }
    void participation(const char *what, const ParticipationRecord &r)
    {
        // Flags are appended only when set, and the layout number only with mainVideo. For
        // example, mainAudio, mainVideo with layout 2 and viewingPresentation give "added <jid>
        // <conference> audio video2 viewing".
        log.push_back(std::string(what) + " " + r.jid + " " + text(r.conference) + (r.phone ? " phone" : "") +
                      (r.mainAudio ? " audio" : "") + (r.mainVideo ? " video" + std::to_string(r.layout) : "") +
                      (r.viewingPresentation ? " viewing" : "") + (r.presenting ? " presenting" : ""));
        // A null enumerator only counts, so this re-enters the state on every participation event
        // without adding to the log.
        if (state != nullptr)
            state->enumerateParticipations(nullptr, r.conference);
    }
};

// Each test builds a new state over a fresh fake connection and handler. events.state is set only
// after construction, so the handlers never call into a half-built state.
class ClientStateTest : public ::testing::Test {
protected:
    // The random source is initialised once, before any test of the suite runs.
    static void SetUpTestSuite() { wq_random_initialise(); }
    void SetUp() override
    {
        state.reset(new ClientState(&xmpp, &events));
        events.state = state.get();
    }

    // Delivers one pubsub item the way the XMPP client does: itemStart with publisher and item id,
    // then the payload parsed into the same receiver. The default publisher is the own bare
    // account. The ASSERT ends only this helper, not the calling test.
    void item(ClientState::Node node, const std::string &payload, const char *id = "current",
              const std::string &publisher = "alice@example.net")
    {
        Xmpp::PubSubReceiverHandler *receiver = state->receiver(node);
        receiver->itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), id,
                            static_cast<uint32_t>(strlen(id)));
        ASSERT_TRUE(ControlFake::feed(receiver, payload));
    }
    // Wraps the calls in an activeCalls element in the client namespace. Passing "" writes
    // setBy='', which the precedence test treats as a list without its own setBy.
    void calls(const std::string &inner, const char *setBy = "alice@example.net/desk")
    {
        item(ClientState::NODE_ACTIVE_CALL, std::string("<activeCalls xmlns='") + wq_namespace(WQ_NAMESPACE_CLIENT) +
                                                "' setBy='" + setBy + "'>" + inner + "</activeCalls>");
    }
    // Each call carries the phone resource as its own setBy, which differs from the list default,
    // so a test can see which setBy wins.
    static std::string call(const char *g, const char *extra = "")
    {
        return std::string("<call setBy='alice@example.net/phone' guid='") + g + "' " + extra + "/>";
    }

    ControlFake::Connection xmpp;
    Events events;
    std::unique_ptr<ClientState> state;
};

using Log = std::vector<std::string>;

// Checks the exact text of each payload writer and has xmllint accept it. The jid holds all five
// XML special characters, so every attribute value must come out escaped.
TEST(ClientStatePayloads, WrittenEscapedAndWellFormed)
{
    const char *jid = "alice@example.net/o'<&\"x>";
    const std::string escaped = "alice@example.net/o&apos;&lt;&amp;&quot;x&gt;";
    WqGuid a = guid(A);
    struct Row {
        const char *name;
        std::function<void(TextWriter &)> write;
        std::string expected;
    };
    ParticipationRecord p;
    p.jid = jid;
    p.conference = a;
    p.mainAudio = true;
    p.mainVideo = true;
    p.layout = 2;
    p.presenting = true;
    // A variant with phone on, audio and presenting off, and layout 0: off flags write no element,
    // and layout 0 writes an empty layout name.
    ParticipationRecord none = p;
    none.mainAudio = false;
    none.presenting = false;
    none.layout = 0;
    none.phone = true;
    // The endpoint keeps the nil guid with both mutes set. The expected text has no mute elements,
    // so mutes are written only together with a guid.
    ActiveEndpointRecord endpoint;
    endpoint.setBy = jid;
    endpoint.audioMuted = true;
    endpoint.videoMuted = true;
    // The guid is A with only audio muted, so exactly one mute element follows activeGuid.
    ActiveEndpointRecord muted = endpoint;
    muted.guid = a;
    muted.videoMuted = false;
    const Row rows[] = {
        {"active call", [&](TextWriter &w) { writeActiveCalls(w, jid, &a); },
         "<activeCalls setBy='" + escaped + "'><call setBy='" + escaped + "' guid='" + A + "' /></activeCalls>"},
        {"no active call", [&](TextWriter &w) { writeActiveCalls(w, jid, nullptr); },
         "<activeCalls setBy='" + escaped + "'></activeCalls>"},
        {"nil endpoint: no muted elements", [&](TextWriter &w) { writeActiveEndpoint(w, endpoint); },
         "<activeEndpoint setBy='" + escaped + "'></activeEndpoint>"},
        {"endpoint", [&](TextWriter &w) { writeActiveEndpoint(w, muted); },
         "<activeEndpoint setBy='" + escaped + "'><activeGuid>" + A + "</activeGuid><audioMuted/></activeEndpoint>"},
        {"participation, Speaker only", [&](TextWriter &w) { writeParticipation(w, p); },
         "<participation jid='" + escaped + "' conference='" + A +
             "' phone='false'><mainAudio/><mainVideo layout='Speaker only'/><presenting/></participation>"},
        {"participation, layout 0", [&](TextWriter &w) { writeParticipation(w, none); },
         "<participation jid='" + escaped + "' conference='" + A + "' phone='true'><mainVideo layout=''/></participation>"},
        {"history", [&](TextWriter &w) {
             // The history start element uses double quotes and carries the namespace, unlike the
             // other writers in this table.
             writeHistoryStart(w);
             // 4294967295 is the largest 32-bit value. 4294967296 * 3 + 7 = 12884901895 needs more
             // than 32 bits, so both must be printed unchanged for the row to pass.
             writeHistoryEntry(w, true, a, 4294967295u);
             writeHistoryEntry(w, false, a, 4294967296ull * 3 + 7);
             writeHistoryEnd(w);
         },
         std::string("<messageBoardHistory xmlns=\"") + wq_namespace(WQ_NAMESPACE_CLIENT) + "\"><roomlet guid=\"" + A +
             "\" timestamp=\"4294967295\" /><conference guid=\"" + A +
             "\" timestamp=\"12884901895\" /></messageBoardHistory>"},
    };
    // Each row writes into a fresh writer, and SCOPED_TRACE names the row that fails.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        StringWriter writer;
        row.write(writer);
        EXPECT_EQ(row.expected, writer.text);
        std::string why;
        EXPECT_TRUE(ControlFake::wellFormed(writer.text, &why)) << why;
    }
    // A layout beyond the known names writes an empty name, as layout 0 does.
    none.layout = 7;
    StringWriter beyond;
    writeParticipation(beyond, none);
    EXPECT_NE(std::string::npos, beyond.text.find("<mainVideo layout=''/>"));
}

// The same call again reports repeated, a new call clears the old one before setting, an empty
// list clears, and an empty list with nothing active reports nothing.
TEST_F(ClientStateTest, ActiveCallSequence)
{
    struct Row {
        std::string inner;
        Log expected;
    };
    // Every row uses the list setBy of the desk resource, which takes precedence over each call's
    // own phone setBy, so all events name the desk.
    const std::string by = " alice@example.net/desk";
    const Row rows[] = {
        {call(A), {std::string("set ") + A + by}},
        {call(A), {std::string("repeated ") + A + by}},
        {call(B), {std::string("cleared ") + A + by, std::string("set ") + B + by}},
        {"", {std::string("cleared ") + B + by}},
        {"", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.inner);
        calls(row.inner);
        EXPECT_EQ(row.expected, events.take());
    }
    WqGuid b = guid(B);
    // After the last clear, B is no longer reported as the active call.
    EXPECT_FALSE(state->getActiveCall(nullptr, nullptr, &b));
}

TEST_F(ClientStateTest, HeldCallsAndSetByPrecedence)
{
    // On hold "true" is skipped; "false" counts; a call without guid is skipped.
    calls(call(A, "onHold='true'") + "<call setBy='x'/>");
    // Neither the held call nor the guid-less call becomes active, so nothing is reported.
    EXPECT_EQ(Log(), events.take());
    calls(call(A, "onHold='false'"));
    EXPECT_EQ(Log({std::string("set ") + A + " alice@example.net/desk"}), events.take());
    // Without the list's setBy the call's own counts; it is kept for queries.
    calls(call(B), "");
    EXPECT_EQ(Log({std::string("cleared ") + A + " alice@example.net/phone",
                   std::string("set ") + B + " alice@example.net/phone"}),
              events.take());
    // Asking with the active call's guid fills both outputs: B, with the call's own phone setBy
    // kept from the item.
    WqGuid b = guid(B), out{};
    std::string setBy;
    EXPECT_TRUE(state->getActiveCall(&out, &setBy, &b));
    EXPECT_EQ(B, text(out));
    EXPECT_EQ("alice@example.net/phone", setBy);
    // Two calls in one item: the last one not on hold ends as the active one.
    calls(call(A) + call(B));
    // The calls in the item are applied in turn: A is set, then cleared when B is set. The list
    // setBy is the desk again because calls() passes it by default.
    EXPECT_EQ(Log({std::string("cleared ") + B + " alice@example.net/desk",
                   std::string("set ") + A + " alice@example.net/desk",
                   std::string("cleared ") + A + " alice@example.net/desk",
                   std::string("set ") + B + " alice@example.net/desk"}),
              events.take());
    // A stream that breaks inside the list before any call clears it.
    Xmpp::PubSubReceiverHandler *receiver = state->receiver(ClientState::NODE_ACTIVE_CALL);
    receiver->itemStart(nullptr, "alice@example.net", 17, "current", 7);
    // A one-element array with a count of 0 passes no attributes without handing over a null
    // pointer.
    Xml::XmlAttribute none[1] = {};
    // The stream is cut after activeCalls opens, before any call. The clear carries an empty setBy
    // because no setBy attribute was read.
    receiver->elementStart(nullptr, 0, "activeCalls", 11, none, 0);
    receiver->payloadAborted();
    EXPECT_EQ(Log({std::string("cleared ") + B + " "}), events.take());
}

TEST_F(ClientStateTest, ActiveEndpointIsReportedForEveryItem)
{
    // The guid inside activeGuid is padded with spaces; the logged guid shows it is still read as
    // A.
    const std::string endpoint = std::string("<activeEndpoint setBy='alice@example.net/desk'><activeGuid> ") + A +
                                 " </activeGuid><videoMuted/></activeEndpoint>";
    item(ClientState::NODE_ACTIVE_ENDPOINT, endpoint);
    // The same item delivered twice is reported twice: endpoint items are not deduplicated.
    item(ClientState::NODE_ACTIVE_ENDPOINT, endpoint);
    std::string reported = std::string("endpoint ") + A + " alice@example.net/desk v";
    EXPECT_EQ(Log({reported, reported}), events.take());

    WqGuid a = guid(A), b = guid(B), nil{};
    bool audio = true, video = false;
    // Asking with the endpoint's guid returns true and fills the mute flags from the item: audio
    // off, video on.
    EXPECT_TRUE(state->getActiveEndpoint(&a, &audio, &video));
    EXPECT_FALSE(audio);
    EXPECT_TRUE(video);
    // Null output pointers are accepted when only the match is wanted.
    EXPECT_TRUE(state->getActiveEndpoint(&a, nullptr, nullptr));
    // Another guid, the nil guid and a null pointer all return false and leave both outputs
    // untouched.
    for (const WqGuid *asked : {static_cast<const WqGuid *>(&b), static_cast<const WqGuid *>(&nil),
                                static_cast<const WqGuid *>(nullptr)}) {
        bool untouchedA = true, untouchedV = true;
        EXPECT_FALSE(state->getActiveEndpoint(asked, &untouchedA, &untouchedV));
        EXPECT_TRUE(untouchedA && untouchedV);
    }
    // An own item without the element reports the nil endpoint.
    item(ClientState::NODE_ACTIVE_ENDPOINT, "<other/>");
    // The nil guid is printed with an empty setBy, because the item had no activeEndpoint.
    EXPECT_EQ(Log({"endpoint 00000000-0000-0000-0000-000000000000 "}), events.take());
}

TEST_F(ClientStateTest, ParticipationsAddedModifiedAndRetracted)
{
    ParticipationRecord record;
    record.jid = "alice@example.net/o'<&";
    record.conference = guid(A);
    record.mainAudio = true;
    record.mainVideo = true;
    record.layout = 2;
    record.viewingPresentation = true;
    StringWriter payload;
    // The payload comes from the writer, so this checks the round trip: the jid's special
    // characters come back unescaped in the record.
    writeParticipation(payload, record);
    const std::string added = std::string("added alice@example.net/o'<& ") + A + " audio video2 viewing";

    item(ClientState::NODE_CALL_PARTICIPATION, payload.text, "item1");
    EXPECT_EQ(Log({added}), events.take());
    // The same item id again reports modified, not added. substr(5) drops the word "added" to
    // reuse the rest of the expected line.
    item(ClientState::NODE_CALL_PARTICIPATION, payload.text, "item1");
    EXPECT_EQ(Log({"modified" + added.substr(5)}), events.take());
    // The unknown layout name 'Nonsense' reads as layout 0, shown as video0. The phone attribute
    // reads as true.
    item(ClientState::NODE_CALL_PARTICIPATION,
         std::string("<participation jid='alice@example.net/phone' conference='") + A +
             "' phone='true'><mainVideo layout='Nonsense'/><presenting/></participation>",
         "item2");
    EXPECT_EQ(Log({std::string("added alice@example.net/phone ") + A + " phone video0 presenting"}), events.take());

    // Collects jids in enumeration order, which here matches the order the items arrived in.
    struct Count : ParticipationEnumerator {
        std::vector<std::string> jids;
        void enumerate(const ParticipationRecord &r) override { jids.push_back(r.jid); }
    } count;
    // Counting with a null enumerator and enumerating with one return the same number.
    EXPECT_EQ(2u, state->enumerateParticipations(nullptr, guid(A)));
    EXPECT_EQ(2u, state->enumerateParticipations(&count, guid(A)));
    EXPECT_EQ(std::vector<std::string>({"alice@example.net/o'<&", "alice@example.net/phone"}), count.jids);
    // A conference with no participations gives 0.
    EXPECT_EQ(0u, state->enumerateParticipations(nullptr, guid(B)));

    // A participation item that did not end is not stored.
    Xmpp::PubSubReceiverHandler *receiver = state->receiver(ClientState::NODE_CALL_PARTICIPATION);
    receiver->itemStart(nullptr, "alice@example.net", 17, "item3", 5);
    Xml::XmlAttribute none[1] = {};
    receiver->elementStart(nullptr, 0, "participation", 13, none, 0);
    receiver->payloadAborted();
    // The aborted item reports nothing, and the later count of 1 shows it was not stored either.
    EXPECT_EQ(Log(), events.take());

    // Retracting item1 reports the stored record as removed. An id that matches no item is ignored
    // without any event.
    receiver->itemRetracted(nullptr, "item1", 5);
    EXPECT_EQ(Log({"removed" + added.substr(5)}), events.take());
    receiver->itemRetracted(nullptr, "never", 5);
    EXPECT_EQ(Log(), events.take());
    // Only item2 is left for conference A.
    EXPECT_EQ(1u, state->enumerateParticipations(nullptr, guid(A)));

    // Ids of new participations are fresh, also without a connection.
    std::string first = state->addParticipation(record);
    std::string second = state->addParticipation(record);
    // Each id is 16 characters, and two calls give different ids.
    EXPECT_EQ(16u, first.size());
    EXPECT_EQ(16u, second.size());
    EXPECT_NE(first, second);
}

TEST_F(ClientStateTest, HistoryReceivedAndReset)
{
    EXPECT_FALSE(state->isHistoryReceived());
    StringWriter payload;
    writeHistoryStart(payload);
    // R's timestamp fits in 32 bits. A's timestamp is 4294967296 * 2 + 5 = 8589934597, which does
    // not.
    writeHistoryEntry(payload, true, guid(R), 1700000000);
    writeHistoryEntry(payload, false, guid(A), 4294967296ull * 2 + 5);
    writeHistoryEnd(payload);
    item(ClientState::NODE_MESSAGE_BOARD, payload.text);
    EXPECT_EQ(Log({std::string("roomlet ") + R + " 1700000000", std::string("conference ") + A + " 8589934597"}),
              events.take());
    EXPECT_TRUE(state->isHistoryReceived());
    EXPECT_EQ(1700000000u, state->getHistoryTimestamp(guid(R)));
    // Written and read in 64 bits: nothing is cut.
    EXPECT_EQ(4294967296ull * 2 + 5, state->getHistoryTimestamp(guid(A)));
    // A guid with no history entry reads as 0.
    EXPECT_EQ(0u, state->getHistoryTimestamp(guid(B)));
    // A bad timestamp reads as 0.
    item(ClientState::NODE_MESSAGE_BOARD, std::string("<messageBoardHistory><roomlet guid='") + R +
                                              "' timestamp='12x'/></messageBoardHistory>");
    // The new item replaces R's stored 1700000000: the rejected text is not read as 12, and the
    // old value is not kept.
    EXPECT_EQ(0u, state->getHistoryTimestamp(guid(R)));
    // Discards the events of the bad item so they do not leak into later checks.
    events.take();

    // A participation and an active call are stored before reset, so reset is seen clearing both,
    // along with the history timestamps and the received flag.
    item(ClientState::NODE_CALL_PARTICIPATION,
         std::string("<participation jid='a@b/c' conference='") + A + "' phone='false'/>", "item1");
    calls(call(A));
    state->reset();
    EXPECT_FALSE(state->isHistoryReceived());
    EXPECT_EQ(0u, state->getHistoryTimestamp(guid(A)));
    EXPECT_EQ(0u, state->enumerateParticipations(nullptr, guid(A)));
    WqGuid a = guid(A);
    EXPECT_FALSE(state->getActiveCall(nullptr, nullptr, &a));
}

TEST_F(ClientStateTest, AnotherAccountsItemsAreIgnored)
{
    const std::string mallory = "mallory@example.net";
    // Items from another account on each of the four nodes are dropped: no event, and the history
    // still counts as not received.
    item(ClientState::NODE_ACTIVE_CALL, "<activeCalls setBy='m'>" + call(A) + "</activeCalls>", "current", mallory);
    item(ClientState::NODE_ACTIVE_ENDPOINT, std::string("<activeEndpoint setBy='m'><activeGuid>") + A +
                                                "</activeGuid></activeEndpoint>", "current", mallory);
    item(ClientState::NODE_CALL_PARTICIPATION, std::string("<participation jid='m' conference='") + A + "'/>", "x",
         mallory);
    item(ClientState::NODE_MESSAGE_BOARD, std::string("<messageBoardHistory><roomlet guid='") + R +
                                              "' timestamp='5'/></messageBoardHistory>", "current", mallory);
    EXPECT_EQ(Log(), events.take());
    EXPECT_FALSE(state->isHistoryReceived());
    // The own account in another letter case is the own account.
    calls(call(A), "ALICE@example.net/desk");
    // A publisher in mixed case counts as the own account, and the empty list clears A. The two
    // events are A set (from the uppercase setBy above) and A cleared.
    item(ClientState::NODE_ACTIVE_CALL, "<activeCalls/>", "current", "Alice@Example.net");
    EXPECT_EQ(2u, events.take().size());
}

TEST_F(ClientStateTest, SuspensionWithdrawsTheFourFeatures)
{
    // Counts the fake's advertised features that contain "+notify". The state has four of them
    // right after construction.
    auto notifies = [&] {
        size_t count = 0;
        for (const std::string &f : xmpp.features())
            count += f.find("+notify") != std::string::npos ? 1 : 0;
        return count;
    };
    EXPECT_EQ(4u, notifies());
    char node[256];
    // Checks that the active-call node's notify feature is among them by its full name.
    wq_node_name(node, sizeof node, WQ_NODE_CLIENT_ACTIVE_CALL);
    std::vector<std::string> features = xmpp.features();
    EXPECT_NE(features.end(), std::find(features.begin(), features.end(), std::string(node) + "+notify"));
    // Suspending withdraws all four notify features, and resuming restores them.
    state->setSuspended(true);
    EXPECT_EQ(0u, notifies());
    state->setSuspended(false);
    EXPECT_EQ(4u, notifies());
    // Subscribed with the fetch counts of the nodes: 10 participation items.
    ASSERT_EQ(4u, xmpp.m_registrations.size());
    // Registrations are in the state's registration order: the second fetches no items and the
    // third fetches 10.
    EXPECT_EQ(0u, xmpp.m_registrations[1].items);
    EXPECT_EQ(10u, xmpp.m_registrations[2].items);
    // Once the state is destroyed, the fake reports nothing left open.
    state.reset();
    EXPECT_EQ(0u, xmpp.open());
}

} // namespace
