#pragma once

// Helpers of the control-payload tests: feed XML text through the real
// parser into a reader, write through a writer into a string, and check
// well-formedness with xmllint.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "protocols/xmpp/xml/parser.h"

namespace PayloadTest {

template <typename WriteFunction>
std::string written(WriteFunction write)
{
    StringWriter writer;
    write(writer);
    return writer.text;
}

// Parses xml into client in chunks of chunkSize bytes (0: one chunk).
// Returns whether the parser accepted the whole text.
inline bool feed(Xml::XmlParserClient &client, const std::string &xml, size_t chunkSize = 0)
{
    Xml::XmlParser parser;
    parser.setClient(&client);
    if (chunkSize == 0)
        chunkSize = xml.size() == 0 ? 1 : xml.size();
    bool ok = true;
    size_t offset = 0;
    do {
        size_t length = xml.size() - offset < chunkSize ? xml.size() - offset : chunkSize;
        bool last = offset + length >= xml.size();
        ok = parser.parse(xml.data() + offset, static_cast<uint32_t>(length), last, nullptr, nullptr) && ok;
        offset += length;
    } while (offset < xml.size());
    return ok;
}

// True when xmllint --noout accepts the fragments wrapped in one root.
inline bool wellFormed(const std::string &fragments, std::string *diagnostics = nullptr)
{
    char path[] = "/tmp/payload_wellformed_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    std::string document = "<root>" + fragments + "</root>\n";
    bool written = ::write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
    ::close(fd);
    std::string command = std::string("xmllint --noout ") + path + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe != nullptr) {
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
            output += buffer;
    }
    int status = pipe != nullptr ? pclose(pipe) : -1;
    unlink(path);
    if (diagnostics != nullptr)
        *diagnostics = output;
    return written && status == 0;
}

} // namespace PayloadTest
