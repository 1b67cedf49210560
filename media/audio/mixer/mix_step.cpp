// One mix: levels, candidates, per-format mixes, cross-format resampling
// and the outputs with their mix-minus.

#include <algorithm>
#include <cmath>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_util.h"
#include "media/audio/mixer/mixer_internal.h"
#include "media/audio/mixer/tunables.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/audio/resync/audio_resync_fifo.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"

namespace {

// Capacity of the loudest-first place list. The tunables' max_mix is clamped to this value.
constexpr int kMaxPlaces = 16;
constexpr float kQuietLevel = -42.0f;       // a frame without a sender level at or below this is quiet
constexpr uint32_t kMutedQuietRuns = 40;    // quiet runs in a row (with halving) that mean long silence
constexpr float kSpeakingMargin = 4.0f;     // level above the noise floor that counts as speech
// An entry below this level counts as not loud, whatever the other entries' levels are.
constexpr float kTooQuiet = -41.0f;
constexpr uint32_t kNotLoudRuns = 26;       // runs below the cut before a candidate drops out
// Example: at -40 dB, a frame at -20 moves the level to -40 + 20 * 0.5 = -30, while a frame at -60
// moves it only to -40 - 20 * 0.1 = -42.
constexpr float kRise = 0.5f, kFall = 0.1f; // level smoothing toward louder / quieter
constexpr int32_t kFrameTypeNoInput = 5;    // silence sent for an entry that had no frame at all

// Scratch state for one mixer_mix call, with its arrays indexed by format index. The tunables are
// read once per run, and the destructor frees every mix and conversion made during the run.
struct MixState {
    const mixer_tunables tunables = mixer_tunables_get();
    uint64_t ntp = 0;
    uint32_t mix_type = AS_FLOAT;
    // Counts per format: unmuted outputs, candidate inputs, inputs added to that format's own mix,
    // and inputs reaching its final mix after cross-format adds.
    int outputs_at[MIXER_NUM_INDICES] = {};
    int inputs_at[MIXER_NUM_INDICES] = {};
    int mixed_at[MIXER_NUM_INDICES] = {};
    int heard_at[MIXER_NUM_INDICES] = {};
    audioframe *mix[MIXER_NUM_INDICES] = {};
    audioframe *final_mix[MIXER_NUM_INDICES] = {};
    // Conversions of a final mix shared by the outputs of one format, by sample type.
    audioframe *converted[MIXER_NUM_INDICES][AUDIO_SAMPLE_TYPE_COUNT] = {};
    mixer_entry *list[kMaxPlaces] = {};
    int places = 0;
    // Holds the first two mixed entries, which mix_minus uses for its two-speaker path.
    // mixed_count keeps counting past two.
    mixer_entry *mixed_pair[2] = {};
    int mixed_count = 0;
    mixer_candidate_record *record = nullptr;

    ~MixState()
    {
        for (int i = 0; i < MIXER_NUM_INDICES; i++) {
            audioframe_destroy(mix[i]);
            audioframe_destroy(final_mix[i]);
            for (audioframe *f : converted[i])
                audioframe_destroy(f);
        }
    }
};

// Example: 20 ms at index 3 (44100 Hz) gives 882 samples.
uint32_t mix_samples(const mixer *m, int index)
{
    return m->duration_ms * mixer_index_rate(index) / 1000;
}

// The frame converted to type as a frame the caller alone holds.
audioframe *owned_copy(audioframe *frame, uint32_t type)
{
    // When no conversion is needed, convert hands back the input itself. That handle is released
    // and a duplicate is taken instead, so the caller may write the samples.
    audioframe *converted = audioframe_convert(frame, type);
    if (converted == frame) {
        audioframe_destroy(converted);
        converted = audioframe_duplicate(frame);
    }
    return converted;
}

// mix += frame over the samples both hold (resampled frames may be a few
// samples short of a mix duration).
void add_into(audioframe *mix, audioframe *frame)
{
    // A missing frame, or one at another rate, is skipped with nothing added. The energy flag is
    // cleared because the samples changed.
    if (mix == nullptr || frame == nullptr || frame->metadata.sample_rate != mix->metadata.sample_rate)
        return;
    audioframe *same = audioframe_convert(frame, mix->sample_type);
    if (same == nullptr)
        return;
    audio_add_samples(mix->samples, same->samples, mix->sample_type, std::min(mix->num_samples, same->num_samples));
    mix->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
    audioframe_destroy(same);
}

// a - b over the samples both hold, as a new frame of a's type.
audioframe *minus(audioframe *a, audioframe *b)
{
    // When b is missing, at another rate, or fails to convert, the result is an unchanged copy of
    // a.
    audioframe *out = audioframe_duplicate(a);
    if (out == nullptr || b == nullptr || b->metadata.sample_rate != a->metadata.sample_rate)
        return out;
    audioframe *same = audioframe_convert(b, a->sample_type);
    if (same == nullptr)
        return out;
    const int n = std::min(a->num_samples, same->num_samples);
    audio_subtract_samples(out->samples, a->samples, same->samples, a->sample_type, n);
    out->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
    audioframe_destroy(same);
    return out;
}

// Recomputes energy and duration from the samples and stamps the run's NTP time, which every frame
// of one run shares.
void finish(audioframe *frame, uint64_t ntp)
{
    frame->metadata.flags &= ~(AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET);
    audioframe_update_metadata(frame, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    frame->metadata.flags |= AUDIOFRAME_METADATA_NTP_TIME_SET;
    frame->metadata.ntp_time = ntp;
}

// Frames carrying one index's key hold the same samples for every output of that index.
void mark_shared(const mixer *m, audioframe *frame, int index)
{
    frame->metadata.flags |= AUDIOFRAME_METADATA_SHARED_ENCODE;
    frame->metadata.shared_encode_key = m->keys[index];
}

audioframe *take_frame(mixer *m, mixer_entry *e)
{
    // An invalid or AS_BYTES FIFO type is read as AS_S16. Durations of 20 and 10 ms use dedicated
    // getters; any other asks for input_rate * duration / 1000 samples, for example 480 samples
    // for 30 ms at 16000 Hz.
    uint32_t type = audio_resync_fifo_get_sample_type(e->fifo);
    if (!audio_sample_type_valid(type) || type == AS_BYTES)
        type = AS_S16;
    audioframe *frame;
    if (m->duration_ms == 20)
        frame = audio_resync_fifo_get_20ms(e->fifo, type, true);
    else if (m->duration_ms == 10)
        frame = audio_resync_fifo_get_10ms(e->fifo, type, true);
    else
        frame = audio_resync_fifo_get_n(e->fifo, type, e->input_rate * m->duration_ms / 1000, true);
    wq_debugout(frame != nullptr ? "mixer rf get ok" : "mixer rf got null frame");
    // Inputs with a position usage are placed into the four-channel layout at their position. If
    // either step fails, the entry has no frame this run.
    if (frame != nullptr && e->input_usage != MIXER_USAGE_NORMAL) {
        audioframe *mono = audioframe_convert(frame, AS_S16);
        audioframe *placed = mono != nullptr ? audioframe_lcra_place(mono, e->input_usage) : nullptr;
        audioframe_destroy(mono);
        audioframe_destroy(frame);
        frame = placed;
    }
    return frame;
}

// Excluded entries do not compete for loudest speaker but can still be mixed.
void compete(mixer_entry *e, mixer_candidate_record *record)
{
    if (e->exclude_loudest)
        return;
    if (e->level > record->overall_level) {
        record->overall_level = e->level;
        record->overall_id = e->id;
    }
    if (!e->peer_input && e->level > record->non_peer_level) {
        record->non_peer_level = e->level;
        record->non_peer_id = e->id;
    }
}

void measure(mixer *m, mixer_entry *e, MixState *st)
{
    wq_debugout("mixer rf get");
    audioframe_destroy_and_null(&e->frame);
    e->frame = take_frame(m, e);
    // The frame's own energy wins over the FIFO's when it is set, and both are floored at silent
    // before smoothing.
    float b = audio_resync_fifo_get_energy(e->fifo);
    if (e->frame != nullptr && (e->frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET) != 0)
        b = e->frame->metadata.energy;
    b = std::max(b, MIXER_SILENT_LEVEL);
    float n = audio_resync_fifo_get_noise_floor(e->fifo);
    float s = e->level + (b - e->level) * (b > e->level ? kRise : kFall);
    if (e->id == m->forced_id)
        s = -0.5f;
    // Any non-finite value resets the level, energy and noise floor to silent and is counted in
    // non_finite.
    if (!std::isfinite(s) || !std::isfinite(b) || !std::isfinite(n)) {
        e->non_finite++;
        s = b = n = MIXER_SILENT_LEVEL;
    }
    e->level = s;
    if (e->position >= 0 && !e->output_muted)
        st->outputs_at[e->output_index]++;

    const uint32_t flags = e->frame != nullptr ? e->frame->metadata.flags : 0;
    // quiet_count rises by one on a quiet run and halves otherwise. 40 quiet runs in a row (800 ms
    // at 20 ms) set muted, and one loud run halves 40 to 20, which clears it.
    const bool quiet = (flags & AUDIOFRAME_METADATA_SILENT) != 0 ||
                       ((flags & AUDIOFRAME_METADATA_LEVEL_FROM_SENDER) == 0 && s <= kQuietLevel);
    e->quiet_count = quiet ? e->quiet_count + 1 : e->quiet_count / 2;
    e->muted = e->quiet_count >= kMutedQuietRuns;
    e->candidate = false;
    e->mixed = false;

    // An entry nobody feeds (a pure listener) has nothing to add to the mix.
    const bool no_candidate = !e->input_connected || e->input_muted || e->input_rate == 0 || e->frame == nullptr ||
                              (e->comfort_noise && m->speaker_candidates >= 2);
    // A comfort-noise input drops out once two real speaker candidates exist; speaker_candidates
    // never counts comfort-noise entries.
    if (no_candidate) {
        e->speaking = 0;
        e->muted = true;
        e->mixed = false;
        return;
    }
    // speaking counts runs more than 4 dB above the noise floor, saturating at 0xffff, and counts
    // down by one on other runs.
    if (b - n > kSpeakingMargin) {
        if (e->speaking < 0xffff)
            e->speaking++;
    } else if (e->speaking > 0) {
        e->speaking--;
    }
    compete(e, st->record);
    // The place list is kept sorted, loudest first.
    const int max_places = std::min(st->tunables.max_mix, kMaxPlaces);
    // at is the first place whose level is below s, so an equal level stays behind the entry
    // already listed. Example: with max 3 and levels [-10, -20, -30], a new -15 gives [-10, -15,
    // -20], and the -30 entry drops out.
    int at = 0;
    while (at < st->places && st->list[at]->level >= s)
        at++;
    if (at < max_places) {
        const int last = std::min(st->places, max_places - 1);
        for (int i = last; i > at; i--)
            st->list[i] = st->list[i - 1];
        st->list[at] = e;
        st->places = std::min(st->places + 1, max_places);
    }
}

// The mix channel count is the smallest of max_channels, the widest candidate frame and the widest
// candidate output type. For example, max_channels 1 forces a mono float mix.
void choose_mix_type(mixer *m, MixState *st)
{
    uint32_t frame_channels = 1, output_channels = 1;
    for (int p = 0; p < st->places; p++) {
        frame_channels = std::max(frame_channels, audio_sample_num_channels(st->list[p]->frame->sample_type));
        output_channels = std::max(output_channels, audio_sample_num_channels(st->list[p]->output_type));
    }
    const uint32_t c = std::min({m->max_channels, frame_channels, output_channels});
    st->mix_type = c >= 3 ? AS_FLOAT_LCR : c == 2 ? AS_FLOAT_STEREO : AS_FLOAT;
}

void select_and_mix(mixer *m, MixState *st)
{
    if (st->places == 0)
        return;
    // g is the level of the second loudest entry, or of the only one. Entries more than cut_thr dB
    // below g, or below kTooQuiet, count as not loud.
    const float g = st->places >= 2 ? std::min(st->list[0]->level, st->list[1]->level) : st->list[0]->level;
    for (int p = 0; p < st->places; p++) {
        mixer_entry *e = st->list[p];
        if (e->level + st->tunables.cut_thr < g || e->level < kTooQuiet)
            e->not_loud_count++;
        else
            e->not_loud_count = 0;
        // The first min_mix places are always mixed. Any other entry stays in the mix until it has
        // been not loud for 26 runs in a row.
        e->mixed = p < st->tunables.min_mix || e->not_loud_count < kNotLoudRuns;
        if (!e->mixed)
            continue;
        const int i = e->input_index;
        // Mixes are kept per input format: the first mixed input starts a private copy in mix_type
        // and later ones are added to it. Inputs at different rates meet only in
        // build_final_mixes.
        if (st->mix[i] == nullptr) {
            wq_debugout("create mix frame");
            st->mix[i] = owned_copy(e->frame, st->mix_type);
        } else {
            add_into(st->mix[i], e->frame);
        }
        st->mixed_at[i]++;
        if (st->mixed_count < 2)
            st->mixed_pair[st->mixed_count] = e;
        st->mixed_count++;
    }
}

void build_final_mixes(mixer *m, MixState *st)
{
    wq_debugout("mixer: diagonal");
    // Only formats that have an output get a final mix. Mono formats start from their own mix;
    // stereo formats, and formats with no mix, start from silence.
    for (int i = 0; i < MIXER_NUM_INDICES; i++) {
        if (st->outputs_at[i] == 0)
            continue;
        if (!mixer_index_is_stereo(i) && st->mix[i] != nullptr) {
            wq_debugout("create ff copy");
            st->final_mix[i] = audioframe_duplicate(st->mix[i]);
            st->heard_at[i] = st->mixed_at[i];
        } else {
            wq_debugout("create ff zero");
            st->final_mix[i] = audioframe_create_silence(m->context, st->mix_type,
                                                         static_cast<int32_t>(mix_samples(m, i)), mixer_index_rate(i));
        }
    }
    wq_debugout("mixer: cross");
    for (int j = 0; j < MIXER_NUM_INDICES; j++) {
        if (st->final_mix[j] == nullptr)
            continue;
        // Every other format's mix is resampled to rate j and added, except stereo into stereo. A
        // stereo input therefore never reaches a stereo final mix. Resamplers are kept per
        // (source, target) pair in m->cross across runs.
        for (int k = 0; k < MIXER_NUM_INDICES; k++) {
            if (k == j || st->mix[k] == nullptr || (mixer_index_is_stereo(j) && mixer_index_is_stereo(k)))
                continue;
            wq_debugout("about to ra", static_cast<uint32_t>(k), static_cast<uint32_t>(j));
            if (m->cross[k][j] == nullptr)
                m->cross[k][j] = audioframe_resampler_create(m->environment);
            audioframe *resampled = m->cross[k][j] != nullptr
                                        ? audioframe_resampler_resample(m->cross[k][j], st->mix[k], mixer_index_rate(j))
                                        : nullptr;
            add_into(st->final_mix[j], resampled);
            audioframe_destroy(resampled);
            st->heard_at[j] += st->mixed_at[k];
        }
    }
    for (int i = 0; i < MIXER_NUM_INDICES; i++) {
        if (st->final_mix[i] == nullptr)
            continue;
        finish(st->final_mix[i], st->ntp);
        mark_shared(m, st->final_mix[i], i);
    }
}

// The final mix of an index in type, converted once per run for all its outputs.
audioframe *shared_conversion(mixer *m, MixState *st, int index, uint32_t type)
{
    // One slot per index and type; later outputs of the index get another reference to it. When
    // convert returns the final mix itself, that frame is already finished and marked.
    audioframe *&slot = st->converted[index][type];
    if (slot == nullptr) {
        wq_debugout("Mixer convert for output");
        slot = audioframe_convert(st->final_mix[index], type);
        if (slot != nullptr && slot != st->final_mix[index]) {
            finish(slot, st->ntp);
            mark_shared(m, slot, index); // the same samples for every output of the index
        }
    }
    return audioframe_reference(slot);
}

// The mix an entry hears in float, as its own frame, or NULL when it hears
// the shared mix of its index.
audioframe *mix_minus(mixer *m, MixState *st, mixer_entry *e)
{
    audioframe *final_mix = st->final_mix[e->output_index];
    // Returning nullptr makes the caller send the shared mix unchanged.
    if (!st->tunables.subtract_self)
        return nullptr;
    wq_debugout("mixer sub self");
    if (st->mixed_count == 2 && (st->mixed_pair[0] == e || st->mixed_pair[1] == e)) {
        // Two speakers: each hears the other directly when both are at the output rate.
        mixer_entry *other = st->mixed_pair[0] == e ? st->mixed_pair[1] : st->mixed_pair[0];
        // With exactly two mixed speakers at the output rate, each one's mix without itself is
        // just the other's frame. This skips resampling and subtraction.
        if (e->frame->metadata.sample_rate == e->output_rate &&
            other->frame->metadata.sample_rate == e->output_rate)
            return owned_copy(other->frame, final_mix->sample_type);
    }
    // The resampler is created on first need and freed by send_output in any run where the entry
    // is not a candidate.
    if (e->self_resampler == nullptr)
        e->self_resampler = audioframe_resampler_create(m->environment);
    audioframe *own = audioframe_convert(e->frame, final_mix->sample_type);
    audioframe *self = e->self_resampler != nullptr && own != nullptr
                           ? audioframe_resampler_resample(e->self_resampler, own, e->output_rate)
                           : nullptr;
    wq_debugout("mixer resampled frame");
    audioframe *out = minus(final_mix, self);
    audioframe_destroy(self);
    audioframe_destroy(own);
    return out;
}

// A frame of the entry's own that only it will see: an output with a usage
// takes its channel of a four-channel frame, else the mono fold.
audioframe *for_usage(audioframe *frame, int usage)
{
    // Takes ownership of frame: a normal usage or a null frame passes straight through, and
    // otherwise frame is destroyed after extraction.
    if (usage == MIXER_USAGE_NORMAL || frame == nullptr)
        return frame;
    audioframe *out = frame->sample_type == AS_FLOAT_LCRA ? audioframe_lcra_extract(frame, usage)
                                                          : owned_copy(frame, AS_FLOAT);
    audioframe_destroy(frame);
    return out;
}

void send_output(mixer *m, MixState *st, mixer_entry *e)
{
    if (!e->candidate) {
        audioframe_resampler_free(e->self_resampler);
        e->self_resampler = nullptr;
    }
    const bool both_stereo = mixer_index_is_stereo(e->input_index) && mixer_index_is_stereo(e->output_index);
    // A stereo-in, stereo-out entry never has its own voice in its final mix, because stereo
    // finals exclude stereo inputs, so nothing is subtracted for it.
    const bool hears_minus = e->candidate && e->mixed && !both_stereo;
    audioframe *final_mix = st->final_mix[e->output_index];
    audioframe *out = nullptr;
    if (!e->output_muted && final_mix != nullptr) {
        audioframe *own = hears_minus ? mix_minus(m, st, e) : nullptr;
        // Normal outputs that hear the plain mix share one conversion per type. Outputs with their
        // own frame or a position usage get a private, separately finished frame.
        if (own == nullptr && e->output_usage == MIXER_USAGE_NORMAL) {
            out = shared_conversion(m, st, e->output_index, e->output_type);
        } else {
            if (own == nullptr)
                own = audioframe_duplicate(final_mix);
            own = for_usage(own, e->output_usage);
            const uint32_t type = e->output_usage != MIXER_USAGE_NORMAL ? AS_FLOAT : e->output_type;
            out = own != nullptr ? audioframe_convert(own, type) : nullptr;
            audioframe_destroy(own);
            if (out != nullptr)
                finish(out, st->ntp);
        }
        // The entry's own input is taken off the count when its voice was subtracted.
        e->inputs_heard = st->heard_at[e->output_index] - (hears_minus ? 1 : 0);
    }
    // Silence is sent when the output is muted, there is no final mix, or a conversion failed.
    // Example: 48000 Hz at 20 ms gives 960 samples.
    if (out == nullptr) {
        const uint32_t type = e->output_usage != MIXER_USAGE_NORMAL ? AS_FLOAT : e->output_type;
        out = audioframe_create_silence(m->context, type, static_cast<int32_t>(e->output_rate * m->duration_ms / 1000),
                                        e->output_rate);
        if (out == nullptr)
            return; // no memory: this output skips the run
        if (e->frame == nullptr)
            out->metadata.frame_type = kFrameTypeNoInput;
        finish(out, st->ntp);
        e->inputs_heard = 0;
    }
    wq_debugout("mixer output");
    // Sample counts go to delivered or refused depending on whether the output accepted the frame.
    if (audio_output_push_frame(&e->output, out)) {
        e->delivered += static_cast<uint32_t>(out->num_samples);
        e->delivered_total += static_cast<uint32_t>(out->num_samples);
    } else {
        e->refused += static_cast<uint32_t>(out->num_samples);
    }
    audioframe_destroy(out);
}

} // namespace

// Runs one mix: measure every entry, repair a peer-only place list, mark candidates, pick the mix
// type, mix, build the final mixes, then send each connected output in list order.
void mixer_mix(mixer *m, mixer_candidate_record *record)
{
    MixState st;
    st.ntp = media_clock_get_ntp(m->clock);
    st.record = record;
    wq_debugout("mixer: energy");
    int count = 0;
    for (mixer_entry *e = m->head.next; e != nullptr; e = e->next) {
        wq_media_assert(count++ < MIXER_MAX_ENTRIES_WALKED, "count++<10000");
        measure(m, e, &st);
    }
    // Every listed place but the last may be a peer link; a full list of
    // peers gives its last place to the loudest participant who is not one.
    const int max_places = std::min(st.tunables.max_mix, kMaxPlaces);
    if (st.places == max_places && record->non_peer_id >= 0) {
        // The swap happens only when the list is full and a non-peer competed, and all listed
        // places are peers; the non-peer entry then replaces the last, quietest place.
        bool only_peers = true;
        for (int p = 0; p < st.places; p++)
            only_peers = only_peers && st.list[p]->peer_input;
        if (only_peers)
            for (mixer_entry *e = m->head.next; e != nullptr; e = e->next)
                if (e->id == record->non_peer_id)
                    st.list[st.places - 1] = e;
    }
    wq_debugout("mixer: energy ok");
    // The candidate flag is set only after the peer swap, so a swapped-out entry is not a
    // candidate this run.
    for (int p = 0; p < st.places; p++) {
        st.list[p]->candidate = true;
        st.inputs_at[st.list[p]->input_index]++;
    }
    wq_debugout("mixer: allocate");
    choose_mix_type(m, &st);
    wq_debugout("mixer: mix");
    select_and_mix(m, &st);
    build_final_mixes(m, &st);
    wq_debugout("mixer: output");
    for (mixer_entry *e = m->head.next; e != nullptr; e = e->next)
        if (e->position >= 0)
            send_output(m, &st, e);
}
