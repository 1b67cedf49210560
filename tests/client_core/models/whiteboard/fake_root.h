#pragma once

// A models root for whiteboard tests: the roomlet test root (real
// contacts and roomlets) with the shell's whiteboard factory, drawings
// that record what reaches them, a translator and a recording connection
// whose requests the test answers as the server would. Models whose last
// reference went are deleted by reap(). Header only; include it by path.

#include <map>
#include <string>
#include <vector>

#include "client_core/models/whiteboard/board.h"
#include "client_core/models/whiteboard/coapp_boards.h"
#include "client_core/models/whiteboard/drawing.h"
#include "common/wq_environment/mutex.h"
#include "tests/client_core/models/roomlet/fake_root.h"
#include "tests/client_core/wq_control/control_fake.h"

namespace WhiteboardFake {

using namespace ClientCore::Models;
using namespace RoomletFake;

// A drawing named by a number; every call and its own destruction go to
// the shared log as text.
class FakeDrawing : public WhiteboardDrawing {
public:
    FakeDrawing(int number, std::vector<std::string> *log) : number(number), log(log) {}
    ~FakeDrawing() override { log->push_back("destroyed " + std::to_string(number)); }
    void accept(whiteboard::PathVisitor *visitor, void *argument1, void *argument2) override
    {
        log->push_back("accept " + std::to_string(number) + describe(visitor, argument1, argument2));
    }
    void applyLocalAction(const whiteboard::LocalAction *action, void *argument1, void *argument2) override
    {
        log->push_back("apply " + std::to_string(number) + describe(action, argument1, argument2));
    }
    static std::string describe(const void *first, const void *argument1, const void *argument2)
    {
        // The pointers in the tests are small fake addresses.
        return " " + std::to_string(reinterpret_cast<uintptr_t>(first)) + " " +
               std::to_string(reinterpret_cast<uintptr_t>(argument1)) + " " +
               std::to_string(reinterpret_cast<uintptr_t>(argument2));
    }
    const int number;
    std::vector<std::string> *const log;
};

class TestWhiteboard : public Whiteboard {
public:
    TestWhiteboard(WhiteboardRootInterface *root, Graveyard *graveyard, const WhiteboardCreation &creation)
        : Whiteboard(root, creation), m_graveyard(graveyard)
    {
    }
    void eventsPending() override { ++pendingCalls; }
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override
    {
        // Whether the releasing thread held the events mutex (the shell
        // deletes a model at 0 under it, so every release must hold it).
        releasedUnderMutex.push_back(wq_mutex_get_status(m_user->m_eventsMutex) == WqMutexStatus_DefinitelyLocked);
        m_graveyard->released(this);
    }
    int pendingCalls = 0;
    std::vector<bool> releasedUnderMutex;

private:
    Graveyard *const m_graveyard;
};

class TestWhiteboardCoApp : public WhiteboardCoApp {
public:
    TestWhiteboardCoApp(WhiteboardRootInterface *root, Graveyard *graveyard, Roomlet *roomlet)
        : WhiteboardCoApp(root, roomlet), m_graveyard(graveyard)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override { m_graveyard->released(this); }

private:
    Graveyard *const m_graveyard;
};

class FakeWhiteboardRoot : public FakeRoomletRoot, public WhiteboardRootInterface {
public:
    UserModelsBase *modelsBase() override { return this; }
    Whiteboard *newWhiteboard(const WhiteboardCreation &creation, const ModelHolder &holder) override
    {
        auto *whiteboard = new TestWhiteboard(this, &graveyard, creation);
        holders[whiteboard] = holder.who;
        return whiteboard;
    }
    WhiteboardDrawing *newDrawing() override
    {
        if (!drawingsWork)
            return nullptr;
        return new FakeDrawing(++drawings, &drawingLog);
    }
    std::string translate(const char *key) override
    {
        auto it = translations.find(key);
        return it == translations.end() ? key : it->second;
    }
    Xmpp::CommonInterface *xmppClient() override { return online ? &connection : nullptr; }
    std::string managementServer() override { return management; }

    TestWhiteboardCoApp *makeCoApp(Roomlet *roomlet)
    {
        lock();
        auto *coApp = new TestWhiteboardCoApp(this, &graveyard, roomlet);
        unlock();
        return coApp;
    }

    ControlFake::Connection connection;
    bool online = true;
    std::string management = "management.example.net";
    bool drawingsWork = true;
    int drawings = 0;
    std::vector<std::string> drawingLog;
    std::map<std::string, std::string> translations;
    std::map<Whiteboard *, const void *> holders;
};

} // namespace WhiteboardFake
