#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "client_core/models/base/model_event_base.h"
#include "client_core/models/base/model_holder.h"
#include "client_core/models/base/user_models_base.h"

class TextWriter;

namespace ClientCore {
namespace Models {

// The base of every core data model: a back pointer to the root, a usage
// count with a traced reference protocol, a canary that catches use after
// destruction, and a first-in first-out queue of model events.
//
// Producers (protocol, timer and media threads, or the GUI thread) change a
// model and queue its events with the root's events mutex held; the shell's
// wrapper posts one notification per event and pops exactly one event per
// notification on the GUI thread. Every broken invariant of this contract
// is an assertion: they catch faults of this program, never of its input.
class Model {
public:
    // The caller holds the events mutex. Usage count 1; registered in the
    // root's m_models (and counted as permanent while the root is
    // initialising). Unless allowedToBeCreatedWhenever, no model may be
    // created once the root has begun destroying.
    Model(UserModelsBase *user, bool allowedToBeCreatedWhenever);
    // The caller holds the events mutex; the queue must be empty and the
    // usage count 0.
    virtual ~Model();
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // "Unprocessed events %u\n"; subclasses add their own state.
    virtual void writeDebug(TextWriter &writer);
    // The model class's name, e.g. "Call".
    virtual const std::string &getModelName() const = 0;
    // Once per queued event, with the events mutex held: the wrapper posts
    // one notification and must neither block nor lock.
    virtual void eventsPending() = 0;
    // After every increment and every decrement of the usage count, with
    // the holder of that reference.
    virtual void referenced(const ModelHolder &holder) = 0;
    virtual void released(const ModelHolder &holder) = 0;

    // Takes and drops one core reference; any thread that holds a valid
    // model. Dropping to 0 deletes nothing: the wrapper decides when the
    // model goes (on the GUI thread, through the destructor).
    void addRef(const void *who, const char *file, uint32_t line);
    void release(const void *who, const char *file, uint32_t line);
    // release() with the events mutex taken around it (it is recursive, so
    // a caller may hold it already). For holders that let go on a protocol
    // thread, such as a request's answer handler: the shell deletes a model
    // whose count reached 0 under that mutex, so a release outside it could
    // see the model go while its released() hook still runs.
    void releaseUnderEventsLock(const void *who, const char *file, uint32_t line);

    // Appends event (taking ownership) at the tail of the queue, references
    // this model with the event as holder and calls eventsPending. The
    // caller holds the events mutex.
    void queueEvent(ModelEventBase *event, const char *file, uint32_t line);

    void assertEventsLocked() const;
    void assertEventsNotLocked() const;

    bool isDestroyed() const { return m_usageCount.load() == 0; }
    uint32_t usageCount() const { return m_usageCount.load(); }
    size_t pendingEventCount() const { return m_events.size(); }
    UserModelsBase *user() const { return m_user; }

protected:
    // Takes the oldest event off the queue, or null when there is none; the
    // caller owns the event. Drops the reference that queueEvent took. The
    // caller holds the events mutex. Each model class wraps this in its own
    // popEvent, which applies what the event carries before handing it out.
    template <typename Event = ModelEventBase> Event *popEvent()
    {
        assertEventsLocked();
        if (m_events.empty())
            return nullptr;
        ModelEventBase *event = m_events.front();
        m_events.pop_front();
        release(event, __FILE__, __LINE__);
        return static_cast<Event *>(event);
    }

    UserModelsBase *const m_user;

private:
    void assertAlive() const;

    std::atomic<uint32_t> m_usageCount;
    uint32_t m_canary;
    std::deque<ModelEventBase *> m_events;
};

} // namespace Models
} // namespace ClientCore
