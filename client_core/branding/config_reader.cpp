/*
 * Turns the parser's element callbacks into a BrandingData by keeping a stack of levels. Each
 * level holds a parse state, the element name that opened it and, for styled sections, the Style
 * in the result that it writes. elementStart picks the next level from the state of the level on
 * top, and elementEnd pops a level when the end tag names it. While a style or mangle element is
 * open, every event goes to StyleReader or ManglingReader until that reader reports finished, and
 * only then is its result copied into the record. payloadComplete fills the toolbar and badge
 * colours that the document left unset.
 */
#include "client_core/branding/config_reader.h"

#include "client_core/branding/local_names.h"

namespace ClientCore {
namespace Branding {

namespace {

// Maps a feature element's name to the boolean it switches on, through a pointer to a BrandingData
// member, so that one loop covers every flag.
struct FlagElement {
    const char *name;
    bool BrandingData::*flag;
};

// A flag is set by the element's presence alone: <features><disallowSignIn/></features> sets
// disallowSignIn to true, and its content is never read. A flag absent from the document keeps
// false.
const FlagElement FLAG_ELEMENTS[] = {
    {"disallowEmailInvite", &BrandingData::disallowEmailInvite},
    {"disallowCreateRoomlet", &BrandingData::disallowCreateRoomlet},
    {"showConnectionAddress", &BrandingData::showConnectionAddress},
    {"disallowSignIn", &BrandingData::disallowSignIn},
    {"commonAccessCard", &BrandingData::commonAccessCard},
    {"federalWarning", &BrandingData::federalWarning},
    {"lastLoginMessage", &BrandingData::lastLoginMessage},
};

struct SectionElement {
    const char *name;
    StyleIndex style;
};

// Children of login that carry their own style; each index picks the entry of BrandingData::styles
// that the section's style element writes.
const SectionElement LOGIN_SECTIONS[] = {
    {"backButton", STYLE_BACK_BUTTON},
    {"errorMessage", STYLE_ERROR_MESSAGE},
    {"signInButton", STYLE_SIGN_IN_BUTTON},
};

// The toolbar's colours when the brand says nothing about them.
constexpr uint32_t TOOLBAR_TOP = 0x7c8995;
constexpr uint32_t TOOLBAR_BOTTOM = 0x5c6571;
constexpr uint32_t TOOLBAR_TEXT = 0xffffff;
constexpr uint32_t BADGE_BACKGROUND = 0xff3b30;
constexpr uint32_t BADGE_TEXT = 0xffffff;

} // namespace

BrandConfigReader::BrandConfigReader()
    : m_depth(0), m_ignoreDocument(false), m_toolbarSeen(false), m_toolbarBadgeSeen(false),
      m_currentStyle(nullptr), m_currentMangling(false)
{
    // The document level stays at the bottom for the whole parse, because elementEnd never pops
    // below it, so back() always has an element.
    m_parseState.push_back({STATE_DOCUMENT, "", nullptr});
}

void BrandConfigReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Taken before the increment, so it is true only for the document's root element.
    bool root = m_depth == 0;
    ++m_depth;
    // Sub-readers come first: while a style or mangle element is open, every nested start tag
    // belongs to them, even names this reader knows.
    if (m_currentStyle != nullptr) {
        m_styleReader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    if (m_currentMangling) {
        m_manglingReader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    // Set when the root has another name; depth is still counted, but nothing more is recorded.
    if (m_ignoreDocument)
        return;
    const Level &level = m_parseState.back();
    switch (level.state) {
    case STATE_DOCUMENT:
        // Decided once, at the root: a root with any other name makes the whole document ignored.
        if (root && isName(name, nameLength, "brandingConfiguration"))
            m_parseState.push_back({STATE_CONFIGURATION, "brandingConfiguration", nullptr});
        else if (root)
            m_ignoreDocument = true;
        break;
    case STATE_CONFIGURATION:
        // Unknown children push nothing, so their own children are read as if they stood directly
        // in brandingConfiguration.
        if (isName(name, nameLength, "appearance"))
            m_parseState.push_back({STATE_APPEARANCE, "appearance", nullptr});
        else if (isName(name, nameLength, "features"))
            m_parseState.push_back({STATE_FEATURES, "features", nullptr});
        break;
    case STATE_APPEARANCE:
        if (isName(name, nameLength, "login")) {
            // login is itself styled: a style element directly inside it writes STYLE_LOGIN, while
            // the sections in LOGIN_SECTIONS get levels of their own.
            m_parseState.push_back({STATE_LOGIN, "login", &m_result.styles[STYLE_LOGIN]});
        } else if (isName(name, nameLength, "toolbar")) {
            // Remembered so that payloadComplete keeps whatever the brand set, even an empty
            // style, instead of the default colours.
            m_toolbarSeen = true;
            m_parseState.push_back({STATE_SECTION, "toolbar", &m_result.styles[STYLE_TOOLBAR]});
        } else if (isName(name, nameLength, "toolbarBadge")) {
            m_toolbarBadgeSeen = true;
            m_parseState.push_back({STATE_SECTION, "toolbarBadge", &m_result.styles[STYLE_TOOLBAR_BADGE]});
        }
        break;
    case STATE_LOGIN:
        for (const SectionElement &section : LOGIN_SECTIONS) {
            if (isName(name, nameLength, section.name)) {
                m_parseState.push_back({STATE_SECTION, section.name, &m_result.styles[section.style]});
                // Returns so that the style check below is skipped once a section has matched.
                return;
            }
        }
        if (isName(name, nameLength, "style")) {
            // The style goes into whichever Style the enclosing level points at, e.g.
            // STYLE_BACK_BUTTON inside <backButton> and STYLE_LOGIN directly inside <login>.
            m_currentStyle = level.style;
            m_styleReader.begin();
        }
        break;
    case STATE_SECTION:
        if (isName(name, nameLength, "style")) {
            m_currentStyle = level.style;
            m_styleReader.begin();
        }
        break;
    case STATE_FEATURES:
        for (const FlagElement &flag : FLAG_ELEMENTS) {
            if (isName(name, nameLength, flag.name)) {
                m_result.*(flag.flag) = true;
                m_parseState.push_back({STATE_FEATURE_FLAG, flag.name, nullptr});
                return;
            }
        }
        // The rules reach the record only as a whole, when the mangle reader finishes.
        if (isName(name, nameLength, "mangle")) {
            m_currentMangling = true;
            m_manglingReader.begin();
        }
        break;
    case STATE_FEATURE_FLAG:
        break; // the content of a flag means nothing
    }
}

void BrandConfigReader::characters(const char *data, uint32_t length)
{
    // Text outside a style or mangle element is dropped, including any text inside feature flags.
    if (m_currentStyle != nullptr)
        m_styleReader.characters(data, length);
    else if (m_currentMangling)
        m_manglingReader.characters(data, length);
}

void BrandConfigReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Keeps the depth from wrapping below zero on an end tag that has no start tag.
    if (m_depth > 0)
        --m_depth;
    if (m_currentStyle != nullptr) {
        // The style element's own end tag is forwarded too. The target Style is overwritten only
        // once the reader reports finished, so a style cut short leaves the old value.
        m_styleReader.elementEnd(uri, uriLength, name, nameLength);
        if (m_styleReader.finished()) {
            *m_currentStyle = m_styleReader.style();
            m_currentStyle = nullptr;
        }
        return;
    }
    if (m_currentMangling) {
        m_manglingReader.elementEnd(uri, uriLength, name, nameLength);
        if (m_manglingReader.finished()) {
            // Both directions are replaced together, overwriting any rules from an earlier mangle
            // element.
            m_result.forwardRules = m_manglingReader.forwardRules();
            m_result.reverseRules = m_manglingReader.reverseRules();
            m_currentMangling = false;
        }
        return;
    }
    // Ignored elements push nothing, so their end tags normally match no level and leave the stack
    // alone; size() > 1 keeps the document level.
    if (m_parseState.size() > 1 && isName(name, nameLength, m_parseState.back().name))
        m_parseState.pop_back();
}

void BrandConfigReader::payloadComplete()
{
    // A brand with <toolbar> but no style keeps an empty toolbar style. A brand without <toolbar>
    // gets a two-stop gradient, TOOLBAR_TOP at y 0 and TOOLBAR_BOTTOM at y 1, with a solid
    // TOOLBAR_TEXT foreground.
    if (!m_toolbarSeen) {
        Style &toolbar = m_result.styles[STYLE_TOOLBAR];
        toolbar.background = {ColourStop{0, 0, TOOLBAR_TOP}, ColourStop{0, 1.0f, TOOLBAR_BOTTOM}};
        toolbar.foreground = {ColourStop{0, 0, TOOLBAR_TEXT}};
    }
    // The badge default is solid, one stop each for background and text.
    if (!m_toolbarBadgeSeen) {
        Style &badge = m_result.styles[STYLE_TOOLBAR_BADGE];
        badge.background = {ColourStop{0, 0, BADGE_BACKGROUND}};
        badge.foreground = {ColourStop{0, 0, BADGE_TEXT}};
    }
}

// Only the routing to the sub-readers is reset; the level stack, the depth and any values already
// recorded stay as they were.
void BrandConfigReader::payloadAborted()
{
    m_styleReader.payloadAborted();
    m_manglingReader.payloadAborted();
    m_currentStyle = nullptr;
    m_currentMangling = false;
}

} // namespace Branding
} // namespace ClientCore
