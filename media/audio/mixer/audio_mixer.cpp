// The mixer: formats, entries, settings, the run and the loudest-speaker
// trackers. The mix itself is in mix_step.cpp, the reports in report.cpp.

#include "media/audio/mixer/audio_mixer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/mixer/mixer_internal.h"
#include "media/audio/mixer/tunables.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/audio/resync/audio_resync_fifo.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/threads/platform_mutex.h"

namespace {

// Rate of each format index: 0 to 4 are mono at 8000, 16000, 32000, 44100 and 48000 Hz, and 5 to 7
// are the stereo peer formats at 8000, 16000 and 48000 Hz. mixer_index_of_rate maps rates back
// onto this order.
constexpr uint32_t kIndexRates[MIXER_NUM_INDICES] = {8000, 16000, 32000, 44100, 48000, 8000, 16000, 48000};
constexpr float kBadAudioOn = 0.2f;   // concealment share that marks an input bad
// While the loss lies between this and kBadAudioOn, bad_audio keeps its previous value. A loss
// hovering near one threshold therefore does not toggle the flag every run.
constexpr float kBadAudioOff = 0.05f;
// Example: a speaker refreshed at -10 dB reads -15 dB two seconds later, before the
// kTrackerCeiling cap is applied.
constexpr float kDecayDbPerSecond = 2.5f;
// The decayed level is capped here, so a speaker tracked at -2 dB is compared with challengers as
// if it were at -5 dB.
constexpr float kTrackerCeiling = -5.0f;
// A challenger at or below this level never takes a tracker over, however far the current speaker
// has decayed.
constexpr float kSwitchFloor = -24.0f;
constexpr float kCallbackFloor = -500.0f;
// With rolling_loudest on, the forced entry moves one place along the list every 3000 ms of the
// mixer's clock.
constexpr uint32_t kRollingPeriodMs = 3000;

// Counts one step of a list walk and asserts once the count reaches MIXER_MAX_ENTRIES_WALKED,
// which puts a bound on every walk that calls it.
void walk_check(int *count)
{
    wq_media_assert((*count)++ < MIXER_MAX_ENTRIES_WALKED, "count++<10000");
}

// Linear search that starts after the sentinel head, so the head's own id of -1 is never matched.
// It returns nullptr when no entry has the id.
mixer_entry *find_entry(mixer *m, int id)
{
    int count = 0;
    for (mixer_entry *e = m->head.next; e != nullptr; e = e->next) {
        walk_check(&count);
        if (e->id == id)
            return e;
    }
    return nullptr;
}

// Allocates a zeroed entry, gives it a resync FIFO at 16000 Hz named "<mixer>_input_<id>", and
// pushes it at the front of the list, so the newest entry is walked first. Its level starts
// silent, so a new entry cannot win the loudest-speaker race before it is measured.
mixer_entry *make_entry(mixer *m, int id)
{
    auto *e = static_cast<mixer_entry *>(wq_calloc(sizeof(mixer_entry), "mixer entry"));
    wq_media_assert(e != nullptr, "e!=0");
    e->id = id;
    e->marker = MIXER_MARKER;
    std::snprintf(e->fifo_name, sizeof e->fifo_name, "%s_input_%d", m->name, id);
    e->fifo = audio_resync_fifo_create(m->environment, 16000, e->fifo_name);
    audio_output_init(&e->output);
    // A position of -1 means no connected output. prepare_entry assigns a real position once a
    // consumer connects.
    e->position = -1;
    e->output_type = AS_S16;
    // Index 1 is the 16000 Hz mono format. It holds until the first run sees the FIFO's actual
    // rate.
    e->input_index = 1;
    e->output_index = 1;
    e->level = MIXER_SILENT_LEVEL;
    e->next = m->head.next;
    m->head.next = e;
    return e;
}

// Get-or-create: every setter and getter that takes an id goes through this, so naming an unknown
// id adds an entry.
mixer_entry *entry(mixer *m, int id)
{
    mixer_entry *e = find_entry(m, id);
    return e != nullptr ? e : make_entry(m, id);
}

// Releases everything the entry owns. The caller must unlink it from the list first, because the
// memory is freed here.
void delete_entry(mixer_entry *e)
{
    wq_debugout("mixer entry delete", static_cast<uint32_t>(e->id));
    mixer_entry_check(e);
    audioframe_destroy_and_null(&e->frame);
    audioframe_resampler_free(e->self_resampler);
    audio_resync_fifo_destroy(e->fifo);
    if (audio_output_is_connected(&e->output))
        audio_disconnect(&e->output);
    audio_output_destroy(&e->output);
    e->marker = MIXER_ENTRY_DELETED;
    wq_free(e);
}

// The walk starts at the sentinel, so p is always the node before the one tested and the first
// real entry unlinks like any other. If the entry is not found, only a message is printed and the
// list is left unchanged.
void unlink_entry(mixer *m, mixer_entry *dead)
{
    int count = 0;
    for (mixer_entry *p = &m->head; p->next != nullptr; p = p->next) {
        walk_check(&count);
        if (p->next == dead) {
            p->next = dead->next;
            return;
        }
    }
    std::printf("connection list remove: connection not found\n");
}

// Asks the connected consumer, under the output's lock, which format it wants. When nothing is
// connected or the consumer has no query, d keeps what the caller put in it, so callers zero it
// first.
void query_format(audio_output *ao, audio_format_descriptor *d)
{
    platform_mutex_lock(ao->lock, nullptr);
    if (ao->connected_to != nullptr && ao->format_query != nullptr)
        ao->format_query(ao->consumer, d);
    platform_mutex_unlock(ao->lock);
}

// The per-entry part of the run before the mix; false when the entry died.
bool prepare_entry(mixer *m, mixer_entry *e, int *outputs)
{
    // An entry is a speaker candidate only with a producer, no comfort noise and no mute. The mute
    // flag here is the one from the previous run's measure. measure uses the count to drop
    // comfort-noise inputs once two real candidates exist.
    const bool input_connected = audio_resync_fifo_has_producer(e->fifo);
    e->input_connected = input_connected;
    e->speaker_candidate = input_connected && !e->comfort_noise && !e->muted;
    if (e->speaker_candidate)
        m->speaker_candidates++;
    const float loss = audio_resync_fifo_get_loss(e->fifo);
    if (loss > kBadAudioOn)
        e->bad_audio = true;
    else if (loss < kBadAudioOff)
        e->bad_audio = false;
    // The FIFO follows its input's rate before the rate is read. A rate change moves the entry to
    // another format index and drops the held frame, which was at the old rate.
    audio_resync_fifo_follow_input_rate(e->fifo);
    const uint32_t rate = audio_resync_fifo_get_rate(e->fifo);
    if (rate != e->input_rate) {
        e->input_rate = rate;
        e->input_index = mixer_index_of_rate(rate, e->peer_input);
        audioframe_destroy_and_null(&e->frame);
    }
    // Counts transitions of the mixed flag set during the previous run's mix.
    if (e->mixed && !e->was_mixed)
        e->became_mixed++;
    if (!e->mixed && e->was_mixed)
        e->stopped_mixed++;
    e->was_mixed = e->mixed;

    // Connected outputs get consecutive positions in list order. The output rate is the consumer's
    // wanted rate, else the input rate, else 16000, stepped up to a mixer rate; a consumer wanting
    // 22050 gets 32000.
    if (audio_output_is_connected(&e->output)) {
        e->position = (*outputs)++;
        audio_format_descriptor wanted{};
        query_format(&e->output, &wanted);
        uint32_t out_rate = 16000;
        if (wanted.rate_valid && wanted.sample_rate != 0)
            out_rate = mixer_rate_step(wanted.sample_rate);
        else if (e->input_rate != 0)
            out_rate = mixer_rate_step(e->input_rate);
        if (out_rate != e->output_rate) {
            e->output_rate = out_rate;
            e->output_index = mixer_index_of_rate(out_rate, e->peer_output);
        }
        // Outputs with a position usage are built as four-channel float so that for_usage can
        // extract their channel. Normal outputs take the consumer's valid type other than
        // AS_BYTES, and otherwise keep their previous type.
        if (e->output_usage != MIXER_USAGE_NORMAL)
            e->output_type = AS_FLOAT_LCRA;
        else if (wanted.type_valid && audio_sample_type_valid(wanted.sample_type) &&
                 wanted.sample_type != AS_BYTES)
            e->output_type = wanted.sample_type;
        audio_output_send_format(&e->output, e->output_rate, 1);
        return true;
    }
    // An entry without an output stays while its input is connected and is deleted in the run
    // where both ends are gone. Returning false signals that e is freed; mixer_run reads next
    // before the call for this reason.
    e->output_rate = 0;
    e->position = -1;
    if (!input_connected) {
        wq_debugout("mixer entry dead", static_cast<uint32_t>(e->id));
        unlink_entry(m, e);
        delete_entry(e);
        return false;
    }
    return true;
}

// Gives the level a tracker holds for its current speaker. A muted or excluded speaker, or one no
// longer in the list, reads as silent, so its hold only decays.
float entry_level_for_tracker(const mixer *m, int id)
{
    for (const mixer_entry *e = m->head.next; e != nullptr; e = e->next)
        if (e->id == id)
            return (e->muted || e->exclude_loudest) ? MIXER_SILENT_LEVEL : e->level;
    return MIXER_SILENT_LEVEL;
}

// One tracker step; true when its entry changed.
bool track(mixer *m, mixer_tracker *t, int candidate, float level, uint64_t now_us)
{
    // A negative candidate means nobody competed, and the tracker is left as it is. An empty
    // tracker takes the first candidate at once and reports a change.
    if (candidate < 0)
        return false;
    if (t->id < 0) {
        t->id = candidate;
        t->level = level;
        t->switch_us = t->refresh_us = now_us;
        return true;
    }
    // The level decays from its last refresh; the speaker's own level
    // refreshes it whenever it is higher.
    const float since_refresh_s = static_cast<float>(now_us - t->refresh_us) / 1e6f;
    float current = std::min(t->level - kDecayDbPerSecond * since_refresh_s, kTrackerCeiling);
    const float own = entry_level_for_tracker(m, t->id);
    if (own > current) {
        current = own;
        t->level = own;
        t->refresh_us = now_us;
    }
    // Refreshes still happen during the hold, but no switch occurs until min_switch_time_ms has
    // passed since the last switch.
    const uint64_t since_switch_ms = (now_us - t->switch_us) / 1000;
    if (since_switch_ms < m->min_switch_time_ms)
        return false;
    // Example: with sensitivity 5 and a current level of -20 dB, a new candidate needs more than
    // -17.5 dB, and it must also be above kSwitchFloor.
    const float hysteresis = static_cast<float>(m->sensitivity) * 0.5f;
    if (level > current + hysteresis && candidate != t->id && level > kSwitchFloor) {
        t->id = candidate;
        t->level = level;
        t->switch_us = t->refresh_us = now_us;
        return true;
    }
    return false;
}

} // namespace

// Any mono rate other than 8000, 16000, 32000 or 48000 falls into index 3, the 44100 format. For
// stereo, 8000 maps to 5, 16000 to 6, and every other rate to 7.
int mixer_index_of_rate(uint32_t rate, bool stereo)
{
    if (stereo)
        return rate == 8000 ? 5 : rate == 16000 ? 6 : 7;
    switch (rate) {
    case 8000: return 0;
    case 16000: return 1;
    case 32000: return 2;
    case 48000: return 4;
    default: return 3;
    }
}

uint32_t mixer_index_rate(int index)
{
    wq_media_assert(index >= 0 && index < MIXER_NUM_INDICES, "index<NUM_INDICES");
    return kIndexRates[index];
}

// This holds because the stereo formats are the last three indices of kIndexRates.
bool mixer_index_is_stereo(int index) { return index >= 5; }

// Examples: 0 becomes 8000, 11025 becomes 16000, and 44100 or any rate above 32000 becomes 48000.
uint32_t mixer_rate_step(uint32_t rate)
{
    return rate <= 8000 ? 8000 : rate <= 16000 ? 16000 : rate <= 32000 ? 32000 : 48000;
}

// A name's position in the list equals its mixer_usage value. A null or unknown name gives -1.
int mixer_usage_of_name(const char *name)
{
    static const char *const kNames[] = {"normal",    "tip_left", "tip_centre",
                                         "tip_right", "tip_aux",  "tip_single_screen_main"};
    for (int i = 0; i < 6; i++)
        if (name != nullptr && std::strcmp(name, kNames[i]) == 0)
            return i;
    return -1;
}

void mixer_entry_check(const mixer_entry *e)
{
    wq_media_assert(e->marker == MIXER_MARKER, "e->marker==MIXER_MARKER");
}

// Defaults are a mono 20 ms mix, 500 ms between switches, sensitivity 5 and empty trackers. Each
// format index gets its own shared-encode key from audio_source_id_next.
mixer *mixer_create(media_environment *environment, const char *name)
{
    if (environment == nullptr)
        environment = media_environment_get_global();
    auto *m = static_cast<mixer *>(wq_calloc(sizeof(mixer), "mixer"));
    wq_media_assert(m != nullptr, "m!=0");
    m->environment = environment;
    m->context = audioframe_context_default();
    m->clock = environment->default_clock;
    m->marker = MIXER_MARKER;
    m->max_channels = 1;
    m->duration_ms = 20;
    m->min_switch_time_ms = 500;
    m->sensitivity = 5;
    for (mixer_tracker &t : m->trackers) {
        t.id = -1;
        t.level = MIXER_NO_LEVEL;
    }
    for (uint32_t &key : m->keys)
        key = audio_source_id_next();
    std::snprintf(m->name, sizeof m->name, "%s", name != nullptr ? name : "mixer");
    m->head.id = -1;
    m->forced_id = -1;
    return m;
}

// Entries are unlinked one at a time before deletion. The cross-format resamplers, created lazily
// by the mix, are freed here.
void mixer_destroy(mixer *m)
{
    if (m == nullptr)
        return;
    wq_media_assert(m->marker == MIXER_MARKER, "m->marker==MIXER_MARKER");
    int count = 0;
    while (m->head.next != nullptr) {
        walk_check(&count);
        mixer_entry *e = m->head.next;
        m->head.next = e->next;
        delete_entry(e);
    }
    for (auto &row : m->cross)
        for (audioframe_resampler *&r : row) {
            audioframe_resampler_free(r);
            r = nullptr;
        }
    m->marker = 0xDEAD;
    wq_free(m);
}

// Both getters create the entry when it is missing, so connecting a producer or a consumer is what
// brings a participant into the mix.
audio_input *mixer_get_input(mixer *m, int id) { return audio_resync_fifo_get_resampler(entry(m, id)->fifo); }
audio_output *mixer_get_output(mixer *m, int id) { return &entry(m, id)->output; }

int mixer_entry_count(mixer *m)
{
    int count = 0;
    for (mixer_entry *e = m->head.next; e != nullptr; e = e->next)
        walk_check(&count);
    return count;
}

// Values outside 10 to 100 ms are ignored and the previous duration stays.
void mixer_set_duration(mixer *m, uint32_t ms)
{
    if (ms >= 10 && ms <= 100)
        m->duration_ms = ms;
}

void mixer_set_max_channels(mixer *m, uint32_t n)
{
    if (n >= 1 && n <= 3)
        m->max_channels = n;
}

void mixer_set_min_delay(mixer *m, int id, float delay_ms)
{
    audio_resync_fifo_set_target_ms(entry(m, id)->fifo, delay_ms);
}

void mixer_set_input_muted(mixer *m, int id, bool muted) { entry(m, id)->input_muted = muted; }
void mixer_set_output_muted(mixer *m, int id, bool muted) { entry(m, id)->output_muted = muted; }

void mixer_set_voice_switching(mixer *m, uint32_t min_switch_time_ms, int sensitivity)
{
    m->min_switch_time_ms = min_switch_time_ms;
    m->sensitivity = sensitivity;
}

void mixer_set_usage(mixer *m, bool input, int id, int usage)
{
    // Out-of-range usages are ignored. The ternary below picks which of the two fields is written.
    if (usage < MIXER_USAGE_NORMAL || usage > MIXER_USAGE_SINGLE_SCREEN_MAIN)
        return;
    mixer_entry *e = entry(m, id);
    (input ? e->input_usage : e->output_usage) = usage;
}

void mixer_set_hints(mixer *m, bool input, int id, bool comfort_noise, bool is_peer, bool exclude_from_loudest)
{
    mixer_entry *e = entry(m, id);
    if (!input) {
        // Clearing output_rate forces a rate change at the next prepare_entry, which recomputes
        // output_index with the new stereo choice. On the input side the index is recomputed at
        // once from the current input rate.
        if (e->peer_output != is_peer)
            e->output_rate = 0; // the format index is chosen again at the next run
        e->peer_output = is_peer;
        return;
    }
    e->comfort_noise = comfort_noise;
    if (e->peer_input != is_peer)
        e->input_index = mixer_index_of_rate(e->input_rate, is_peer);
    e->peer_input = is_peer;
    e->exclude_loudest = exclude_from_loudest;
}

void mixer_set_loudest_callback(mixer *m, mixer_loudest_fn callback, void *user)
{
    m->loudest_callback = callback;
    m->loudest_user = user;
}

void mixer_set_log_sink(mixer *m, mixer_log_fn log, void *user)
{
    m->log = log;
    m->log_user = user;
}

void mixer_stats_reset(mixer *m)
{
    for (mixer_entry *e = m->head.next; e != nullptr; e = e->next)
        audio_resync_fifo_reset_report(e->fifo, true);
}

bool mixer_run_if_ready(mixer *m, bool wait)
{
    // Only entries mixed in the previous run are checked, and a single short FIFO postpones the
    // whole run.
    if (wait) {
        for (mixer_entry *e = m->head.next; e != nullptr; e = e->next)
            if (e->mixed && audio_resync_fifo_get_fill_ms(e->fifo) < static_cast<float>(m->duration_ms))
                return false;
    }
    mixer_run(m);
    return true;
}

void mixer_run(mixer *m)
{
    wq_debugout("Audio mixer run");
    wq_media_assert(m->marker == MIXER_MARKER, "m->marker==MIXER_MARKER");
    m->runs++;
    m->speaker_candidates = 0;
    mixer_candidate_record record{-1, MIXER_NO_LEVEL, -1, MIXER_NO_LEVEL};
    int outputs = 0;
    int count = 0;
    // next is read before prepare_entry, because prepare_entry may unlink and free e.
    for (mixer_entry *e = m->head.next, *next = nullptr; e != nullptr; e = next) {
        walk_check(&count);
        mixer_entry_check(e);
        next = e->next;
        prepare_entry(m, e, &outputs);
    }
    wq_debugout("mixer: count", static_cast<uint32_t>(count));

    m->forced_id = -1;
    if (mixer_tunables_get().rolling_loudest) {
        const int entries = mixer_entry_count(m);
        if (entries > 0) {
            // Example: with 3 entries and the clock at 7000 ms, 7000 / 3000 = 2 and 2 % 3 = 2, so
            // the third entry in list order is forced. measure then pins its level at -0.5 dB.
            int pick = static_cast<int>((media_clock_get_ms(m->clock) / kRollingPeriodMs) % entries);
            for (mixer_entry *e = m->head.next; e != nullptr; e = e->next, pick--)
                if (pick == 0)
                    m->forced_id = e->id;
        }
    }

    mixer_mix(m, &record);

    wq_debugout("mixer: loudest speaker");
    const uint64_t now = media_clock_get_us(m->clock);
    // Both trackers step every run.
    const bool overall_changed = track(m, &m->trackers[0], record.overall_id, record.overall_level, now);
    const bool non_peer_changed = track(m, &m->trackers[1], record.non_peer_id, record.non_peer_level, now);
    const bool changed = overall_changed || non_peer_changed;
    // Fires when either tracker changed, but only while tracker 0 holds a level above
    // kCallbackFloor. It reports both trackers' current ids, not only the one that changed.
    if (changed && m->loudest_callback != nullptr && m->trackers[0].level > kCallbackFloor) {
        if (m->log != nullptr) {
            char text[160];
            std::snprintf(text, sizeof text, "%s new loudest index %d vol %f", m->name, m->trackers[0].id,
                          static_cast<double>(m->trackers[0].level));
            m->log(m->log_user, text);
        }
        m->loudest_callback(m->loudest_user, m->trackers[0].id, m->trackers[0].level, m->trackers[1].id);
    }
    wq_debugout("mixer: done");
    wq_debugout("Audio mixer run done");
}

int mixer_loudest(mixer *m) { return m->trackers[0].id; }
int mixer_loudest_non_peer(mixer *m) { return m->trackers[1].id; }
