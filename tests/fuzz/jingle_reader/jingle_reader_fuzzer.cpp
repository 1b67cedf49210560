// Arbitrary bytes as the inside of a sessionDescription element, through the
// XML wrapper into the Jingle reader in chunks (size from the first byte);
// the resulting description is written back in both forms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/session_description/session_description.h"
#include "protocols/jingle/reader.h"
#include "protocols/jingle/writer.h"
#include "protocols/sdp/writer.h"
#include "protocols/xmpp/xml/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t chunk = data[0] % 97 + 1;
    bool abortHalfway = (data[0] & 0x80) != 0;
    std::string document = "<sessionDescription>";
    document.append(reinterpret_cast<const char *>(data + 1), size - 1);
    document += "</sessionDescription>";

    Xmpp::Jingle::SessionDescriptionReader reader;
    Xml::XmlParser parser;
    parser.setClient(&reader);
    for (size_t offset = 0; offset < document.size(); offset += chunk) {
        size_t n = document.size() - offset < chunk ? document.size() - offset : chunk;
        std::vector<char> piece(document.data() + offset, document.data() + offset + n);
        if (!parser.parse(piece.data(), static_cast<uint32_t>(n), offset + n == document.size(), nullptr, nullptr))
            break;
        if (abortHalfway && offset * 2 >= document.size()) {
            reader.payloadAborted();
            abortHalfway = false;
        }
    }
    SessionDescription *description = reader.takeSessionDescription();
    if (description != nullptr) {
        static char out[16384];
        Xmpp::Jingle::writeSessionDescriptionToBuffer(out, sizeof out, description);
        sdpWriteSessionDescription(out, sizeof out, description);
        SessionDescription::destroy(description);
    }
    return 0;
}
