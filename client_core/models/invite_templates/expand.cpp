#include "client_core/models/invite_templates/expand.h"

#include <cstring>
#include <vector>

#include "common/text_utils/expression_evaluator.h"

namespace ClientCore {
namespace Invites {

namespace {

struct NamedValue {
    const char *name;
    const char *text;
    size_t capacity;
};

// The names of the values, in one table for placeholders and conditions.
std::vector<NamedValue> namedValues(const InvitationValues &v)
{
    return {
        {"name", v.name, sizeof v.name},
        {"owner_display_name", v.owner_display_name, sizeof v.owner_display_name},
        {"owner_jid", v.owner_jid, sizeof v.owner_jid},
        {"uri", v.uri, sizeof v.uri},
        {"numeric_id", v.numeric_id, sizeof v.numeric_id},
        {"pstn_dial_in", v.pstn_dial_in, sizeof v.pstn_dial_in},
        {"webbridge_url", v.webbridge_url, sizeof v.webbridge_url},
        {"hyperlink", v.hyperlink, sizeof v.hyperlink},
        {"passcode", v.passcode, sizeof v.passcode},
    };
}

// A value's text, bounded by its field even when the caller left it
// unterminated; null for a name outside the table.
const NamedValue *findValue(const std::vector<NamedValue> &values, const char *name, size_t length)
{
    for (const NamedValue &value : values) {
        if (std::strlen(value.name) == length && std::memcmp(value.name, name, length) == 0)
            return &value;
    }
    return nullptr;
}

size_t valueLength(const NamedValue &value)
{
    return strnlen(value.text, value.capacity);
}

// Condition names: 1 for a value that is not empty, 0 for an empty one and
// for every other name.
bool lookupCondition(uint32_t *result, void *user, const char *name, uint32_t length)
{
    const auto &values = *static_cast<const std::vector<NamedValue> *>(user);
    const NamedValue *value = findValue(values, name, length);
    *result = value != nullptr && valueLength(*value) != 0 ? 1 : 0;
    return true;
}

bool startsWith(const std::string &text, size_t at, const char *word)
{
    return text.compare(at, std::strlen(word), word) == 0;
}

// "#else" or "#endif" followed only by blanks and tabs up to a carriage
// return, a line feed or the end. *resume: right after that carriage return
// or line feed (or the end).
bool bareDirective(const std::string &text, size_t at, const char *word, size_t *resume)
{
    if (!startsWith(text, at, word))
        return false;
    size_t i = at + std::strlen(word);
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size()) {
        *resume = i;
        return true;
    }
    if (text[i] != '\r' && text[i] != '\n')
        return false;
    *resume = i + 1;
    return true;
}

} // namespace

std::string expandTemplate(const std::string &text, const InvitationValues &values)
{
    const std::vector<NamedValue> named = namedValues(values);
    ExpressionContext context{};
    context.bracketsEnabled = true;
    context.openBracket = '(';
    context.closeBracket = ')';
    context.numberPrefixesEnabled = true;
    context.defaultBase = 10;
    context.lookup = lookupCondition;
    context.lookupUser = const_cast<std::vector<NamedValue> *>(&named);

    std::vector<bool> conditions;
    bool active = true;
    const auto recompute = [&] {
        active = true;
        for (bool condition : conditions)
            active = active && condition;
    };
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t feed = text.find('\n', at);
        const size_t contentEnd = feed == std::string::npos ? text.size() : feed; // without the line feed
        const size_t lineEnd = feed == std::string::npos ? text.size() : feed + 1;
        if (text[at] == '#') {
            size_t resume = 0;
            if (startsWith(text, at, "#if ")) {
                // Evaluated also inside an inactive block, so that a bad
                // condition is found wherever it stands.
                uint32_t result = 0;
                if (!evaluate_sub_expression(&result, &context, text.c_str(), static_cast<uint32_t>(at + 4),
                                             static_cast<uint32_t>(contentEnd)))
                    throw ParseError(at);
                conditions.push_back(result != 0);
                recompute();
                at = lineEnd;
            } else if (bareDirective(text, at, "#else", &resume)) {
                if (conditions.empty())
                    throw ElseWithoutIf(at);
                conditions.back() = !conditions.back();
                recompute();
                at = resume;
            } else if (bareDirective(text, at, "#endif", &resume)) {
                if (conditions.empty())
                    throw EndifWithoutIf(at);
                conditions.pop_back();
                recompute();
                at = resume;
            } else {
                throw BadCommand(text.substr(at, contentEnd - at), at);
            }
            continue;
        }
        if (!active) {
            at = lineEnd;
            continue;
        }
        size_t i = at;
        while (i < lineEnd) {
            const size_t percent = text.find('%', i);
            if (percent == std::string::npos || percent >= lineEnd) {
                out.append(text, i, lineEnd - i);
                break;
            }
            out.append(text, i, percent - i);
            if (percent + 1 < lineEnd && text[percent + 1] == '%') {
                out += '%';
                i = percent + 2;
                continue;
            }
            const size_t close = percent + 1 < lineEnd ? text.find('%', percent + 1) : std::string::npos;
            if (close == std::string::npos || close >= lineEnd)
                throw ParseError(percent);
            const NamedValue *value = findValue(named, text.data() + percent + 1, close - percent - 1);
            if (value != nullptr)
                out.append(value->text, valueLength(*value));
            else
                out += "%BAD TOKEN%";
            i = close + 1;
        }
        at = lineEnd;
    }
    return out;
}

} // namespace Invites
} // namespace ClientCore
