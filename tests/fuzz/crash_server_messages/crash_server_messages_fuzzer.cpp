// The crash-server answer reader and request reader over arbitrary XML. The
// first byte picks the chunk size; the rest is the document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocols/wq_crash_server_messages/crash_server_messages.h"
#include "protocols/xmpp/xml/parser.h"

namespace {

class Completing : public WqCrashServerMessages::CrashServerFindResponseHandler {
public:
    void responseComplete() override {}
};

// Builds a new parser on each call, so the handler and the request reader each get a fresh one; an
// empty document still makes one parse call with length 0 and last true.
void drive(Xml::XmlParserClient &client, const uint8_t *data, size_t size, size_t chunk)
{
    Xml::XmlParser parser;
    parser.setClient(&client);
    size_t offset = 0;
    do {
        const size_t length = size - offset < chunk ? size - offset : chunk;
        const bool last = offset + length >= size;
        parser.parse(reinterpret_cast<const char *>(data) + offset, static_cast<uint32_t>(length), last, nullptr,
                     nullptr);
        offset += length;
    } while (offset < size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Chunks run from 1 to 766 bytes; a first byte of 2 gives 7.
    const size_t chunk = 1 + data[0] * 3;
    Completing handler;
    handler.reset(1);
    drive(handler, data + 1, size - 1, chunk);
    std::string url;
    // Read after the whole document, whatever the parse outcome.
    handler.getCrashServerFindResponse(&url);
    WqCrashServerMessages::CrashServerFindRequestReader reader;
    // The same bytes and chunk size go to the request reader.
    drive(reader, data + 1, size - 1, chunk);
    return 0;
}
