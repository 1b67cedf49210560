// The server lists into the root's models against the rig: the own
// account's personal nodes carry a roomlet list, a conference list, recent
// calls and a device list with the user's participation in one of the
// conferences; the root's models hold them, the participation is the
// conference's own call, and a republished roomlet list with one change
// gives the screens exactly one change.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "client_core/models/call/call.h"
#include "client_core/models/recent_calls/call.h"
#include "client_core/models/roomlet/model.h"
#include "tests/client_core/models/user_models/lists_rig.h"

using namespace ClientCore::Models;

namespace {

const char ROOMLET_A[] = "aaaaaaaa-0000-4000-8000-0000000000a1";
const char ROOMLET_B[] = "aaaaaaaa-0000-4000-8000-0000000000a2";
const char WEEKLY[] = "bbbbbbbb-0000-4000-8000-0000000000b1";
const char REVIEW[] = "bbbbbbbb-0000-4000-8000-0000000000b2";
const char WEEKLY_RUNNING[] = "cccccccc-0000-4000-8000-0000000000c1";
const char DEVICE[] = "dddddddd-0000-4000-8000-0000000000d1";
const char MEDIA[] = "eeeeeeee-0000-4000-8000-0000000000e1";

WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text)) << text;
    return out;
}

class ListsPeerTest : public ListsRig::Rig<ListsPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions() { return ListsRig::rigOptions(); }
};

TEST_F(ListsPeerTest, TheServerListsBecomeModelsAndARepublishedChangeIsOneEvent)
{
    countModelEvents();
    ASSERT_TRUE(signIn()) << joined();
    ASSERT_TRUE(ListsRig::configureNode(*publisher, WQ_NODE_MANAGEMENT_RECENT_CALLS, 10)) << publisher->lastError;

    ASSERT_TRUE(publishUntil(ListsRig::roomletList(ListsRig::roomletEntry(ROOMLET_A, "Alpha") +
                                                   ListsRig::roomletEntry(ROOMLET_B, "Beta")),
                             [&] { return read<size_t>([&] { return root()->roomletCount(); }) == 2; }))
        << joined();
    ASSERT_TRUE(publishUntil(ListsRig::conferenceList(ListsRig::conferenceEntry(WEEKLY, "Weekly", WEEKLY_RUNNING) +
                                                      ListsRig::conferenceEntry(REVIEW, "Review")),
                             [&] { return read<size_t>([&] { return root()->callCount(); }) == 2; }))
        << joined();
    ASSERT_TRUE(publishUntil(ListsRig::recentCall("call-01", "Standup"),
                             [&] { return read<size_t>([&] { return root()->recentCallCount(); }) == 1; }))
        << joined();
    ASSERT_TRUE(publisher->set(ListsRig::recentCall("call-02", "Retro"))) << publisher->lastError;
    ASSERT_TRUE(driver->pumpUntil([&] { return read<size_t>([&] { return root()->recentCallCount(); }) == 2; }, 10));

    // The device list names the user's participation in the running
    // conference: it is that conference's call, not a second one.
    answerResourceQueries(MEDIA);
    Call *weekly = read<Call *>([&] { return root()->callByConfiguredGuid(guid(WEEKLY)); });
    ASSERT_NE(nullptr, weekly);
    ASSERT_TRUE(publishUntil(ListsRig::resources(component.jid(), ListsRig::participation(DEVICE, "Weekly", MEDIA, WEEKLY_RUNNING)),
                             [&] {
                                 return read<ServerObject *>([&] { return root()->findServerObject(guid(DEVICE)); }) ==
                                        weekly;
                             }))
        << joined();
    EXPECT_EQ(2u, read<size_t>([&] { return root()->callCount(); }));

    // What the models hold, as the screens read them.
    ASSERT_TRUE(driver->pumpUntil([&] { return std::string(weekly->displayName()) == "Weekly"; }, 5));
    Roomlet *alpha = read<Roomlet *>([&] { return root()->findRoomlet(guid(ROOMLET_A)); });
    Roomlet *beta = read<Roomlet *>([&] { return root()->findRoomlet(guid(ROOMLET_B)); });
    ASSERT_NE(nullptr, alpha);
    ASSERT_NE(nullptr, beta);
    EXPECT_EQ("Alpha", alpha->getName());
    EXPECT_EQ("Beta", beta->getName());
    RecentCall *standup = read<RecentCall *>([&] { return root()->recentCall("call-01"); });
    ASSERT_NE(nullptr, standup);
    EXPECT_EQ("Standup", standup->getDisplayName());

    // Republished with Beta renamed: Beta gets one change, Alpha none.
    driver->pumpUntil([] { return false; }, 1);
    delivered.clear();
    ASSERT_TRUE(publisher->set(ListsRig::roomletList(ListsRig::roomletEntry(ROOMLET_A, "Alpha") +
                                                     ListsRig::roomletEntry(ROOMLET_B, "Beta II"))))
        << publisher->lastError;
    ASSERT_TRUE(driver->pumpUntil([&] { return beta->getName() == "Beta II"; }, 10)) << joined();
    driver->pumpUntil([] { return false; }, 1);
    EXPECT_EQ(1, delivered[beta]);
    EXPECT_EQ(0, delivered[alpha]);
    EXPECT_EQ("Alpha", alpha->getName());
    EXPECT_EQ(2u, read<size_t>([&] { return root()->roomletCount(); }));
}

} // namespace
