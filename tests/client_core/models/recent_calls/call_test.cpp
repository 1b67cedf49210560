/*
 * Checks recent-call models that the activity fake root builds from invitation-list entries. The
 * checks cover display names, participant counts, matching between calls, point-to-point contact
 * slots, rejoin details, search and the debug dump. Before each test the fixture registers the
 * user's own contact under root.own. make() keeps every call it builds, and TearDown releases each
 * one and reaps. The test then expects root.recentDestroyed to hold one entry for each call made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_utils/wq_printf/string_writer.h"
#include "tests/client_core/models/activity/fake_root.h"

using namespace ActivityFake;

namespace {

class RecentCallTest : public testing::Test {
public:
    // The own contact goes into byAddress by reference, so later lookups of root.own find this
    // contact instead of making a new one.
    void SetUp() override
    {
        TestContact *&own = root.byAddress[root.own];
        own = root.make(ContactCreation{"Me", false});
        own->beginEdit();
        own->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_OWN_ACCOUNT, root.own.c_str(), 0);
    }
    void TearDown() override
    {
        // Each call is released under the root's lock, and reap() runs only after every release,
        // so the count check below sees every call.
        for (TestRecentCall *call : calls) {
            root.lock();
            call->release(this, __FILE__, __LINE__);
            root.unlock();
        }
        root.reap();
        EXPECT_EQ(calls.size(), root.recentDestroyed.size());
    }
    // Calls are named item0, item1 and so on from the number made so far, which keeps the names
    // distinct within one test.
    TestRecentCall *make(const WqManagementClientMessages::RecentInvitationListEntry &entry)
    {
        TestRecentCall *call = root.makeRecent(("item" + std::to_string(calls.size())).c_str(), entry);
        calls.push_back(call);
        return call;
    }

    Root root;
    // Every call the test made, in order; TearDown releases each once.
    std::vector<TestRecentCall *> calls;
};

} // namespace

TEST_F(RecentCallTest, DisplayNames)
{
    // name is the entry's conference name, participants the URIs put into it, count the total
    // passed to recentEntry, shown the expected display name and others what
    // enumerateParticipants(nullptr) must return. For example, the second case lists three URIs
    // with a count of 3 and expects "bob + 1" with two others.
    struct Case {
        const char *name;
        std::vector<const char *> participants;
        uint32_t count;
        const char *shown;
        uint32_t others;
    } cases[] = {
        {"Board meeting", {"bob@example.net"}, 2, "Board meeting", 1},
        {"", {"me@example.net", "bob@example.net", "carol@example.net"}, 3, "bob + 1", 2},
        {"", {"bob@example.net", "me@example.net"}, 2, "bob", 1},
        {"", {}, 0, "Empty conference", 0},
        {"", {"me@example.net"}, 0, "Empty conference", 0}, // a count below the list's does not wrap
    };
    for (const Case &c : cases) {
        WqManagementClientMessages::RecentInvitationListEntry entry = recentEntry(c.name, 0, 10, 20, {}, c.count);
        for (const char *uri : c.participants) {
            auto &p = entry.participants[entry.participantCount++];
            wq_string_copy(p.uri, sizeof p.uri, uri);
            p.uriType = CONTACT_METHOD_TYPE_XMPP;
            std::string shown(uri);
            wq_string_copy(p.name, sizeof p.name, shown.substr(0, shown.find('@')).c_str());
        }
        RecentCall *call = make(entry);
        EXPECT_EQ(c.shown, call->getDisplayName()) << c.shown;
        EXPECT_EQ(c.others, call->enumerateParticipants(nullptr)) << c.shown;
    }
}

TEST_F(RecentCallTest, MatchingPointToPointAndContacts)
{
    // a and b list the same three addresses in another order and c lacks one. The test expects a
    // to match b but not c, so order does not count but the set does.
    RecentCall *a = make(recentEntry("", 0, 10, 20, {"bob@example.net", "carol@example.net", "dan@example.net"}, 3));
    RecentCall *b = make(recentEntry("", 0, 30, 40, {"dan@example.net", "bob@example.net", "carol@example.net"}, 3));
    RecentCall *c = make(recentEntry("", 0, 30, 40, {"dan@example.net", "bob@example.net"}, 2));
    // g1 and g2 pass 9 where a to c pass 0, and they match each other despite different
    // participants and times.
    RecentCall *g1 = make(recentEntry("", 9, 30, 40, {"bob@example.net"}, 2));
    RecentCall *g2 = make(recentEntry("", 9, 50, 60, {"erin@example.net"}, 2));
    EXPECT_TRUE(a->matches(b));
    EXPECT_FALSE(a->matches(c));
    EXPECT_TRUE(g1->matches(g2)); // the same conference, whoever was there
    EXPECT_FALSE(g1->matches(a));
    // Slots: the first participant, the third, the second.
    const PointToPointRecord *record = a->getPointToPointRecord();
    EXPECT_EQ(root.byAddress.at("bob@example.net"), record->contacts[0]);
    EXPECT_EQ(root.byAddress.at("dan@example.net"), record->contacts[1]);
    EXPECT_EQ(root.byAddress.at("carol@example.net"), record->contacts[2]);
    EXPECT_EQ(0, record->outgoingState);
    EXPECT_EQ(root.byAddress.at("bob@example.net"), g1->getSoleParticipantContact());
    EXPECT_EQ(nullptr, a->getSoleParticipantContact());

    WqGuid guid;
    char uri[64];
    // Only g1 gives rejoin details, with the URI "meet.example.net/room"; a, built with 0 in that
    // position, gives none.
    EXPECT_TRUE(g1->getRejoinDetails(&guid, uri, sizeof uri));
    EXPECT_STREQ("meet.example.net/room", uri);
    EXPECT_FALSE(a->getRejoinDetails(&guid, uri, sizeof uri));

    // The contacts list the recent calls once their events are popped.
    TestContact *bob = root.byAddress.at("bob@example.net");
    // Once bob's events are popped he lists four recent calls: a, b, c and g1, the four entries
    // that name him.
    root.drain(bob);
    EXPECT_EQ(4u, bob->enumerateRecentCalls(nullptr));
    // a has an empty name, so "bob@" can only match through its participants.
    EXPECT_TRUE(a->matchesSearchString("bob@"));
    EXPECT_FALSE(a->matchesSearchString("zed"));
}

TEST_F(RecentCallTest, DebugDumpPrintsWholeSixtyFourBitTimes)
{
    // 5000000000 is above 4294967295, the largest 32-bit unsigned value, so a dump that cut the
    // times to 32 bits would miss both strings below.
    RecentCall *call = make(recentEntry("Late", 0, 5000000000LL, 5000003600LL, {"bob@example.net"}, 2));
    StringWriter dump;
    call->writeDebug(dump);
    EXPECT_NE(std::string::npos, dump.text.find("  Start time: 5000000000\n"));
    EXPECT_NE(std::string::npos, dump.text.find("  End time: 5000003600\n"));
    // The dump must carry a participant line starting with the name bob, and some line must end in
    // " connected".
    EXPECT_NE(std::string::npos, dump.text.find("  bob: "));
    EXPECT_NE(std::string::npos, dump.text.find(" connected\n"));
}
