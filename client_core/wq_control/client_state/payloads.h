#pragma once

// The payloads the client publishes into the own account's client-state
// nodes. Every JID is written escaped for XML: a resource may hold an
// apostrophe, "<" or "&", which raw would break or inject markup.

#include <cstdint>

#include "client_core/wq_control/client_state/client_state_records.h"

class TextWriter;

namespace ClientCore {
namespace Xmpp {

// <activeCalls setBy='..'>[<call setBy='..' guid='..' />]</activeCalls>;
// call null: no call element (clears the active call).
void writeActiveCalls(TextWriter &writer, const char *setBy, const WqGuid *call);

// <activeEndpoint setBy='..'>[<activeGuid>..</activeGuid>[<audioMuted/>]
// [<videoMuted/>]]</activeEndpoint>; the muted elements only with a GUID.
void writeActiveEndpoint(TextWriter &writer, const ActiveEndpointRecord &record);

// <participation jid='..' conference='..' phone='true|false'>[<mainAudio/>]
// [<mainVideo layout='name'/>][<viewingPresentation/>][<presenting/>]
// </participation>; the layout name is empty for 0 or a number above 6.
void writeParticipation(TextWriter &writer, const ParticipationRecord &record);

// <messageBoardHistory xmlns="..">, the entries, </messageBoardHistory>.
// Timestamps (seconds since 1970) are written in full as unsigned 64-bit
// decimals, as the reader takes them.
void writeHistoryStart(TextWriter &writer);
void writeHistoryEntry(TextWriter &writer, bool roomlet, const WqGuid &guid, uint64_t timestamp);
void writeHistoryEnd(TextWriter &writer);

} // namespace Xmpp
} // namespace ClientCore
