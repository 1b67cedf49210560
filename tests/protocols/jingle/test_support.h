/*
 * Test helpers for the Jingle session-description code: readJingle runs a wrapped XML text through
 * an Xml::XmlParser whose client is a SessionDescriptionReader and returns the description the
 * reader built. writeJingle gets the writer's output as a string.
 */
#pragma once

#include <string>

#include "common/text_utils/wq_printf/text_buffer.h"
#include "protocols/jingle/reader.h"
#include "protocols/jingle/writer.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/protocols/sdp/test_support.h"

// Wraps the children in a sessionDescription element, as the media-session
// payloads carry them, and reads them through the XML wrapper in chunks.
inline SessionDescriptionPtr readJingle(const std::string &children, size_t chunk = 0, bool *wellFormed = nullptr)
{
    std::string document = "<sessionDescription xmlns='urn:x:media'>" + children + "</sessionDescription>";
    Xmpp::Jingle::SessionDescriptionReader reader;
    Xml::XmlParser parser;
    parser.setClient(&reader);
    if (chunk == 0)
        chunk = document.size();
    bool ok = true;
    // Feeding stops at the first failed parse call. Only the slice that reaches the end is flagged
    // final: 50 bytes with chunk 20 give calls of 20, 20 and 10 bytes.
    for (size_t offset = 0; offset < document.size() && ok; offset += chunk) {
        size_t n = std::min(chunk, document.size() - offset);
        ok = parser.parse(document.data() + offset, static_cast<uint32_t>(n), offset + n == document.size(), nullptr,
                          nullptr);
    }
    if (wellFormed != nullptr)
        *wellFormed = ok;
    return SessionDescriptionPtr(reader.takeSessionDescription());
}

inline std::string writeJingle(const SessionDescription *description)
{
    // A null buffer of size 0 only measures; the second call gets needed + 1 bytes and resize then
    // trims the string to exactly needed.
    uint32_t needed = Xmpp::Jingle::writeSessionDescriptionToBuffer(nullptr, 0, description);
    std::string text(needed + 1, '\0');
    Xmpp::Jingle::writeSessionDescriptionToBuffer(&text[0], needed + 1, description);
    text.resize(needed);
    return text;
}
