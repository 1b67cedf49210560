#pragma once

#include <cstdint>

class SessionDescription;
class TextWriter;

namespace Xmpp {
namespace Jingle {

// Writes the children of a sessionDescription element (bandwidth,
// contentId, bundle and one content per media description with its RTP or
// SCTP description, ICE-UDP and raw-UDP transports) for description. Every
// attribute value and text is XML-escaped, so labels, ids and parameters
// taken from elsewhere cannot change the document's structure. The SRTP
// keys and ICE password are part of this form (the offer carries them);
// callers must not log the text. Cannot fail; any thread, one writer at a
// time.
void writeSessionDescription(TextWriter &writer, const SessionDescription *description);

// The same into buffer (always terminated when capacity is not 0); returns
// the length the whole text needed, which may exceed capacity.
uint32_t writeSessionDescriptionToBuffer(char *buffer, uint32_t capacity, const SessionDescription *description);

} // namespace Jingle
} // namespace Xmpp
