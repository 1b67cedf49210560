/*
 * Writes the clientKeepalive request in the management-client namespace; KeepaliveResponseHandler
 * reads the answer, where only the IQ status counts.
 */
#include "protocols/wq_management_client_messages/client_keepalive_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/namespaces.h"

namespace WqManagementClientMessages {

void writeClientKeepalive(TextWriter &writer, uint32_t nextKeepalive)
{
    writer.printf("<clientKeepalive xmlns=\"%s\" nextKeepalive=\"%u\"/>", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  nextKeepalive);
}

} // namespace WqManagementClientMessages
