#pragma once

#include <cstdint>

// main's crash callback: copies the XMPP traffic log of the client folder
// ("_a_xmpp.txt"), writes the crash description ("_a_xml.txt": the signed-in
// JID and clientVersion) and the XMPP client state ("_a_xmpp2.txt", empty
// while no client exists; see the xmppGetJid and xmppWriteState start
// hooks). value is not used. Crash context only: the files are written
// with open/write to names made in advance (CrashReport::preparedFileName).
void crash_callback(uint32_t value);

// Finds the traffic log's path for crash_callback, which cannot use the
// heap. Start-up, once the user folders are set up.
void crash_callback_prepare();
