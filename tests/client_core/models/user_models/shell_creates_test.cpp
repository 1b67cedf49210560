// The models the shell creates and finds through the root: each created
// model's one reference is the caller's, its request leaves after the
// events mutex is released, SIP endpoints are found by URI only for a
// record without a GUID, server objects are found by active GUID in the
// order call, SIP endpoint, resource, and the generic endpoint list
// switch decides what getEndpointList gives and what joins the lists.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// First: the root's header orders the control-protocol headers before the
// ones that declare ClientCore::Xmpp.
#include "tests/client_core/models/user_models/lists_fixture.h"
#include "client_core/models/call/call.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/scheduled_call/model.h"
#include "client_core/models/server_object/list.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/model_records.h"
#include "client_core/models/whiteboard/board.h"
#include "client_core/models/whiteboard/coapp_boards.h"
#include "common/wq_environment/mutex.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/models/user_models/endpoint_entries.h"

using namespace ClientCore::Models;
using namespace ListEntries;
namespace WqControl = ClientCore::WqControl;

namespace {

// The management server the tests sign in to. Every request a created model sends is expected to
// go there.
const char MANAGEMENT[] = "management.example.net";

// The shell's factory as the root sees it: the headless one, with every
// call recorded (kind and holder).
class RecordingFactory : public ModelWrapperFactory {
public:
    // Wraps the fixture's plain factory. Tests can see every creation and can refuse generic
    // endpoints.
    explicit RecordingFactory(ModelsDriver::PlainModelFactory *plain) : m_plain(plain) {}
    Model *newModel(ModelKind kind, UserModelsBase *root, const ModelHolder &holder, const void *creation) override
    {
        // Recorded before the refusal below, so a refused generic endpoint still appears among the
        // calls.
        calls.push_back({kind, holder.who});
        // The desktop shell has no generic endpoints.
        if (kind == MODEL_KIND_GENERIC_ENDPOINT && !makeGenericEndpoints)
            return nullptr;
        // Any creation not refused is delegated to the plain factory with the same holder and
        // creation data.
        return m_plain->newModel(kind, root, holder, creation);
    }
    struct Call {
        ModelKind kind;
        const void *holder;
    };
    std::vector<Call> calls;
    // False by default: generic endpoints are refused.
    bool makeGenericEndpoints = false;

private:
    ModelsDriver::PlainModelFactory *const m_plain;
};

// Every IQ sent is recorded with whether the sending thread held the
// events mutex then.
class ProbingConnection : public XmppFake::RecordingConnection {
public:
    bool sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                  const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler,
                  uint32_t cookie) override
    {
        // Recorded before forwarding, so each entry lines up with one IQ in m_sent. A test can
        // require both vectors to be the same length.
        heldWhileSending.push_back(eventsLocked ? eventsLocked() : false);
        return RecordingConnection::sendIqTo(to, toLength, id, idLength, type, payload, payloadLength, handler,
                                             cookie);
    }
    uint32_t beginIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                       Xmpp::IqResponseHandler *handler, uint32_t cookie) override
    {
        heldWhileSending.push_back(eventsLocked ? eventsLocked() : false);
        // beginIqTo is probed the same way, so a request started in parts is checked as well.
        return RecordingConnection::beginIqTo(to, toLength, id, idLength, type, handler, cookie);
    }
    // When unset, every IQ is recorded as sent without the mutex.
    std::function<bool()> eventsLocked;
    std::vector<bool> heldWhileSending;
};

class ShellCreatesTest : public ListsTest::ListsFixture {
protected:
    void configure(UserModelsConfig &config) override
    {
        config.wrapperFactory = &recording;
        config.xmppClient = &probing;
        config.clientState = &state;
        // Copied from the member, so subclasses set useEndpointList before calling this configure.
        config.useEndpointList = useEndpointList;
        // Whether the calling thread holds the events mutex: another
        // thread's try-lock fails exactly then (the mutex is recursive, so
        // this thread's own try would succeed).
        probing.eventsLocked = [this] {
            std::atomic<bool> taken{false};
            PlatformJoinableThread *probe = platform_thread_start_joinable([this, &taken] {
                if (WQ_TRYLOCK(root->m_eventsMutex)) {
                    taken = true;
                    WQ_UNLOCK(root->m_eventsMutex);
                }
            });
            // If no probe thread can be started, the test fails and the IQ counts as sent under
            // the mutex. A later "not held" expectation then fails too.
            if (!probe) {
                ADD_FAILURE() << "no thread to probe the events mutex from";
                return true;
            }
            platform_thread_join(probe);
            // The other thread could not take the mutex, so someone else held it: the sending
            // thread.
            return !taken.load();
        };
        // The client state shares the same probe as the connection.
        state.eventsLocked = probing.eventsLocked;
    }
    void TearDown() override
    {
        // The root may already be gone; the destroying test walks it to Destroyed itself.
        if (root != nullptr) {
            // TURN requests are answered with zero servers before the base teardown, so none holds
            // back NoMoreModels.
            while (!parts.turns.empty())
                parts.answerTurn(0);
        }
        ListsTest::ListsFixture::TearDown();
    }
    void signIn()
    {
        root->connect();
        ASSERT_NE(nullptr, parts.current);
        parts.current->handler->serverChosen(MANAGEMENT);
        ASSERT_FALSE(parts.hellos.empty());
        parts.answerHello(MANAGEMENT);
        // Every TURN request the hello answer started is answered first. Then sent IQs and their
        // mutex states are cleared, so tests see only their own requests.
        while (!parts.turns.empty())
            parts.answerTurn(0);
        drain();
        probing.m_sent.clear();
        probing.heldWhileSending.clear();
    }
    void release(Model *model)
    {
        root->lock();
        // Released under the root's lock, like the other reference changes in this file.
        model->release(this, __FILE__, __LINE__);
        root->unlock();
    }
    template <typename T> T locked(std::function<T()> read)
    {
        // The read runs under the root's lock, and its value is returned after unlocking.
        root->lock();
        T value = read();
        root->unlock();
        return value;
    }
    // The IQs sent since sign-in whose payload holds element.
    std::vector<const XmppFake::SentIq *> sent(const char *element)
    {
        std::vector<const XmppFake::SentIq *> out;
        for (const XmppFake::SentIq &iq : probing.m_sent) {
            // Matches "<element" anywhere in the payload. A longer element name with the same
            // prefix would also match.
            if (iq.payload.find(std::string("<") + element) != std::string::npos)
                out.push_back(&iq);
        }
        return out;
    }
    // Every request still out is answered with an empty result, as a
    // server that knows nothing would; their handlers let their models go.
    void answerAll()
    {
        std::vector<XmppFake::SentIq> out;
        // Swapped out first: requests sent while handling responses go to a fresh m_sent, not into
        // the vector being walked.
        out.swap(probing.m_sent);
        for (const XmppFake::SentIq &iq : out) {
            if (iq.handler != nullptr)
                iq.handler->responseComplete();
        }
    }
    // The factory was asked for kind since the call numbered from, with
    // this test as the holder (a model may make parts of its own, such as
    // a roomlet's board, with itself as their holder).
    void expectMadeForTest(ModelKind kind, size_t from)
    {
        size_t made = 0;
        // Only calls of the requested kind are counted. Parts a model makes of another kind are
        // ignored.
        for (size_t i = from; i < recording.calls.size(); ++i) {
            if (recording.calls[i].kind != kind)
                continue;
            ++made;
            EXPECT_EQ(static_cast<const void *>(this), recording.calls[i].holder) << "kind " << kind;
        }
        // Exactly one creation of this kind is expected since the starting index.
        EXPECT_EQ(1u, made) << "kind " << kind;
    }
    SipEntry &record(uint8_t configured, const char *uri, std::vector<uint8_t> active = {})
    {
        // A deque, so references returned for earlier records stay valid when later ones are
        // added.
        records.emplace_back();
        SipEntry &entry = records.back();
        // A configured byte of 0 leaves the GUID value-initialised. Any other byte goes through
        // guidOf, as the active bytes do.
        entry.configured = configured ? guidOf(configured) : WqGuid{};
        entry.uri = uri;
        for (uint8_t a : active)
            entry.active.push_back(guidOf(a));
        return entry;
    }

    bool useEndpointList = false;
    // Wraps the fixture's own plain factory, so collection and counting still go through it.
    RecordingFactory recording{&factory};
    ProbingConnection probing;
    FakeClientState state;
    std::deque<SipEntry> records;
};

ScheduleRequest weeklyReview()
{
    ScheduleRequest request{};
    // Start and end 3600 seconds apart: a one-hour meeting.
    request.startTime = 1900000000;
    request.endTime = 1900003600;
    std::snprintf(request.name, sizeof request.name, "Weekly review");
    return request;
}

RoomletDetails planningRoom()
{
    RoomletDetails details{};
    std::snprintf(details.name, sizeof details.name, "Planning");
    std::snprintf(details.uri, sizeof details.uri, "planning");
    // A fixed flag of 1 alongside the name and URI; the tests never vary it.
    details.flag = 1;
    return details;
}

// ---- Creating models for a caller ----

TEST_F(ShellCreatesTest, EachCreatedModelIsMadeForTheCallerAndHoldsItsReference)
{
    signIn();
    struct Case {
        const char *what;
        ModelKind kind;
        std::function<Model *()> create;
        std::function<bool(Model *)> shaped; // the model is what the operation promises
        uint32_t requestReferences;          // held by the answer handler of a request it sent
    };
    // Configured under 0x21 and active under 0x31. The created endpoint is expected to be in the
    // active state.
    SipEntry &sipRecord = record(0x21, "sip:lobby@example.net", {0x31});
    const Case cases[] = {
        {"roomlet", MODEL_KIND_ROOMLET, [&] { return root->createRoomlet(this, planningRoom()); },
         [](Model *m) {
             auto *roomlet = dynamic_cast<Roomlet *>(m);
             WqGuid guid{};
             // No GUID yet: it is given only when the server answers the create request.
             return roomlet != nullptr && !roomlet->roomletGuid(&guid);
         },
         1},
        {"SIP endpoint", MODEL_KIND_SIP_ENDPOINT, [&] { return root->createSipEndpoint(this, sipRecord); },
         [](Model *m) {
             auto *endpoint = dynamic_cast<SipEndpoint *>(m);
             return endpoint != nullptr && endpoint->getUri() == "sip:lobby@example.net" &&
                    endpoint->getState() == SipEndpoint::STATE_ACTIVE;
         },
         0},
        {"scheduled call", MODEL_KIND_SCHEDULED_CALL, [&] { return root->createScheduledCall(this, weeklyReview()); },
         [](Model *m) {
             auto *call = dynamic_cast<ScheduledCall *>(m);
             return call != nullptr && std::string(call->wireRequest().name) == "Weekly review" && !call->hasGuid();
         },
         1},
        {"whiteboard", MODEL_KIND_WHITEBOARD, [&] { return root->createWhiteboard(this); },
         [](Model *m) {
             auto *whiteboard = dynamic_cast<Whiteboard *>(m);
             return whiteboard != nullptr && !whiteboard->hasGuid() && wq_guid_null(&whiteboard->getRemoteVersion()) &&
                    whiteboard->getCoApp() == nullptr;
         },
         0},
        {"pairing session", MODEL_KIND_PAIRING_SESSION,
         [&] { return root->createPairingSession(this, "galloon-7"); },
         [](Model *m) { return dynamic_cast<PairingSession *>(m) != nullptr; }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = recording.calls.size();
        Model *model = c.create();
        ASSERT_NE(nullptr, model);
        expectMadeForTest(c.kind, from);
        EXPECT_TRUE(c.shaped(model));
        factory.collect(root); // the model's own events hold none once popped
        // The caller's one reference plus any request handler's: 2 for the roomlet, 1 for the SIP
        // endpoint.
        EXPECT_EQ(1u + c.requestReferences, model->usageCount());
        release(model);
        drain();
    }
    // Empty answers let the request handlers drop their references before the SIP endpoint count
    // is read.
    answerAll();
    drain();
    EXPECT_EQ(0u, locked<size_t>([&] { return root->sipEndpointCount(); }));
}

TEST_F(ShellCreatesTest, ModelsWithoutARequestHaveUsageCountOne)
{
    // Not signed in: nothing is sent, so nothing but the caller holds them.
    const std::vector<std::function<Model *()>> creates = {
        [&] { return root->createRoomlet(this, planningRoom()); },
        [&] { return root->createSipEndpoint(this, record(0x22, "sip:hall@example.net")); },
        [&] { return root->createScheduledCall(this, weeklyReview()); },
        [&] { return root->createWhiteboard(this); },
        [&] { return root->createPairingSession(this, "galloon-8"); },
    };
    const ModelKind kinds[] = {MODEL_KIND_ROOMLET, MODEL_KIND_SIP_ENDPOINT, MODEL_KIND_SCHEDULED_CALL,
                               MODEL_KIND_WHITEBOARD, MODEL_KIND_PAIRING_SESSION};
    for (size_t i = 0; i < creates.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t from = recording.calls.size();
        Model *model = creates[i]();
        ASSERT_NE(nullptr, model);
        expectMadeForTest(kinds[i], from);
        factory.collect(root);
        EXPECT_EQ(1u, model->usageCount());
        release(model);
        drain();
    }
    // No model sent a request of its own while signed out.
    EXPECT_TRUE(probing.m_sent.empty());
}

TEST_F(ShellCreatesTest, RequestsOfCreatedModelsLeaveAfterTheMutexIsReleased)
{
    signIn();
    struct Case {
        const char *element;
        std::function<Model *()> create;
        const char *inPayload;
    } cases[] = {
        {"roomletCreate", [&] { return root->createRoomlet(this, planningRoom()); }, "Planning"},
        {"conferenceSchedule", [&] { return root->createScheduledCall(this, weeklyReview()); }, "Weekly review"},
        {"pairGalloon", [&] { return root->createPairingSession(this, "galloon-9"); }, "galloon-9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        probing.m_sent.clear();
        probing.heldWhileSending.clear();
        Model *model = c.create();
        ASSERT_NE(nullptr, model);
        const auto requests = sent(c.element);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(MANAGEMENT, requests[0]->to);
        EXPECT_NE(std::string::npos, requests[0]->payload.find(c.inPayload)) << requests[0]->payload;
        // One held-state record per IQ, so every request, including any beyond the counted
        // element, is checked.
        ASSERT_EQ(probing.m_sent.size(), probing.heldWhileSending.size());
        for (bool held : probing.heldWhileSending)
            EXPECT_FALSE(held);
        // The request's handler keeps the model while the answer is out:
        // fail it as the connection would on sign-out.
        release(model);
        answerAll();
        drain();
    }
}

TEST_F(ShellCreatesTest, NothingIsCreatedWhileTheRootIsDestroying)
{
    // The teardown sequence is run by hand: disconnect, check all models are destroyed, then
    // release the root models.
    root->disconnect(0);
    drain();
    ASSERT_TRUE(root->allModelsDestroyed());
    root->releaseRootModels();
    const size_t asked = recording.calls.size();
    EXPECT_EQ(nullptr, root->createWhiteboard(this));
    EXPECT_EQ(nullptr, root->createScheduledCall(this, weeklyReview()));
    EXPECT_EQ(nullptr, root->createRoomlet(this, planningRoom()));
    EXPECT_EQ(nullptr, root->createGenericEndpoint(this));
    // None of the four creations reached the factory; each was refused before asking it.
    EXPECT_EQ(asked, recording.calls.size());
    // Bounded drain until Destroyed clears the root. The fixture's teardown then skips the TURN
    // answers.
    for (int i = 0; i < 10 && root != nullptr; ++i)
        drain();
    EXPECT_EQ(nullptr, root) << "no Destroyed event";
}

TEST_F(ShellCreatesTest, AGenericEndpointIsWhateverTheShellMakes)
{
    // The desktop shell makes none.
    const size_t from = recording.calls.size();
    // The factory is still asked, and its refusal comes back to the caller as null.
    EXPECT_EQ(nullptr, root->createGenericEndpoint(this));
    expectMadeForTest(MODEL_KIND_GENERIC_ENDPOINT, from);
    // A shell that has them gets an empty one for the caller.
    recording.makeGenericEndpoints = true;
    Model *endpoint = root->createGenericEndpoint(this);
    ASSERT_NE(nullptr, dynamic_cast<GenericEndpoint *>(endpoint));
    // The shell's empty generic endpoint has only the caller's reference.
    EXPECT_EQ(1u, endpoint->usageCount());
    release(endpoint);
    drain();
}

// ---- Finding SIP endpoints, galloons and server objects ----

TEST_F(ShellCreatesTest, ASipEndpointIsFoundByUriOnlyForARecordWithoutGuid)
{
    // The first endpoint is created with a configured GUID. Only records without one are looked up
    // by URI.
    SipEndpoint *first = root->createSipEndpoint(this, record(0x41, "sip:boardroom@example.net"));
    ASSERT_NE(nullptr, first);
    struct Case {
        const char *what;
        uint8_t configured;
        const char *uri;
        bool found;
    } cases[] = {
        {"no GUID, same URI", 0, "sip:boardroom@example.net", true},
        {"no GUID, other URI", 0, "sip:kitchen@example.net", false},
        {"GUID, same URI", 0x42, "sip:boardroom@example.net", false},
        {"no GUID, empty URI", 0, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Before, usage, and the factory call count are captured for each case, so each case
        // checks only its own effect.
        const uint32_t before = first->usageCount();
        const size_t asked = recording.calls.size();
        const size_t from = asked;
        SipEndpoint *endpoint = root->findOrCreateSipEndpoint(this, record(c.configured, c.uri));
        ASSERT_NE(nullptr, endpoint);
        if (c.found) {
            EXPECT_EQ(first, endpoint);
            // Found: the existing endpoint gets one more reference and the factory is not asked.
            EXPECT_EQ(before + 1, first->usageCount());
            EXPECT_EQ(asked, recording.calls.size());
        } else {
            EXPECT_NE(first, endpoint);
            EXPECT_EQ(before, first->usageCount());
            // Not found: a new endpoint with only the caller's reference, made by the factory for
            // this test.
            EXPECT_EQ(1u, endpoint->usageCount());
            expectMadeForTest(MODEL_KIND_SIP_ENDPOINT, from);
        }
        release(endpoint);
        drain();
    }
    // Each case released its reference, so only the creator's remains.
    EXPECT_EQ(1u, first->usageCount());
    release(first);
    drain();
}

TEST_F(ShellCreatesTest, AGalloonUnknownByItsIdentifierIsMadeAndLooksItselfUp)
{
    signIn();
    const size_t from = recording.calls.size();
    root->lock();
    // Searched under the root's lock. The unknown id 4711 makes a galloon and sends one lookup
    // naming it.
    Galloon *galloon = root->findOrCreateGalloonById(this, 4711);
    root->unlock();
    ASSERT_NE(nullptr, galloon);
    expectMadeForTest(MODEL_KIND_GALLOON, from);
    const auto lookups = sent("galloonLookup");
    ASSERT_EQ(1u, lookups.size());
    EXPECT_NE(std::string::npos, lookups[0]->payload.find("4711")) << lookups[0]->payload;
    // Until the lookup answers, the identifier names no galloon: a second
    // search makes a second one.
    root->lock();
    Galloon *second = root->findOrCreateGalloonById(this, 4711);
    root->unlock();
    ASSERT_NE(nullptr, second);
    EXPECT_NE(galloon, second);
    release(galloon);
    release(second);
    // The lookups are answered empty, so their handlers let the galloons go.
    answerAll();
    drain();
}

TEST_F(ShellCreatesTest, ServerObjectsAreFoundByActiveGuidCallFirst)
{
    // A SIP endpoint active under 0x51 and 0x52, a call active under 0x51.
    SipEndpoint *endpoint = root->createSipEndpoint(this, record(0x50, "sip:atrium@example.net", {0x51, 0x52}));
    ASSERT_NE(nullptr, endpoint);
    DeviceEntry participation;
    participation.guid = guidOf(0x51);
    participation.instance = guidOf(0x61);
    // A participation under 0x51 with instance 0x61 makes a call that is active under 0x51, the
    // same GUID the endpoint is active under.
    root->deviceAdded(&participation);
    drain();
    Call *call = locked<Call *>([&] { return root->callByInstanceGuid(guidOf(0x61)); });
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(locked<bool>([&] { return call->isActiveUnder(guidOf(0x51)); }));

    // Shared GUID 0x51: the call is searched first and wins. 0x52 belongs only to the endpoint,
    // and 0x53 to nobody.
    EXPECT_EQ(call, root->findServerObjectByActiveGuid(guidOf(0x51)));
    EXPECT_EQ(endpoint, root->findServerObjectByActiveGuid(guidOf(0x52)));
    EXPECT_EQ(nullptr, root->findServerObjectByActiveGuid(guidOf(0x53)));
    EXPECT_EQ(nullptr, root->findServerObjectByActiveGuid(WqGuid{}));

    // The participation is removed and the endpoint released, so both can go before teardown.
    root->deviceRemoved(&participation);
    release(endpoint);
    drain();
}

// ---- The whiteboard root ----

// The roomlet's whiteboard co-application as a shell would hold it.
class TestCoApp : public WhiteboardCoApp {
public:
    using WhiteboardCoApp::WhiteboardCoApp;
    // The shell's callbacks are no-ops: the tests only read the co-application's state.
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

// Upper-cases what it translates, so a translated text is told apart.
class ShoutingTranslator : public TextTranslatorInterface {
public:
    void translate(char *out, uint32_t outSize, const char *in) override
    {
        // Copies at most outSize - 1 characters and always writes the terminator. For example,
        // "abc" with outSize 3 gives "AB". outSize must be at least 1.
        uint32_t i = 0;
        for (; in[i] != '\0' && i + 1 < outSize; ++i)
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[i])));
        out[i] = '\0';
    }
};

class WhiteboardRootTest : public ShellCreatesTest {
protected:
    void configure(UserModelsConfig &config) override
    {
        ShellCreatesTest::configure(config);
        // With translated false no translator is configured. The key then stands as the text.
        config.textTranslator = translated ? &translator : nullptr;
    }
    TestCoApp *coApp()
    {
        root->lock();
        // Built under the root's lock.
        auto *coApp = new TestCoApp(root, nullptr);
        root->unlock();
        return coApp;
    }
    void dropCoApp(TestCoApp *coApp)
    {
        root->lock();
        // The co-application's reference is released and the object deleted, both under the root's
        // lock.
        coApp->release(this, __FILE__, __LINE__);
        delete coApp;
        root->unlock();
    }
    bool translated = true;
    ShoutingTranslator translator;
};

TEST_F(WhiteboardRootTest, ACoApplicationsWhiteboardIsTheShellsAndItsCreateGoesToTheManagementServer)
{
    signIn();
    TestCoApp *app = coApp();
    // The lower-case key upper-cased by ShoutingTranslator. The untranslated test reads the key
    // itself.
    EXPECT_EQ("LAN_WHITEBOARD_COAPP_NAME", app->getDisplayName());
    const size_t from = recording.calls.size();
    Whiteboard *whiteboard = app->newWhiteboard(this);
    ASSERT_NE(nullptr, whiteboard);
    expectMadeForTest(MODEL_KIND_WHITEBOARD, from);
    EXPECT_EQ(app, whiteboard->getCoApp());
    // No GUID until the create request is answered.
    EXPECT_FALSE(whiteboard->hasGuid());
    // No drawing model yet: the whiteboard draws nothing and says so.
    EXPECT_EQ(nullptr, whiteboard->getDrawing());
    EXPECT_FALSE(whiteboard->applyLocalAction(nullptr, nullptr, nullptr));

    // create sends whiteboardCreate to the management server, with no IQ sent while holding the
    // events mutex.
    ASSERT_TRUE(whiteboard->create());
    const auto creates = sent("whiteboardCreate");
    ASSERT_EQ(1u, creates.size());
    EXPECT_EQ(MANAGEMENT, creates[0]->to);
    for (bool held : probing.heldWhileSending)
        EXPECT_FALSE(held);
    // The root's own whiteboard has no co-application and sends nothing.
    Whiteboard *plain = root->createWhiteboard(this);
    ASSERT_NE(nullptr, plain);
    // Still one whiteboardCreate: the plain whiteboard sent nothing.
    EXPECT_FALSE(plain->create());
    EXPECT_EQ(1u, sent("whiteboardCreate").size());

    release(plain);
    release(whiteboard);
    // The create answer handler drops its hold before the co-application is released and deleted.
    answerAll();
    drain();
    dropCoApp(app);
}

class UntranslatedWhiteboardRootTest : public WhiteboardRootTest {
protected:
    void configure(UserModelsConfig &config) override
    {
        // Set before the base configure reads it to choose the translator.
        translated = false;
        WhiteboardRootTest::configure(config);
    }
};

TEST_F(UntranslatedWhiteboardRootTest, WithoutATranslatorTheKeyIsTheText)
{
    TestCoApp *app = coApp();
    EXPECT_EQ("lan_whiteboard_coapp_name", app->getDisplayName());
    dropCoApp(app);
}

// ---- The generic endpoint list switch ----

TEST_F(ShellCreatesTest, WithoutTheSwitchTheEndpointListIsTheSipEndpointList)
{
    // The switch is off by default in this fixture.
    EXPECT_FALSE(root->usesEndpointList());
    EXPECT_EQ(root->getSipEndpointList(), root->getEndpointList());
    SipEndpoint *endpoint = root->createSipEndpoint(this, record(0x71, "sip:foyer@example.net"));
    ASSERT_NE(nullptr, endpoint);
    root->lock();
    root->addToSipEndpointList(endpoint);
    root->unlock();
    drain(); // a list's additions take effect when it is popped
    auto *list = dynamic_cast<ServerObjectList *>(root->getSipEndpointList());
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(list->contains(endpoint));
    root->lock();
    // Removed from the list before the last reference goes.
    list->remove(endpoint);
    root->unlock();
    release(endpoint);
    drain();
}

class GenericEndpointListTest : public ShellCreatesTest {
protected:
    void configure(UserModelsConfig &config) override
    {
        // Set before the base configure copies it into the config. Generic endpoints are enabled
        // after the base reset.
        useEndpointList = true;
        ShellCreatesTest::configure(config);
        recording.makeGenericEndpoints = true;
    }
};

TEST_F(GenericEndpointListTest, TheSwitchPicksTheListAndGatesAdditions)
{
    Model *endpointList = root->getEndpointList();
    ASSERT_NE(nullptr, endpointList);
    EXPECT_NE(root->getSipEndpointList(), endpointList);
    auto *list = dynamic_cast<ServerObjectList *>(endpointList);
    ASSERT_NE(nullptr, list);
    auto *endpoint = dynamic_cast<GenericEndpoint *>(root->createGenericEndpoint(this));
    ASSERT_NE(nullptr, endpoint);

    struct Step {
        bool use;
        bool listed; // after addToEndpointList
    } steps[] = {{false, false}, {true, true}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.use);
        root->setUseEndpointList(step.use);
        EXPECT_EQ(step.use, root->usesEndpointList());
        EXPECT_EQ(step.use ? endpointList : root->getSipEndpointList(), root->getEndpointList());
        root->lock();
        root->addToEndpointList(endpoint);
        root->unlock();
        drain();
        EXPECT_EQ(step.listed, list->contains(endpoint));
    }
    root->lock();
    // Removed from the generic list under lock, then released, so teardown finds no remaining
    // model.
    list->remove(endpoint);
    root->unlock();
    release(endpoint);
    drain();
}

} // namespace
