/*
 * Supplies the default fault report, printed to standard output.
 */
#include "client_core/models/base/model_event_handler.h"

#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Models {

void ModelEventHandler::error(const char *file, uint32_t line, const char *text)
{
    // A null file or text prints as empty.
    wq_printf("Error %s:%u: %s\n", file != nullptr ? file : "", line, text != nullptr ? text : "");
}

} // namespace Models
} // namespace ClientCore
