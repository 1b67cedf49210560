#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ClientCore {
namespace Branding {

// One point of a colour: a solid colour has one stop at {0, 0}; a gradient
// draws a line through the stops' x and y. colour is 0xRRGGBB as written in
// the brand file.
struct ColourStop {
    float x;
    float y;
    uint32_t colour;
};

// Empty: the colour is not set; one stop: solid; several: a gradient.
using Colour = std::vector<ColourStop>;

struct Style {
    Colour foreground;
    Colour background;
    Colour border;
};

// The styled elements of the interface, in the order of BrandingData::styles.
enum StyleIndex : uint32_t {
    STYLE_LOGIN = 0,
    STYLE_BACK_BUTTON = 1,
    STYLE_ERROR_MESSAGE = 2,
    STYLE_SIGN_IN_BUTTON = 3,
    STYLE_TOOLBAR = 4,
    STYLE_TOOLBAR_BADGE = 5,
    STYLE_COUNT = 6,
};

struct CompiledMangleRule;

// One address rewrite rule as the brand file writes it: a delimiter
// character, the pattern, the delimiter, the replacement and the delimiter
// again ("/a/b/"). The rule is split and its pattern compiled once, when it
// is made; a malformed rule (a pattern that is no valid regular expression,
// a replacement without its closing delimiter, an over-long text) is kept
// with its text for the record but is never applied, and says why once, in
// the log, when it is made.
class MangleRule {
public:
    MangleRule(std::string text, bool partial);

    const std::string &text() const { return m_text; }
    // The rule also applies to partial input (search text).
    bool partial() const { return m_partial; }
    // False for a malformed rule, which rewriting skips.
    bool usable() const { return m_compiled != nullptr; }
    // Null for a malformed rule. Compiled rules are immutable and shared by
    // the copies of a record, so copies are cheap and may be used from any
    // thread.
    const CompiledMangleRule *compiled() const { return m_compiled.get(); }

private:
    std::string m_text;
    bool m_partial;
    std::shared_ptr<const CompiledMangleRule> m_compiled;
};

using MangleRules = std::vector<MangleRule>;

// What a brand's config.xml says: feature switches of the interface, the
// colours of six interface elements and the address rewrite rules. A value:
// the models keep one copy, every user takes its own.
struct BrandingData {
    bool disallowEmailInvite = false;
    bool disallowCreateRoomlet = false;
    bool showConnectionAddress = false;
    bool disallowSignIn = false;
    bool commonAccessCard = false;
    bool federalWarning = false;
    bool lastLoginMessage = false;
    // Input direction: what the user types becomes the service's form.
    MangleRules forwardRules;
    // Display direction: the service's address becomes what is shown.
    MangleRules reverseRules;
    std::array<Style, STYLE_COUNT> styles;
};

} // namespace Branding
} // namespace ClientCore
