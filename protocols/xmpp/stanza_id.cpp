/*
 * Fills the buffer in chunks of at most 64 random bytes, mapping each byte to one alphabet
 * character.
 */
#include "protocols/xmpp/stanza_id.h"

#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/jid.h"

namespace Xmpp {

namespace {
const char ID_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t ID_CHUNK_BYTES = 64;
constexpr uint8_t SIX_BITS = 0x3f;
} // namespace

void xmppStanzaId(char *buffer, uint32_t length)
{
    uint8_t random[ID_CHUNK_BYTES];
    uint32_t done = 0;
    while (done < length) {
        // For example, a length of 100 takes a chunk of 64 and then one of 36.
        uint32_t count = length - done < ID_CHUNK_BYTES ? length - done : ID_CHUNK_BYTES;
        if (!wq_random_secure_bytes(random, count)) {
            // Only the unfilled remainder goes to the fallback; characters already written stay.
            xmppRandomId(buffer + done, length - done);
            return;
        }
        // 64 divides 256, so the low six bits are uniform.
        for (uint32_t i = 0; i < count; ++i)
            buffer[done + i] = ID_ALPHABET[random[i] & SIX_BITS];
        done += count;
    }
}

} // namespace Xmpp
