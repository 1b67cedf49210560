#include "common/text_utils/wq_base64.h"

namespace {

const char STANDARD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char URL_SAFE_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr uint32_t CHARS_PER_GROUP = 4;
constexpr uint32_t BYTES_PER_GROUP = 3;

} // namespace

int base64CharValue(char character, bool url_safe)
{
    if (character >= 'A' && character <= 'Z')
        return character - 'A';
    if (character >= 'a' && character <= 'z')
        return character - 'a' + 26;
    if (character >= '0' && character <= '9')
        return character - '0' + 52;
    if (character == (url_safe ? '-' : '+'))
        return 62;
    if (character == (url_safe ? '_' : '/'))
        return 63;
    return -1;
}

bool readBase64ByteArray(uint8_t *out, uint32_t capacity, uint32_t *count, const char *text, uint32_t length,
                         bool url_safe)
{
    uint32_t written = 0;
    uint32_t group[CHARS_PER_GROUP] = {};
    uint32_t in_group = 0;
    bool ok = true;
    for (uint32_t i = 0; i < length && text[i] != '='; ++i) {
        int value = base64CharValue(text[i], url_safe);
        if (value < 0) {
            ok = false;
            break;
        }
        group[in_group++] = static_cast<uint32_t>(value);
        if (in_group < CHARS_PER_GROUP)
            continue;
        in_group = 0;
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
    if (count != nullptr)
        *count = written;
    return ok;
}

std::vector<uint8_t> readBase64ByteArray(const char *text, uint32_t length, bool url_safe)
{
    uint64_t room = (static_cast<uint64_t>(length) * 3 + 9) / 4;
    std::vector<uint8_t> bytes(static_cast<size_t>(room));
    uint32_t count = 0;
    if (!readBase64ByteArray(bytes.data(), static_cast<uint32_t>(room), &count, text, length, url_safe))
        return std::vector<uint8_t>();
    bytes.resize(count);
    return bytes;
}

bool writeBase64(Base64WriterInterface *writer, const void *data, uint32_t length, bool url_safe)
{
    const char *alphabet = url_safe ? URL_SAFE_ALPHABET : STANDARD_ALPHABET;
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t i = 0;
    for (; length - i >= BYTES_PER_GROUP; i += BYTES_PER_GROUP) {
        uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        if (!writer->put(alphabet[bits >> 18]) || !writer->put(alphabet[(bits >> 12) & 63]) ||
            !writer->put(alphabet[(bits >> 6) & 63]) || !writer->put(alphabet[bits & 63]))
            return false;
    }
    uint32_t left = length - i;
    if (left == 0)
        return true;
    uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16 | (left == 2 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0);
    if (!writer->put(alphabet[bits >> 18]) || !writer->put(alphabet[(bits >> 12) & 63]))
        return false;
    if (left == 2 && !writer->put(alphabet[(bits >> 6) & 63]))
        return false;
    if (url_safe)
        return true;
    if (left == 1 && !writer->put('='))
        return false;
    return writer->put('=');
}

uint32_t writeBase64ByteArray(char *out, uint32_t capacity, const void *data, uint32_t length, bool url_safe)
{
    // A bounded character buffer: position, room left, count written.
    class BufferWriter : public Base64WriterInterface {
    public:
        BufferWriter(char *buffer, uint32_t room) : m_position(buffer), m_room(room), m_written(0) {}
        bool put(char character) override
        {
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
    if (!writeBase64(&writer, data, length, url_safe))
        return 0;
    return writer.written();
}

std::string writeBase64ByteArray(const void *data, uint32_t length, bool url_safe)
{
    // Appends to a growing string.
    class StringWriter : public Base64WriterInterface {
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
    text.reserve(static_cast<size_t>((static_cast<uint64_t>(length) * 4 + 8) / 3));
    StringWriter writer(&text);
    writeBase64(&writer, data, length, url_safe);
    return text;
}
