/*
 * Tests the UUID module by swapping its random source for stub callbacks, which fill the buffer
 * they are given or report failure. With a stub in place the tests check which bits
 * platform_uuid_create forces and what it yields when the source fails. With the system source
 * they check that ids do not repeat. They also check parsing of the hyphenated text form,
 * rejection of malformed text, and the nil and equality helpers. Because the source is set through
 * a free function rather than on an object, the fixture's TearDown must reset it after each test.
 */
#include "platform/uuid/platform_uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Restores the system random source when a test ends.
class PlatformUuidTest : public testing::Test {
protected:
    // Passing a null callback and a null context reinstates the system source, so a stub set in
    // one test does not reach later tests.
    void TearDown() override { platform_uuid_set_random_source(nullptr, nullptr); }
};

// Sets every requested byte to 0xff and reports success, so any cleared bit in the created id must
// have been cleared by create itself.
bool all_ones(void *, void *buffer, size_t length)
{
    std::memset(buffer, 0xff, length);
    return true;
}

// Zero-filling stub; with it, any set bit in the created id must have been set by create itself.
bool all_zero(void *, void *buffer, size_t length)
{
    std::memset(buffer, 0, length);
    return true;
}

// Reports failure without writing anything, which drives create onto its no-entropy path.
bool failing(void *, void *, size_t)
{
    return false;
}

TEST_F(PlatformUuidTest, CreateSetsVersionAndVariantOnly)
{
    // With every random bit set, only the version nibble (4) and the two
    // variant bits (10) may be cleared.
    platform_uuid_set_random_source(all_ones, nullptr);
    PlatformUuid uuid;
    ASSERT_EQ(platform_uuid_create(&uuid), PLATFORM_UUID_OK);
    EXPECT_EQ(uuid.data1, 0xffffffffu);
    EXPECT_EQ(uuid.data2, 0xffffu);
    // The version nibble is the top nibble of data3, so 0xffff becomes 0x4fff.
    EXPECT_EQ(uuid.data3, 0x4fffu);
    // 0xff with bit 6 cleared gives 0xbf, which leaves the top two bits as binary 10.
    EXPECT_EQ(uuid.data4[0], 0xbfu);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(uuid.data4[i], 0xffu);

    platform_uuid_set_random_source(all_zero, nullptr);
    ASSERT_EQ(platform_uuid_create(&uuid), PLATFORM_UUID_OK);
    EXPECT_EQ(uuid.data3, 0x4000u);
    // From an all-zero source, bit 7 of data4[0] is still set, because create forces it, giving
    // 0x80.
    EXPECT_EQ(uuid.data4[0], 0x80u);
    EXPECT_FALSE(platform_uuid_is_nil(&uuid)) << "a created id is never nil";
}

TEST_F(PlatformUuidTest, CreateFailureGivesNilAndStatus)
{
    platform_uuid_set_random_source(failing, nullptr);
    PlatformUuid uuid;
    // Filling the id with 0x5a first means the nil check below proves that a failed create
    // overwrites the id.
    std::memset(&uuid, 0x5a, sizeof uuid);
    EXPECT_EQ(platform_uuid_create(&uuid), PLATFORM_UUID_NO_ENTROPY);
    EXPECT_TRUE(platform_uuid_is_nil(&uuid));
}

TEST_F(PlatformUuidTest, SystemSourceGivesDistinctIds)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        PlatformUuid uuid;
        ASSERT_EQ(platform_uuid_create(&uuid), PLATFORM_UUID_OK);
        // Shifting data3 right by 12 leaves the version nibble, which must be 4; shifting data4[0]
        // right by 6 leaves the variant bits, which must be binary 10, that is 2.
        ASSERT_EQ(uuid.data3 >> 12, 4);
        ASSERT_EQ(uuid.data4[0] >> 6, 2);
        // The raw bytes act as the set key, so 1000 entries means no two ids matched byte for
        // byte.
        seen.insert(std::string(reinterpret_cast<const char *>(&uuid), sizeof uuid));
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(PlatformUuidTest, FromStringFieldsAndFailures)
{
    PlatformUuid uuid;
    ASSERT_EQ(platform_uuid_from_string("01234567-89ab-CDEF-0011-223344556677", &uuid), PLATFORM_UUID_OK);
    EXPECT_EQ(uuid.data1, 0x01234567u);
    EXPECT_EQ(uuid.data2, 0x89abu);
    EXPECT_EQ(uuid.data3, 0xcdefu);
    const uint8_t data4[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(std::memcmp(uuid.data4, data4, 8), 0);
    // The native layout: data1 little-endian in memory.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&uuid)[0], 0x67);

    // A null text is not an error: parsing it returns OK and yields the nil id.
    ASSERT_EQ(platform_uuid_from_string(nullptr, &uuid), PLATFORM_UUID_OK);
    EXPECT_TRUE(platform_uuid_is_nil(&uuid));

    // In order, the rejected texts are: empty; one digit short; one digit long; a wrong first
    // separator; a non-hex digit; braces around the text; and a hyphen shifted by one place.
    const char *bad[] = {
        "", "01234567-89ab-cdef-0011-22334455667", "01234567-89ab-cdef-0011-2233445566778",
        "01234567_89ab-cdef-0011-223344556677", "0123456x-89ab-cdef-0011-223344556677",
        "{01234567-89ab-cdef-0011-223344556677}", "01234567-89ab-cdef-00112-23344556677",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        PlatformUuid untouched;
        std::memset(&untouched, 0x33, sizeof untouched);
        PlatformUuid before = untouched;
        EXPECT_EQ(platform_uuid_from_string(text, &untouched), PLATFORM_UUID_INVALID_STRING);
        // Comparing against a copy taken before the call shows that a rejected text leaves the
        // output unchanged.
        EXPECT_TRUE(platform_uuid_equal(&untouched, &before));
    }
}

TEST_F(PlatformUuidTest, NilAndEqual)
{
    PlatformUuid a, b;
    platform_uuid_create_nil(&a);
    EXPECT_TRUE(platform_uuid_is_nil(&a));
    ASSERT_EQ(platform_uuid_create(&b), PLATFORM_UUID_OK);
    EXPECT_FALSE(platform_uuid_equal(&a, &b));
    a = b;
    EXPECT_TRUE(platform_uuid_equal(&a, &b));
}

} // namespace
