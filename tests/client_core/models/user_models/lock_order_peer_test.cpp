// The root's locks against the rig's live session: a root built over a
// session whose nodes already carry favourites, roomlets and a running
// conference stands and takes them in, and the user's sign-out while the
// session goes down at the same moment ends with every model gone. Both
// used to hang: the receive thread holds the pubsub locks while it hands
// items and connection-down reports to the root, and the root waited for
// those locks inside its own (a closed gate, the sign-out's unsubscribes).
// A hang ends the test at its time-out.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client_core/models/contacts/contact.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "platform/threads/platform_thread.h"
#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "tests/client_core/models/user_models/lists_rig.h"

using namespace ClientCore::Models;

namespace {

const char ROOMLET_A[] = "aaaaaaaa-0000-4000-8000-0000000000a1";
const char ROOMLET_B[] = "aaaaaaaa-0000-4000-8000-0000000000a2";
const char WEEKLY[] = "bbbbbbbb-0000-4000-8000-0000000000b1";
const char WEEKLY_RUNNING[] = "cccccccc-0000-4000-8000-0000000000c1";
const char FAVOURITE[] = "10000000-0000-4000-8000-0000000000f1";
constexpr int ROUNDS = 4;

WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text)) << text;
    return out;
}

std::string favouriteItem(const char *display)
{
    WqManagementClientMessages::ContactEntry entry{};
    wq_guid_from_string(&entry.guid, FAVOURITE);
    std::snprintf(entry.contact.display, sizeof entry.contact.display, "%s", display);
    entry.contact.methods[0] = {WqManagementClientMessages::CONTACT_METHOD_XMPP, "work", "fay@localhost"};
    entry.contact.methodCount = 1;
    StringWriter item;
    WqManagementClientMessages::writeContactItem(item, entry);
    const std::string node = std::string(wq_namespace_base()) + WQ_NODE_CLIENT_CONTACTS;
    return "<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + node + "'><item id='" + FAVOURITE +
           "'>" + item.text + "</item></publish></pubsub>";
}

class LockOrderPeerTest : public ListsRig::Rig<LockOrderPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions() { return ListsRig::rigOptions(); }

protected:
    // The account's nodes carry a favourite, two roomlets and a conference
    // with a running instance (its call follows the instance's participant
    // list) before any root of this round is built.
    void publishEverything()
    {
        ASSERT_TRUE(publisher->set(favouriteItem("Fay Vourite"))) << publisher->lastError;
        ASSERT_TRUE(publisher->set(ListsRig::roomletList(ListsRig::roomletEntry(ROOMLET_A, "Alpha") +
                                                         ListsRig::roomletEntry(ROOMLET_B, "Beta"))))
            << publisher->lastError;
        ASSERT_TRUE(publisher->set(ListsRig::conferenceList(ListsRig::conferenceEntry(WEEKLY, "Weekly", WEEKLY_RUNNING))))
            << publisher->lastError;
    }
    // A fresh session of the account and a root built over it, once it is
    // live; the previous round's are gone.
    void newSessionAndDriver()
    {
        driver.reset();
        alice.reset(new SessionKit::Session(*s_server, "alice", "alice-secret"));
        ASSERT_TRUE(alice->goLiveAvailable());
        alice->client->setRequestTimeout(3000);
        lines.clear();
        driver.reset(new ModelsDriver::RootDriver(alice->client.get(), alice->client->serviceDiscovery(),
                                                   [this](const std::string &line) { lines.push_back(line); }));
    }
    bool holdsEverything()
    {
        return read<bool>([&] {
            bool onList = false;
            Contact *fay = root()->findContactForEntry(guid(FAVOURITE), &onList);
            return fay != nullptr && onList && root()->roomletCount() == 2 &&
                   root()->callByConfiguredGuid(guid(WEEKLY)) != nullptr;
        });
    }
};

TEST_F(LockOrderPeerTest, ARootBuiltOverAlreadyPublishedListsStandsAndHoldsThem)
{
    publishEverything();
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        newSessionAndDriver();
        // The receivers get the published items while the root is built.
        ASSERT_TRUE(signIn()) << joined();
        ASSERT_TRUE(driver->pumpUntil([&] { return holdsEverything(); }, 20)) << joined();
        Contact *fay = read<Contact *>([&] {
            bool onList = false;
            return root()->findContactForEntry(guid(FAVOURITE), &onList);
        });
        ASSERT_TRUE(driver->pumpUntil([&] { return fay->getDisplayName() == "Fay Vourite"; }, 10)) << joined();
        // Signed out, then the session closes: the lists' entries, and with
        // them their models, go with it.
        driver->beginShutdown();
        alice->disconnect();
        ASSERT_TRUE(driver->finishShutdown()) << joined();
    }
}

TEST_F(LockOrderPeerTest, SigningOutWhileTheSessionGoesDownEndsWithEveryModelGone)
{
    publishEverything();
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        newSessionAndDriver();
        ASSERT_TRUE(signIn()) << joined();
        ASSERT_TRUE(driver->pumpUntil([&] { return holdsEverything(); }, 20)) << joined();
        // The roomlets' member lists and the running conference's
        // participant list subscribe when their models' first events pop.
        driver->pumpUntil([] { return false; }, 1);

        // The session closes on another thread while this one signs out:
        // its connection-down reports hold the pubsub locks and take the
        // events mutex, the sign-out suspends the same receivers.
        SessionKit::Session *session = alice.get();
        PlatformJoinableThread *closer = platform_thread_start_joinable([session] { session->disconnect(); });
        ASSERT_NE(nullptr, closer);
        driver->beginShutdown();
        platform_thread_join(closer);
        EXPECT_TRUE(driver->finishShutdown()) << joined();
        EXPECT_EQ(nullptr, driver->root());
    }
}

} // namespace
