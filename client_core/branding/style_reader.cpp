/*
 * Turns the parser events of one style element into a Style of three colours, each a list of
 * colour stops. A stack of levels follows style, colour (foreground, background or border), solid
 * or gradient, and stop. A level is pushed only for an element its parent expects and popped only
 * by an end tag with the name that opened it. Text is gathered per solid or stop and becomes that
 * stop's colour when the element closes; begin must precede the events and resets the style.
 */
#include "client_core/branding/style_reader.h"

#include <charconv>
#include <cmath>

#include "client_core/branding/local_names.h"

namespace ClientCore {
namespace Branding {

namespace {

// A colour text is a handful of digits; more than this is not a colour.
constexpr size_t MAX_COLOUR_TEXT = 64;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

uint32_t parseColourText(const char *text, size_t length)
{
    // Pretty-printed brand files put line breaks around the digits; those
    // must not turn every colour black.
    size_t begin = 0;
    while (begin < length && isBlank(text[begin]))
        ++begin;
    while (length > begin && isBlank(text[length - 1]))
        --length;
    if (begin == length)
        return 0;
    // Digits accumulate in 64 bits so the check after each digit catches overflow: "1ffffffff"
    // passes 0xffffffff on its last digit and gives 0, while leading zeros as in "00ffffff" stay
    // in range.
    uint64_t value = 0;
    for (size_t i = begin; i < length; ++i) {
        char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        value = value * 16 + digit;
        if (value > 0xffffffffu)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

float parseCoordinate(const char *text, uint32_t length)
{
    float value = 0;
    // from_chars in general format takes plain and exponent forms such as "1.0" or "1e-1" but no
    // leading blank or plus sign; the end check rejects trailing text like "0.5x", and isfinite
    // rejects "inf" and "nan".
    auto [end, error] = std::from_chars(text, text + length, value, std::chars_format::general);
    if (error != std::errc() || end != text + length || !std::isfinite(value))
        return 0;
    return value;
}

StyleReader::StyleReader() : m_currentColour(nullptr), m_stop{0, 0, 0}, m_textOverflow(false) {}

void StyleReader::begin()
{
    // Replacing the whole style drops any stops left from a previous style read by this reader.
    m_style = Style();
    m_parseState.clear();
    m_parseState.push_back({STATE_STYLE, "style"});
    m_currentColour = nullptr;
    m_text.clear();
    m_textOverflow = false;
}

void StyleReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                               const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (m_parseState.empty())
        return;
    ParseState state = m_parseState.back().state;
    if (state == STATE_STYLE) {
        Colour *colour = nullptr;
        const char *opened = nullptr;
        if (isName(name, nameLength, "foreground")) {
            colour = &m_style.foreground;
            opened = "foreground";
        } else if (isName(name, nameLength, "background")) {
            colour = &m_style.background;
            opened = "background";
        } else if (isName(name, nameLength, "border")) {
            colour = &m_style.border;
            opened = "border";
        }
        // Other elements inside the style push no level, so their children are matched as if they
        // stood in the style itself.
        if (colour != nullptr) {
            m_currentColour = colour;
            m_parseState.push_back({STATE_COLOUR, opened});
        }
    } else if (state == STATE_COLOUR) {
        // Unlike a gradient, a solid does not clear the colour: each solid appends one more stop
        // at (0, 0) to what the colour already holds.
        if (isName(name, nameLength, "solid")) {
            m_text.clear();
            m_textOverflow = false;
            m_parseState.push_back({STATE_SOLID, "solid"});
        } else if (isName(name, nameLength, "gradient")) {
            // A gradient describes the whole colour: one that follows
            // something else in the same colour replaces it rather than
            // mixing solid stops into the gradient.
            m_currentColour->clear();
            m_parseState.push_back({STATE_GRADIENT, "gradient"});
        }
    } else if (state == STATE_GRADIENT) {
        if (isName(name, nameLength, "stop")) {
            // A missing coordinate attribute, or one that is not a number, leaves that coordinate
            // at 0.
            m_stop = ColourStop{0, 0, 0};
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &attribute = attributes[i];
                if (isName(attribute.name, attribute.nameLength, "x"))
                    m_stop.x = parseCoordinate(attribute.value, attribute.valueLength);
                else if (isName(attribute.name, attribute.nameLength, "y"))
                    m_stop.y = parseCoordinate(attribute.value, attribute.valueLength);
            }
            m_text.clear();
            m_textOverflow = false;
            m_parseState.push_back({STATE_STOP, "stop"});
        }
    }
}

void StyleReader::characters(const char *data, uint32_t length)
{
    if (m_textOverflow)
        return;
    // Overflowing text is dropped whole and makes the stop's colour 0 in appendStop, so a
    // 70-character run never reaches parseColourText.
    if (m_text.size() + length > MAX_COLOUR_TEXT) {
        m_textOverflow = true;
        m_text.clear();
        return;
    }
    m_text.append(data, length);
}

void StyleReader::appendStop()
{
    // The stop keeps the coordinates set at its start tag and takes the parsed text as its colour.
    m_stop.colour = m_textOverflow ? 0 : parseColourText(m_text.data(), m_text.size());
    if (m_currentColour != nullptr)
        m_currentColour->push_back(m_stop);
}

void StyleReader::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    if (m_parseState.empty() || !isName(name, nameLength, m_parseState.back().name))
        return;
    ParseState state = m_parseState.back().state;
    m_parseState.pop_back();
    if (state == STATE_SOLID) {
        // A solid is one stop at (0, 0); resetting here discards coordinates left by an earlier
        // gradient stop.
        m_stop = ColourStop{0, 0, 0};
        appendStop();
    } else if (state == STATE_STOP) {
        appendStop();
    } else if (state == STATE_COLOUR) {
        // Closing a colour ends its target; the next foreground, background or border element sets
        // it again.
        m_currentColour = nullptr;
    }
}

void StyleReader::payloadAborted()
{
    // Emptying the stack makes finished() true; stops already read stay in the style until the
    // next begin.
    m_parseState.clear();
    m_currentColour = nullptr;
}

} // namespace Branding
} // namespace ClientCore
