#pragma once
// The JSON text of a batch of whiteboard messages, for the whiteboard video
// codec. A message is held as its own JSON text until the whiteboard
// subsystem brings its message type (whiteboard_message.h); a batch is a
// JSON array of them.
#include <string>
#include <vector>

#include "media/video/videosurface/whiteboard_message.h"

namespace whiteboard {

// The batch as one JSON array.
void messagesToJsonText(const std::vector<Message> &messages, std::string &out);
// Appends one message per element of the array text; false (nothing
// appended) when the text is not a JSON array.
bool messagesFromJsonText(std::vector<Message> &messages, const char *text);

} // namespace whiteboard
