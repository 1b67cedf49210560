#pragma once

namespace Xmpp {

class Common;

// The process-wide XMPP timer: one thread that wakes every
// XMPP_TIMER_TICK_MS and runs, for every live engine in address order,
// its request time-outs and then its keepalive tick, holding the timer's
// object lock ("xmppObjectsMutex", outermost of the XMPP locks).

constexpr unsigned XMPP_TIMER_TICK_MS = 1000;

// Adds an engine to the set; the first call ever starts the thread, which
// then runs until exit. Any thread.
void xmppTimerAddEngine(Common *engine);

// Removes an engine; when this returns no tick is using it any more. Any
// thread except the timer thread itself. Removing an engine that is not in
// the set does nothing.
void xmppTimerRemoveEngine(Common *engine);

// Test support: while paused the thread skips its ticks, so that a test can
// drive time-outs and keepalive ticks itself.
void xmppTimerSetPaused(bool paused);

} // namespace Xmpp
