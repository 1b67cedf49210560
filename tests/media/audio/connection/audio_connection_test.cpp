/*
 * Tests the audio connection layer. Connecting an audio_output to an audio_input carries frames
 * and notices from producer to consumer and requests back, and a disconnect stops all three.
 * Misuse aborts with an assertion message. A singly linked connection_list finds, inserts and
 * removes entries by index. The fixture wires a Consumer and a Producer with recording callbacks,
 * and each side logs every state change as a connecting digit and a phase digit. TearDown
 * disconnects first when still connected, because destroying a connected output is fatal.
 */
#include "media/audio/connection/audio_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// It counts every frame offered to add_frame, answers with accept, and stores each notice as the
// triple code, v1, v2.
struct Consumer {
    audio_input ai;
    int frames = 0;
    bool accept = true;
    std::vector<uint32_t> notices;
    std::vector<std::string> *events = nullptr;
};

struct Producer {
    audio_output ao;
    std::vector<uint32_t> requests;
};

bool consumer_add(void *owner, audioframe *)
{
    auto *c = static_cast<Consumer *>(owner);
    c->frames++;
    return c->accept;
}

// Only the code and the first two values are kept, which is all the tests compare.
void consumer_notify(void *owner, uint32_t code, uint32_t, uint32_t v1, uint32_t v2, uint32_t, uint32_t, uint32_t,
                     uint32_t)
{
    auto *c = static_cast<Consumer *>(owner);
    c->notices.insert(c->notices.end(), {code, v1, v2});
}

void producer_request(void *owner, uint32_t bits)
{
    static_cast<Producer *>(owner)->requests.push_back(bits);
}

// Each change is logged as two digits: for example "10" is connecting = 1, phase 0, and "01" is
// connecting = 0, phase 1.
void record_state(void *user, int connecting, int phase)
{
    auto *log = static_cast<std::vector<std::string> *>(user);
    log->push_back(std::to_string(connecting) + std::to_string(phase));
}

class AudioConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        audio_input_init(&m_consumer.ai);
        m_consumer.ai.owner = &m_consumer;
        m_consumer.ai.add_frame = consumer_add;
        m_consumer.ai.notify = consumer_notify;
        m_consumer.ai.state = record_state;
        m_consumer.ai.state_user = &m_input_log;
        audio_output_init(&m_producer.ao);
        m_producer.ao.producer = &m_producer;
        m_producer.ao.request = producer_request;
        m_producer.ao.state = record_state;
        m_producer.ao.state_user = &m_output_log;
    }
    void TearDown() override
    {
        if (m_producer.ao.connected_to != nullptr)
            audio_disconnect(&m_producer.ao);
        audio_output_destroy(&m_producer.ao);
        audio_input_destroy(&m_consumer.ai);
    }

    Consumer m_consumer;
    Producer m_producer;
    std::vector<std::string> m_input_log;
    std::vector<std::string> m_output_log;
};

TEST_F(AudioConnectionTest, ConnectCopiesCallbacksBothWaysAndDisconnectClearsThem)
{
    // Pushing before any connection returns false.
    EXPECT_FALSE(audio_output_push_frame(&m_producer.ao, nullptr));
    audio_connect(&m_producer.ao, &m_consumer.ai);
    EXPECT_TRUE(audio_output_is_connected(&m_producer.ao));
    EXPECT_TRUE(audio_output_push_frame(&m_producer.ao, nullptr));
    m_consumer.accept = false;
    EXPECT_FALSE(audio_output_push_frame(&m_producer.ao, nullptr)); // refused: the producer keeps it
    audio_output_send_format(&m_producer.ao, 16000, 2);
    audio_output_send_lateness(&m_producer.ao, 40);
    // The format notice is code 1 with rate 16000 and 2 channels. The lateness notice is code 3
    // with 40 and a second value of 20.
    EXPECT_EQ(m_consumer.notices, (std::vector<uint32_t>{1, 16000, 2, 3, 40, 20}));
    audio_input_request(&m_consumer.ai, 5);
    EXPECT_EQ(m_producer.requests, std::vector<uint32_t>{5});

    audio_disconnect(&m_producer.ao);
    EXPECT_FALSE(audio_output_push_frame(&m_producer.ao, nullptr));
    audio_output_send_format(&m_producer.ao, 8000, 1);
    audio_input_request(&m_consumer.ai, 7);
    // Both pushes made while connected reached the consumer, the refused one included. Nothing
    // after the disconnect did.
    EXPECT_EQ(m_consumer.frames, 2);
    EXPECT_EQ(m_consumer.notices.size(), 6u);
    EXPECT_EQ(m_producer.requests.size(), 1u);
    // Disconnect also clears the producer pointer on the input side.
    EXPECT_EQ(m_consumer.ai.producer, nullptr);
    // Each side heard: connect before, after; disconnect before, after.
    const std::vector<std::string> expected{"10", "11", "00", "01"};
    EXPECT_EQ(m_input_log, expected);
    EXPECT_EQ(m_output_log, expected);
}

TEST_F(AudioConnectionTest, MisuseIsFatal)
{
    audio_connect(&m_producer.ao, &m_consumer.ai);
    EXPECT_DEATH(audio_connect(&m_producer.ao, &m_consumer.ai), "ao->connected_to==0");
    EXPECT_DEATH(audio_output_destroy(&m_producer.ao), "ao->connected_to==0");
    // A byte copy sits at another address, so the record's marker check fails in disconnect.
    audio_output copied = m_producer.ao; // a record moved to another address
    EXPECT_DEATH(audio_disconnect(&copied), "media marker check failed \\[audio output");
    audio_disconnect(&m_producer.ao);
    // A second disconnect finds no input and dies.
    EXPECT_DEATH(audio_disconnect(&m_producer.ao), "ai!=0");
}

TEST(ConnectionListTest, FindInsertRemove)
{
    connection_list head, a, b;
    connection_list_init(&head);
    a.index = 1;
    b.index = 2;
    // Insertion is at the head, so b, inserted last, comes first.
    connection_list_insert(&head, &a);
    connection_list_insert(&head, &b);
    EXPECT_EQ(head.next, &b);
    EXPECT_EQ(connection_list_find(&head, 1), &a);
    EXPECT_EQ(connection_list_find(&head, 3), nullptr);
    EXPECT_EQ(connection_list_remove(&head, 1), &a);
    EXPECT_EQ(connection_list_find(&head, 1), nullptr);
    // Removing a, the tail, leaves b's next pointer null.
    EXPECT_EQ(b.next, nullptr);
    // Removing an index that is not in the list is fatal rather than a silent no-op.
    EXPECT_DEATH(connection_list_remove(&head, 9), "connection list remove: connection not found");
}

} // namespace
