#include "protocols/wq_management_client_messages/server_status_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/wq_payload_values.h"

namespace WqManagementClientMessages {

namespace {
const char *const REASON_WORDS[] = {"unknown", "upgrade", "shutdown"};
constexpr uint32_t REASON_COUNT = 3;
} // namespace

const char *serverDownReasonWord(uint32_t reason)
{
    return reason < REASON_COUNT ? REASON_WORDS[reason] : "";
}

uint32_t serverDownReasonFromWord(const char *word, uint32_t length)
{
    if (wq_payload_name_is(word, length, "upgrade"))
        return SERVER_DOWN_REASON_UPGRADE;
    if (wq_payload_name_is(word, length, "shutdown"))
        return SERVER_DOWN_REASON_SHUTDOWN;
    return SERVER_DOWN_REASON_UNKNOWN;
}

void writeServerUp(TextWriter &writer)
{
    writer.printf("<serverUp xmlns=\"%s\" />", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
}

void writeServerDown(TextWriter &writer, uint32_t reason)
{
    writer.printf("<serverDown xmlns=\"%s\"><reason type=\"%s\"/></serverDown>",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), serverDownReasonWord(reason));
}

} // namespace WqManagementClientMessages
