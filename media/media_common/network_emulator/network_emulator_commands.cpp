// The emulator's text commands (see simple_network_emulator.h).
#include <cstdlib>
#include <cstring>

#include "media/media_common/network_emulator/network_emulator_internal.h"
#include "media/media_common/network_emulator/simple_network_emulator.h"

namespace {

// One "filter id" command takes at most this many identifiers; extra words are ignored.
constexpr int kMaxListedIds = 8;
constexpr uint32_t kMinSpikeIntervalMs = 100;
constexpr uint32_t kDefaultSpikeIntervalMs = 2000;
constexpr uint32_t kBucketFraction = 5; // "bandwidth" alone: 0.2 s worth of bits

bool is(const char *word, const char *name) { return word != nullptr && strcmp(word, name) == 0; }

// Decimal only. Text without digits reads as 0, and the unsigned long result is truncated to 32
// bits.
uint32_t number(const char *word)
{
    if (word == nullptr || word[0] == '\0')
        return 0;
    return static_cast<uint32_t>(strtoul(word, nullptr, 10));
}

// Decimal, or hexadecimal with 0x; empty is 0.
uint32_t identifier(const char *word)
{
    if (word == nullptr || word[0] == '\0')
        return 0;
    // Accepts both "0x" and "0X", unlike wq_parse_number.
    if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        return static_cast<uint32_t>(strtoul(word + 2, nullptr, 16));
    return static_cast<uint32_t>(strtoul(word, nullptr, 10));
}

void remove_id(simple_network_emulator *ne, uint32_t value)
{
    // Compacts the list in place, keeping order, and drops every entry equal to value with high 0,
    // duplicates included.
    int kept = 0;
    for (int i = 0; i < ne->id_count; i++) {
        if (!(ne->ids[i].low == value && ne->ids[i].high == 0))
            ne->ids[kept++] = ne->ids[i];
    }
    ne->id_count = kept;
}

void add_id(simple_network_emulator *ne, uint32_t value)
{
    // When the list is full, the new id is silently ignored.
    if (ne->id_count < SIMPLE_NETWORK_EMULATOR_MAX_IDS)
        ne->ids[ne->id_count++] = {value, 0};
}

bool filter(simple_network_emulator *ne, int count, const char *const *w)
{
    if (count < 2)
        return false;
    // Media selection is the only filter form that returns true. "all" sets the mask to 0, which
    // turns the media check off.
    if (is(w[1], "audio") || is(w[1], "video") || is(w[1], "all")) {
        ne->media_mask = is(w[1], "audio") ? SIMPLE_NETWORK_EMULATOR_MEDIA_AUDIO
                         : is(w[1], "video") ? SIMPLE_NETWORK_EMULATOR_MEDIA_VIDEO
                                             : 0;
        return true;
    }
    if (is(w[1], "id")) {
        // "filter id" with no identifiers clears the list, which, like "reset", turns id filtering
        // off.
        ne->id_count = 0;
        for (int i = 2; i < count && i - 2 < kMaxListedIds; i++)
            add_id(ne, identifier(w[i]));
    } else if (is(w[1], "+id") && count == 3) {
        // Removing first keeps "+id" from creating a duplicate and moves an existing id to the
        // end.
        remove_id(ne, identifier(w[2]));
        add_id(ne, identifier(w[2]));
    } else if (is(w[1], "-id") && count == 3) {
        remove_id(ne, identifier(w[2]));
    } else if (is(w[1], "reset")) {
        ne->id_count = 0;
    }
    // Every id form and any unknown subcommand returns false, whether or not the list changed.
    return false;
}

} // namespace

bool simple_network_emulator_command(simple_network_emulator *ne, int count, const char *const *w)
{
    if (ne == nullptr || count < 1 || w == nullptr || w[0] == nullptr)
        return false;
    wq_native_mutex_lock(ne->lock);
    bool changed = true;
    // one is true when exactly one argument follows the command word. A command with the wrong
    // count falls through to the final else and reports no change.
    const bool one = count == 2;
    if (is(w[0], "packetloss") && (count == 2 || count == 3)) {
        ne->loss_per_mille = number(w[1]);
        // Example: "packetloss 50 300" gives 5% loss, and 30% right after a lost datagram. With no
        // second value, or 0, the after-loss rate equals the first.
        const uint32_t after = count == 3 ? number(w[2]) : 0;
        ne->loss_after_loss_per_mille = after != 0 ? after : ne->loss_per_mille;
    } else if (is(w[0], "corruption") && one) {
        ne->corruption_per_mille = number(w[1]);
    } else if (is(w[0], "periodicloss") && one) {
        ne->periodic_loss = number(w[1]);
        // The counter restarts, so the next periodic loss comes a full period after this command.
        ne->periodic_counter = 0;
    } else if (is(w[0], "jitter") && one) {
        ne->jitter_ms = number(w[1]);
    } else if (is(w[0], "reorder") && one) {
        ne->reorder_depth = number(w[1]);
    } else if (is(w[0], "delay") && one) {
        ne->delay_ms = number(w[1]);
    } else if (is(w[0], "bandwidth") && one) {
        ne->rate_bps = number(w[1]);
        // Unless "buffer" fixed the bucket, its size follows the rate: 1,000,000 bps gives 200,000
        // bits. The fill is then clamped so it never exceeds a shrunken bucket.
        if (!ne->bucket_explicit)
            ne->bucket_bits = ne->rate_bps / kBucketFraction;
        if (ne->fill_bits > static_cast<int64_t>(ne->bucket_bits))
            ne->fill_bits = ne->bucket_bits;
    } else if (is(w[0], "buffer") && one) {
        // The size is given in bytes: "buffer 1000" is 8000 bits. From then on, "bandwidth" no
        // longer resizes the bucket.
        ne->bucket_bits = 8 * number(w[1]);
        ne->bucket_explicit = true;
        if (ne->fill_bits > static_cast<int64_t>(ne->bucket_bits))
            ne->fill_bits = ne->bucket_bits;
    } else if (is(w[0], "delayspike") && (count == 2 || count == 3)) {
        ne->spike_ms = number(w[1]);
        const uint32_t interval = count == 3 ? number(w[2]) : kDefaultSpikeIntervalMs;
        // Intervals below 100 ms are raised to 100; with no second value, 2000 ms is used.
        ne->spike_interval_ms = interval < kMinSpikeIntervalMs ? kMinSpikeIntervalMs : interval;
    } else if (is(w[0], "filter")) {
        changed = filter(ne, count, w);
    } else {
        changed = false;
    }
    wq_native_mutex_unlock(ne->lock);
    return changed;
}
