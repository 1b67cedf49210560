/*
 * Encodes bytes to base64 and decodes them back, in the standard alphabet or the one selected by
 * url_safe. Decoding uses two constant 256-entry tables built at compile time from the alphabets,
 * so each character costs one look-up and anything outside the alphabet reads as -1. Encoding is a
 * single template driven by a writer's put. The public functions differ only in the writer they
 * pass: the caller's writer, a bounded buffer or a growing string. The vector and string forms
 * size their storage from the input length before calling the bounded code.
 */
#include "common/text_utils/wq_base64.h"

namespace {

constexpr char STANDARD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_SAFE_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr uint32_t CHARS_PER_GROUP = 4;
constexpr uint32_t BYTES_PER_GROUP = 3;
constexpr int8_t NOT_BASE64 = -1;

// Character to value, one table per alphabet: decoding is a table look-up
// per character rather than a chain of range tests.
struct DecodeTable {
    int8_t values[256];
};

constexpr DecodeTable makeDecodeTable(const char *alphabet)
{
    // Every entry starts as NOT_BASE64, and the 64 alphabet characters then overwrite their own
    // entries with their index. That leaves "=" and every other byte at -1.
    DecodeTable table = {};
    for (int i = 0; i < 256; ++i)
        table.values[i] = NOT_BASE64;
    for (int i = 0; i < 64; ++i)
        table.values[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr DecodeTable STANDARD_VALUES = makeDecodeTable(STANDARD_ALPHABET);
constexpr DecodeTable URL_SAFE_VALUES = makeDecodeTable(URL_SAFE_ALPHABET);

// The encoder over any writer type: called with the interface for callers'
// writers, and with the final local writers below so that their put is
// inlined.
template <typename Writer> bool encode(Writer *writer, const void *data, uint32_t length, bool url_safe)
{
    const char *alphabet = url_safe ? URL_SAFE_ALPHABET : STANDARD_ALPHABET;
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t i = 0;
    // Comparing length - i cannot wrap, because i never passes length, whereas i + 3 could. Each
    // pass turns 3 bytes into four 6-bit indexes, high bits first.
    for (; length - i >= BYTES_PER_GROUP; i += BYTES_PER_GROUP) {
        uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        if (!writer->put(alphabet[bits >> 18]) || !writer->put(alphabet[(bits >> 12) & 63]) ||
            !writer->put(alphabet[(bits >> 6) & 63]) || !writer->put(alphabet[bits & 63]))
            return false;
    }
    uint32_t left = length - i;
    if (left == 0)
        return true;
    // The one or two remaining bytes sit at the top of a 24-bit value, with the missing byte as 0,
    // and give 2 or 3 characters. For example, a single byte 0xFF gives bits 0xFF0000, which
    // yields indexes 63 and 48.
    uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16 | (left == 2 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0);
    if (!writer->put(alphabet[bits >> 18]) || !writer->put(alphabet[(bits >> 12) & 63]))
        return false;
    if (left == 2 && !writer->put(alphabet[(bits >> 6) & 63]))
        return false;
    if (url_safe)
        return true;
    // Standard output is padded to a multiple of 4. One leftover byte gets two "=" (this one and
    // the last), and two leftover bytes get only the last.
    if (left == 1 && !writer->put('='))
        return false;
    return writer->put('=');
}

} // namespace

int base64CharValue(char character, bool url_safe)
{
    return (url_safe ? URL_SAFE_VALUES : STANDARD_VALUES).values[static_cast<uint8_t>(character)];
}

bool readBase64ByteArray(uint8_t *out, uint32_t capacity, uint32_t *count, const char *text, uint32_t length,
                         bool url_safe)
{
    uint32_t written = 0;
    uint32_t group[CHARS_PER_GROUP] = {};
    uint32_t in_group = 0;
    bool ok = true;
    const int8_t *values = (url_safe ? URL_SAFE_VALUES : STANDARD_VALUES).values;
    const auto *chars = reinterpret_cast<const uint8_t *>(text);
    uint32_t i = 0;
    // Whole groups while they fit; "=" and bad characters have negative
    // values and leave the rest to the character loop below.
    while (length - i >= CHARS_PER_GROUP && capacity - written >= BYTES_PER_GROUP) {
        int32_t a = values[chars[i]], b = values[chars[i + 1]], c = values[chars[i + 2]], d = values[chars[i + 3]];
        // Each value is -1 or 0 to 63, so the OR is negative exactly when one of the four is.
        if ((a | b | c | d) < 0)
            break;
        uint32_t bits = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                        static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
        out[written++] = static_cast<uint8_t>(bits >> 16);
        out[written++] = static_cast<uint8_t>(bits >> 8);
        out[written++] = static_cast<uint8_t>(bits);
        i += CHARS_PER_GROUP;
    }
    // Picks up where the group loop stopped, one character at a time. The first "=" ends decoding,
    // and nothing after it is checked.
    for (; i < length && text[i] != '='; ++i) {
        int value = values[static_cast<uint8_t>(text[i])];
        if (value < 0) {
            ok = false;
            break;
        }
        group[in_group++] = static_cast<uint32_t>(value);
        if (in_group < CHARS_PER_GROUP)
            continue;
        in_group = 0;
        // in_group has already been reset, so a full group that does not fit fails with its 4
        // characters consumed and none of its bytes written.
        if (capacity - written < BYTES_PER_GROUP) {
            ok = false;
            break;
        }
        uint32_t bits = group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3];
        out[written++] = static_cast<uint8_t>(bits >> 16);
        out[written++] = static_cast<uint8_t>(bits >> 8);
        out[written++] = static_cast<uint8_t>(bits);
    }
    // A final group of 3 characters holds 2 bytes, of 2 characters 1 byte; a
    // lone character carries fewer than 8 bits and is ignored.
    if (ok && in_group >= 2) {
        // Three characters carry 18 bits, which is two whole bytes; two characters carry 12 bits,
        // which is one byte. The low bits beyond the last whole byte are dropped.
        uint32_t bytes = in_group - 1;
        if (capacity - written < bytes) {
            ok = false;
        } else {
            uint32_t bits = group[0] << 18 | group[1] << 12 | (in_group == 3 ? group[2] << 6 : 0);
            out[written++] = static_cast<uint8_t>(bits >> 16);
            if (bytes == 2)
                out[written++] = static_cast<uint8_t>(bits >> 8);
        }
    }
    // count is set on failure too, to the bytes written before it.
    if (count != nullptr)
        *count = written;
    return ok;
}

std::vector<uint8_t> readBase64ByteArray(const char *text, uint32_t length, bool url_safe)
{
    // Upper bound on the decoded size: 3/4 of the length plus slack for a partial group. The
    // 64-bit arithmetic keeps length * 3 from wrapping, and even for the largest length the result
    // fits back in 32 bits. For 6 characters, room is (18 + 9) / 4 = 6, while at most 4 bytes can
    // come out.
    uint64_t room = (static_cast<uint64_t>(length) * 3 + 9) / 4;
    std::vector<uint8_t> bytes(static_cast<size_t>(room));
    uint32_t count = 0;
    if (!readBase64ByteArray(bytes.data(), static_cast<uint32_t>(room), &count, text, length, url_safe))
        return std::vector<uint8_t>();
    // Shrinks the vector to the bytes actually decoded.
    bytes.resize(count);
    return bytes;
}

bool writeBase64(Base64WriterInterface *writer, const void *data, uint32_t length, bool url_safe)
{
    return encode(writer, data, length, url_safe);
}

uint32_t writeBase64ByteArray(char *out, uint32_t capacity, const void *data, uint32_t length, bool url_safe)
{
    // A bounded character buffer: position, room left, count written.
    class BufferWriter final : public Base64WriterInterface {
    public:
        BufferWriter(char *buffer, uint32_t room) : m_position(buffer), m_room(room), m_written(0) {}
        bool put(char character) override
        {
            // A full buffer refuses the character, which stops encode and makes
            // writeBase64ByteArray return 0. Characters already put stay in out.
            if (m_room == 0)
                return false;
            *m_position++ = character;
            --m_room;
            ++m_written;
            return true;
        }
        uint32_t written() const { return m_written; }

    private:
        char *m_position;
        uint32_t m_room;
        uint32_t m_written;
    };

    BufferWriter writer(out, capacity);
    if (!encode(&writer, data, length, url_safe))
        return 0;
    return writer.written();
}

std::string writeBase64ByteArray(const void *data, uint32_t length, bool url_safe)
{
    // Appends to a growing string.
    class StringWriter final : public Base64WriterInterface {
    public:
        explicit StringWriter(std::string *text) : m_text(text) {}
        bool put(char character) override
        {
            m_text->push_back(character);
            return true;
        }

    private:
        std::string *m_text;
    };

    std::string text;
    // Reserves (4L + 8) / 3 characters, which covers 4 characters per started group of 3 bytes.
    // For example, 1 byte gives (4 + 8) / 3 = 4, exactly two characters plus two "=".
    text.reserve(static_cast<size_t>((static_cast<uint64_t>(length) * 4 + 8) / 3));
    StringWriter writer(&text);
    // StringWriter never refuses a character, so encode cannot fail here and its result is not
    // checked.
    encode(&writer, data, length, url_safe);
    return text;
}
