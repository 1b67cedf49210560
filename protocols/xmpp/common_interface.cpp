/*
 * Answers the IQ being handled: its addresses and id come from currentIq and go back swapped, as
 * an empty result or as an error.
 */
#include "protocols/xmpp/common_interface.h"

#include "protocols/xmpp/types.h"

namespace Xmpp {

bool CommonInterface::answerCurrentIq(uint32_t condition)
{
    const char *from = nullptr;
    const char *to = nullptr;
    const char *id = nullptr;
    uint32_t fromLength = 0;
    uint32_t toLength = 0;
    uint32_t idLength = 0;
    // The type output is not needed, so it is passed as null.
    currentIq(&from, &fromLength, &to, &toLength, nullptr, &id, &idLength);
    if (condition == STANZA_ERROR_NONE)
        return sendIqFromTo(to, toLength, from, fromLength, id, idLength, IQ_TYPE_RESULT, nullptr, 0, nullptr, 0);
    return sendIqError(to, toLength, from, fromLength, id, idLength, condition);
}

} // namespace Xmpp
