#pragma once

#include <cstdint>
#include <map>

#include "common/wq_random/wq_guid.h"

class TextWriter;
struct PlatformMutex;
struct PlatformWaitObject;

namespace Xmpp {
class ClientInterface;
}

namespace ClientCore {
namespace WqControl {

class MediaSession;
class MediaSessionChanges;

// Module start, once when the control protocol starts: makes the sessions'
// mutex, the changes mutex and the wake-up of the changes thread, starts
// that thread and keeps the settings. A second call changes nothing. False
// when a part could not be made (no session can be created then).
bool initMediaSessions(bool mediaInfoFlags, bool renderVideoLocally, void *remoteVideoHandler);

// Ends every registered session in key order: clearStreams, destroy(true).
void endAllMediaSessions();

// The text of every session, the count line and the bridge's diagnostics
// (when a writer for them was set).
void writeMediaSessionsDebug(TextWriter &writer);

// The bridge's own diagnostics writer (TURN servers, framework state),
// called at the end of writeMediaSessionsDebug; null: none.
void setMediaBridgeDiagnostics(void (*writer)(TextWriter &writer));

// Returns when everything recorded so far has been applied by the changes
// thread (for tests and orderly shut-down). Not with the sessions' mutex
// held.
void waitForMediaSessionChanges();

// The sessions' mutex ("mediaSessionsMutex"), recursive; taken before the
// changes mutex, never after it.
void lockMediaSessions();
void unlockMediaSessions();

// --- inside the module ---

struct GuidOrder {
    bool operator()(const WqGuid &a, const WqGuid &b) const;
};

struct SessionEntry {
    MediaSession *session;
    Xmpp::ClientInterface *client;
};
struct ChangesEntry {
    MediaSessionChanges *changes;
    Xmpp::ClientInterface *client;
};

struct MediaSessionRegistry {
    PlatformMutex *sessionsMutex;
    PlatformMutex *changesMutex;
    PlatformWaitObject *wakeUp;
    std::map<WqGuid, SessionEntry, GuidOrder> sessions;
    std::map<WqGuid, ChangesEntry, GuidOrder> changes;
    // Companions with recorded changes, by address; each at most once.
    std::map<MediaSessionChanges *, bool> changed;
    uint32_t numExistingSessions;
    bool mediaInfoFlags;
    bool renderVideoLocally;
    void *remoteVideoHandler;
    void (*bridgeDiagnostics)(TextWriter &writer);
};

// The registry; its mutexes are null before initMediaSessions.
MediaSessionRegistry &mediaSessionRegistry();

void lockChanges();
void unlockChanges();
// Enters a companion into the changed set and wakes the changes thread.
// Changes mutex held.
void queueChanges(MediaSessionChanges *changes);

} // namespace WqControl
} // namespace ClientCore
