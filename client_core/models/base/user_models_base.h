#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>

struct WqMutex;

namespace ClientCore {
namespace Models {

class Model;

// The part of the models' root that every model relies on: the one events
// mutex that guards all models and their queues, the registry of live
// models, and the root's own life flags. UserModels derives from it.
//
// Thread: the fields are read and written with m_eventsMutex held, except
// m_canary, which only the constructor and destructor write.
class UserModelsBase {
public:
    static constexpr uint32_t CANARY_ALIVE = 0x12345678;
    static constexpr uint32_t CANARY_DEAD = 0x00DEAD00;

    // Creates the events mutex "m_eventsMutex"; m_initialising is true until
    // the root has made its permanent models.
    UserModelsBase();
    // Asserts that every model has gone; destroys the mutex.
    virtual ~UserModelsBase();
    UserModelsBase(const UserModelsBase &) = delete;
    UserModelsBase &operator=(const UserModelsBase &) = delete;

    // Locks and unlocks the events mutex, naming the caller's place.
    void lockEvents(const char *file, uint32_t line);
    void unlockEvents(const char *file, uint32_t line);

    // Events mutex held. work runs on this thread as soon as it drops its
    // last lock of the events mutex, in the order it was handed over. For
    // calls into protocol objects (receiver suspends, closes and deletes):
    // their locks come before the events mutex, as the receive thread holds
    // them while it calls the models, so they must never be taken inside it.
    // Destructors of models, which run under the mutex, hand theirs over.
    void runAfterUnlock(std::function<void()> work);

    // Lock discipline checks; only a definite wrong answer of the mutex
    // status fails (with tracking off both pass).
    void assertEventsLocked() const;
    void assertEventsNotLocked() const;

    // Live models (every constructed and not yet destructed model).
    size_t modelCount() const { return m_models.size(); }
    // Models created while the root was initialising.
    uint32_t permanentModelCount() const { return m_permanentModels; }

    WqMutex *m_eventsMutex;
    bool m_initialising;
    bool m_destroying;
    uint32_t m_canary;
    std::set<Model *> m_models;
    uint32_t m_permanentModels;

private:
    // How often the holder has locked the events mutex (it is recursive)
    // and the work waiting for its last unlock; both guarded by the mutex.
    uint32_t m_lockDepth = 0;
    std::deque<std::function<void()>> m_afterUnlock;

public:

protected:
    friend class Model;
    // Called by each model's destructor after it left m_models, with the
    // events mutex held; the root queues its NoMoreModels or Destroyed event
    // from here. The base does nothing.
    virtual void modelDestroyed(Model *model);
};

} // namespace Models
} // namespace ClientCore
