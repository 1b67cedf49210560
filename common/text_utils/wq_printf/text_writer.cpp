#include "common/text_utils/wq_printf/text_writer.h"

#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"

namespace {

const char kHexLower[] = "0123456789abcdef";

bool writer_sink(void *user, const char *data, uint32_t length)
{
    static_cast<TextWriter *>(user)->write(data, length);
    return true;
}

// The replacement of one byte in XML text and attribute values, or null when
// the byte stands for itself. Control bytes get a character reference; tab,
// line feed and carriage return are legal XML and stay as they are.
const char *xml_entity(unsigned char c, char reference[8], uint32_t *length)
{
    switch (c) {
    case '"':
        *length = 6;
        return "&quot;";
    case '&':
        *length = 5;
        return "&amp;";
    case '\'':
        *length = 6;
        return "&apos;";
    case '<':
        *length = 4;
        return "&lt;";
    case '>':
        *length = 4;
        return "&gt;";
    case '\t':
    case '\n':
    case '\r':
        return nullptr;
    default:
        break;
    }
    if (c == 0 || c >= 32)
        return nullptr;
    // XML 1.0 allows no other control character, not even as a character
    // reference: a peer's parser ends the whole stream on "&#x2;". The byte
    // becomes U+FFFD, so the text stays well-formed and the loss visible.
    (void)reference;
    *length = 3;
    return "\xef\xbf\xbd";
}

bool url_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

TextWriter::~TextWriter() = default;

uint32_t TextWriter::printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    uint32_t total = wq_printf_engine(writer_sink, this, format, args);
    va_end(args);
    return total;
}

uint32_t TextWriter::vprintf(const char *format, va_list args)
{
    return wq_printf_engine(writer_sink, this, format, args);
}

uint32_t TextWriter::writeBytes(const char *data, uint32_t length)
{
    write(data, length);
    return length;
}

uint32_t TextWriter::writeString(const char *text)
{
    if (text == nullptr)
        return 0;
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    write(text, length);
    return length;
}

uint32_t TextWriter::writeChar(char character)
{
    write(&character, 1);
    return 1;
}

void TextWriter::writeXmlEscaped(const char *text, uint32_t maximum)
{
    if (text == nullptr)
        return;
    // Runs of bytes that need no escaping are written in one piece.
    uint32_t run_start = 0;
    uint32_t i = 0;
    for (; i < maximum && text[i] != 0; ++i) {
        char reference[8];
        uint32_t length = 0;
        const char *entity = xml_entity(static_cast<unsigned char>(text[i]), reference, &length);
        if (entity == nullptr)
            continue;
        if (i > run_start)
            write(text + run_start, i - run_start);
        write(entity, length);
        run_start = i + 1;
    }
    if (i > run_start)
        write(text + run_start, i - run_start);
}

void TextWriter::writeXmlEscapedString(const char *text)
{
    writeXmlEscaped(text, WQ_TEXT_WHOLE);
}

void TextWriter::writeUrlEncoded(const char *data, uint32_t length)
{
    if (data == nullptr)
        return;
    uint32_t run_start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (url_unreserved(c))
            continue;
        if (i > run_start)
            write(data + run_start, i - run_start);
        char encoded[3] = {'%', kHexLower[c >> 4], kHexLower[c & 0xf]};
        write(encoded, sizeof encoded);
        run_start = i + 1;
    }
    if (length > run_start)
        write(data + run_start, length - run_start);
}

void TextWriter::writeUrlEncoded(const char *text)
{
    if (text != nullptr)
        writeUrlEncoded(text, static_cast<uint32_t>(std::strlen(text)));
}

void TextWriter::writeBackslashEscaped(const char *data, uint32_t length)
{
    if (data == nullptr)
        return;
    uint32_t run_start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (data[i] != '\\')
            continue;
        // The run includes this backslash; the second one is written after.
        write(data + run_start, i + 1 - run_start);
        write("\\", 1);
        run_start = i + 1;
    }
    if (length > run_start)
        write(data + run_start, length - run_start);
}

void TextWriter::writeBackslashEscaped(const char *text)
{
    if (text != nullptr)
        writeBackslashEscaped(text, static_cast<uint32_t>(std::strlen(text)));
}
