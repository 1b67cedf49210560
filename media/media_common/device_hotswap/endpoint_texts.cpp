/*
 * Maps device endpoint state, flow and role codes to the fixed words the hot-swap log prints, and
 * shortens friendly names for that log. Each mapping is a switch returning a static string.
 */
#include "media/media_common/device_hotswap/endpoint_texts.h"

#include "platform/device_events/device_events.h"

const char *hotswap_state_text(uint32_t state)
{
    switch (state) {
    case DEVICE_ENDPOINT_STATE_ACTIVE:
        return "ACTIVE";
    case DEVICE_ENDPOINT_STATE_DISABLED:
        return "DISABLED";
    case DEVICE_ENDPOINT_STATE_NOTPRESENT:
        return "NOTPRESENT";
    case DEVICE_ENDPOINT_STATE_UNPLUGGED:
        return "UNPLUGGED";
    default:
        return "?????";
    }
}

const char *hotswap_flow_text(int32_t flow)
{
    switch (flow) {
    case DEVICE_ENDPOINT_FLOW_RENDER:
        return "eRender";
    case DEVICE_ENDPOINT_FLOW_CAPTURE:
        return "eCapture";
    default:
        return "?????";
    }
}

const char *hotswap_role_text(int32_t role)
{
    switch (role) {
    case DEVICE_ENDPOINT_ROLE_CONSOLE:
        return "eConsole";
    case DEVICE_ENDPOINT_ROLE_MULTIMEDIA:
        return "eMultimedia";
    case DEVICE_ENDPOINT_ROLE_COMMUNICATIONS:
        return "eCommunications";
    default:
        return "?????";
    }
}

std::string hotswap_device_name(const std::string &name)
{
    if (name.empty())
        return "null device";
    if (name.size() <= HOTSWAP_NAME_MAX)
        return name;
    // The byte at cut is the first one dropped. Stepping back over continuation bytes makes the
    // cut fall just before a lead byte. For example, a 3-byte character in bytes 59..61 puts a
    // continuation byte at 60, so cut becomes 59 and the result is 59 bytes.
    size_t cut = HOTSWAP_NAME_MAX;
    // Back off continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}
