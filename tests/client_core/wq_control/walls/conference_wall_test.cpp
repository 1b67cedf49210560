/*
 * Unit tests of the conference wall against a recording XMPP fake, with no server. They cover when
 * the wall subscribes and unsubscribes, how a published item's XML becomes a messageReceived call,
 * and that posting fails when the connection makes no publisher. The publish helper plays the
 * publish-subscribe layer: it announces an item, then parses the payload with the wall's receiver
 * as the XML client.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/wq_control/walls/conference_wall.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::WqControl;

namespace
{

const char INSTANCE[] = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
const char SENDER[] = "2a2b2c2d-2e2f-4031-8233-343536373839";
const char SERVER[] = "pubsub.example.net";

// Parses the GUID text. A parse failure is recorded as a test failure, and out stays all zeros.
WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text));
    return out;
}

struct Message {
    std::string sender, itemId, text;
    int64_t timestamp;
};

// Stores the sender as GUID text so that rows can compare it as a string.
struct Events : ConferenceWallEventHandler {
    std::vector<Message> messages;
    void messageReceived(const WqGuid &sender, const std::string &itemId, int64_t timestamp,
                         const std::string &text) override
    {
        char s[WQ_GUID_TEXT_BUFFER_SIZE];
        WQ_GUID_TO_STRING(s, &sender);
        messages.push_back({s, itemId, text, timestamp});
    }
};

// itemStart gets the service name and its length without the terminating null, then the item's id.
// Parsing the whole payload with the final flag set delivers the item's elements to the same
// receiver.
void publish(Xmpp::PubSubReceiverHandler *receiver, const std::string &itemId, const std::string &payload)
{
    receiver->itemStart(nullptr, SERVER, sizeof(SERVER) - 1, itemId.c_str(),
                        static_cast<uint32_t>(itemId.size()));
    Xml::XmlParser parser;
    parser.setClient(receiver);
    parser.parse(payload.data(), static_cast<uint32_t>(payload.size()), true, nullptr, nullptr);
}

// Wraps the text in a message element in the management-client namespace. attributes must begin
// with a space when it is not empty.
std::string message(const std::string &attributes, const std::string &text)
{
    return "<message xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT)) + "'" + attributes +
           ">" + text + "</message>";
}

} // namespace

// Created with the flag set to true, the wall registers nothing until suspend(false). A second
// suspend(false) adds no second registration. Suspending closes the registration, resuming reopens
// it, and destroying the wall closes it. A null handler or an empty service name makes create
// return null.
TEST(ConferenceWallTest, CreatedUnsubscribedSubscribesOnlyWhenResumedAndOnce)
{
    XmppFake::RecordingConnection xmpp;
    Events events;
    std::unique_ptr<ConferenceWallInterface> wall(
        ConferenceWallInterface::create(&events, guid(INSTANCE), &xmpp, SERVER, true));
    ASSERT_NE(nullptr, wall);
    EXPECT_TRUE(xmpp.m_registrations.empty());
    wall->suspend(false);
    wall->suspend(false);
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    EXPECT_EQ(std::string(wq_namespace_base()) + "/management/conferences/" + INSTANCE + "/messageBoard",
              xmpp.m_registrations[0].node);
    EXPECT_EQ(SERVER, xmpp.m_registrations[0].service);
    EXPECT_EQ(20u, xmpp.m_registrations[0].items);
    wall->suspend(true);
    EXPECT_EQ(0u, xmpp.open());
    wall->suspend(false);
    EXPECT_EQ(1u, xmpp.open());
    wall.reset();
    EXPECT_EQ(0u, xmpp.open());

    EXPECT_EQ(nullptr, ConferenceWallInterface::create(nullptr, guid(INSTANCE), &xmpp, SERVER, false));
    EXPECT_EQ(nullptr, ConferenceWallInterface::create(&events, guid(INSTANCE), &xmpp, "", false));
}

TEST(ConferenceWallTest, MessagesTable)
{
    XmppFake::RecordingConnection xmpp;
    Events events;
    // The cast reaches the concrete class's receiver(), which the interface does not offer.
    std::unique_ptr<ConferenceWall> wall(static_cast<ConferenceWall *>(
        ConferenceWallInterface::create(&events, guid(INSTANCE), &xmpp, SERVER, false)));
    const std::string sender = SENDER;
    const std::string nil(WQ_GUID_TEXT_LENGTH, '0');
    struct Row {
        const char *what;
        std::string payload;
        size_t count;
        std::string sender, text;
        int64_t timestamp;
    };
    // The text is ten bytes over WALL_MESSAGE_MAX_BYTES, so the wall must deliver only the first
    // WALL_MESSAGE_MAX_BYTES bytes.
    const std::string big(WALL_MESSAGE_MAX_BYTES + 10, 'x');
    // Each row publishes one payload as item m1. An entity such as &amp; arrives decoded as "&". A
    // missing timestamp gives 0, and a missing from gives the nil GUID. An element other than
    // message produces no call.
    const Row rows[] = {
        {"a message", message(" from='" + sender + "' timestamp='1765843200'", "Hello &amp; welcome"), 1,
         sender, "Hello & welcome", 1765843200},
        {"no timestamp gives 0", message(" from='" + sender + "'", "hi"), 1, sender, "hi", 0},
        {"no sender gives nil", message("", "anon"), 1, "", "anon", 0},
        {"an item without a message reports nothing", "<other xmlns='urn:x'/>", 0, "", "", 0},
        {"a text past the bound is kept up to it", message("", big), 1, "",
         big.substr(0, WALL_MESSAGE_MAX_BYTES), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        events.messages.clear();
        publish(wall->receiver(), "m1", row.payload);
        ASSERT_EQ(row.count, events.messages.size());
        if (row.count == 0)
            continue;
        const Message &m = events.messages[0];
        EXPECT_EQ("m1", m.itemId);
        EXPECT_EQ(row.timestamp, m.timestamp);
        EXPECT_EQ(row.text, m.text);
        // An empty expected sender means the nil GUID, whose text holds only '0' and '-'
        // characters.
        if (!row.sender.empty())
            EXPECT_EQ(row.sender, m.sender);
        else
            EXPECT_EQ(std::string::npos, m.sender.find_first_not_of("0-"));
    }
    wall.reset();
}

TEST(ConferenceWallTest, WithoutAPublisherNothingIsPosted)
{
    XmppFake::RecordingConnection xmpp; // makes no publishers
    Events events;
    std::unique_ptr<ConferenceWallInterface> wall(
        ConferenceWallInterface::create(&events, guid(INSTANCE), &xmpp, SERVER, true));
    WqGuid from = guid(SENDER);
    // With no publisher from the connection, postMessage returns false.
    EXPECT_FALSE(wall->postMessage(&from, "hello"));
}
