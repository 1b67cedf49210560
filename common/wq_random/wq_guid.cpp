/*
 * Makes WqGuid values through the platform UUID library, converts them to and from text, and
 * hashes them. The field text form (guid_to_string, wq_guid_from_string) follows the numeric
 * fields. The raw form (wq_guid_bytes_to_string, wq_guid_bytes_from_string) follows the bytes in
 * stored order, so on a little-endian machine the two texts of one identifier differ in their
 * first three groups. A failed parse in wq_guid_from_string or wq_guid_from_string_n leaves the
 * GUID nil, never half filled.
 */
#include "common/wq_random/wq_guid.h"

#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "platform/uuid/platform_uuid.h"

namespace {

constexpr uint32_t kFnvOffsetBasis = 0x811c9dc5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr size_t kGuidBytes = 16;
// The four dashes of the 8-4-4-4-12 layout; kRawDashAfter gives the byte count each one must
// follow.
constexpr size_t kRawDashes = 4;
// Byte counts after which the raw-order text has its dashes.
constexpr int kRawDashAfter[kRawDashes] = {4, 6, 8, 10};

// Value of one hexadecimal digit in either case, or -1 for any other character; callers use -1 to
// skip dashes or reject the text.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Copies field by field, so WqGuid need not share the platform structure's layout.
void from_platform(WqGuid *guid, const PlatformUuid *uuid)
{
    guid->Data1 = uuid->data1;
    guid->Data2 = uuid->data2;
    guid->Data3 = uuid->data3;
    std::memcpy(guid->Data4, uuid->data4, sizeof guid->Data4);
}

} // namespace

int32_t wq_guid_create(WqGuid *guid)
{
    PlatformUuid uuid;
    int32_t status = platform_uuid_create(&uuid);
    from_platform(guid, &uuid);
    return status;
}

void wq_guid_clear(WqGuid *guid)
{
    std::memset(guid, 0, sizeof *guid);
}

bool wq_guid_null(const WqGuid *guid)
{
    static const WqGuid kNil = {};
    // Compares all 16 bytes against a zero-initialised constant. The static_assert proves WqGuid
    // has no padding (4+2+2+8 bytes), so memcmp sees only field bytes.
    return std::memcmp(guid, &kNil, sizeof kNil) == 0;
}

bool wq_guid_equal(const WqGuid *a, const WqGuid *b)
{
    return std::memcmp(a, b, sizeof *a) == 0;
}

// Works on the bytes as they lie in memory, so on a little-endian machine Data1 contributes its
// low byte first. Each step XORs one byte in, then multiplies by the FNV prime modulo 2^32.
uint32_t wq_guid_hash(const WqGuid *guid)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(guid);
    uint32_t hash = kFnvOffsetBasis;
    for (size_t i = 0; i < kGuidBytes; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// Dashes are skipped, so only the 32 digits count. The result equals the XOR of four 32-bit words,
// each built from eight consecutive digits with the first digit in the lowest nibble.
uint32_t wq_guid_string_hash(const WqGuid *guid)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(text, guid);
    uint32_t hash = 0;
    uint32_t digit_index = 0;
    for (size_t i = 0; i < WQ_GUID_TEXT_LENGTH; ++i) {
        int value = hex_value(text[i]);
        if (value < 0)
            continue;
        hash ^= static_cast<uint32_t>(value) << (4 * (digit_index % 8));
        ++digit_index;
    }
    return hash;
}

bool guid_to_string(char *buffer, size_t size, const WqGuid *guid, const char *buffer_name, const char *file,
                    unsigned line)
{
    // The size is checked before writing, so a short array gets the warning and keeps its
    // contents.
    if (size < WQ_GUID_TEXT_BUFFER_SIZE) {
        wq_printf("guid_to_string, buffer too short \"%s\" length %u, %s:%u\n", buffer_name,
                  static_cast<uint32_t>(size), file, line);
        return false;
    }
    // Data1 to Data3 are printed as numbers, so their byte order in memory does not show: Data1
    // 0x00112233 prints as "00112233" on any machine.
    wq_snprintf(buffer, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid->Data1,
                static_cast<uint32_t>(guid->Data2), static_cast<uint32_t>(guid->Data3),
                static_cast<uint32_t>(guid->Data4[0]), static_cast<uint32_t>(guid->Data4[1]),
                static_cast<uint32_t>(guid->Data4[2]), static_cast<uint32_t>(guid->Data4[3]),
                static_cast<uint32_t>(guid->Data4[4]), static_cast<uint32_t>(guid->Data4[5]),
                static_cast<uint32_t>(guid->Data4[6]), static_cast<uint32_t>(guid->Data4[7]));
    return true;
}

bool wq_guid_from_string(WqGuid *guid, const char *text)
{
    PlatformUuid uuid;
    // A null text means nil to the platform parser; for us it is no GUID.
    if (text == nullptr || platform_uuid_from_string(text, &uuid) != PLATFORM_UUID_OK) {
        wq_guid_clear(guid);
        return false;
    }
    from_platform(guid, &uuid);
    return true;
}

bool wq_guid_from_string_n(WqGuid *guid, const char *text, size_t length)
{
    // Accepting at most 37 characters keeps the cut text, at most 36, within the 37-byte copy with
    // its terminator. A shorter text is copied whole and left to the parser.
    if (text == nullptr || length > WQ_GUID_TEXT_LENGTH + 1) {
        wq_guid_clear(guid);
        return false;
    }
    char copy[WQ_GUID_TEXT_BUFFER_SIZE];
    size_t stored = length < WQ_GUID_TEXT_LENGTH ? length : WQ_GUID_TEXT_LENGTH;
    std::memcpy(copy, text, stored);
    copy[stored] = 0;
    // The copy supplies the terminator the platform parser needs.
    return wq_guid_from_string(guid, copy);
}

bool wq_guid_bytes_to_string(char *buffer, size_t size, const uint8_t *bytes, size_t count)
{
    // Raw order with no field interpretation: bytes 00 01 02 03 ... print as "00010203-0405-...".
    if (count != kGuidBytes || size < WQ_GUID_TEXT_BUFFER_SIZE)
        return false;
    wq_snprintf(buffer, size, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<uint32_t>(bytes[0]), static_cast<uint32_t>(bytes[1]), static_cast<uint32_t>(bytes[2]),
                static_cast<uint32_t>(bytes[3]), static_cast<uint32_t>(bytes[4]), static_cast<uint32_t>(bytes[5]),
                static_cast<uint32_t>(bytes[6]), static_cast<uint32_t>(bytes[7]), static_cast<uint32_t>(bytes[8]),
                static_cast<uint32_t>(bytes[9]), static_cast<uint32_t>(bytes[10]), static_cast<uint32_t>(bytes[11]),
                static_cast<uint32_t>(bytes[12]), static_cast<uint32_t>(bytes[13]), static_cast<uint32_t>(bytes[14]),
                static_cast<uint32_t>(bytes[15]));
    return true;
}

int wq_guid_bytes_from_string(uint8_t *bytes, size_t capacity, const char *text)
{
    if (capacity < kGuidBytes || text == nullptr)
        return -1;
    // count is the number of bytes written so far. high holds the first digit of a pair until its
    // second digit arrives.
    int count = 0;
    size_t dashes = 0;
    int high = -1;  // first digit of a pair, or -1 between pairs
    for (const char *p = text; *p != 0; ++p) {
        if (*p == '-') {
            // A dash is refused inside a pair, after a fourth dash, or at any byte count other
            // than the next entry of kRawDashAfter. The dashes == kRawDashes test comes first so
            // the table is never read past its four entries. "0011-..." fails at its first dash
            // because count is 2, not 4.
            if (high >= 0 || dashes == kRawDashes || count != kRawDashAfter[dashes])
                return -1;
            ++dashes;
            continue;
        }
        int value = hex_value(*p);
        if (value < 0)
            return -1;
        if (high < 0) {
            // A 17th pair is refused as soon as its first digit arrives, so at most 16 bytes are
            // written and a capacity of 16 suffices.
            if (count == static_cast<int>(kGuidBytes))
                return -1;
            high = value;
        } else {
            bytes[count++] = static_cast<uint8_t>((high << 4) | value);
            high = -1;
        }
    }
    // A dangling digit or fewer than four dashes fails. "00112233-4455-6677-8899-aabb" passes with
    // count 12, which is why callers must check for 16.
    if (high >= 0 || dashes < kRawDashes)
        return -1;
    return count;
}
