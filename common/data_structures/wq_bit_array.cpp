/*
 * Implements the bit set over caller memory. Each public call first asserts that the array was
 * initialised. It then either range-checks a single index or clamps a range before handing it to
 * the byte-stepping helpers. An out-of-range single bit or range start is reported through
 * wq_printf and leaves the bits alone, and the reads then answer false.
 */
#include "common/data_structures/wq_bit_array.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace {

// Bit 13 gives 1 << 5 = 0x20, which is tested against byte 13 / 8 = 1.
inline uint8_t maskOf(uint32_t bit)
{
    return static_cast<uint8_t>(1u << (bit % 8));
}

inline void checkInitialised(const wq_bit_array *ba)
{
    WQ_ASSERT_TEXT(ba->num_bits, "ba->num_bits");
}

// Both walk first..last (inclusive) a byte at a time where the range covers
// whole bytes, so large arrays are cheap to test and clear.
bool anyInRange(const wq_bit_array *ba, uint32_t first, uint32_t last)
{
    for (uint32_t bit = first; bit <= last;) {
        // A whole byte is taken only when bit starts it and at least eight bits remain. For 3..20,
        // bits 3..7 go one by one, byte 1 covers 8..15, and 16..20 go one by one again because 20
        // - 16 is only 4. So bytes past last, including the padding bits of the final byte, are
        // never read.
        if (bit % 8 == 0 && last - bit >= 7) {
            if (ba->bits[bit / 8] != 0)
                return true;
            bit += 8;
            continue;
        }
        if (ba->bits[bit / 8] & maskOf(bit))
            return true;
        ++bit;
    }
    return false;
}

void clearRange(wq_bit_array *ba, uint32_t first, uint32_t last)
{
    for (uint32_t bit = first; bit <= last;) {
        // Same stepping as anyInRange, so the bits of a partly covered byte that lie outside the
        // range keep their value.
        if (bit % 8 == 0 && last - bit >= 7) {
            ba->bits[bit / 8] = 0;
            bit += 8;
            continue;
        }
        ba->bits[bit / 8] &= static_cast<uint8_t>(~maskOf(bit));
        ++bit;
    }
}

} // namespace

void wq_bit_array_init(wq_bit_array *ba, uint8_t *buffer, uint32_t num_bits)
{
    WQ_ASSERT_TEXT(num_bits, "num_bits");
    ba->bits = buffer;
    ba->num_bits = num_bits;
    // Clears whole bytes, so the padding bits of the final byte start at 0; set never reaches them
    // because it refuses bits at or past num_bits.
    std::memset(buffer, 0, WQ_BIT_ARRAY_BYTES(num_bits));
}

void wq_bit_array_set(wq_bit_array *ba, uint32_t bit)
{
    checkInitialised(ba);
    if (bit >= ba->num_bits) {
        wq_printf("wq_bit_array: trying to set bit %u in bit array length %u\n", bit, ba->num_bits);
        return;
    }
    ba->bits[bit / 8] |= maskOf(bit);
}

void wq_bit_array_clear(wq_bit_array *ba, uint32_t bit)
{
    checkInitialised(ba);
    if (bit >= ba->num_bits) {
        wq_printf("wq_bit_array: trying to clear bit %u in bit array length %u\n", bit, ba->num_bits);
        return;
    }
    ba->bits[bit / 8] &= static_cast<uint8_t>(~maskOf(bit));
}

bool wq_bit_array_check(const wq_bit_array *ba, uint32_t bit)
{
    checkInitialised(ba);
    if (bit >= ba->num_bits) {
        wq_printf("wq_bit_array: trying to check bit %u in bit array length %u\n", bit, ba->num_bits);
        return false;
    }
    return (ba->bits[bit / 8] & maskOf(bit)) != 0;
}

bool wq_bit_array_check_and_clear(wq_bit_array *ba, uint32_t bit)
{
    checkInitialised(ba);
    if (bit >= ba->num_bits) {
        wq_printf("wq_bit_array: trying to check and clear bit %u in bit array length %u\n", bit, ba->num_bits);
        return false;
    }
    bool was_set = (ba->bits[bit / 8] & maskOf(bit)) != 0;
    ba->bits[bit / 8] &= static_cast<uint8_t>(~maskOf(bit));
    return was_set;
}

bool wq_bit_array_check_any(const wq_bit_array *ba, uint32_t first, uint32_t last)
{
    checkInitialised(ba);
    if (first >= ba->num_bits) {
        wq_printf("wq_bit_array: trying to check any bits starting at %u in bit array length %u\n", first,
                  ba->num_bits);
        return false;
    }
    // With num_bits 10, check_any(2, 100) tests bits 2..9, while check_any(5, 3) is an empty range
    // and answers false without printing.
    if (last >= ba->num_bits)
        last = ba->num_bits - 1;
    return first <= last && anyInRange(ba, first, last);
}

void wq_bit_array_clear_range(wq_bit_array *ba, uint32_t first, uint32_t last)
{
    checkInitialised(ba);
    if (first >= ba->num_bits) {
        wq_printf("wq_bit_array: trying to clear any bits starting at %u in bit array length %u\n", first,
                  ba->num_bits);
        return;
    }
    if (last >= ba->num_bits)
        last = ba->num_bits - 1;
    if (first <= last)
        clearRange(ba, first, last);
}

bool wq_bit_array_any(const wq_bit_array *ba)
{
    checkInitialised(ba);
    // checkInitialised asserts that num_bits is not 0, which keeps num_bits - 1 from wrapping.
    return anyInRange(ba, 0, ba->num_bits - 1);
}

void wq_bit_array_clear_all(wq_bit_array *ba)
{
    checkInitialised(ba);
    // The padding bits of the last byte are cleared too.
    std::memset(ba->bits, 0, WQ_BIT_ARRAY_BYTES(ba->num_bits));
}

uint32_t wq_bit_array_get_num_bits(const wq_bit_array *ba)
{
    checkInitialised(ba);
    return ba->num_bits;
}

void wq_bit_array_write(TextWriter *writer, const wq_bit_array *ba)
{
    checkInitialised(ba);
    // With num_bits 4 and bits 0 and 2 set, this writes 1010.
    for (uint32_t bit = 0; bit < ba->num_bits; ++bit)
        writer->printf("%u", (ba->bits[bit / 8] & maskOf(bit)) != 0 ? 1u : 0u);
}

void wq_bit_array_print(const wq_bit_array *ba)
{
    checkInitialised(ba);
    for (uint32_t bit = 0; bit < ba->num_bits; ++bit)
        wq_printf("%u", (ba->bits[bit / 8] & maskOf(bit)) != 0 ? 1u : 0u);
    wq_printf("\n");
}
