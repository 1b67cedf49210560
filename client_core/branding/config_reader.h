#pragma once

#include <cstdint>
#include <vector>

#include "client_core/branding/config_records.h"
#include "client_core/branding/mangling_reader.h"
#include "client_core/branding/style_reader.h"
#include "protocols/xmpp/xml/parser_client.h"

namespace ClientCore {
namespace Branding {

// Reads a brand's config.xml into a BrandingData:
//
//   <brandingConfiguration>
//     <appearance>
//       <login><style>..</style><backButton><style>..</style></backButton>
//              <errorMessage>..</errorMessage><signInButton>..</signInButton></login>
//       <toolbar><style>..</style></toolbar><toolbarBadge>..</toolbarBadge>
//     </appearance>
//     <features><disallowSignIn/> .. <mangle>..</mangle></features>
//   </brandingConfiguration>
//
// Elements are matched by local name; namespaces and unnamed attributes are
// ignored. An element that is not allowed where it stands is ignored with
// its tags, and its content is read as if it stood in the enclosing element;
// an end tag closes a level only when it names the element that opened it.
// A document whose root is not "brandingConfiguration" records nothing.
// "style" and "mangle" elements go to their own readers. payloadComplete
// applies the toolbar defaults. One thread; one document per reader.
class BrandConfigReader : public Xml::XmlParserClient {
public:
    BrandConfigReader();

    const BrandingData &result() const { return m_result; }

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

private:
    enum ParseState {
        STATE_DOCUMENT,
        STATE_CONFIGURATION,
        STATE_APPEARANCE,
        STATE_FEATURES,
        STATE_LOGIN,
        STATE_SECTION, // a styled element other than login
        STATE_FEATURE_FLAG,
    };
    struct Level {
        ParseState state;
        const char *name;
        Style *style; // the section's style (login and STATE_SECTION)
    };

    void startInConfiguration(ParseState state, const char *name, uint32_t nameLength);

    std::vector<Level> m_parseState;
    uint32_t m_depth;
    bool m_ignoreDocument;
    bool m_toolbarSeen;
    bool m_toolbarBadgeSeen;
    Style *m_currentStyle;       // target of the style being read, or null
    bool m_currentMangling;      // a mangle element is being read
    StyleReader m_styleReader;
    ManglingReader m_manglingReader;
    BrandingData m_result;
};

} // namespace Branding
} // namespace ClientCore
