#pragma once

// The keepalive: after a successful hello the client keeps itself known to
// its management server with clientKeepalive at a fixed interval, each one
// announcing how long the server should wait for the next. Lost keepalives
// are reported; a server that answers its first keepalive with
// feature-not-implemented takes none, and the keepalives then stop quietly.

#include <cstdint>
#include <mutex>
#include <string>

struct WqMutex;

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

class ControlTimer;
class ControlTimers;
class KeepaliveLock;

// Called with the keepalive lock held, on an XMPP client thread: the
// handler must not call back into the sender.
class KeepaliveEventHandler {
public:
    virtual ~KeepaliveEventHandler() = default;
    // A keepalive went unanswered or was refused: the server is lost.
    virtual void failed() = 0;
    // A keepalive was answered (empty default; for owners that show it).
    virtual void succeeded() {}
    // The server takes no keepalives: they stopped without a failure
    // (empty default).
    virtual void stoppedUnsupported() {}
};

// Made once by the owner and pointed at a server and an interval after
// each hello. The owner calls setServer, setInterval, sendKeepalive and
// destroy from its own thread; the timer fires on the timer thread;
// answers arrive on XMPP client threads.
//
// Locks: the process-wide "keepaliveMutex" guards the interval, the server
// JID, the count and the flags. The timer is armed and stopped only under
// the sender's timer lock and never with "keepaliveMutex" held, since the
// timer's callback runs with the timer system's lock held and takes
// "keepaliveMutex": the order is timer lock, timer system, keepaliveMutex.
class KeepaliveSender {
public:
    // None is owned; all outlive the sender.
    KeepaliveSender(KeepaliveEventHandler *handler, ControlTimers *timers, Xmpp::CommonInterface *xmpp);

    // The server the keepalives go to; the next answers count as first
    // answers again.
    void setServer(const char *jid);
    // n = 0 stops the keepalives. Otherwise one every n seconds from now
    // on, and one at once; each announces 2n. The result of that first
    // send.
    bool setInterval(uint32_t n);
    // One keepalive announcing next seconds; true when sent.
    bool sendKeepalive(uint32_t next);
    // Stops the timer and ends the sender: at once when nothing is
    // outstanding, else after the last answer (which then reports nothing).
    void destroy();

    // One keepalive ended (its request object, XMPP client threads).
    void keepaliveAnswered(uint32_t status);

    // The interval now in force (0: stopped); tests.
    uint32_t interval();

private:
    ~KeepaliveSender();
    static void timerFired(void *argument);
    // Stops the timer when the interval is still stopGeneration's: a quiet
    // stop that raced with a new setInterval leaves the new timer alone.
    void stopTimerFor(uint32_t generation);
    // Counts one keepalive less and unlocks; frees the sender when it was
    // the last one after destroy().
    void endOne(KeepaliveLock &lock);

    KeepaliveEventHandler *m_handler;
    ControlTimers *m_timers;
    Xmpp::CommonInterface *m_xmpp;
    ControlTimer *m_timer;
    WqMutex *m_mutex;        // "keepaliveMutex", process-wide
    std::mutex m_timerMutex; // around every arming and stopping of m_timer

    // Under m_mutex:
    uint32_t m_intervalS;
    uint32_t m_generation; // raised by every change of the interval
    std::string m_serverJid;
    bool m_hadSuccess;
    uint32_t m_outstanding;
    bool m_destroyRequested;
};

} // namespace WqControl
} // namespace ClientCore
