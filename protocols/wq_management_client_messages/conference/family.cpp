/*
 * Writes the opening of a family element with its namespace attribute, leaving the tag open for
 * callers to add attributes and close it.
 */
#include "protocols/wq_management_client_messages/conference/family.h"

#include "common/text_utils/wq_printf.h"

namespace WqManagementClientMessages {

void writeFamilyElementStart(TextWriter &writer, const char *element)
{
    writer.printf("<%s xmlns=\"%s\"", element, familyNamespace());
}

} // namespace WqManagementClientMessages
