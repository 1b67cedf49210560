/*
 * Turns the parser events of one mangle element into a forward and a reverse rule list. A stack of
 * levels (mangle, list, regex) tracks where the reader stands. elementStart pushes a level only
 * for the element the current level expects, and elementEnd pops only when the closing name
 * matches the top level's name. characters gathers a rule's text up to MANGLE_MAX_RULE_LENGTH.
 * begin must run before the events; a rule is stored when its regex end tag arrives, into
 * whichever list the enclosing forward or reverse element selected.
 */
#include "client_core/branding/mangling_reader.h"

#include "client_core/branding/local_names.h"
#include "client_core/branding/mangling.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Branding {

ManglingReader::ManglingReader() : m_currentList(nullptr), m_rulePartial(false), m_textOverflow(false) {}

void ManglingReader::begin()
{
    m_forward.clear();
    m_reverse.clear();
    m_parseState.clear();
    // The bottom level stands for the mangle element itself; its end tag pops it and empties the
    // stack, which is what finished() reports.
    m_parseState.push_back({STATE_MANGLE, "mangle"});
    m_currentList = nullptr;
    m_text.clear();
    m_textOverflow = false;
}

void ManglingReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                  const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Once the mangle level is gone, or the payload was aborted, further events change nothing.
    if (m_parseState.empty())
        return;
    ParseState state = m_parseState.back().state;
    if (state == STATE_MANGLE) {
        if (isName(name, nameLength, "forward")) {
            m_currentList = &m_forward;
            m_parseState.push_back({STATE_LIST, "forward"});
        } else if (isName(name, nameLength, "reverse")) {
            m_currentList = &m_reverse;
            m_parseState.push_back({STATE_LIST, "reverse"});
        }
    } else if (state == STATE_LIST && isName(name, nameLength, "regex")) {
        m_text.clear();
        m_textOverflow = false;
        // The attribute's presence marks the rule, whatever its value.
        m_rulePartial = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            if (isName(attributes[i].name, attributes[i].nameLength, "partial"))
                m_rulePartial = true;
        }
        m_parseState.push_back({STATE_REGEX, "regex"});
    }
}

void ManglingReader::characters(const char *data, uint32_t length)
{
    if (m_textOverflow)
        return;
    // A rule whose text would pass the limit is discarded whole and later chunks are ignored: a
    // 1025-byte rule arriving in two chunks stores nothing and is skipped with a log line at its
    // end tag.
    if (m_text.size() + length > MANGLE_MAX_RULE_LENGTH) {
        m_textOverflow = true;
        m_text.clear();
        return;
    }
    m_text.append(data, length);
}

void ManglingReader::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    // The end tag of an ignored element has a name that differs from the top level's, so it leaves
    // the stack alone.
    if (m_parseState.empty() || !isName(name, nameLength, m_parseState.back().name))
        return;
    ParseState state = m_parseState.back().state;
    m_parseState.pop_back();
    if (state == STATE_LIST) {
        m_currentList = nullptr;
    } else if (state == STATE_REGEX && m_currentList != nullptr) {
        if (m_textOverflow) {
            wq_printf("$YELLOW$Brand rewrite rule skipped: longer than %u characters\n",
                      static_cast<uint32_t>(MANGLE_MAX_RULE_LENGTH));
        } else if (m_currentList->size() >= MANGLE_MAX_RULES) {
            wq_printf("$YELLOW$Brand rewrite rule dropped: more than %u rules in one list\n",
                      static_cast<uint32_t>(MANGLE_MAX_RULES));
        } else {
            // The MangleRule constructor compiles the text here; for bad text compileRule logs and
            // gives no compiled rule, and applyMangling passes such a rule over.
            m_currentList->emplace_back(m_text, m_rulePartial);
        }
    }
}

void ManglingReader::payloadAborted()
{
    // Emptying the stack makes finished() true and later events ignored; rules already stored stay
    // in the lists until the next begin.
    m_parseState.clear();
    m_currentList = nullptr;
}

} // namespace Branding
} // namespace ClientCore
