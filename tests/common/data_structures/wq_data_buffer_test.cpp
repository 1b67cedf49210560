/*
 * Exercises WqDataBuffer, which writes big-endian values into caller memory and reads them back
 * from a separate read position. A write that does not fit is dropped whole and marks the buffer
 * truncated. That mark stays until reset, so every later write, advance or writeBytes returns
 * false even when its bytes were stored. getRequestedLength counts every byte asked for, stored or
 * not, while getLength counts only stored ones. Reads stop at the stored length; a short read
 * fails without moving the read position or touching its output.
 */
#include "common/data_structures/wq_data_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(WqDataBufferTest, WritesAreBigEndian)
{
    // clang-format off
    const uint8_t expected[] = {
        0xAB,                                           // writeUint8
        0x12, 0x34,                                     // writeUint16
        0xDE, 0xAD, 0xBE, 0xEF,                         // writeUint32
        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, // writeUint64
        'h', 'i',                                       // writeBytes
    };
    // clang-format on
    uint8_t memory[32];
    WqDataBuffer buffer;
    // The third argument is how many bytes of memory already hold data; 0 starts the buffer empty.
    buffer.init(memory, sizeof memory, 0);
    EXPECT_TRUE(buffer.writeUint8(0xAB));
    EXPECT_TRUE(buffer.writeUint16(0x1234));
    EXPECT_TRUE(buffer.writeUint32(0xDEADBEEF));
    EXPECT_TRUE(buffer.writeUint64(0x0123456789ABCDEFull));
    EXPECT_TRUE(buffer.writeBytes("hi", 2));
    ASSERT_EQ(buffer.getLength(), sizeof expected);
    EXPECT_EQ(std::memcmp(memory, expected, sizeof expected), 0);
    EXPECT_EQ(buffer.getRemaining(), sizeof memory - sizeof expected);
    EXPECT_EQ(buffer.getRequestedLength(), sizeof expected);
    EXPECT_FALSE(buffer.isTruncated());

    uint8_t v8 = 0;
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    char text[2];
    // Reading starts at offset 0 no matter how far writing has got, and the values come back in
    // the order they were written.
    EXPECT_TRUE(buffer.readUint8(&v8));
    EXPECT_TRUE(buffer.readUint16(&v16));
    EXPECT_TRUE(buffer.readUint32(&v32));
    EXPECT_TRUE(buffer.readUint64(&v64));
    EXPECT_TRUE(buffer.readBytes(text, 2));
    EXPECT_EQ(v8, 0xAB);
    EXPECT_EQ(v16, 0x1234);
    EXPECT_EQ(v32, 0xDEADBEEFu);
    EXPECT_EQ(v64, 0x0123456789ABCDEFull);
    EXPECT_EQ(std::memcmp(text, "hi", 2), 0);
    // All 17 stored bytes have been consumed, so reading one more byte is a short read.
    EXPECT_FALSE(buffer.readUint8(&v8));
}

TEST(WqDataBufferTest, DroppedWriteIsReportedByEveryLaterWrite)
{
    uint8_t memory[4] = {0, 0, 0, 0xEE};
    WqDataBuffer buffer;
    // Capacity is 3 of the four bytes, and memory[3] is a guard that must stay 0xEE.
    buffer.init(memory, 3, 0);
    EXPECT_TRUE(buffer.writeUint16(0x1234));
    EXPECT_EQ(memory[0], 0x12);
    EXPECT_EQ(memory[1], 0x34);
    EXPECT_FALSE(buffer.writeUint16(0x5678)); // does not fit: dropped whole
    EXPECT_EQ(buffer.getLength(), 2u);
    EXPECT_EQ(memory[2], 0x00);
    EXPECT_TRUE(buffer.isTruncated());
    EXPECT_FALSE(buffer.writeUint8(0x9A)); // stored, but the loss is still reported
    EXPECT_EQ(memory[2], 0x9A);
    EXPECT_EQ(buffer.getLength(), 3u);
    // 2 + 2 + 1 = 5 bytes were asked for, though only 3 are stored.
    EXPECT_EQ(buffer.getRequestedLength(), 5u);
    EXPECT_EQ(memory[3], 0xEE);
    EXPECT_FALSE(buffer.writeBytes("x", 1));
    EXPECT_FALSE(buffer.advance(1));

    buffer.reset();
    EXPECT_FALSE(buffer.isTruncated());
    EXPECT_EQ(buffer.getLength(), 0u);
    EXPECT_EQ(buffer.getRequestedLength(), 0u);
    EXPECT_TRUE(buffer.writeUint8(1));
}

TEST(WqDataBufferTest, HugeWritesNeitherWrapNorHideTheLoss)
{
    uint8_t memory[8];
    WqDataBuffer buffer;
    buffer.init(memory, sizeof memory, 0);
    EXPECT_FALSE(buffer.advance(0xFFFFFFFFu));
    // The second call checks that the requested count holds at 0xFFFFFFFF instead of wrapping past
    // it.
    EXPECT_FALSE(buffer.advance(0xFFFFFFFFu));
    EXPECT_EQ(buffer.getRequestedLength(), 0xFFFFFFFFu);
    EXPECT_EQ(buffer.getLength(), 0u);
    EXPECT_TRUE(buffer.isTruncated());
}

TEST(WqDataBufferTest, AdvanceReservesRoomFilledInPlace)
{
    uint8_t memory[8];
    WqDataBuffer buffer;
    buffer.init(memory, sizeof memory, 0);
    EXPECT_TRUE(buffer.writeUint8(7));
    // The spot is taken before advance, which moves the length without writing anything, so the
    // caller fills the reserved bytes afterwards.
    uint8_t *place = buffer.getBuffer() + buffer.getLength();
    EXPECT_TRUE(buffer.advance(3));
    std::memcpy(place, "abc", 3);
    EXPECT_EQ(buffer.getLength(), 4u);
    const uint8_t *view = nullptr;
    // Skips the byte 7, so readInPlace hands back a pointer to the three filled bytes.
    EXPECT_TRUE(buffer.skip(1));
    EXPECT_TRUE(buffer.readInPlace(&view, 3));
    EXPECT_EQ(std::memcmp(view, "abc", 3), 0);
}

TEST(WqDataBufferTest, ShortReadsFailAndChangeNothing)
{
    const uint8_t data[] = {1, 2, 3};
    uint8_t memory[8];
    std::memcpy(memory, data, sizeof data);
    WqDataBuffer buffer;
    // An initial length of 3 makes the copied bytes readable data.
    buffer.init(memory, sizeof memory, 3);
    EXPECT_EQ(buffer.getLength(), 3u);
    EXPECT_FALSE(buffer.isTruncated()); // present bytes are not a loss

    uint32_t v32 = 0xCAFE;
    uint64_t v64 = 0;
    uint8_t bytes[4];
    const uint8_t *view = nullptr;
    EXPECT_FALSE(buffer.readUint32(&v32));
    // A failed read leaves its output at the old value.
    EXPECT_EQ(v32, 0xCAFEu);
    EXPECT_EQ(buffer.getReadPosition(), 0u);
    EXPECT_FALSE(buffer.readUint64(&v64));
    EXPECT_FALSE(buffer.readBytes(bytes, 4));
    EXPECT_FALSE(buffer.skip(4));
    EXPECT_FALSE(buffer.readInPlace(&view, 4));
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(buffer.getReadPosition(), 0u);

    uint16_t v16 = 0;
    EXPECT_TRUE(buffer.readUint16(&v16));
    // Bytes 1 and 2 read big-endian give 0x0102.
    EXPECT_EQ(v16, 0x0102);
    EXPECT_FALSE(buffer.readUint16(&v16));
    EXPECT_EQ(buffer.getReadPosition(), 2u);
    uint8_t v8 = 0;
    EXPECT_TRUE(buffer.readUint8(&v8));
    EXPECT_EQ(v8, 3);
    // A zero-length skip succeeds even at the end of the data.
    EXPECT_TRUE(buffer.skip(0));
    EXPECT_FALSE(buffer.readUint8(&v8));

    // Writing after init with data appends after it.
    EXPECT_TRUE(buffer.writeUint8(4));
    EXPECT_EQ(memory[3], 4);
    // The read position is at 3, so the byte appended there can be read at once.
    EXPECT_TRUE(buffer.readUint8(&v8));
    EXPECT_EQ(v8, 4);
}

TEST(WqDataBufferTest, UnboundBufferDropsAndFails)
{
    // Default-constructed with no memory: reads fail, an empty write succeeds and a one-byte write
    // fails.
    WqDataBuffer buffer;
    uint8_t v8 = 0;
    EXPECT_FALSE(buffer.readUint8(&v8));
    EXPECT_TRUE(buffer.writeBytes(nullptr, 0));
    EXPECT_FALSE(buffer.writeUint8(1));
    EXPECT_EQ(buffer.getLength(), 0u);
}

TEST(WqDataBufferDeathTest, InitialLengthAboveCapacityIsAnAssertion)
{
    uint8_t memory[4];
    WqDataBuffer buffer;
    EXPECT_DEATH(buffer.init(memory, 4, 5), "dataSize <= buffer_size");
}

} // namespace
