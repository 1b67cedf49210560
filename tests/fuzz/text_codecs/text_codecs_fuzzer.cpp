// Feeds arbitrary text to the text decoders: base64 (both alphabets), hex,
// URL and XML unescaping, the UTF-8 checks and copies, the number and list
// parsers and the field splitter. The first byte picks small output sizes so
// that the truncation paths run too. Decoded base64 and hex must encode back
// to the accepted text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_utils/wq_string_utils.h"

namespace {

// Callback for wq_string_split and, through ignorePiece, for xmlUnescape. user must point to a
// uint32_t sum.
void ignoreField(void *user, const char *field, uint32_t length, bool, bool)
{
    // Touch every byte so that a field pointing outside the text is caught.
    auto *sum = static_cast<uint32_t *>(user);
    for (uint32_t i = 0; i < length; ++i)
        *sum += static_cast<uint8_t>(field[i]);
}

void ignorePiece(void *user, const char *data, uint32_t length)
{
    ignoreField(user, data, length, false, false);
}

// Checks the bounded decoder against the growing one. count must never exceed capacity, and when
// the bounded call succeeds both must give the same bytes.
void checkBase64(const char *text, uint32_t length, bool url_safe, uint32_t capacity)
{
    std::vector<uint8_t> out(capacity);
    uint32_t count = 0;
    bool ok = readBase64ByteArray(out.data(), capacity, &count, text, length, url_safe);
    if (count > capacity)
        std::abort();
    std::vector<uint8_t> vec = readBase64ByteArray(text, length, url_safe);
    if (ok && (vec.size() != count || (count != 0 && std::memcmp(vec.data(), out.data(), count) != 0)))
        std::abort();
    // The round trip runs only when the growing decoder produced bytes.
    if (vec.empty())
        return;
    // Re-encoding gives the accepted characters back, up to the bits a
    // final partial group may leave unused.
    std::string again = writeBase64ByteArray(vec.data(), static_cast<uint32_t>(vec.size()), url_safe);
    // Compares bytes → text → bytes, not the texts. It then checks that the buffer writer, given
    // exactly the string's size, returns that size and writes the same characters.
    std::vector<uint8_t> twice = readBase64ByteArray(again.data(), static_cast<uint32_t>(again.size()), url_safe);
    if (twice != vec)
        std::abort();
    std::vector<char> chars(again.size());
    if (writeBase64ByteArray(chars.data(), static_cast<uint32_t>(chars.size()), vec.data(),
                             static_cast<uint32_t>(vec.size()), url_safe) != again.size() ||
        std::memcmp(chars.data(), again.data(), again.size()) != 0)
        std::abort();
}

void checkHex(const char *text, uint32_t length)
{
    // length / 2 + 1 bytes hold any decode of length hex digits; for example, 5 characters give
    // room for 3. count is used only when the read succeeds.
    std::vector<uint8_t> bytes(length / 2 + 1);
    uint32_t count = 0;
    if (!readHexByteArray(bytes.data(), static_cast<uint32_t>(bytes.size()), &count, text, length))
        return;
    std::vector<char> again(2 * count);
    if (writeHexByteArray(again.data(), static_cast<uint32_t>(again.size()), bytes.data(), count) != 2 * count)
        std::abort();
    // The comparison ignores case, so upper-case digits in the input still match the writer's
    // output.
    if (wq_string_compare_nocase_n(again.data(), 2 * count, text, length) != 0)
        std::abort();
}

void checkUtf8(const char *text, uint32_t length, uint32_t small)
{
    uint32_t valid = 0;
    bool ok = utf8_validate(text, length, &valid);
    // valid is the length of the valid prefix. It may never exceed length, and must equal it when
    // the whole text validates.
    if (valid > length || (ok && valid != length))
        std::abort();
    uint32_t flags = 0;
    utf8_count_characters(text, length, &flags);
    uint32_t head = 0;
    uint32_t tail = 0;
    // A reported incomplete sequence at either end is at most 3 bytes, and head and tail together
    // cannot exceed the text.
    if (utf8_find_incomplete(&head, &tail, text, length) && (head > 3 || tail > 3 || head + tail > length))
        std::abort();

    // small is 0 to 16, so these buffers are often shorter than the text. Every copy must report
    // no more than small.
    std::vector<char> chars(small);
    flags = 0;
    if (utf8_copy_upper(chars.data(), small, text, length, &flags) > small)
        std::abort();
    // Only the first 64 positions are tried, which bounds the work per input.
    for (uint32_t position = 0; position < length && position < 64; ++position) {
        flags = 0;
        if (utf8_copy_char(chars.data(), small, text, length, position, &flags) > small)
            std::abort();
    }
    std::vector<uint32_t> points(small);
    flags = 0;
    if (utf8_to_code_points(points.data(), small, text, length, &flags) > small)
        std::abort();
    flags = 0;
    if (utf8_copy_ascii_to_ucs4(points.data(), small, text, length, &flags) > small)
        std::abort();
}

void checkUnescape(const char *text, uint32_t length, uint32_t small)
{
    std::vector<char> out(small);
    int result = urlUnescape(out.data(), small, text, length);
    // The result must lie between WQ_URL_UNESCAPE_DONE and WQ_URL_UNESCAPE_TRUNCATED.
    if (result < WQ_URL_UNESCAPE_DONE || result > WQ_URL_UNESCAPE_TRUNCATED)
        std::abort();
    if (small != 0 && std::memchr(out.data(), 0, small) == nullptr)
        std::abort(); // always terminated
    uint32_t sum = 0;
    xmlUnescape(text, length, &ignorePiece, &sum);
    xmlUnescapeToBuffer(out.data(), small, text, length);
    if (small != 0 && std::memchr(out.data(), 0, small) == nullptr)
        std::abort();

    std::vector<char> escaped(small);
    uint32_t consumed = 0;
    // consumed counts input bytes taken, so it may not exceed length.
    if (wq_xml_escape_n(escaped.data(), small, &consumed, text, length) > small || consumed > length)
        std::abort();
}

void checkNumbers(const char *text, uint32_t length, uint8_t selector)
{
    uint64_t u64 = 0;
    // The selector varies each parser's last argument: 0 to 39, 0 to 3 and 0 to 23. Its bit 0 sets
    // the splitter's final flag.
    parseUnsignedInteger(&u64, text, length, selector % 40);
    int64_t i64 = 0;
    parseInt64(&i64, text, length);
    uint8_t u8 = 0;
    parseFixedPointUint8(&u8, text, length, selector % 4);
    uint64_t f64 = 0;
    parseFixedPointUint64(&f64, text, length, selector % 24);
    uint32_t values[4];
    parseUint32List(values, 4, text, length, ',');
    uint32_t sum = 0;
    wq_string_split(text, length, &ignoreField, &sum, ',', (selector & 1) != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    // An exact-size copy of the text after the selector byte.
    std::vector<char> copy(data + 1, data + size);
    const char *text = copy.data();
    const uint32_t length = static_cast<uint32_t>(copy.size());
    // For example, selector 0x85 (133) gives small 14. With bit 0x80 set, the first base64 check
    // then uses the url-safe alphabet at capacity 14.
    const uint32_t small = selector % 17;

    checkBase64(text, length, (selector & 0x80) != 0, small);
    // The second check flips the alphabet and gives capacity length. That is enough for any decode
    // of length characters, so the untruncated path runs.
    checkBase64(text, length, (selector & 0x80) == 0, length);
    checkHex(text, length);
    checkUtf8(text, length, small);
    checkUnescape(text, length, small);
    checkNumbers(text, length, selector);
    return 0;
}
