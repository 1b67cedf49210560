/*
 * The constructors value-initialize every field, so a fresh record has a nil call, zeroed entries
 * and count 0. The readers in this program assign a fresh record to reset before each message.
 */
#include "protocols/wq_media_messages_v2/records.h"

namespace WqMediaMessagesV2 {

StreamAdvertisement::StreamAdvertisement() : call{}, streams{}, count(0) {}

StreamSelection::StreamSelection() : call{}, streams{}, count(0) {}

BackChannelStreamAdvertisement::BackChannelStreamAdvertisement() : call{}, streams{}, count(0) {}

void BackChannelStreamAdvertisement::clear()
{
    // Resets every slot, including those beyond count; call is kept.
    for (BackChannelStream &stream : streams)
        stream = BackChannelStream{};
    count = 0;
}

BackChannelStreamSelection::BackChannelStreamSelection() : call{}, streams{}, count(0) {}

} // namespace WqMediaMessagesV2
