/*
 * Serialises values into a caller-supplied buffer and reads them back. Writes append at m_length
 * through reserve, reads advance m_readPosition through take, and integers of every width are
 * stored big-endian. A write that does not fit is dropped and sets m_dropped, which stays set
 * until reset or init. A read that does not fit fails and consumes nothing.
 */
#include "common/data_structures/wq_data_buffer.h"

#include <cstring>

#include "common/wq_environment/wq_assert.h"

WqDataBuffer::WqDataBuffer() : m_buffer(nullptr), m_capacity(0), m_length(0), m_requestedLength(0), m_readPosition(0),
      m_dropped(false)
{
}

void WqDataBuffer::init(uint8_t *buffer, uint32_t capacity, uint32_t dataSize)
{
    // The first dataSize bytes count as data already present and ready to read; the read position
    // starts at 0.
    WQ_ASSERT_TEXT(dataSize <= capacity, "dataSize <= buffer_size");
    m_buffer = buffer;
    m_capacity = capacity;
    m_length = dataSize;
    m_requestedLength = 0;
    m_readPosition = 0;
    m_dropped = false;
}

void WqDataBuffer::reset()
{
    m_length = 0;
    m_requestedLength = 0;
    m_readPosition = 0;
    m_dropped = false;
}

uint8_t *WqDataBuffer::reserve(uint32_t n)
{
    // Saturating, so that no number of dropped writes can bring the requested
    // length back round to the length and hide the loss.
    m_requestedLength = n > UINT32_MAX - m_requestedLength ? UINT32_MAX : m_requestedLength + n;
    // Written as capacity minus length so the test cannot overflow; length never exceeds capacity,
    // so the subtraction does not wrap either. A dropped write leaves m_length as it was but still
    // counts in m_requestedLength.
    if (n > m_capacity - m_length) {
        m_dropped = true;
        return nullptr;
    }
    uint8_t *place = m_buffer != nullptr ? m_buffer + m_length : nullptr;
    m_length += n;
    return place;
}

const uint8_t *WqDataBuffer::take(uint32_t n)
{
    // The first test keeps the subtraction from wrapping. With 10 bytes held and 8 read, take(4)
    // fails because only 2 remain, and the read position stays at 8.
    if (m_readPosition > m_length || n > m_length - m_readPosition)
        return nullptr;
    const uint8_t *place = m_buffer != nullptr ? m_buffer + m_readPosition : m_buffer;
    m_readPosition += n;
    return place;
}

bool WqDataBuffer::writeBytes(const void *data, uint32_t n)
{
    uint8_t *place = reserve(n);
    if (place != nullptr && n != 0)
        std::memcpy(place, data, n);
    return !isTruncated();
}

bool WqDataBuffer::writeUint8(uint8_t value)
{
    if (uint8_t *place = reserve(1))
        place[0] = value;
    return !isTruncated();
}

bool WqDataBuffer::writeUint16(uint16_t value)
{
    if (uint8_t *place = reserve(2)) {
        // Most significant byte first: 0x1234 is stored as 0x12, 0x34.
        place[0] = static_cast<uint8_t>(value >> 8);
        place[1] = static_cast<uint8_t>(value);
    }
    return !isTruncated();
}

bool WqDataBuffer::writeUint32(uint32_t value)
{
    if (uint8_t *place = reserve(4)) {
        for (int i = 0; i < 4; ++i)
            place[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
    return !isTruncated();
}

bool WqDataBuffer::writeUint64(uint64_t value)
{
    if (uint8_t *place = reserve(8)) {
        for (int i = 0; i < 8; ++i)
            place[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    }
    return !isTruncated();
}

bool WqDataBuffer::advance(uint32_t n)
{
    // Claims n bytes without writing them, so their content is whatever the buffer already held.
    reserve(n);
    return !isTruncated();
}

bool WqDataBuffer::readUint8(uint8_t *value)
{
    const uint8_t *place = take(1);
    if (place == nullptr)
        return false;
    *value = place[0];
    return true;
}

bool WqDataBuffer::readUint16(uint16_t *value)
{
    const uint8_t *place = take(2);
    if (place == nullptr)
        return false;
    *value = static_cast<uint16_t>(place[0] << 8 | place[1]);
    return true;
}

bool WqDataBuffer::readUint32(uint32_t *value)
{
    const uint8_t *place = take(4);
    if (place == nullptr)
        return false;
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i)
        result = result << 8 | place[i];
    *value = result;
    return true;
}

bool WqDataBuffer::readUint64(uint64_t *value)
{
    const uint8_t *place = take(8);
    if (place == nullptr)
        return false;
    uint64_t result = 0;
    for (int i = 0; i < 8; ++i)
        result = result << 8 | place[i];
    *value = result;
    return true;
}

bool WqDataBuffer::readBytes(void *out, uint32_t n)
{
    const uint8_t *place = take(n);
    if (place == nullptr)
        return false;
    if (n != 0)
        std::memcpy(out, place, n);
    return true;
}

bool WqDataBuffer::skip(uint32_t n)
{
    return take(n) != nullptr;
}

bool WqDataBuffer::readInPlace(const uint8_t **out, uint32_t n)
{
    const uint8_t *place = take(n);
    if (place == nullptr)
        return false;
    *out = place;
    return true;
}
