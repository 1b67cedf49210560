#pragma once

#include <cstdint>
#include <string>

#include "common/ip_address/ip_address.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

// Value helpers shared by every control-protocol payload reader and writer.
// Names and values arrive from the XML parser as counted byte strings that
// are not terminated. All functions are re-entrant.

// Cap of texts that grow by appending character chunks (domain names, URLs,
// invitation texts): more is dropped so a peer cannot exhaust memory.
constexpr uint32_t WQ_GROWING_TEXT_MAX_BYTES = 64 * 1024;

// True when the counted name equals the terminated expected text exactly
// (length first, then every byte, case-sensitive).
bool wq_payload_name_is(const char *name, uint32_t nameLength, const char *expected);

// True when the element is expected in the family's namespace (both exact).
bool wq_payload_element_is(WqNamespacePath path, const char *uri, uint32_t uriLength, const char *name,
                           uint32_t nameLength, const char *expected);

// Booleans: true only for the word "true". The exact form compares the four
// bytes case-sensitively, the other without regard to letter case; any other
// value ("1", "yes", "true ") gives false in both.
bool wq_payload_bool_exact(const char *value, uint32_t length);
bool wq_payload_bool_nocase(const char *value, uint32_t length);

// "true" or "false".
const char *wq_payload_bool_word(bool value);

// Reads a GUID text (at most 37 characters). Returns false and sets nil on
// failure.
bool wq_payload_read_guid(WqGuid *guid, const char *value, uint32_t length);

// Clears the GUID, then reads every attribute of that name into it: the last
// one decides, an unreadable one leaves nil. Other attributes are skipped.
void wq_payload_read_guid_attribute(WqGuid *guid, const char *name, const Xml::XmlAttribute *attributes,
                                    uint32_t attributeCount);

// Copies the value into a fixed field of size bytes, cut to size - 1 bytes,
// always terminated. Cutting is not an error.
void wq_payload_copy_text(char *field, uint32_t size, const char *value, uint32_t length);

// Appends a chunk to a fixed field that already holds a terminated text,
// keeping at most size - 1 bytes in all.
void wq_payload_append_text(char *field, uint32_t size, const char *data, uint32_t length);

// Appends a chunk to a growing text, keeping at most WQ_GROWING_TEXT_MAX_BYTES;
// the first chunk that hits the cap logs one line naming what.
void wq_payload_append_capped(std::string &text, const char *data, uint32_t length, const char *what);

// Diagnostics on standard output, each one line:
//   "Unknown attribute <name> in <words>\n"
//   "Unexpected element when parsing <words>\n"
//   "Failed to parse attribute <name> as <what>\n"
void wq_payload_report_unknown_attribute(const Xml::XmlAttribute &attribute, const char *words);
void wq_payload_report_unexpected_element(const char *words);
void wq_payload_report_parse_failure(const Xml::XmlAttribute &attribute, const char *what);

// True when the attribute's local name equals the terminated expected text
// exactly.
bool wq_payload_attribute_is(const Xml::XmlAttribute &attribute, const char *expected);

// Prints the attribute name alone on one line (readers whose unknown
// attributes are reported without further words).
void wq_payload_report_attribute_name(const Xml::XmlAttribute &attribute);

// An unknown attribute: the "Unknown attribute" line when words are given,
// the attribute name alone otherwise.
void wq_payload_report_attribute(const Xml::XmlAttribute &attribute, const char *words);

// Writes ` name="` + escaped text + `"`, always (also when empty).
void wq_payload_write_escaped_attribute(TextWriter &writer, const char *name, const char *value);
inline void wq_payload_write_escaped_attribute(TextWriter &writer, const char *name, const std::string &value)
{
    wq_payload_write_escaped_attribute(writer, name, value.c_str());
}

// Writes the start of a list item: `<element xmlns="ns" serverName="name">`
// with the family's namespace and the escaped server name (empty for null).
void wq_payload_write_list_start(TextWriter &writer, const char *element, WqNamespacePath path,
                                 const char *serverName);

// Writes the escaped text as an attribute ` name="value"`; nothing when the
// text is empty.
void wq_payload_write_text_attribute(TextWriter &writer, const char *name, const char *value);

// Writes the escaped text as a child element `<element>text</element>`;
// nothing when the text is empty.
void wq_payload_write_text_child(TextWriter &writer, const char *element, const char *text);
