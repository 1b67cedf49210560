#pragma once

// A models root over recorded connection parts and a recording XMPP
// connection, for tests that hand it server-list entries directly: the
// root events popped in the GUI thread's role, the shell's part done by
// the headless factory, and the full teardown checked at the end (every
// model gone, Destroyed once). Header only; include it by path.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "client_core/models/user_models/user_models.h"
#include "common/wq_random/wq_random.h"
#include "tests/client_core/models/user_models/fake_parts.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tools/models_driver/plain_models.h"

namespace ListsTest {

using namespace ClientCore::Models;

class ListsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        wq_random_initialise();
        UserModelsConfig config;
        config.eventHandler = &handler;
        config.wrapperFactory = &factory;
        config.xmppClient = &xmpp;
        config.connectionParts = &parts;
        config.dummySource = true;
        std::snprintf(config.localContact, sizeof config.localContact, "Alice");
        configure(config);
        root = UserModels::create(&config);
        ASSERT_NE(nullptr, root);
    }
    void TearDown() override
    {
        if (root == nullptr)
            return;
        drain();
        root->disconnect(0);
        drain();
        if (parts.current != nullptr) {
            parts.current->handler->failed(1);
            drain();
        }
        // The lists give their entries up as the receivers would on a
        // sign-out; the test's own leftovers are released here.
        releaseLeftovers();
        for (int i = 0; i < 10 && root != nullptr && !root->allModelsDestroyed(); ++i) {
            factory.collect(root);
            drain();
        }
        ASSERT_TRUE(root->allModelsDestroyed());
        root->releaseRootModels();
        for (int i = 0; i < 10 && root != nullptr; ++i) {
            factory.collect(root);
            drain();
        }
        EXPECT_EQ(nullptr, root) << "no Destroyed event";
        EXPECT_EQ(0u, factory.live());
    }
    // The test's own settings of the root.
    virtual void configure(UserModelsConfig &) {}
    // The test removes what it added and is still listed.
    virtual void releaseLeftovers() {}

    // Pops every root event and collects the models; the types popped.
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> types;
        for (;;) {
            if (root == nullptr)
                break;
            factory.collect(root);
            ModelEvent *event = root->popEvent();
            if (event == nullptr)
                break;
            types.push_back(event->type);
            if (event->type == ModelEvent::EVENT_TYPE_DESTROYED)
                root = nullptr;
            delete event;
        }
        if (root != nullptr)
            factory.collect(root);
        return types;
    }

    ModelsDriver::CountingEventHandler handler;
    ModelsDriver::PlainModelFactory factory;
    XmppFake::RecordingConnection xmpp;
    UserModelsFake::Parts parts;
    UserModels *root = nullptr;
};

} // namespace ListsTest
