/*
 * Probes an audio_codec_list in its fixed order for an instance, lists the names of its filled
 * entries for the report, and converts a 1/256 loss fraction to percent.
 */
#include "media/audio/codec/audio_codec.h"

#include <cstdio>

void *audio_codec_list_create(const audio_codec_list *list, const audio_codec_description *description,
                              const audio_codec_entry **entry)
{
    *entry = nullptr;
    // Probing follows list order, so an earlier entry that accepts a description shadows any later
    // entry that would also accept it.
    for (size_t i = 0; i < list->count; i++) {
        const audio_codec_entry *candidate = list->entries[i];
        if (!candidate || !candidate->create)
            continue;
        void *instance = candidate->create(description);
        if (instance) {
            *entry = candidate;
            return instance;
        }
    }
    return nullptr;
}

size_t audio_codec_list_names(const audio_codec_list *list, char *buffer, size_t size)
{
    size_t written = 0;
    if (size > 0)
        buffer[0] = '\0';
    for (size_t i = 0; i < list->count; i++) {
        const audio_codec_entry *entry = list->entries[i];
        if (!entry || !entry->create || !entry->names)
            continue;
        if (written >= size)
            break;
        // snprintf returns the length it wanted; when that reaches the room left, only size -
        // written - 1 bytes landed before the terminator.
        int n = std::snprintf(buffer + written, size - written, "%s ", entry->names);
        if (n < 0)
            break;
        // A truncated name counts only what fitted.
        written += static_cast<size_t>(n) < size - written ? static_cast<size_t>(n) : size - written - 1;
    }
    return written;
}

int audio_codec_loss_percent(uint16_t packet_loss)
{
    if (packet_loss > 257)
        return 100;
    // Adding 128 rounds to nearest: 128 gives (12800 + 128) >> 8 = 50, and 257 gives 100.
    return (packet_loss * 100 + 128) >> 8;
}
