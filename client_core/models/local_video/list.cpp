/*
 * Keeps the list of local video sources in step with the desktop. refresh clears every source's
 * seen mark, lets the desktop enumeration call visitMonitor and visitWindow, creates sources it
 * does not yet know through the root, and releases the ones left unseen. Queued add and remove
 * events change the list only when popEvent applies them, and monitors are renamed then.
 * DesktopEvents is handed to the desktop watchers as a shared handler. When a presented window
 * goes, it takes a reference on the source under the events mutex, stops the presentation after
 * unlocking, and then drops that reference.
 */
#include "client_core/models/local_video/list.h"

#include <algorithm>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

// The handlers the list gives the desktop watchers. They outlive the list
// when a watcher thread is inside one as the list goes: the list pointer
// is read and cleared under the events mutex, so a late call finds it
// gone.
class LocalVideoSourceList::DesktopEvents : public Os::WindowEventHandler, public Os::MonitorEventHandler {
public:
    DesktopEvents(UserModelsBase *user, LocalVideoRootInterface *root, LocalVideoSourceList *list)
        : m_user(user), m_root(root), m_list(list)
    {
    }

    // Without the mutex. Stops the presentation of source (null: none) and
    // drops the reference of holder that takePresentedWindowSource took.
    static void stopPresenting(UserModelsBase *user, LocalVideoRootInterface *root, LocalVideoSource *source,
                               const void *holder)
    {
        // Null means the window was not the presented source, or the list had already gone.
        if (!source)
            return;
        // The root requires this call to be made without the mutex. The holder's reference keeps
        // source alive during the call, and only the release below needs the mutex.
        root->stopPresenting(source);
        user->lockEvents(__FILE__, __LINE__);
        source->release(holder, __FILE__, __LINE__);
        user->unlockEvents(__FILE__, __LINE__);
    }

    void windowAppeared(const Os::WindowRecord &) override {}
    void windowTitleChanged(const Os::WindowRecord &) override {}
    void windowGone(uint64_t window) override
    {
        m_user->lockEvents(__FILE__, __LINE__);
        // m_list is read under the same mutex that detach clears it under. A call that races with
        // the list's destructor therefore sees either a live list or null, never a destroyed one.
        LocalVideoSource *source = m_list ? m_list->takePresentedWindowSource(window, this) : nullptr;
        m_user->unlockEvents(__FILE__, __LINE__);
        // This runs after unlocking because stopPresenting must not be called with the events
        // mutex held.
        stopPresenting(m_user, m_root, source, this);
    }
    void monitorAdded(const Os::MonitorRecord &) override {}
    void monitorRemoved(const Os::MonitorRecord &) override {}
    void monitorChanged(const Os::MonitorRecord &) override {}

    // Events mutex.
    void detach() { m_list = nullptr; }

private:
    UserModelsBase *const m_user;
    LocalVideoRootInterface *const m_root;
    LocalVideoSourceList *m_list;
};

LocalVideoSourceList::LocalVideoSourceList(LocalVideoRootInterface *root)
    : Model(root->modelsBase(), false), m_root(root)
{
    // The handler is held by a shared pointer and given to both watchers, so it does not depend on
    // the list's own lifetime.
    m_desktopEvents = std::make_shared<DesktopEvents>(m_user, m_root, this);
    // Without a desktop there is nothing to follow; refresh finds nothing.
    Os::setMonitorEventHandler(m_desktopEvents);
    Os::setWindowEventHandler(m_desktopEvents);
}

LocalVideoSourceList::~LocalVideoSourceList()
{
    assertEventsLocked();
    // Detaching comes before unregistering. A watcher thread already inside windowGone then finds
    // no list instead of a list being destroyed.
    m_desktopEvents->detach();
    Os::unsetWindowEventHandler(m_desktopEvents.get());
    Os::unsetMonitorEventHandler(m_desktopEvents.get());
    m_root->localVideoSourceListGone(this);
    // Each entry holds one reference whose holder is the list, so each one is released with this
    // as the holder.
    for (LocalVideoSource *source : m_sources)
        source->release(this, __FILE__, __LINE__);
    m_sources.clear();
}

const std::string &LocalVideoSourceList::getModelName() const
{
    static const std::string name = "LocalVideoSourceList";
    return name;
}

void LocalVideoSourceList::refresh()
{
    m_user->lockEvents(__FILE__, __LINE__);
    // This is a mark and sweep: the enumeration below sets m_seen for each source still on the
    // desktop, and the loop after it releases the rest.
    for (LocalVideoSource *source : m_sources)
        source->m_seen = false;
    Os::enumerateMonitors(this);
    // Monitors are named once all of them are in the list, because a name depends on the total
    // count and the sorted order. Quietly means no title events are queued here.
    nameMonitors(true);
    Os::enumerateWindows(this);
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        if ((*it)->m_seen) {
            ++it;
            continue;
        }
        LocalVideoSource *source = *it;
        // The source is erased before it is released, so the list never holds a released pointer.
        // erase returns the next iterator for the loop.
        it = m_sources.erase(it);
        source->release(this, __FILE__, __LINE__);
    }
    m_user->unlockEvents(__FILE__, __LINE__);
}

void LocalVideoSourceList::visitMonitor(const Os::MonitorRecord &monitor)
{
    // An already known monitor is only marked. Its edges are const, so they stay as they were when
    // it was created.
    if (LocalVideoSource *known = findSourceByMonitor(monitor.monitor)) {
        known->m_seen = true;
        return;
    }
    LocalVideoSourceCreation creation = {LOCAL_VIDEO_SOURCE_MONITOR, nullptr, 0, monitor.monitor, monitor.left,
                                         monitor.right, monitor.top, monitor.bottom};
    LocalVideoSource *source = m_root->newLocalVideoSource(creation);
    // When the factory makes nothing, the monitor is skipped. The next refresh will not find it
    // and will try again.
    if (!source)
        return;
    insert(source);
    source->m_seen = true;
}

void LocalVideoSourceList::visitWindow(const Os::WindowRecord &window)
{
    if (LocalVideoSource *known = findSourceByWindow(window.window)) {
        known->m_seen = true;
        return;
    }
    LocalVideoSourceCreation creation = {LOCAL_VIDEO_SOURCE_WINDOW, window.title, window.window, 0, 0, 0, 0, 0};
    LocalVideoSource *source = m_root->newLocalVideoSource(creation);
    if (!source)
        return;
    insert(source);
    source->m_seen = true;
}

void LocalVideoSourceList::insert(LocalVideoSource *source)
{
    // Windows are appended, so they keep the order in which they were found, after all monitors.
    if (source->isWindow()) {
        m_sources.push_back(source);
        return;
    }
    wq_printf("Adding monitor\n");
    // Monitors go before the first window or the first monitor with a greater left edge. Example:
    // the list holds monitors at 0 and 1920, then a window. A new monitor at 1920 lands after the
    // existing 1920 and before the window, so equal edges keep arrival order.
    auto at = std::find_if(m_sources.begin(), m_sources.end(), [source](const LocalVideoSource *other) {
        return other->isWindow() || other->m_xFrom > source->m_xFrom;
    });
    m_sources.insert(at, source);
}

void LocalVideoSourceList::nameMonitors(bool quietly)
{
    // The count is taken first because the last monitor's name depends on the total.
    uint32_t count = 0;
    for (const LocalVideoSource *source : m_sources)
        count += source->isMonitor() ? 1 : 0;
    uint32_t number = 0;
    for (LocalVideoSource *source : m_sources) {
        if (!source->isMonitor())
            continue;
        ++number;
        // Example: with 3 monitors in list order the names are Left, Centre, Right. With 2 they
        // are Left, Right. With 1 the name is Desktop.
        if (count == 1)
            source->assignTitle("Desktop", MONITOR_POSITION_DESKTOP);
        else if (number == 1)
            source->assignTitle("Left monitor", MONITOR_POSITION_LEFT);
        else if (number == count)
            source->assignTitle("Right monitor", MONITOR_POSITION_RIGHT);
        else
            source->assignTitle("Centre monitor", MONITOR_POSITION_CENTRE);
        // A title event is queued for every monitor named, whether or not its title actually
        // changed.
        if (!quietly)
            source->queueEvent(new LocalVideoSourceEvent(LocalVideoSourceEvent::EVENT_TYPE_TITLE_CHANGED), __FILE__,
                               __LINE__);
    }
}

uint32_t LocalVideoSourceList::enumerateSources(LocalVideoSourceListEnumerator *enumerator)
{
    // A null enumerator just returns the count.
    if (enumerator) {
        for (LocalVideoSource *source : m_sources)
            enumerator->source(source);
    }
    return static_cast<uint32_t>(m_sources.size());
}

LocalVideoSource *LocalVideoSourceList::findSourceByWindow(uint64_t window) const
{
    for (LocalVideoSource *source : m_sources) {
        // The kind is checked as well as the id, so a monitor source never matches a window id.
        if (source->isWindow() && source->m_window == window)
            return source;
    }
    return nullptr;
}

LocalVideoSource *LocalVideoSourceList::findSourceByMonitor(uint64_t monitor) const
{
    for (LocalVideoSource *source : m_sources) {
        if (source->isMonitor() && source->m_monitor == monitor)
            return source;
    }
    return nullptr;
}

void LocalVideoSourceList::addSource(LocalVideoSource *source, bool immediate)
{
    assertEventsLocked();
    // Immediate insertion leaves monitor titles as they are. The queued path renames monitors when
    // the event is popped.
    if (immediate) {
        insert(source);
        return;
    }
    // The event takes its own reference on the source. The caller's reference becomes the list's
    // once popEvent inserts the source.
    queueEvent(new LocalVideoSourceListEvent(LocalVideoSourceListEvent::EVENT_TYPE_SOURCE_ADDED, source), __FILE__,
               __LINE__);
}

void LocalVideoSourceList::queueSourceRemoved(LocalVideoSource *source)
{
    assertEventsLocked();
    queueEvent(new LocalVideoSourceListEvent(LocalVideoSourceListEvent::EVENT_TYPE_SOURCE_REMOVED, source), __FILE__,
               __LINE__);
}

void LocalVideoSourceList::addDummySource()
{
    assertEventsLocked();
    // The dummy source is created as an ordinary window source and goes through the queued path.
    LocalVideoSourceCreation creation = {LOCAL_VIDEO_SOURCE_WINDOW, "dummySource", DUMMY_SOURCE_WINDOW, 0, 0, 0, 0, 0};
    LocalVideoSource *source = m_root->newLocalVideoSource(creation);
    if (source)
        addSource(source, false);
}

LocalVideoSourceListEvent *LocalVideoSourceList::popEvent()
{
    m_user->lockEvents(__FILE__, __LINE__);
    // The event is applied to the list before it is returned. It still holds its own reference, so
    // source stays valid for the caller until the caller deletes the event.
    LocalVideoSourceListEvent *event = Model::popEvent<LocalVideoSourceListEvent>();
    if (!event) {
        m_user->unlockEvents(__FILE__, __LINE__);
        return nullptr;
    }
    LocalVideoSource *source = event->source();
    if (event->type == LocalVideoSourceListEvent::EVENT_TYPE_SOURCE_ADDED) {
        insert(source);
        if (source->isMonitor())
            nameMonitors(false);
    } else {
        // Removing a source that is not in the list changes nothing and releases nothing.
        auto it = std::find(m_sources.begin(), m_sources.end(), source);
        if (it != m_sources.end()) {
            m_sources.erase(it);
            // The kind is read before release, so it is not read after the list's reference has
            // been dropped.
            bool monitor = source->isMonitor();
            source->release(this, __FILE__, __LINE__);
            if (monitor) {
                wq_printf("Removing monitor\n");
                nameMonitors(false);
            }
        }
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    return event;
}

LocalVideoSource *LocalVideoSourceList::takePresentedWindowSource(uint64_t window, const void *holder)
{
    assertEventsLocked();
    LocalVideoSource *source = findSourceByWindow(window);
    // A reference is taken only when the active call presents exactly this window's source.
    if (!source || m_root->presentedSource() != source)
        return nullptr;
    // The holder's reference keeps the source alive after the mutex is released, until
    // stopPresenting drops it.
    source->addRef(holder, __FILE__, __LINE__);
    return source;
}

void LocalVideoSourceList::windowGone(uint64_t window)
{
    m_user->lockEvents(__FILE__, __LINE__);
    // This follows the same path as DesktopEvents::windowGone, but with the list as the holder. It
    // needs no detach check because it is called on the list itself.
    LocalVideoSource *source = takePresentedWindowSource(window, this);
    m_user->unlockEvents(__FILE__, __LINE__);
    DesktopEvents::stopPresenting(m_user, m_root, source, this);
}

} // namespace Models
} // namespace ClientCore
