#pragma once

#include <cstdint>

// main's crash callback: copies the XMPP traffic log of the client folder
// ("_a_xmpp.txt"), writes the crash description ("_a_xml.txt": the signed-in
// JID and clientVersion) and the XMPP client state ("_a_xmpp2.txt", empty
// while no client exists; see the xmppGetJid and xmppWriteState start
// hooks). value is not used. Crash context only.
void crash_callback(uint32_t value);
