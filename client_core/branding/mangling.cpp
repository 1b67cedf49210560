#include "client_core/branding/mangling.h"

#include <boost/regex.hpp>

#include <exception>

#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Branding {

struct CompiledMangleRule {
    bool empty; // an empty pattern, which changes nothing
    boost::regex pattern;
    std::string replacement;
};

namespace {

// The part of rule that starts at position and runs to the next delimiter
// not escaped by a backslash. Escapes only hide a delimiter: the backslash
// and the escaped character stay in the part. *closed tells whether the
// delimiter was found; position moves behind it (or to the end).
std::string takePart(const std::string &rule, size_t &position, char delimiter, bool *closed)
{
    std::string part;
    *closed = false;
    while (position < rule.size()) {
        char c = rule[position++];
        if (c == '\\' && position < rule.size()) {
            part += c;
            part += rule[position++];
            continue;
        }
        if (c == delimiter) {
            *closed = true;
            return part;
        }
        part += c;
    }
    return part;
}

std::shared_ptr<const CompiledMangleRule> compileRule(const std::string &text)
{
    auto rule = std::make_shared<CompiledMangleRule>();
    if (text.size() > MANGLE_MAX_RULE_LENGTH) {
        wq_printf("$YELLOW$Brand rewrite rule skipped: longer than %u characters\n",
                  static_cast<uint32_t>(MANGLE_MAX_RULE_LENGTH));
        return nullptr;
    }
    if (text.empty()) {
        rule->empty = true;
        return rule;
    }
    const char delimiter = text[0];
    size_t position = 1;
    bool patternClosed = false;
    std::string pattern = takePart(text, position, delimiter, &patternClosed);
    bool replacementClosed = false;
    std::string replacement;
    if (patternClosed) {
        replacement = takePart(text, position, delimiter, &replacementClosed);
        // A closed pattern must close its replacement too: "/a/b" would
        // otherwise silently mean something the brand's author did not write.
        if (!replacementClosed) {
            wq_printf("$YELLOW$Brand rewrite rule skipped: replacement not closed: %s\n", text.c_str());
            return nullptr;
        }
    }
    // A pattern without its closing delimiter runs to the end of the text and
    // has an empty replacement: its matches are deleted ("#x").
    rule->empty = pattern.empty();
    rule->replacement = replacement;
    if (rule->empty)
        return rule;
    try {
        rule->pattern.assign(pattern, boost::regex::perl);
    } catch (const std::exception &error) {
        wq_printf("$YELLOW$Brand rewrite rule skipped: bad pattern (%s): %s\n", error.what(), text.c_str());
        return nullptr;
    }
    return rule;
}

} // namespace

MangleRule::MangleRule(std::string text, bool partial)
    : m_text(std::move(text)), m_partial(partial), m_compiled(compileRule(m_text))
{
}

std::string applyMangling(const std::string &text, const MangleRules &rules, bool partialOnly)
{
    if (text.size() > MANGLE_MAX_INPUT_LENGTH)
        return text;
    std::string result = text;
    for (const MangleRule &rule : rules) {
        if (partialOnly && !rule.partial())
            continue;
        const CompiledMangleRule *compiled = rule.compiled();
        if (compiled == nullptr || compiled->empty)
            continue;
        try {
            result = boost::regex_replace(result, compiled->pattern, compiled->replacement,
                                          boost::match_default | boost::format_default);
        } catch (const std::exception &error) {
            // Boost gives up on matches that backtrack without bound; the
            // rule then changes nothing for this text.
            wq_printf("$YELLOW$Brand rewrite rule not applied (%s): %s\n", error.what(), rule.text().c_str());
        }
    }
    return result;
}

std::string mangleForward(const std::string &text, const BrandingData &data)
{
    return applyMangling(text, data.reverseRules, false);
}

std::string mangleReverse(const std::string &text, const BrandingData &data, bool partialOnly)
{
    return applyMangling(text, data.forwardRules, partialOnly);
}

} // namespace Branding
} // namespace ClientCore
