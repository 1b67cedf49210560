// Arbitrary text through the SDP reader in chunks (size from the first
// byte); whatever description results is written back as SDP and Jingle so
// the writers walk every field the reader filled.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/session_description/session_description.h"
#include "protocols/jingle/writer.h"
#include "protocols/sdp/parser.h"
#include "protocols/sdp/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t chunk = data[0] % 97 + 1;
    ++data;
    --size;
    std::vector<char> scratch(512);
    SdpParser parser(scratch.data(), static_cast<uint32_t>(scratch.size()));
    for (size_t offset = 0; offset < size; offset += chunk) {
        size_t n = size - offset < chunk ? size - offset : chunk;
        std::vector<char> piece(data + offset, data + offset + n);
        if (!parser.parse(piece.data(), static_cast<uint32_t>(n)))
            break;
    }
    SessionDescription *description = parser.takeSessionDescription();
    if (description != nullptr) {
        static char out[16384];
        sdpWriteSessionDescription(out, sizeof out, description);
        Xmpp::Jingle::writeSessionDescriptionToBuffer(out, sizeof out, description);
        SessionDescription *copy = SessionDescription::clone(description);
        SessionDescription::destroy(copy);
        SessionDescription::destroy(description);
    }
    return 0;
}
