/*
 * Value helpers that payload readers and writers call while walking parsed XML and building
 * replies. On the reading side, names, namespaces, booleans and GUIDs arrive as counted byte runs
 * with no terminator; they are matched on length first and then byte by byte, and text chunks are
 * copied into fixed fields or into a capped std::string. The report functions print one-line
 * diagnostics with %*.*s, so an unterminated name prints only its counted bytes. The writing side
 * emits attributes and child elements through TextWriter and escapes every value.
 */
#include "protocols/control_payload_values/control_payload_values.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"

namespace {
constexpr char TRUE_WORD[] = "true";
// Must equal the length of TRUE_WORD without its terminator, since both boolean readers compare
// against it.
constexpr uint32_t TRUE_WORD_LENGTH = 4;
// Longest GUID text the GUID reader accepts (it cuts 37 to 36).
constexpr uint32_t GUID_TEXT_MAX_LENGTH = 37;
} // namespace

bool wq_payload_name_is(const char *name, uint32_t nameLength, const char *expected)
{
    size_t expectedLength = std::strlen(expected);
    // Length is compared before memcmp, so memcmp reads equal, known lengths. An empty expected
    // text matches only a zero-length name, and a null name matches nothing.
    return name != nullptr && nameLength == expectedLength && std::memcmp(name, expected, nameLength) == 0;
}

bool wq_payload_element_is(WqNamespacePath path, const char *uri, uint32_t uriLength, const char *name,
                           uint32_t nameLength, const char *expected)
{
    // The local name, which is cheap to check, goes first; the namespace is compared only when the
    // name matches.
    return wq_payload_name_is(name, nameLength, expected) && wq_namespace_equals(path, uri, uriLength);
}

bool wq_payload_bool_exact(const char *value, uint32_t length)
{
    // For example "True" gives false here but true in wq_payload_bool_nocase.
    return value != nullptr && length == TRUE_WORD_LENGTH && std::memcmp(value, TRUE_WORD, length) == 0;
}

bool wq_payload_bool_nocase(const char *value, uint32_t length)
{
    return value != nullptr && length == TRUE_WORD_LENGTH &&
           wq_string_compare_nocase_n(value, length, TRUE_WORD, TRUE_WORD_LENGTH) == 0;
}

const char *wq_payload_bool_word(bool value)
{
    return value ? "true" : "false";
}

bool wq_payload_read_guid(WqGuid *guid, const char *value, uint32_t length)
{
    // Anything over the limit is refused before parsing, and the GUID is cleared, so the caller
    // sees nil just as it would for an unreadable value.
    if (value == nullptr || length > GUID_TEXT_MAX_LENGTH) {
        wq_guid_clear(guid);
        return false;
    }
    return wq_guid_from_string_n(guid, value, length);
}

void wq_payload_read_guid_attribute(WqGuid *guid, const char *name, const Xml::XmlAttribute *attributes,
                                    uint32_t attributeCount)
{
    // The result of wq_payload_read_guid is ignored because a failed read already leaves nil.
    wq_guid_clear(guid);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, name))
            wq_payload_read_guid(guid, a.value, a.valueLength);
    }
}

void wq_payload_copy_text(char *field, uint32_t size, const char *value, uint32_t length)
{
    // A null value becomes an empty copy, so the field still ends up terminated.
    wq_string_copy_n(field, size, value != nullptr ? value : "", value != nullptr ? length : 0);
}

void wq_payload_append_text(char *field, uint32_t size, const char *data, uint32_t length)
{
    if (size == 0)
        return;
    // The size - 1 bound on strnlen keeps the search inside the field. For example, size 8 holding
    // "abc" gives used 3, which leaves 5 bytes: four characters and the terminator.
    size_t used = strnlen(field, size - 1);
    wq_string_copy_n(field + used, static_cast<uint32_t>(size - used), data, length);
}

void wq_payload_append_capped(std::string &text, const char *data, uint32_t length, const char *what)
{
    // Once the text is full, later chunks are dropped without a log line, so each text logs at
    // most once.
    if (text.size() >= WQ_GROWING_TEXT_MAX_BYTES)
        return;
    size_t room = WQ_GROWING_TEXT_MAX_BYTES - text.size();
    if (length > room) {
        wq_printf("%s: text longer than %u bytes, rest dropped\n", what, WQ_GROWING_TEXT_MAX_BYTES);
        // For example, at 65530 bytes a 10-byte chunk is cut to 6, which fills the text to exactly
        // 65536.
        length = static_cast<uint32_t>(room);
    }
    text.append(data, length);
}

void wq_payload_report_unknown_attribute(const Xml::XmlAttribute &attribute, const char *words)
{
    int length = static_cast<int>(attribute.nameLength);
    // Cast to int because %*.*s takes int width and precision. The precision stops the print after
    // nameLength bytes of the unterminated name.
    wq_printf("Unknown attribute %*.*s in %s\n", length, length, attribute.name, words);
}

void wq_payload_report_unexpected_element(const char *words)
{
    wq_printf("Unexpected element when parsing %s\n", words);
}

void wq_payload_report_parse_failure(const Xml::XmlAttribute &attribute, const char *what)
{
    int length = static_cast<int>(attribute.nameLength);
    wq_printf("Failed to parse attribute %*.*s as %s\n", length, length, attribute.name, what);
}

bool wq_payload_attribute_is(const Xml::XmlAttribute &attribute, const char *expected)
{
    return wq_payload_name_is(attribute.name, attribute.nameLength, expected);
}

void wq_payload_report_attribute_name(const Xml::XmlAttribute &attribute)
{
    int length = static_cast<int>(attribute.nameLength);
    wq_printf("%*.*s\n", length, length, attribute.name);
}

void wq_payload_report_attribute(const Xml::XmlAttribute &attribute, const char *words)
{
    // A null words selects the bare-name form, for readers that report without context.
    if (words != nullptr)
        wq_payload_report_unknown_attribute(attribute, words);
    else
        wq_payload_report_attribute_name(attribute);
}

void wq_payload_write_escaped_attribute(TextWriter &writer, const char *name, const char *value)
{
    writer.printf(" %s=\"", name);
    writer.writeXmlEscapedString(value);
    writer.writeChar('"');
}

void wq_payload_write_list_start(TextWriter &writer, const char *element, WqNamespacePath path,
                                 const char *serverName)
{
    // Server names cannot hold markup; escaping keeps the item intact if one did.
    writer.printf("<%s xmlns=\"%s\"", element, wq_namespace(path));
    // serverName is always written, as an empty value when null, unlike
    // wq_payload_write_text_attribute, which leaves out empty values.
    wq_payload_write_escaped_attribute(writer, "serverName", serverName != nullptr ? serverName : "");
    writer.writeChar('>');
}

void wq_payload_write_text_attribute(TextWriter &writer, const char *name, const char *value)
{
    // A null value is handled like an empty one, and no attribute is written.
    if (value == nullptr || value[0] == 0)
        return;
    writer.printf(" %s=\"", name);
    writer.writeXmlEscapedString(value);
    writer.writeChar('"');
}

void wq_payload_write_text_child(TextWriter &writer, const char *element, const char *text)
{
    // Expects a non-null text. An empty text writes neither tag.
    if (text[0] == 0)
        return;
    writer.printf("<%s>", element);
    writer.writeXmlEscapedString(text);
    writer.printf("</%s>", element);
}
