#pragma once

// A models root for scheduled-call tests: the roomlet test root (real
// contacts and roomlets) with the scheduled calls' XMPP client, a
// recording connection whose requests the test answers as the management
// server would. Scheduled calls whose last reference went are deleted by
// reap(). Header only; include it by path.

#include <mutex>
#include <string>
#include <vector>

#include "client_core/models/scheduled_call/model.h"
#include "common/wq_environment/mutex.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/models/roomlet/fake_root.h"
#include "tests/client_core/wq_control/control_fake.h"

namespace ScheduledFake {

using namespace ClientCore::Models;
using namespace RoomletFake;

class TestScheduledCall : public ScheduledCall {
public:
    TestScheduledCall(ScheduledCallRootInterface *root, Graveyard *graveyard, const ScheduleRequest &request)
        : ScheduledCall(root, request), m_graveyard(graveyard)
    {
    }
    void eventsPending() override { ++pendingCalls; }
    void referenced(const ModelHolder &holder) override { referencedBy.push_back(holder.who); }
    void released(const ModelHolder &holder) override
    {
        releasedBy.push_back(holder.who);
        // Whether the releasing thread held the events mutex (the shell
        // deletes a model at 0 under it, so every release must hold it).
        releasedUnderMutex.push_back(wq_mutex_get_status(m_user->m_eventsMutex) == WqMutexStatus_DefinitelyLocked);
        m_graveyard->released(this);
    }
    // Lets a test queue what a producer would.
    void queue(ScheduledCallEvent *event)
    {
        user()->lockEvents(__FILE__, __LINE__);
        queueEvent(event, __FILE__, __LINE__);
        user()->unlockEvents(__FILE__, __LINE__);
    }
    int pendingCalls = 0;
    std::vector<const void *> referencedBy;
    std::vector<const void *> releasedBy;
    std::vector<bool> releasedUnderMutex;

private:
    Graveyard *const m_graveyard;
};

// The recording connection with its sends serialised, for answers given
// on a thread of their own while the test thread sends too.
class LockedConnection : public ControlFake::Connection {
public:
    bool sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                  const char *payload, uint32_t payloadLength, Xmpp::IqResponseHandler *handler,
                  uint32_t cookie) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return Connection::sendIqTo(to, toLength, id, idLength, type, payload, payloadLength, handler, cookie);
    }

private:
    std::mutex m_lock;
};

class FakeScheduledRoot : public FakeRoomletRoot, public ScheduledCallRootInterface {
public:
    UserModelsBase *modelsBase() override { return this; }
    Xmpp::CommonInterface *xmppClient() override { return online ? &connection : nullptr; }
    std::string managementServer() override { return management; }

    // What UserModels::createScheduledCall does: the shell's factory under
    // the events mutex, the schedule request, and the creation count
    // handed back (the caller keeps its own reference, holder).
    TestScheduledCall *create(const ScheduleRequest &request, const void *holder)
    {
        lock();
        auto *call = new TestScheduledCall(this, &graveyard, request);
        call->addRef(holder, __FILE__, __LINE__);
        call->schedule();
        call->release(this, __FILE__, __LINE__);
        unlock();
        return call;
    }

    LockedConnection connection;
    bool online = true;
    std::string management = "management.example.net";
};

inline std::string managementNamespace()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// The value of attribute name in the first element of payload ("(none)"
// when absent).
inline std::string attribute(const std::string &payload, const std::string &name)
{
    const std::string key = " " + name + "=\"";
    const size_t at = payload.find(key);
    if (at == std::string::npos)
        return "(none)";
    const size_t start = at + key.size();
    return payload.substr(start, payload.find('"', start) - start);
}

// The local name of the payload's element.
inline std::string element(const std::string &payload)
{
    const size_t start = payload.find('<') + 1;
    return payload.substr(start, payload.find_first_of(" />", start) - start);
}

} // namespace ScheduledFake
