/*
 * Gives the media records their cleared state, with every field zeroed.
 */
#include "protocols/wq_control_messages/wq_media_messages_records.h"

#include <cstring>

namespace WqMediaMessages {

StreamSelection::StreamSelection() : source{}, count(0), streams{} {}

StreamConfiguration::StreamConfiguration() : source{}, count(0), streams{} {}

void clearSessionOffer(SessionOffer *offer)
{
    std::memset(offer, 0, sizeof(*offer));
    // The turn address and the description are set to their absent forms explicitly, instead of
    // relying on the zeroed bytes.
    ipAddressInvalidate(&offer->turnAddress);
    offer->sessionDescription = nullptr;
}

void clearMediaEntry(MediaEntry *entry)
{
    std::memset(entry, 0, sizeof(*entry));
}

} // namespace WqMediaMessages
