/*
 * Implements the shared model base: registration with the root on construction, removal on
 * destruction, a canary check before every reference change, and a usage count that only counts
 * and never deletes. Each queued event holds one reference on its model from queueEvent until
 * popEvent. The steps here expect the root's events mutex held, which assertEventsLocked checks.
 */
#include "client_core/models/base/model.h"

#include "common/text_utils/wq_printf/text_writer.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/mutex.h"

namespace ClientCore {
namespace Models {

Model::Model(UserModelsBase *user, bool allowedToBeCreatedWhenever)
    : m_user(user), m_usageCount(1), m_canary(UserModelsBase::CANARY_ALIVE)
{
    assertEventsLocked();
    WQ_ASSERT(allowedToBeCreatedWhenever || m_user->m_initialising || (!m_user->m_destroying));
    m_user->m_models.insert(this);
    if (m_user->m_initialising)
        ++m_user->m_permanentModels;
}

Model::~Model()
{
    WQ_ASSERT(m_events.empty());
    WQ_ASSERT(isDestroyed());
    assertEventsLocked();
    WQ_ASSERT(m_user->m_canary == 0x12345678);
    WQ_ASSERT(m_canary == 0x12345678);
    // The model leaves the registry before modelDestroyed runs, so the root sees the registry
    // without it. The canary is marked dead last, so a later addRef or release through a stale
    // pointer fails assertAlive.
    m_user->m_models.erase(this);
    m_user->modelDestroyed(this);
    m_canary = UserModelsBase::CANARY_DEAD;
}

void Model::writeDebug(TextWriter &writer)
{
    writer.printf("Unprocessed events %u\n", static_cast<uint32_t>(m_events.size()));
}

void Model::assertAlive() const
{
    WQ_ASSERT(m_canary == 0x12345678);
}

void Model::addRef(const void *who, const char *file, uint32_t line)
{
    assertAlive();
    m_usageCount.fetch_add(1);
    referenced(ModelHolder{who, file, line});
}

void Model::release(const void *who, const char *file, uint32_t line)
{
    assertAlive();
    // Decrement only from a count above 0, so that two racing releases of
    // the last reference cannot wrap the count around.
    uint32_t count = m_usageCount.load();
    do {
        WQ_ASSERT_TEXT(count != 0, "!isDestroyed()");
    } while (!m_usageCount.compare_exchange_weak(count, count - 1));
    released(ModelHolder{who, file, line});
}

void Model::releaseUnderEventsLock(const void *who, const char *file, uint32_t line)
{
    // The root pointer is read before the release, so the unlock reads nothing of this model once
    // its count may have reached 0.
    UserModelsBase *user = m_user;
    user->lockEvents(file, line);
    release(who, file, line);
    user->unlockEvents(file, line);
}

void Model::queueEvent(ModelEventBase *event, const char *file, uint32_t line)
{
    // The event is the holder both here and in popEvent's release, so the two trace as one
    // reference. eventsPending comes after the push, so the notified consumer finds the event
    // already queued.
    addRef(event, file, line);
    assertEventsLocked();
    m_events.push_back(event);
    eventsPending();
}

void Model::assertEventsLocked() const
{
    // Only a definite not-locked status fails; an unknown status passes.
    WQ_ASSERT_TEXT(wq_mutex_get_status(m_user->m_eventsMutex) != WqMutexStatus_DefinitelyNotLocked,
                   "wq_mutex_get_status(m_user->m_eventsMutex) != WqMutexStatus_DefinitelyNotLocked");
}

void Model::assertEventsNotLocked() const
{
    WQ_ASSERT_TEXT(wq_mutex_get_status(m_user->m_eventsMutex) != WqMutexStatus_DefinitelyLocked,
                   "wq_mutex_get_status(m_user->m_eventsMutex) != WqMutexStatus_DefinitelyLocked");
}

void ModelEventBase::referenceModel(Model *model, const char *file, uint32_t line)
{
    if (model != nullptr)
        model->addRef(this, file, line);
}

void ModelEventBase::releaseModel(Model *model, const char *file, uint32_t line)
{
    if (model != nullptr)
        model->release(this, file, line);
}

} // namespace Models
} // namespace ClientCore
