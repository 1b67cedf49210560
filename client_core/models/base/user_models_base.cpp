#include "client_core/models/base/user_models_base.h"

#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/mutex.h"

namespace ClientCore {
namespace Models {

UserModelsBase::UserModelsBase()
    : m_eventsMutex(WQ_MUTEX_CREATE("m_eventsMutex")), m_initialising(true), m_destroying(false),
      m_canary(CANARY_ALIVE), m_permanentModels(0)
{
    WQ_ASSERT(m_eventsMutex != nullptr);
}

UserModelsBase::~UserModelsBase()
{
    WQ_ASSERT(m_models.empty());
    m_canary = CANARY_DEAD;
    WQ_MUTEX_DESTROY(m_eventsMutex);
    m_eventsMutex = nullptr;
}

void UserModelsBase::lockEvents(const char *file, uint32_t line)
{
    wq_lock(m_eventsMutex, file, line);
    ++m_lockDepth;
}

void UserModelsBase::unlockEvents(const char *file, uint32_t line)
{
    WQ_ASSERT(m_lockDepth != 0);
    if (--m_lockDepth != 0 || m_afterUnlock.empty()) {
        wq_unlock(m_eventsMutex, file, line);
        return;
    }
    // The work was handed over by this thread (only the holder can), and it
    // runs here without the mutex, in order; work that a step hands over in
    // turn runs at that step's own last unlock.
    std::deque<std::function<void()>> work;
    work.swap(m_afterUnlock);
    wq_unlock(m_eventsMutex, file, line);
    for (auto &step : work)
        step();
}

void UserModelsBase::runAfterUnlock(std::function<void()> work)
{
    assertEventsLocked();
    WQ_ASSERT(m_lockDepth != 0);
    m_afterUnlock.push_back(std::move(work));
}

void UserModelsBase::assertEventsLocked() const
{
    WQ_ASSERT_TEXT(wq_mutex_get_status(m_eventsMutex) != WqMutexStatus_DefinitelyNotLocked,
                   "wq_mutex_get_status(m_eventsMutex) != WqMutexStatus_DefinitelyNotLocked");
}

void UserModelsBase::assertEventsNotLocked() const
{
    WQ_ASSERT_TEXT(wq_mutex_get_status(m_eventsMutex) != WqMutexStatus_DefinitelyLocked,
                   "wq_mutex_get_status(m_eventsMutex) != WqMutexStatus_DefinitelyLocked");
}

void UserModelsBase::modelDestroyed(Model *) {}

} // namespace Models
} // namespace ClientCore
