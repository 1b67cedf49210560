#pragma once

#include <cstdint>

// A bounded byte buffer over caller memory with big-endian readers and
// writers for binary protocol fields. It never grows: a write that does not
// fit is dropped whole, and the loss shows in every later write result and
// in isTruncated(); a later, smaller write that fits is still appended.
// Reads go from the read position up to the length. One thread at a time.
class WqDataBuffer {
public:
    // An unbound buffer of capacity 0: every write is dropped, every read
    // fails.
    WqDataBuffer();

    // Binds to buffer (capacity bytes, not owned, must outlive the use) of
    // which the first dataSize bytes are present. Requested length and read
    // position become 0. dataSize must not exceed capacity (asserted).
    void init(uint8_t *buffer, uint32_t capacity, uint32_t dataSize);

    // Length, requested length and read position back to 0.
    void reset();

    // Bytes written or present.
    uint32_t getLength() const { return m_length; }
    // Capacity - length.
    uint32_t getRemaining() const { return m_capacity - m_length; }
    // Bytes that writes tried to add, including dropped ones (saturates at
    // 2^32 - 1).
    uint32_t getRequestedLength() const { return m_requestedLength; }
    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getReadPosition() const { return m_readPosition; }
    // The bound memory (written bytes start here).
    uint8_t *getBuffer() const { return m_buffer; }
    // True when some write was dropped since init or reset (for a buffer
    // bound empty: length below requested length).
    bool isTruncated() const { return m_dropped; }

    // Each adds its size to the requested length and appends the bytes only
    // when all of them fit. Returns true while no write has been dropped
    // (!isTruncated()).
    bool writeBytes(const void *data, uint32_t n);
    bool writeUint8(uint8_t value);
    bool writeUint16(uint16_t value);
    bool writeUint32(uint32_t value);
    bool writeUint64(uint64_t value);
    // As a write of n bytes that the caller fills in place: take
    // getBuffer() + getLength() before the call.
    bool advance(uint32_t n);

    // Read at the read position and advance; false, with nothing changed,
    // when fewer bytes than needed lie between the read position and the
    // length.
    bool readUint8(uint8_t *value);
    bool readUint16(uint16_t *value);
    bool readUint32(uint32_t *value);
    bool readUint64(uint64_t *value);
    // Copies n bytes out.
    bool readBytes(void *out, uint32_t n);
    // Advances over n bytes.
    bool skip(uint32_t n);
    // Hands out a pointer to the next n bytes (valid while the memory is).
    bool readInPlace(const uint8_t **out, uint32_t n);

private:
    // Reserves n bytes for a write; null when they do not fit.
    uint8_t *reserve(uint32_t n);
    // Takes n bytes for a read; null when fewer are left.
    const uint8_t *take(uint32_t n);

    uint8_t *m_buffer;
    uint32_t m_capacity;
    uint32_t m_length;
    uint32_t m_requestedLength;
    uint32_t m_readPosition;
    // Tracked apart from the lengths so that bytes present from init do not
    // count as a loss.
    bool m_dropped;
};
