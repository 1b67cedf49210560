#pragma once

// A models root for local video source tests: the events mutex of
// UserModelsBase, sources made by a stand-in of the shell's factory and
// deleted by reap() once released, and the active call's presentation as
// one pointer. Header only; include it by path.

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/base/user_models_base.h"
#include "client_core/models/local_video/list.h"
#include "common/wq_environment/mutex.h"

namespace LocalVideoFake {

using namespace ClientCore::Models;

class TestSource : public LocalVideoSource {
public:
    TestSource(UserModelsBase *user, const LocalVideoSourceCreation &creation) : LocalVideoSource(user, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    void titleChanged() override { ++titleChanges; }
    int titleChanges = 0;
};

class TestList : public LocalVideoSourceList {
public:
    explicit TestList(LocalVideoRootInterface *root) : LocalVideoSourceList(root) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
};

struct MutexTracking {
    MutexTracking() { wq_mutex_set_debug(true); }
    ~MutexTracking() { wq_mutex_set_debug(false); }
};

class FakeLocalVideoRoot : private MutexTracking, public UserModelsBase, public LocalVideoRootInterface {
public:
    FakeLocalVideoRoot() { m_initialising = false; }
    ~FakeLocalVideoRoot() override
    {
        if (list)
            drain();
        lock();
        if (list) {
            list->release(this, __FILE__, __LINE__);
            delete list;
            list = nullptr;
        }
        reapLocked();
        unlock();
    }

    void lock() { lockEvents(__FILE__, __LINE__); }
    void unlock() { unlockEvents(__FILE__, __LINE__); }

    void makeList()
    {
        lock();
        list = new TestList(this);
        unlock();
    }

    // Pops every queued event of the list and its sources, as the shell
    // would, deleting each.
    void drain()
    {
        while (LocalVideoSourceListEvent *event = list->popEvent())
            delete event;
        for (TestSource *source : live) {
            while (LocalVideoSourceEvent *event = source->popEvent())
                delete event;
        }
    }

    // Deletes every source whose last reference has gone.
    void reap()
    {
        lock();
        reapLocked();
        unlock();
    }

    // The titles of the sources in list order.
    std::vector<std::string> titles()
    {
        struct Collect : LocalVideoSourceListEnumerator {
            std::vector<std::string> out;
            void source(LocalVideoSource *source) override { out.push_back(source->title()); }
        } collect;
        list->enumerateSources(&collect);
        return collect.out;
    }

    UserModelsBase *modelsBase() override { return this; }
    LocalVideoSource *newLocalVideoSource(const LocalVideoSourceCreation &creation) override
    {
        TestSource *source = new TestSource(this, creation);
        live.insert(source);
        ++made;
        return source;
    }
    LocalVideoSource *presentedSource() override { return presented; }
    void stopPresenting(LocalVideoSource *source) override
    {
        std::lock_guard<std::mutex> hold(stopLock);
        stopped.push_back(source);
        lock();
        if (presented == source)
            presented = nullptr;
        unlock();
    }
    void localVideoSourceListGone(LocalVideoSourceList *gone) override { listGone = gone; }

    size_t stopCount()
    {
        std::lock_guard<std::mutex> hold(stopLock);
        return stopped.size();
    }

    TestList *list = nullptr;
    std::set<TestSource *> live;
    int made = 0;
    LocalVideoSource *presented = nullptr;
    std::mutex stopLock;
    std::vector<LocalVideoSource *> stopped;
    LocalVideoSourceList *listGone = nullptr;

private:
    void reapLocked()
    {
        for (auto it = live.begin(); it != live.end();) {
            if ((*it)->isDestroyed()) {
                delete *it;
                it = live.erase(it);
            } else {
                ++it;
            }
        }
    }
};

} // namespace LocalVideoFake
