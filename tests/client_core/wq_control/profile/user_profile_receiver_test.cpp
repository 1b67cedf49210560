// The user-profile receiver on a recording connection: the subscription
// and its "+notify" feature, suspend, absent permissions granted, exact
// "true", and items that are no profile of the own account.

#include "client_core/wq_control/profile/user_profile_receiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::WqControl;

namespace {

// Bare JID the recording connection is built with; publish() uses it as the default publisher, so
// an item counts as the own account's unless a test names another publisher.
const char OWN[] = "alice@example.net";

// Node the receiver must subscribe: the namespace base followed by the user-profile node suffix;
// the expected feature is this same string with "+notify" appended.
std::string profileNode()
{
    return std::string(wq_namespace_base()) + WQ_NODE_MANAGEMENT_USER_PROFILE;
}

// Wraps permission children in a root element in the management-client namespace; passing another
// element name yields an item the receiver has to ignore.
std::string profile(const std::string &permissions, const char *element = "userProfile")
{
    return std::string("<") + element + " xmlns='" + wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT) +
           "'><permissions>" + permissions + "</permissions></" + element + ">";
}

// Turns each reported profile into five letters in the fixed order roomlet, call, external
// devices, phones, chat, upper case when granted, so a whole profile compares as one string such
// as "RCEPh".
class Events : public UserProfileEventHandler {
public:
    void profileReceived(const WqManagementClientMessages::UserProfile &p) override
    {
        std::string text;
        text += p.canCreateRoomlet ? "R" : "r";
        text += p.canCreateCall ? "C" : "c";
        text += p.canUseExternalDevices ? "E" : "e";
        text += p.canCallPhones ? "P" : "p";
        text += p.canChat ? "H" : "h";
        list.push_back(text);
    }
    std::vector<std::string> list;
};

class UserProfileReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // create() hands back the interface; the cast gives the tests suspend() and subscribed(),
        // and the fixture owns the object through the unique_ptr.
        receiver.reset(static_cast<WqUserProfileReceiver *>(UserProfileInterface::create(&events, &xmpp)));
        ASSERT_NE(nullptr, receiver);
    }
    void TearDown() override
    {
        // Suspending first takes the registration and the feature off the connection, as the
        // suspend test shows, before the receiver is destroyed.
        receiver->suspend(true);
        receiver.reset();
    }
    void publish(const std::string &payload, const std::string &publisher = OWN)
    {
        // Announces an item with id "current" (length 7) from the given publisher before its
        // payload is parsed, so the receiver knows whose item follows.
        receiver->itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), "current", 7);
        Xml::XmlParser parser;
        parser.setClient(receiver.get());
        // The whole payload goes through a fresh parser in one call with the receiver as its
        // client, so the receiver sees the element events of exactly this item.
        parser.parse(payload.data(), static_cast<uint32_t>(payload.size()), true, nullptr, nullptr);
    }

    XmppFake::RecordingConnection xmpp{OWN};
    Events events;
    std::unique_ptr<WqUserProfileReceiver> receiver;
};

TEST_F(UserProfileReceiverTest, SubscribesTheOwnNodeAndAnnouncesNotify)
{
    // Construction alone leaves exactly one registration: the profile node, with no service and
    // zero requested items.
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    EXPECT_EQ(profileNode(), xmpp.m_registrations[0].node);
    EXPECT_FALSE(xmpp.m_registrations[0].hasService);
    EXPECT_EQ(0u, xmpp.m_registrations[0].items);
    EXPECT_EQ((std::vector<std::string>{profileNode() + "+notify"}), xmpp.features());
}

TEST_F(UserProfileReceiverTest, PermissionsTable)
{
    struct Row {
        const char *name;
        std::string permissions;
        std::string expected;
    };
    const Row rows[] = {
        {"nothing said: everything granted", "", "RCEPH"},
        {"only chat refused", "<canChat enabled='false'/>", "RCEPh"},
        {"exact true only", "<canCreateRoomlet enabled='TRUE'/><canCreateCall enabled='1'/><canCallPhones enabled='true'/>",
         "rcEPH"},
        {"present without the attribute is refused", "<canUseExternalDevices/>", "RCePH"},
        {"all refused",
         "<canCreateRoomlet enabled='false'/><canCreateCall enabled='false'/><canUseExternalDevices "
         "enabled='false'/><canCallPhones enabled='false'/><canChat enabled='false'/>",
         "rceph"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        events.list.clear();
        publish(profile(row.permissions));
        // Each row must yield exactly one report; an absent element grants, and a present element
        // grants only on exactly lowercase "true", so "TRUE", "1" and a missing attribute all
        // refuse.
        EXPECT_EQ((std::vector<std::string>{row.expected}), events.list);
    }
    // A repeated identical item is reported again.
    publish(profile("<canChat enabled='false'/>"));
    publish(profile("<canChat enabled='false'/>"));
    // The table's last row leaves one entry and the two identical items add two more, 1 + 2 = 3,
    // so identical items are not merged.
    EXPECT_EQ(3u, events.list.size());
}

TEST_F(UserProfileReceiverTest, ItemsThatAreNoProfileOfTheOwnAccountReportNothing)
{
    // Rejected in turn: another publisher, a root element other than userProfile, and a root in a
    // foreign namespace.
    publish(profile("<canChat enabled='true'/>"), "mallory@example.net");
    publish(profile("<canChat enabled='true'/>", "somethingElse"));
    publish("<userProfile xmlns='urn:other'><permissions/></userProfile>");
    EXPECT_TRUE(events.list.empty());
    // The own account's bare JID in another case is the own account.
    publish(profile("<canChat enabled='false'/>"), "Alice@Example.NET");
    // The publisher comparison ignores case, so this item is reported, with chat refused.
    EXPECT_EQ((std::vector<std::string>{"RCEPh"}), events.list);
}

TEST_F(UserProfileReceiverTest, SuspendWithdrawsTheSubscriptionAndTheFeature)
{
    // suspend(true) leaves no open registration and no feature; suspend(false) restores the single
    // subscription and the same "+notify" feature.
    receiver->suspend(true);
    EXPECT_FALSE(receiver->subscribed());
    EXPECT_EQ(0u, xmpp.open());
    EXPECT_TRUE(xmpp.features().empty());
    receiver->suspend(false);
    EXPECT_TRUE(receiver->subscribed());
    EXPECT_EQ(1u, xmpp.open());
    EXPECT_EQ((std::vector<std::string>{profileNode() + "+notify"}), xmpp.features());
}

} // namespace
