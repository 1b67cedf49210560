#pragma once
// The element of a WHITEBOARD surface's item list. The whiteboard subsystem
// will provide the real message type; the video code only copies messages
// into a batch and destroys them with the list, so until then a message is
// its JSON text.
// TODO(#44): replace with the whiteboard subsystem's message type when it lands.
#include <string>
#include <vector>

namespace whiteboard {

struct Message {
    std::string json_text;
};

} // namespace whiteboard

// The item list a WHITEBOARD surface holds at `raw`.
typedef std::vector<whiteboard::Message> videosurface_whiteboard_list;
