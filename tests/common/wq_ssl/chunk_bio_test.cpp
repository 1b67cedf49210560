// The chunk BIO pair: datagram boundaries, partial reads, retry on empty
// reads, reset against flush, and the datagram control commands.

#include "common/wq_ssl/chunk_bio.h"

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>

namespace {

// Larger than any chunk these tests write, so a read never cuts a chunk short unless a test means
// it to.
constexpr int LARGE_BUFFER = 1500;

class ChunkBioTest : public ::testing::Test {
protected:
    // Data written to one end is read from the other; both ends are freed in TearDown.
    void SetUp() override { ASSERT_TRUE(wq_chunk_bio_pair_new(&m_first, &m_second)); }
    void TearDown() override
    {
        BIO_free(m_first);
        BIO_free(m_second);
    }

    // Writes size bytes of the value into bio.
    void writeBytes(BIO *bio, int size, unsigned char value)
    {
        std::vector<unsigned char> data(static_cast<size_t>(size), value);
        // The ASSERT aborts only this helper, not the calling test.
        ASSERT_EQ(size, BIO_write(bio, data.data(), size));
    }

    BIO *m_first = nullptr;
    BIO *m_second = nullptr;
};

TEST_F(ChunkBioTest, EachWriteIsReadAsOneChunk)
{
    writeBytes(m_first, 100, 0xaa);
    writeBytes(m_first, 50, 0xbb);
    unsigned char buffer[LARGE_BUFFER];
    // The two writes are queued back to back, yet the read returns only the first 100 bytes: reads
    // never merge chunks.
    EXPECT_EQ(100, BIO_read(m_second, buffer, sizeof buffer));
    EXPECT_EQ(0xaa, buffer[99]);
    EXPECT_EQ(50, BIO_read(m_second, buffer, sizeof buffer));
    EXPECT_EQ(0xbb, buffer[0]);
    // With the queue empty a read returns 0 rather than blocking.
    EXPECT_EQ(0, BIO_read(m_second, buffer, sizeof buffer));
}

TEST_F(ChunkBioTest, AChunkLargerThanTheBufferComesOutOverSeveralReads)
{
    std::vector<unsigned char> data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(100, BIO_write(m_first, data.data(), 100));
    writeBytes(m_first, 10, 0xcc);
    unsigned char buffer[60];
    ASSERT_EQ(60, BIO_read(m_second, buffer, sizeof buffer));
    EXPECT_EQ(0, memcmp(buffer, data.data(), 60));
    // The rest of the first chunk, not the start of the second.
    ASSERT_EQ(40, BIO_read(m_second, buffer, sizeof buffer));
    EXPECT_EQ(0, memcmp(buffer, data.data() + 60, 40));
    EXPECT_EQ(10, BIO_read(m_second, buffer, sizeof buffer));
}

TEST_F(ChunkBioTest, AnEmptyReadAsksToRetryRatherThanSignallingTheEnd)
{
    unsigned char buffer[16];
    EXPECT_EQ(0, BIO_read(m_second, buffer, sizeof buffer));
    // An empty queue sets the retry and read flags, so a caller treats the 0 as "try again later"
    // and not as end of stream.
    EXPECT_TRUE(BIO_should_retry(m_second));
    EXPECT_TRUE(BIO_should_read(m_second));
    writeBytes(m_first, 4, 1);
    EXPECT_EQ(4, BIO_read(m_second, buffer, sizeof buffer));
    // A successful read clears the retry flag.
    EXPECT_FALSE(BIO_should_retry(m_second));
}

TEST_F(ChunkBioTest, WritesTravelInBothDirectionsIndependently)
{
    writeBytes(m_first, 7, 1);
    writeBytes(m_second, 9, 2);
    unsigned char buffer[LARGE_BUFFER];
    // Each end reads only what the other end wrote.
    EXPECT_EQ(9, BIO_read(m_first, buffer, sizeof buffer));
    EXPECT_EQ(2, buffer[0]);
    EXPECT_EQ(7, BIO_read(m_second, buffer, sizeof buffer));
    EXPECT_EQ(1, buffer[0]);
}

TEST_F(ChunkBioTest, FlushKeepsQueuedDatagramsAndResetDiscardsThem)
{
    writeBytes(m_first, 30, 1);
    writeBytes(m_second, 20, 2);
    // The DTLS layer flushes its end after every flight; a datagram that
    // arrived meanwhile must survive.
    EXPECT_EQ(1, BIO_flush(m_second));
    unsigned char buffer[LARGE_BUFFER];
    // The 30 bytes queued before the flush are still readable.
    EXPECT_EQ(30, BIO_read(m_second, buffer, sizeof buffer));

    writeBytes(m_first, 30, 3);
    // Reset returns 1 and empties the reset end's own incoming queue.
    EXPECT_EQ(1, BIO_reset(m_second));
    EXPECT_EQ(0, BIO_read(m_second, buffer, sizeof buffer));
    // The other end's queue is left alone.
    EXPECT_EQ(20, BIO_read(m_first, buffer, sizeof buffer));
}

TEST_F(ChunkBioTest, AnswersTheDatagramControlCommands)
{
    struct Case {
        int command;
        long answer;
    };
    // Asked on the first end while both queues are empty: the timeout setting is accepted and the
    // fallback MTU is the module's constant.
    const Case CASES[] = {
        {BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT, 1},
        {BIO_CTRL_DGRAM_GET_FALLBACK_MTU, WQ_CHUNK_BIO_FALLBACK_MTU},
        {BIO_CTRL_DGRAM_QUERY_MTU, 0},
        {BIO_CTRL_DGRAM_GET_MTU_OVERHEAD, 0},
        {BIO_CTRL_PENDING, 0},
        {BIO_CTRL_WPENDING, 0},
        {BIO_CTRL_EOF, 0},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(c.answer, BIO_ctrl(m_first, c.command, 0, nullptr));
    }
}

TEST_F(ChunkBioTest, PutsWritesTheTextAsOneChunk)
{
    // Writes the string's length without the terminator; the zeroed buffer supplies it for STREQ.
    EXPECT_EQ(5, BIO_puts(m_first, "hello"));
    char buffer[16] = {};
    EXPECT_EQ(5, BIO_read(m_second, buffer, sizeof buffer));
    EXPECT_STREQ("hello", buffer);
}

TEST_F(ChunkBioTest, WritingAfterThePeerIsFreedDiscardsTheData)
{
    writeBytes(m_second, 8, 1); // queued for the first end, freed with it
    BIO_free(m_first);
    m_first = nullptr;
    // writeBytes asserts that the write still reports all 8 bytes, though no peer is left to
    // receive them.
    writeBytes(m_second, 8, 2);
    unsigned char buffer[16];
    // Nothing had been queued for the second end, so this read finds it still empty.
    EXPECT_EQ(0, BIO_read(m_second, buffer, sizeof buffer));
}

TEST_F(ChunkBioTest, ConcurrentWriterAndReaderLoseAndSplitNothing)
{
    constexpr int COUNT = 2000;
    std::thread writer([this] {
        for (int i = 0; i < COUNT; ++i) {
            // Each chunk is 1, 2 or 3 bytes in turn and starts with the low byte of its index,
            // e.g. chunk 4 is 2 bytes starting with 4.
            unsigned char data[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 0x5a};
            BIO_write(m_first, data, 1 + i % 3);
        }
    });
    int received = 0;
    unsigned char buffer[LARGE_BUFFER];
    while (received < COUNT) {
        int n = BIO_read(m_second, buffer, sizeof buffer);
        // The reader can get ahead of the writer; 0 means nothing is queued yet, so it yields and
        // tries again.
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        // Each read must be one whole chunk, in order: its size and first byte must match the next
        // index.
        ASSERT_EQ(1 + received % 3, n);
        ASSERT_EQ(static_cast<unsigned char>(received), buffer[0]);
        ++received;
    }
    writer.join();
}

} // namespace
