#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/base/model.h"
#include "client_core/models/local_video/events.h"
#include "client_core/models/local_video/root.h"
#include "client_core/models/local_video/source.h"
#include "client_core/os/desktop/sources.h"

namespace ClientCore {
namespace Models {

class LocalVideoSourceListEnumerator {
public:
    virtual ~LocalVideoSourceListEnumerator() = default;
    virtual void source(LocalVideoSource *source) = 0;
};

// The one list of local video sources: the monitors first, sorted by left
// edge (equal edges in arrival order) and named "Desktop" when alone, else
// "Left monitor", "Centre monitor"..., "Right monitor"; then the windows
// in the order they were found. Each source holds one reference of the
// list.
//
// The list changes only through refresh (immediately, under the events
// mutex) and through its queued events (on the GUI thread's pop). It
// follows the desktop's windows only to stop the active call presenting a
// window that has gone; monitor events are not acted on. The handlers it
// gives ClientCore::Os are taken back in the destructor, and a call that
// was already running when the list went finds nothing to act on.
class LocalVideoSourceList : public Model, private Os::WindowVisitor, private Os::MonitorVisitor {
public:
    // The caller holds the events mutex. Registers with the desktop's
    // monitor and window watchers.
    explicit LocalVideoSourceList(LocalVideoRootInterface *root);
    // The caller holds the events mutex and the queue is empty.
    ~LocalVideoSourceList() override;

    const std::string &getModelName() const override;

    // Takes the events mutex. Looks at the desktop again: new monitors and
    // windows become sources, sources no longer there are released, and
    // the monitors are named without events. Nothing is queued.
    void refresh();
    // Calls enumerator (may be null) for every source in list order;
    // returns the number of sources. Events mutex or GUI thread.
    uint32_t enumerateSources(LocalVideoSourceListEnumerator *enumerator);
    LocalVideoSource *findSourceByWindow(uint64_t window) const;
    LocalVideoSource *findSourceByMonitor(uint64_t monitor) const;
    // Events mutex. Hands the caller's reference on source to the list:
    // inserted at once when immediate, else when the queued event is
    // popped.
    void addSource(LocalVideoSource *source, bool immediate);
    // Events mutex. Queues the removal of source.
    void queueSourceRemoved(LocalVideoSource *source);
    // Events mutex. The stand-in source of a test set-up: one window source
    // "dummySource" with window id 255, added through a queued event.
    void addDummySource();

    // GUI thread: applies and returns the next queued event (the caller
    // deletes it), or null.
    LocalVideoSourceListEvent *popEvent();

    // The desktop's window watcher reports a window gone (any thread).
    void windowGone(uint64_t window);

    static constexpr uint64_t DUMMY_SOURCE_WINDOW = 255;

private:
    class DesktopEvents;

    void visitWindow(const Os::WindowRecord &window) override;
    void visitMonitor(const Os::MonitorRecord &monitor) override;
    void insert(LocalVideoSource *source);
    // Events mutex. The source of window when the active call presents it,
    // with a reference for holder; null otherwise.
    LocalVideoSource *takePresentedWindowSource(uint64_t window, const void *holder);
    // Names the monitors in list order; queues a title event on each named
    // one unless quietly.
    void nameMonitors(bool quietly);

    LocalVideoRootInterface *const m_root;
    std::vector<LocalVideoSource *> m_sources;
    std::shared_ptr<DesktopEvents> m_desktopEvents;
};

} // namespace Models
} // namespace ClientCore
