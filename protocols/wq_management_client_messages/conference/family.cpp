#include "protocols/wq_management_client_messages/conference/family.h"

#include "common/text_utils/wq_printf.h"

namespace WqManagementClientMessages {

void reportAttributeName(const Xml::XmlAttribute &attribute)
{
    int length = static_cast<int>(attribute.nameLength);
    wq_printf("%*.*s\n", length, length, attribute.name);
}

void writeEscapedAttribute(TextWriter &writer, const char *name, const char *value)
{
    writer.printf(" %s=\"", name);
    writer.writeXmlEscapedString(value);
    writer.write("\"", 1);
}

void writeFamilyElementStart(TextWriter &writer, const char *element)
{
    writer.printf("<%s xmlns=\"%s\"", element, familyNamespace());
}

} // namespace WqManagementClientMessages
