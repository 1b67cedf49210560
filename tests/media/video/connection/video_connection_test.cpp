// Connecting, delivering through and querying video connections, the
// notifications both owners get, refusals of busy ends, the surface sink's
// end-of-stream on replacement, and the connection list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/video/connection/backchannel.h"
#include "media/video/connection/connection_list.h"
#include "media/video/connection/surface_sink.h"
#include "media/video/connection/video_connection.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// One helper serves as both consumer and producer owner. add keeps a reference and returns the
// running count, query always wishes 640x360, and notify records each (connected, side) pair. The
// destructor releases every kept reference.
struct Consumer {
    std::vector<videosurface *> got;
    std::vector<std::pair<int, int>> notices;
    static int add(void *owner, videosurface *s)
    {
        Consumer *c = static_cast<Consumer *>(owner);
        c->got.push_back(videosurface_reference(s));
        return static_cast<int>(c->got.size());
    }
    static void query(void *owner, video_backchannel *answer)
    {
        answer->size_valid = 1;
        answer->wanted_width = 640;
        answer->wanted_height = 360;
    }
    static void notify(void *owner, int connected, int side)
    {
        static_cast<Consumer *>(owner)->notices.push_back({connected, side});
    }
    ~Consumer()
    {
        for (videosurface *s : got)
            videosurface_destroy(s);
    }
};

TEST(VideoConnectionTest, DeliverAndQueryOnlyWhileConnected)
{
    Consumer consumer, producer;
    video_input_connection in;
    video_output_connection out;
    video_input_connection_init(&in, &consumer, Consumer::add, Consumer::query, Consumer::notify);
    video_output_connection_init(&out, &producer, Consumer::notify);
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, false);
    video_backchannel answer;
    // Filling the answer with 0xFF first shows the query zeroes it even when it fails.
    memset(&answer, 0xFF, sizeof answer);

    EXPECT_EQ(video_output_connection_deliver(&out, s), 0);
    EXPECT_FALSE(video_output_connection_query(&out, &answer));
    EXPECT_EQ(answer.size_valid, 0); // zeroed even without a consumer

    ASSERT_TRUE(video_connection_connect(&out, &in));
    EXPECT_EQ(in.connected_to, &out);
    EXPECT_EQ(out.connected_to, &in);
    // deliver returns whatever the consumer's add returns, here the running count 1 and then 2.
    EXPECT_EQ(video_output_connection_deliver(&out, s), 1);
    EXPECT_EQ(video_output_connection_deliver(&out, s), 2);
    EXPECT_TRUE(video_output_connection_query(&out, &answer));
    EXPECT_EQ(answer.wanted_width, 640);
    EXPECT_EQ(answer.wanted_height, 360);

    // A second producer cannot take a connected input.
    video_output_connection other;
    video_output_connection_init(&other, &producer, nullptr);
    // An input already linked to one output refuses another.
    EXPECT_FALSE(video_connection_connect(&other, &in));

    video_connection_disconnect(&out);
    EXPECT_EQ(video_output_connection_deliver(&out, s), 0);
    EXPECT_EQ(consumer.got.size(), 2u);
    // Each owner receives one notice on connect and one on disconnect, both with side 1. The other
    // output has no notify, so it adds nothing.
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {0, 1}};
    EXPECT_EQ(consumer.notices, expected);
    EXPECT_EQ(producer.notices, expected);

    video_output_connection_destroy(&other);
    video_output_connection_destroy(&out);
    video_input_connection_destroy(&in);
    // Destroying the input leaves this marker value in it.
    EXPECT_EQ(in.marker, 0xDEADBEEFu);
    videosurface_destroy(s);
}

TEST(VideoConnectionDeathTest, ConnectedEndsCannotBeDestroyed)
{
    EXPECT_DEATH(
        {
            video_input_connection in;
            video_output_connection out;
            video_input_connection_init(&in, nullptr, nullptr, nullptr, nullptr);
            video_output_connection_init(&out, nullptr, nullptr);
            video_connection_connect(&out, &in);
            video_input_connection_destroy(&in);
        },
        "i->connected_to==0");
}

TEST(VideoConnectionTest, BackchannelLayout)
{
    // Producers and consumers share this exact layout: 500 bytes in all, with the extension
    // starting at 435, three bytes after the 432-byte requirement part.
    EXPECT_EQ(sizeof(video_backchannel), 500u);
    EXPECT_EQ(offsetof(video_backchannel, wanted_width), 12u);
    EXPECT_EQ(offsetof(video_backchannel, bitrate_limit), 24u);
    EXPECT_EQ(offsetof(video_backchannel, extension), 435u);
    EXPECT_EQ(VIDEO_BACKCHANNEL_REQUIREMENT_SIZE, 432u);
}

struct SinkLog {
    std::vector<bool> calls; // true for a surface, false for end of stream
};
// The entry functions receive only the sink and the surface, so the call logs live in globals.
SinkLog g_first, g_second;
void first_entry(surface_sink *, videosurface *s) { g_first.calls.push_back(s != nullptr); }
void second_entry(surface_sink *, videosurface *s) { g_second.calls.push_back(s != nullptr); }

TEST(VideoConnectionTest, ReplacedSinkIsToldItsStreamEnds)
{
    surface_sink current{};
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, false);
    // A zeroed sink is not connected, so this delivery reaches no entry.
    surface_sink_deliver(&current, s); // none connected: nothing happens
    surface_sink first{};
    first.connected = 1;
    first.entry = first_entry;
    surface_sink_replace(&current, &first);
    surface_sink_deliver(&current, s);
    surface_sink second{};
    second.connected = 1;
    second.entry = second_entry;
    second.width = 320;
    // Replacing first with second gives first a null delivery as its end of stream. Second's
    // fields, such as width 320, then appear in current.
    surface_sink_replace(&current, &second);
    surface_sink_deliver(&current, s);
    EXPECT_EQ(current.width, 320u);
    EXPECT_EQ(g_first.calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(g_second.calls, (std::vector<bool>{true}));
    videosurface_destroy(s);
}

TEST(VideoConnectionTest, ConnectionList)
{
    connection_list_node head, a{nullptr, 1}, b{nullptr, 2}, c{nullptr, 3};
    connection_list_init(&head);
    connection_list_insert(&head, &a);
    connection_list_insert(&head, &b);
    connection_list_insert(&head, &c);
    // Every insert goes directly after the head, leaving the order c, b, a.
    EXPECT_EQ(head.next, &c); // inserted after the head
    EXPECT_EQ(connection_list_find(&head, 1), &a);
    // The search begins at the given node's successor, so c itself is never matched.
    EXPECT_EQ(connection_list_find(&c, 3), nullptr); // finding starts after the node
    // Removing b by id returns it and relinks c straight to a.
    EXPECT_EQ(connection_list_remove(&head, 2), &b);
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(connection_list_find(&head, 2), nullptr);
    // Removing an id that is not in the list aborts with this message.
    EXPECT_DEATH(connection_list_remove(&head, 9), "connection list remove: connection not found");
}

} // namespace
