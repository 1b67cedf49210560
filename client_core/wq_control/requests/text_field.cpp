/*
 * Copies text into a fixed field, cutting it at size - 1 bytes. It then backs off any partial
 * UTF-8 character left at the cut.
 */
#include "client_core/wq_control/requests/text_field.h"

#include <cstring>

#include "common/text_utils/wq_utf8.h"

namespace ClientCore {
namespace WqControl {

uint32_t copyTextField(char *field, uint32_t size, const char *text)
{
    if (size == 0)
        return 0;
    size_t length = text != nullptr ? std::strlen(text) : 0;
    uint32_t copied = length < size - 1 ? static_cast<uint32_t>(length) : size - 1;
    // Only a cut text can end in the middle of a character. The tail bytes that
    // utf8_find_incomplete reports are dropped.
    if (copied < length) {
        uint32_t head = 0;
        uint32_t tail = 0;
        if (utf8_find_incomplete(&head, &tail, text, copied))
            copied -= tail;
    }
    if (copied != 0)
        std::memcpy(field, text, copied);
    field[copied] = 0;
    return copied;
}

} // namespace WqControl
} // namespace ClientCore
