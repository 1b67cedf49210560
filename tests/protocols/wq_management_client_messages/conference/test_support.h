#pragma once

// Drives a reader with one elementStart built by hand, for what a parser
// never delivers from well-formed text (repeated attributes).

#include <string>
#include <utility>
#include <vector>

#include "protocols/xmpp/xml/parser_client.h"

namespace ConferenceTest {

using Attributes = std::vector<std::pair<std::string, std::string>>;

inline void startElement(Xml::XmlParserClient &client, const std::string &uri, const std::string &name,
                         const Attributes &attributes)
{
    std::vector<Xml::XmlAttribute> list;
    for (const auto &attribute : attributes)
        list.push_back({nullptr, 0, attribute.first.data(), static_cast<uint32_t>(attribute.first.size()),
                        attribute.second.data(), static_cast<uint32_t>(attribute.second.size())});
    client.elementStart(uri.empty() ? nullptr : uri.data(), static_cast<uint32_t>(uri.size()), name.data(),
                        static_cast<uint32_t>(name.size()), list.data(), static_cast<uint32_t>(list.size()));
}

} // namespace ConferenceTest
