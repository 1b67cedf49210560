#pragma once

#include <cstdarg>
#include <cstdint>

// The abstract text sink of every XML payload writer and debug dump. Derived
// writers fill a fixed buffer (TextBuffer), a growing string, a file, a
// control or the crash log. A writer is used by one thread at a time.
class TextWriter {
public:
    virtual ~TextWriter();

    // Appends length bytes (NUL bytes included). Must not fail loudly: a
    // writer that cannot keep the text drops it.
    virtual void write(const char *data, uint32_t length) = 0;

    // Formats with the program's printf engine (see wq_printf.h) into write.
    // Returns the number of bytes formatted.
    uint32_t printf(const char *format, ...);
    uint32_t vprintf(const char *format, va_list args);

    // One call of write; returns length.
    uint32_t writeBytes(const char *data, uint32_t length);

    // Writes a terminated text (null writes nothing); returns its length.
    uint32_t writeString(const char *text);

    // Writes one character; returns 1.
    uint32_t writeChar(char character);

    // Writes an XML-escaped copy of at most maximum characters of text,
    // stopping at a NUL; WQ_TEXT_WHOLE means the whole text. The five markup
    // characters become &quot; &amp; &apos; &lt; &gt;, control bytes other
    // than tab, line feed and carriage return (which XML 1.0 forbids even as
    // character references) become U+FFFD; bytes from 127 up pass unchanged.
    // Safe in attribute values and text nodes alike.
    static constexpr uint32_t WQ_TEXT_WHOLE = 0xffffffffu;
    void writeXmlEscaped(const char *text, uint32_t maximum = WQ_TEXT_WHOLE);
    void writeXmlEscapedString(const char *text);

    // Percent-encoding: A-Z a-z 0-9 - . _ ~ pass, every other byte becomes
    // "%" and two lower-case hexadecimal digits.
    void writeUrlEncoded(const char *data, uint32_t length);
    void writeUrlEncoded(const char *text);

    // Every backslash written twice, everything else unchanged.
    void writeBackslashEscaped(const char *data, uint32_t length);
    void writeBackslashEscaped(const char *text);
};
