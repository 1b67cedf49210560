#pragma once

#include <cstdint>

namespace Xmpp {

// Fills length characters (no terminator) of the base64 alphabet from the
// system's cryptographic generator, so that stanza ids cannot be guessed
// by a peer that wants to answer a request it never saw. Falls back to the
// program's ordinary random source only when the system generator fails.
// Any thread.
void xmppStanzaId(char *buffer, uint32_t length);

} // namespace Xmpp
