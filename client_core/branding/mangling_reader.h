#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_core/branding/config_records.h"
#include "protocols/xmpp/xml/parser_client.h"

namespace ClientCore {
namespace Branding {

// Most rules one list of a brand file may carry; further rules are dropped
// with a log line, which bounds the work of every rewrite.
constexpr size_t MANGLE_MAX_RULES = 64;

// Reads one "mangle" element of a brand file into two rule lists. The
// configuration reader hands it every event from the mangle's start tag up
// to its end tag.
//
//   <mangle>
//     <forward><regex partial="">/^([^@]*)$/$1@example.net/</regex></forward>
//     <reverse><regex>/@example\.net$//</regex></reverse>
//   </mangle>
//
// Each rule is compiled as it is read (MangleRule). Unknown elements are
// ignored with their tags and their content read in the enclosing element.
// One thread.
class ManglingReader : public Xml::XmlParserClient {
public:
    ManglingReader();

    // Starts a mangle element: empties both lists.
    void begin();
    const MangleRules &forwardRules() const { return m_forward; }
    const MangleRules &reverseRules() const { return m_reverse; }

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override {}
    void payloadAborted() override;

    // True once the end tag of the mangle element itself has been seen.
    bool finished() const { return m_parseState.empty(); }

private:
    enum ParseState { STATE_MANGLE, STATE_LIST, STATE_REGEX };
    struct Level {
        ParseState state;
        const char *name;
    };

    std::vector<Level> m_parseState;
    MangleRules m_forward;
    MangleRules m_reverse;
    MangleRules *m_currentList;
    bool m_rulePartial;
    std::string m_text;
    bool m_textOverflow;
};

} // namespace Branding
} // namespace ClientCore
