#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_core/branding/config_records.h"
#include "protocols/xmpp/xml/parser_client.h"

namespace ClientCore {
namespace Branding {

// Reads one "style" element of a brand file into a Style. The configuration
// reader hands it every event from the style's start tag up to its end tag;
// elementEnd answers true when that end tag closed the style.
//
//   <style>
//     <foreground><solid>ffffff</solid></foreground>
//     <background><gradient><stop x="0" y="0">7c8995</stop>
//                           <stop x="0" y="1.0">5c6571</stop></gradient></background>
//   </style>
//
// Elements the grammar does not name are ignored with their tags; their
// content is read as if it stood in the enclosing element. One thread.
class StyleReader : public Xml::XmlParserClient {
public:
    StyleReader();

    // Starts a style: empties the three colours.
    void begin();
    const Style &style() const { return m_style; }

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override {}
    void payloadAborted() override;

    // True once the end tag of the style itself has been seen.
    bool finished() const { return m_parseState.empty(); }

private:
    enum ParseState { STATE_STYLE, STATE_COLOUR, STATE_SOLID, STATE_GRADIENT, STATE_STOP };
    struct Level {
        ParseState state;
        const char *name; // the element that opened the level
    };

    void appendStop();

    std::vector<Level> m_parseState;
    Style m_style;
    Colour *m_currentColour;
    ColourStop m_stop;
    std::string m_text;
    bool m_textOverflow;
};

// The colour text of a solid or a stop: hexadecimal digits (either case) of
// an unsigned 32-bit number, with surrounding ASCII blanks and line breaks
// ignored; anything else (empty, a prefix, a sign, inner blanks, more than
// 32 bits) gives 0.
uint32_t parseColourText(const char *text, size_t length);

// A decimal floating-point attribute value; 0 when it is not one whole,
// finite number.
float parseCoordinate(const char *text, uint32_t length);

} // namespace Branding
} // namespace ClientCore
