/*
 * Tests the base Model: its reference count, its event queue, its registration with the root, the
 * event classes' types and held references, and the assertions that end the process. Each fixture
 * test makes a UserModelsBase with mutex tracking on. Models are created and their events queued
 * while the root's events lock is held. Each model is destroyed by releasing its creation
 * reference and then deleting it. CountingModel records every hook call, so tests can check who
 * took or dropped a reference and how many pending notices were sent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "client_core/models/base/model_event_handler.h"
#include "client_core/models/base/model_events.h"
#include "client_core/models/base/server_object_event.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_environment/mutex.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/models/base/fake_models.h"

using namespace ClientCore::Models;
using ModelsFake::CountingModel;

namespace {

class TestEvent : public ModelEventBase {
public:
    // When a counter is given, each destruction increments it.
    explicit TestEvent(int32_t type, int *deletions = nullptr) : ModelEventBase(type), m_deletions(deletions) {}
    ~TestEvent() override
    {
        if (m_deletions != nullptr)
            ++*m_deletions;
    }

private:
    int *m_deletions;
};

// A root with mutex tracking on, so that the lock assertions can tell.
class ModelTest : public testing::Test {
public:
    void SetUp() override
    {
        wq_mutex_set_debug(true);
        root = new UserModelsBase;
        // Models made from here on count as transient unless a test sets the flag again.
        root->m_initialising = false;
    }
    void TearDown() override
    {
        delete root;
        wq_mutex_set_debug(false);
    }
    void lock() { root->lockEvents(__FILE__, __LINE__); }
    void unlock() { root->unlockEvents(__FILE__, __LINE__); }
    // Drops the creation reference and deletes, as the wrapper does.
    void destroy(CountingModel *model)
    {
        lock();
        model->release(this, __FILE__, __LINE__);
        delete model;
        unlock();
    }

    UserModelsBase *root = nullptr;
};

TEST_F(ModelTest, ConstructionRegistersAndCountsPermanentModelsOnlyWhileInitialising)
{
    lock();
    root->m_initialising = true;
    // Only the model made while initialising counts as permanent. Both count toward modelCount,
    // and each starts with one reference from its creation.
    auto *permanent = new CountingModel(root);
    root->m_initialising = false;
    auto *transient = new CountingModel(root);
    unlock();
    EXPECT_EQ(2u, root->modelCount());
    EXPECT_EQ(1u, root->permanentModelCount());
    EXPECT_EQ(1u, permanent->usageCount());
    destroy(permanent);
    destroy(transient);
    EXPECT_EQ(0u, root->modelCount());
}

TEST_F(ModelTest, EventsPopInOrderOnePendingCallEachAndKeepTheModelReferenced)
{
    lock();
    auto *model = new CountingModel(root);
    auto *first = new TestEvent(1);
    auto *second = new TestEvent(2);
    model->queueEvent(first, "producer.cpp", 10);
    model->queueEvent(second, "producer.cpp", 11);
    EXPECT_EQ(2, model->pendingCalls);
    // Three references: one from creation plus one per queued event. Each reference records the
    // event as holder along with the file and line passed in.
    EXPECT_EQ(3u, model->usageCount());
    ASSERT_EQ(2u, model->references.size());
    EXPECT_EQ(first, model->references[0].who);
    EXPECT_STREQ("producer.cpp", model->references[0].file);
    EXPECT_EQ(10u, model->references[0].line);

    // The creator drops its reference: the events still hold the model.
    model->release(this, __FILE__, __LINE__);
    // The two queued events still hold the model after the creator lets go.
    EXPECT_FALSE(model->isDestroyed());

    ModelEventBase *popped = model->popEvent();
    EXPECT_EQ(first, popped);
    ASSERT_FALSE(model->releases.empty());
    // Popping releases the reference, with the event itself as the holder.
    EXPECT_EQ(first, model->releases.back().who);
    delete popped;
    popped = model->popEvent();
    EXPECT_EQ(second, popped);
    delete popped;
    EXPECT_EQ(nullptr, model->popEvent());
    // Popping the last event drops the count to 0, so the model may now be deleted.
    EXPECT_TRUE(model->isDestroyed());
    delete model;
    unlock();
}

TEST_F(ModelTest, AModelGivenToAListHasTwoReferencesUntilItsCreatorDropsOne)
{
    lock();
    auto *model = new CountingModel(root);
    int list = 0;
    // Any address can act as holder; here the local list stands in as the second owner.
    model->addRef(&list, __FILE__, __LINE__);
    EXPECT_EQ(2u, model->usageCount());
    model->release(this, __FILE__, __LINE__);
    EXPECT_EQ(1u, model->usageCount());
    unlock();
    lock();
    model->release(&list, __FILE__, __LINE__);
    delete model;
    unlock();
}

// A model whose hooks may run on any thread, as a real wrapper's do.
class ThreadSafeModel : public Model {
public:
    explicit ThreadSafeModel(UserModelsBase *user) : Model(user, false) {}
    const std::string &getModelName() const override
    {
        static const std::string name = "ThreadSafeModel";
        return name;
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override { hooks.fetch_add(1); }
    void released(const ModelHolder &) override { hooks.fetch_add(1); }
    std::atomic<uint32_t> hooks{0};
};

TEST_F(ModelTest, ReferencesTakenAndDroppedOnManyThreadsAreNotLost)
{
    lock();
    auto *model = new ThreadSafeModel(root);
    unlock();
    constexpr int THREADS = 4;
    constexpr uint32_t ROUNDS = 20000;
    struct Work {
        ThreadSafeModel *model;
        std::atomic<int> done{0};
    } work{model};
    // Each of the 4 threads adds a reference every round and releases it in every round but the
    // last, so each keeps one.
    for (int i = 0; i < THREADS; ++i)
        ASSERT_TRUE(platform_thread_start(
            [](void *argument) {
                auto *w = static_cast<Work *>(argument);
                // Each thread keeps one reference of its own at the end.
                for (uint32_t round = 0; round < ROUNDS; ++round) {
                    w->model->addRef(w, __FILE__, __LINE__);
                    if (round + 1 < ROUNDS)
                        w->model->release(w, __FILE__, __LINE__);
                }
                w->done.fetch_add(1);
            },
            &work));
    // The threads are not joined; the test waits on the done counter instead.
    while (work.done.load() < THREADS)
        platform_thread_sleep_ms(1);
    // With the creation reference that makes 1 + 4 = 5. Each thread ran 20000 referenced and 19999
    // released hooks, 39999 in all, so 4 × 39999 = 159996 hooks.
    EXPECT_EQ(1u + THREADS, model->usageCount());
    EXPECT_EQ(THREADS * (2 * ROUNDS - 1), model->hooks.load());
    lock();
    // Dropped one by one until the count reaches 0.
    while (!model->isDestroyed())
        model->release(this, __FILE__, __LINE__);
    delete model;
    unlock();
}

// A model that notes, at each released() hook, whether the events mutex
// was held then: the shell may delete a model at count 0 under that mutex,
// so a hook run outside it can race the deletion.
class LockNotingModel : public CountingModel {
public:
    using CountingModel::CountingModel;
    void released(const ModelHolder &holder) override
    {
        CountingModel::released(holder);
        // Records whether the events mutex was definitely held when this hook ran.
        heldAtRelease.push_back(wq_mutex_get_status(m_user->m_eventsMutex) == WqMutexStatus_DefinitelyLocked);
    }
    std::vector<bool> heldAtRelease;
};

TEST_F(ModelTest, ReleaseUnderEventsLockHoldsTheMutexForTheHookFromAnyThread)
{
    lock();
    auto *model = new LockNotingModel(root);
    // Two extra references are taken: one is dropped from an unlocked thread, the other by a
    // caller that already holds the lock.
    model->addRef(this, __FILE__, __LINE__);
    model->addRef(this, __FILE__, __LINE__);
    unlock();

    // From a protocol thread that holds nothing, as an answer handler does.
    struct Work {
        LockNotingModel *model;
        std::atomic<bool> done{false};
    } work{model};
    ASSERT_TRUE(platform_thread_start(
        [](void *argument) {
            auto *w = static_cast<Work *>(argument);
            w->model->releaseUnderEventsLock(w, __FILE__, __LINE__);
            w->done.store(true);
        },
        &work));
    while (!work.done.load())
        platform_thread_sleep_ms(1);

    // From a caller that holds the mutex already: it stays held afterwards.
    lock();
    model->releaseUnderEventsLock(this, __FILE__, __LINE__);
    // The mutex a caller already holds stays held after the call.
    root->assertEventsLocked();
    unlock();
    root->assertEventsNotLocked();

    ASSERT_EQ(2u, model->heldAtRelease.size());
    EXPECT_TRUE(model->heldAtRelease[0]) << "the protocol thread's release ran its hook under the mutex";
    EXPECT_TRUE(model->heldAtRelease[1]);
    EXPECT_EQ(&work, model->releases[0].who);
    // Only the creation reference is left.
    EXPECT_EQ(1u, model->usageCount());
    destroy(model);
}

TEST_F(ModelTest, EventsReferenceTheModelsTheyNameAndReleaseThemWhenDeleted)
{
    lock();
    auto *call = new CountingModel(root);
    auto *source = new CountingModel(root);

    // An event without a call takes no reference.
    auto *noCall = new ActiveCallChangedEvent(nullptr, true);
    EXPECT_EQ(ModelEvent::EVENT_TYPE_ACTIVE_CALL_CHANGED, noCall->type);
    EXPECT_EQ(nullptr, noCall->call());
    delete noCall;

    auto *active = new ActiveCallChangedEvent(call, false);
    // The event holds the call from construction until it is deleted, with itself as holder.
    EXPECT_EQ(2u, call->usageCount());
    EXPECT_EQ(active, call->references.back().who);
    delete active;
    EXPECT_EQ(1u, call->usageCount());

    WqManagementClientMessages::ConnectionParameters parameters{};
    parameters.layout = 4;
    auto *created = new ConnectionCreatedEvent(WqGuid{}, source, nullptr, parameters);
    EXPECT_EQ(2u, source->usageCount());
    EXPECT_EQ(4u, created->parameters.layout);
    delete created;
    EXPECT_EQ(1u, source->usageCount());

    auto *presented = new LocalSourcePresentedEvent(source);
    EXPECT_EQ(ModelEvent::EVENT_TYPE_LOCAL_SOURCE_PRESENTED, presented->type);
    // Queued on the root's stand-in model, popped and deleted like the shell does.
    call->queueEvent(presented, __FILE__, __LINE__);
    // Popping and deleting the event drops both the reference on the call it was queued on and the
    // one on the source it names.
    delete call->popEvent();
    EXPECT_EQ(1u, source->usageCount());
    EXPECT_EQ(1u, call->usageCount());
    unlock();
    destroy(call);
    destroy(source);
}

TEST_F(ModelTest, EventTypesAndPayloadsFollowTheirTable)
{
    struct Row {
        std::function<ModelEventBase *()> make;
        int32_t type;
    };
    WqManagementClientMessages::UserProfile profile{};
    // Each row builds one event and gives the type that event must carry.
    const Row rows[] = {
        {[] { return new ActiveEndpointChangedEvent(nullptr, true, false); }, 1},
        {[] { return new ActivePairingSessionChangedEvent(nullptr, true); }, 3},
        {[] { return new AudioMuteChangedEvent(MUTE_STATE_MUTED); }, 5},
        {[] { return new AudioVolumeChangedEvent(200); }, 6},
        {[] { return new AudioEchoStatusChangedEvent(3); }, 7},
        {[] { return new VideoMuteChangedEvent(MUTE_STATE_UNMUTED); }, 8},
        {[] { return new ConnectionDestroyedEvent(WqGuid{}, nullptr, nullptr); }, 10},
        {[] { return new NoManagementServerEvent(2); }, 11},
        {[] { return new PreHelloTimedOutEvent; }, 12},
        {[] { return new ManagementServerDiscoveredEvent(true, 5, "management.example.net", 1); }, 13},
        {[] { return new ControlServerDiscoveredEvent; }, 14},
        {[&] { return new UserProfileReceivedEvent(profile); }, 15},
        {[] { return new KeepaliveFailureEvent; }, 16},
        {[] { return new ServerStatusEvent(1); }, 17},
        {[] { return new NoMoreModelsEvent; }, 18},
        {[] { return new DestroyedEvent; }, 19},
        {[] { return new RoomletServerChangedEvent; }, 20},
    };
    for (const Row &row : rows) {
        ModelEventBase *event = row.make();
        EXPECT_EQ(row.type, event->type);
        delete event;
    }
    // Built without arguments, this event carries a reason of 3.
    EXPECT_EQ(3, PreHelloTimedOutEvent().reason);

    ClientCore::CallParticipationRecord record;
    record.jid = "alice@example.net/desk";
    record.layout = 2;
    ServerObjectEventCallParticipationModified modified(record);
    EXPECT_EQ(8, modified.type);
    EXPECT_EQ("alice@example.net/desk", modified.participation.jid);
    EXPECT_EQ(6, ServerObjectEventCallParticipationAdded(record).type);
    EXPECT_EQ(7, ServerObjectEventCallParticipationRemoved(record).type);
}

TEST_F(ModelTest, DebugTextCountsUnprocessedEvents)
{
    lock();
    auto *model = new CountingModel(root);
    model->queueEvent(new TestEvent(1), __FILE__, __LINE__);
    StringWriter writer;
    model->writeDebug(writer);
    // The debug text reports how many events are still queued.
    EXPECT_EQ("Unprocessed events 1\n", writer.text);
    delete model->popEvent();
    unlock();
    destroy(model);
}

TEST_F(ModelTest, FakeWrapperFactoryMakesModelsWithOneReferenceAndNoGenericEndpoint)
{
    ModelsFake::FakeWrapperFactory factory;
    int holder = 0;
    lock();
    Model *contact = factory.newModel(MODEL_KIND_CONTACT, root, ModelHolder{&holder, "f.cpp", 3}, nullptr);
    // The generic endpoint kind gives nullptr and is never recorded, so made[0] is the contact.
    EXPECT_EQ(nullptr, factory.newModel(MODEL_KIND_GENERIC_ENDPOINT, root, ModelHolder{&holder, "f.cpp", 4}, nullptr));
    unlock();
    ASSERT_NE(nullptr, contact);
    EXPECT_EQ(1u, contact->usageCount());
    // The holder passed to the factory is kept as the model's creator.
    EXPECT_EQ(&holder, factory.made[0]->creator.who);
    destroy(factory.made[0]);
}

TEST(ModelEventHandlerTest, DefaultErrorReportsAndReturns)
{
    struct Handler : ModelEventHandler {
        void eventsPending() override {}
    } handler;
    testing::internal::CaptureStdout();
    handler.error("models.cpp", 42, "no call for conference");
    // The default error handler prints "Error file:line: message" to stdout and returns.
    EXPECT_EQ("Error models.cpp:42: no call for conference\n", testing::internal::GetCapturedStdout());
}

// --- The client's own invariants end the process ----------------------------

class ModelDeathTest : public ModelTest {};

TEST_F(ModelDeathTest, BrokenInvariantsAreFatal)
{
    // Each row's act runs in a child process. The expected text is a regular expression matched
    // against the failing assertion's output.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Row {
        const char *name;
        std::function<void(ModelDeathTest &)> act;
        const char *expected;
    };
    const Row rows[] = {
        {"release at 0",
         [](ModelDeathTest &t) {
             t.lock();
             auto *model = new CountingModel(t.root);
             model->release(nullptr, __FILE__, __LINE__);
             // The second release comes when the count is already 0.
             model->release(nullptr, __FILE__, __LINE__);
         },
         "!isDestroyed\\(\\)"},
        {"use after destruction",
         [](ModelDeathTest &t) {
             t.lock();
             // Placement new in static storage leaves the memory readable after the destructor, so
             // addRef reaches the canary check.
             alignas(CountingModel) static unsigned char storage[sizeof(CountingModel)];
             auto *model = new (storage) CountingModel(t.root);
             model->release(nullptr, __FILE__, __LINE__);
             model->~CountingModel();
             model->addRef(nullptr, __FILE__, __LINE__);
         },
         "m_canary == 0x12345678"},
        {"destroy with a queued event",
         [](ModelDeathTest &t) {
             t.lock();
             auto *model = new CountingModel(t.root);
             model->queueEvent(new TestEvent(1), __FILE__, __LINE__);
             // Deleted while an event is still queued.
             delete model;
         },
         "m_events.empty\\(\\)"},
        {"destroy with references left",
         [](ModelDeathTest &t) {
             t.lock();
             // Deleted with its creation reference still held.
             delete new CountingModel(t.root);
         },
         "isDestroyed\\(\\)"},
        {"created while the root is destroying",
         [](ModelDeathTest &t) {
             t.lock();
             // Creation while the root is destroying is allowed only for models flagged as allowed
             // whenever, or while the root is initialising.
             t.root->m_destroying = true;
             new CountingModel(t.root);
         },
         "allowedToBeCreatedWhenever \\|\\| m_user->m_initialising"},
        {"created without the events mutex",
         [](ModelDeathTest &t) { new CountingModel(t.root); },
         "wq_mutex_get_status\\(m_user->m_eventsMutex\\) != WqMutexStatus_DefinitelyNotLocked"},
        {"event queued without the events mutex",
         [](ModelDeathTest &t) {
             t.lock();
             auto *model = new CountingModel(t.root);
             t.unlock();
             // The model was made under the lock, but the event is queued after unlocking.
             model->queueEvent(new TestEvent(1), __FILE__, __LINE__);
         },
         "WqMutexStatus_DefinitelyNotLocked"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DEATH(row.act(*this), row.expected);
    }
}

TEST_F(ModelTest, AllowedModelsMayBeCreatedWhileTheRootIsDestroying)
{
    lock();
    root->m_destroying = true;
    // The true flag lets this model be created even while the root is destroying.
    auto *model = new CountingModel(root, true);
    unlock();
    EXPECT_EQ(1u, root->modelCount());
    destroy(model);
}

TEST(ModelUntrackedTest, LockChecksPassWhenTheMutexStatusIsUnknown)
{
    // With tracking off, the lock checks reject only a definitely-not-locked status, so this
    // unlocked sequence passes.
    wq_mutex_set_debug(false);
    UserModelsBase root;
    root.m_initialising = false;
    // Not locked, but without tracking the status is indeterminate.
    auto *model = new CountingModel(&root);
    model->queueEvent(new TestEvent(1), __FILE__, __LINE__);
    delete model->popEvent();
    model->release(nullptr, __FILE__, __LINE__);
    delete model;
    EXPECT_EQ(0u, root.modelCount());
}

} // namespace
