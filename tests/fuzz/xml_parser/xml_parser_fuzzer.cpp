// Feeds arbitrary bytes through the XML wrapper in chunks whose size comes
// from the first input byte, with a client that reads every byte it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/xmpp/xml/parser.h"

namespace {

// Sums every byte of each URI, name, attribute and text span the parser passes in, so a bad
// pointer or length gets read and caught by the sanitizer; the sum is never checked.
class TouchingClient : public Xml::XmlParserClient {
public:
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        touch(uri, uriLength);
        touch(name, nameLength);
        for (uint32_t i = 0; i < attributeCount; ++i) {
            touch(attributes[i].uri, attributes[i].uriLength);
            touch(attributes[i].name, attributes[i].nameLength);
            touch(attributes[i].value, attributes[i].valueLength);
        }
        // On the 50th element start the client resets the parser from inside its own callback,
        // which tests a reset in the middle of a parse; this only happens once the harness has set
        // m_parser.
        if (++m_elements == 50 && m_parser != nullptr)
            m_parser->reset();
    }
    void characters(const char *data, uint32_t length) override { touch(data, length); }
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
    {
        touch(uri, uriLength);
        touch(name, nameLength);
    }
    void payloadComplete() override {}
    void payloadAborted() override {}

    Xml::XmlParser *m_parser = nullptr;
    uint32_t m_sum = 0;

private:
    void touch(const char *data, uint32_t length)
    {
        for (uint32_t i = 0; i < length; ++i)
            m_sum += static_cast<unsigned char>(data[i]);
    }
    uint32_t m_elements = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets both the chunk size and the doctype flag: 0x85 (133) gives 133 % 64 + 1
    // = 6-byte chunks with doctype allowed, and the remaining bytes are the document.
    size_t chunk = data[0] % 64 + 1;
    bool allowDoctype = (data[0] & 0x80) != 0;
    ++data;
    --size;

    Xml::XmlParser parser;
    TouchingClient client;
    client.m_parser = &parser;
    parser.setClient(&client);
    parser.setDoctypeAllowed(allowDoctype);
    for (size_t offset = 0; offset < size; offset += chunk) {
        size_t n = size - offset < chunk ? size - offset : chunk;
        // An exact-size copy so that a read past the chunk is caught.
        std::vector<char> piece(data + offset, data + offset + n);
        int code;
        uint32_t errorOffset;
        // Only the last chunk is passed as final. A failed parse that reports an error offset
        // beyond this chunk's n bytes traps.
        if (!parser.parse(piece.data(), static_cast<uint32_t>(n), offset + n == size, &code, &errorOffset) &&
            errorOffset > n)
            __builtin_trap();
    }
    return 0;
}
