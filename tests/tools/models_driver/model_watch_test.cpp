// The models' watch lines over a root with plain wrappers: a contact that
// appears, changes its name or presence, and goes gives one line each; a
// look with nothing changed gives none; lists and other models give none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/models/contacts/contact.h"
#include "client_core/models/user_models/user_models.h"
#include "common/wq_random/wq_random.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tools/models_driver/model_watch.h"
#include "tools/models_driver/plain_models.h"

using namespace ClientCore::Models;

namespace {

// The root is built with plain wrappers, a counting event handler, a recording XMPP connection and
// a dummy source, with "Alice" as the local contact.
class ModelWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wq_random_initialise();
        UserModelsConfig config;
        config.eventHandler = &handler;
        config.wrapperFactory = &factory;
        config.xmppClient = &xmpp;
        config.dummySource = true;
        // snprintf bounds the copy to the size of localContact and always ends it with a
        // terminator.
        std::snprintf(config.localContact, sizeof config.localContact, "Alice");
        root = UserModels::create(&config);
        ASSERT_NE(nullptr, root);
    }
    // The root is not deleted directly: after releaseRootModels, up to ten rounds of collecting
    // and popping run until a destroyed event arrives, and the test then expects root to be null.
    void TearDown() override
    {
        root->releaseRootModels();
        for (int i = 0; i < 10 && root != nullptr; ++i) {
            factory.collect(root);
            while (root != nullptr) {
                ModelEvent *event = root->popEvent();
                if (event == nullptr)
                    break;
                // After the destroyed event root is set to null, which ends both loops without
                // another popEvent call.
                if (event->type == ModelEvent::EVENT_TYPE_DESTROYED)
                    root = nullptr;
                delete event;
            }
        }
        EXPECT_EQ(nullptr, root);
    }
    // Lets the factory collect pending work and discards the queued events, so the next watch
    // update sees the models after the change.
    void pop()
    {
        factory.collect(root);
        while (ModelEvent *event = root->popEvent())
            delete event;
    }

    ModelsDriver::CountingEventHandler handler;
    ModelsDriver::PlainModelFactory factory;
    XmppFake::RecordingConnection xmpp;
    UserModels *root = nullptr;
};

TEST_F(ModelWatchTest, AContactAppearsChangesAndGoesOneLineEach)
{
    ModelsDriver::ModelWatch watch;
    // The special contacts are there from the start; the lists are not shown.
    const std::vector<std::string> first = watch.update(root);
    ASSERT_EQ(2u, first.size());
    for (const std::string &line : first)
        EXPECT_EQ(0u, line.rfind("contact+ ", 0)) << line;
    // The two special contacts come in no fixed order, so either of the two lines may be Alice's.
    EXPECT_TRUE(first[0] == "contact+ alice@example.net Alice" || first[1] == "contact+ alice@example.net Alice")
        << first[0] << " / " << first[1];
    // An update with nothing changed gives no lines, so the watch compares against what it saw
    // last.
    EXPECT_TRUE(watch.update(root).empty());

    root->lock();
    // The contact is created under the root's lock with the test as its owner, and that same
    // pointer releases it below.
    Contact *bob = root->findOrCreateContact(this, CONTACT_METHOD_TYPE_XMPP, "bob@example.net", 0, 2);
    root->unlock();
    ASSERT_NE(nullptr, bob);
    pop();
    // With no names set, the address stands in for the name, so it appears twice in the line.
    EXPECT_EQ(std::vector<std::string>{"contact+ bob@example.net bob@example.net"}, watch.update(root));

    bob->setNames("Bob", "Builder", "Bob B");
    pop();
    // Of the three names given, the line shows the third, "Bob B", and a repeat update gives
    // nothing.
    EXPECT_EQ(std::vector<std::string>{"contact~ bob@example.net Bob B"}, watch.update(root));
    EXPECT_TRUE(watch.update(root).empty());

    root->lock();
    // The release passes the same owner pointer as the creation, again under the root's lock; the
    // next update reports the contact gone.
    bob->release(this, __FILE__, __LINE__);
    root->unlock();
    pop();
    EXPECT_EQ(std::vector<std::string>{"contact- bob@example.net"}, watch.update(root));
    EXPECT_TRUE(watch.update(root).empty());
}

} // namespace
