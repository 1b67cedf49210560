#include "client_core/wq_control/media_session/registry.h"

#include <cstring>
#include <vector>

#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/media_session/session_changes.h"
#include "common/session_description/session_description.h"
#include "common/wq_environment/wq_assert.h"
#include "platform/threads/platform_mutex.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_wait_object.h"

namespace ClientCore {
namespace WqControl {

namespace {

MediaSessionRegistry s_registry{nullptr, nullptr, nullptr, {}, {}, {}, 0, true, true, nullptr, nullptr};

void lock(PlatformMutex *mutex)
{
    PlatformError error = PLATFORM_ERROR_NONE;
    WQ_ASSERT(platform_mutex_lock(mutex, &error) == PLATFORM_WAIT_SIGNALLED);
}

void unlock(PlatformMutex *mutex)
{
    WQ_ASSERT(platform_mutex_unlock(mutex) == PLATFORM_ERROR_NONE);
}

// One wake-up: every companion in the changed set is taken out and its
// batch applied, one at a time, with the sessions' mutex held throughout
// and the changes mutex only while copying.
void applyChanges()
{
    lock(s_registry.sessionsMutex);
    lock(s_registry.changesMutex);
    while (!s_registry.changed.empty()) {
        MediaSessionChanges *changes = s_registry.changed.begin()->first;
        s_registry.changed.erase(s_registry.changed.begin());
        ChangeBatch batch;
        changes->takeBatch(&batch);
        // A companion in the set always has its session: destroy removes it
        // from the set under both mutexes.
        MediaSession *session = changes->session();
        unlock(s_registry.changesMutex);
        if (session != nullptr)
            session->applyBatch(batch);
        SessionDescription::destroy(batch.answer);
        lock(s_registry.changesMutex);
    }
    unlock(s_registry.changesMutex);
    unlock(s_registry.sessionsMutex);
}

void changesThread(void *)
{
    for (;;) {
        PlatformError error = PLATFORM_ERROR_NONE;
        if (platform_wait_object_wait(s_registry.wakeUp, PLATFORM_WAIT_INFINITE_MS, &error) !=
            PLATFORM_WAIT_SIGNALLED)
            continue;
        applyChanges();
    }
}

} // namespace

bool GuidOrder::operator()(const WqGuid &a, const WqGuid &b) const
{
    return std::memcmp(&a, &b, sizeof(WqGuid)) < 0;
}

MediaSessionRegistry &mediaSessionRegistry()
{
    return s_registry;
}

bool initMediaSessions(bool mediaInfoFlags, bool renderVideoLocally, void *remoteVideoHandler)
{
    if (s_registry.sessionsMutex != nullptr)
        return true;
    PlatformMutex *sessions = platform_mutex_create();
    PlatformMutex *changes = platform_mutex_create();
    // An auto-reset event rather than a counting semaphore: a burst of
    // recordings while the thread is busy leaves one wake-up, never a count
    // that can overflow, and the thread empties the whole set per wake-up.
    PlatformWaitObject *wakeUp = platform_event_create();
    if (sessions == nullptr || changes == nullptr || wakeUp == nullptr) {
        if (sessions != nullptr)
            platform_mutex_destroy(sessions);
        if (changes != nullptr)
            platform_mutex_destroy(changes);
        if (wakeUp != nullptr)
            platform_wait_object_destroy(wakeUp);
        return false;
    }
    s_registry.mediaInfoFlags = mediaInfoFlags;
    s_registry.renderVideoLocally = renderVideoLocally;
    s_registry.remoteVideoHandler = remoteVideoHandler;
    s_registry.wakeUp = wakeUp;
    s_registry.changesMutex = changes;
    s_registry.sessionsMutex = sessions;
    if (!platform_thread_start(changesThread, nullptr)) {
        // Keep the mutexes (other threads may already see them) but no
        // session can be made without the thread.
        s_registry.sessionsMutex = nullptr;
        return false;
    }
    return true;
}

void lockMediaSessions()
{
    lock(s_registry.sessionsMutex);
}

void unlockMediaSessions()
{
    unlock(s_registry.sessionsMutex);
}

void lockChanges()
{
    lock(s_registry.changesMutex);
}

void unlockChanges()
{
    unlock(s_registry.changesMutex);
}

void queueChanges(MediaSessionChanges *changes)
{
    s_registry.changed[changes] = true;
    platform_wait_object_signal(s_registry.wakeUp);
}

void endAllMediaSessions()
{
    if (s_registry.sessionsMutex == nullptr)
        return;
    lockMediaSessions();
    std::vector<MediaSession *> sessions;
    for (auto &entry : s_registry.sessions)
        sessions.push_back(entry.second.session);
    for (MediaSession *session : sessions) {
        session->clearStreams();
        session->destroy(true);
    }
    unlockMediaSessions();
}

void setMediaBridgeDiagnostics(void (*writer)(TextWriter &writer))
{
    s_registry.bridgeDiagnostics = writer;
}

void waitForMediaSessionChanges()
{
    for (;;) {
        lockMediaSessions();
        lockChanges();
        bool empty = s_registry.changed.empty();
        unlockChanges();
        unlockMediaSessions();
        if (empty)
            return;
        platform_thread_sleep_ms(1);
    }
}

} // namespace WqControl
} // namespace ClientCore
