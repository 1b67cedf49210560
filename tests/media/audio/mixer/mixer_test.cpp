// Mixer on a manual clock with scripted input levels: who hears whom
// (mix-minus, the two-party shortcut, comfort noise, peer formats, rates),
// the candidate cut, loudest-speaker hysteresis, dead entries, shared keys
// and the reports.

#include "media/audio/mixer/audio_mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/mixer/mixer_internal.h"
#include "media/audio/mixer/tunables.h"
#include "platform/threads/platform_thread.h"
#include "tests/media/audio/manual_clock_environment.h"

namespace {

// Each run is 20 ms: every participant pushes 20 ms of audio and the manual clock moves 20 ms
// before mixer_run.
constexpr int kRunMs = 20;
constexpr int kSettle = 30; // runs: the resync FIFOs fade in over their first 20 gets

// Amplitude of a sine whose frame energy (5 log10 of mean square over full scale squared) is energy.
double amplitude_for(double energy) { return 32768.0 * std::sqrt(2.0) * std::pow(10.0, energy / 10.0); }

// Power of one frequency in s16 samples relative to full scale (Goertzel), in the same 5 log10 units.
double tone_level(const std::vector<int16_t> &x, uint32_t rate, double freq)
{
    // Empty input reads as -100, below any level the tests count as heard.
    if (x.empty())
        return -100.0;
    // Goertzel recursion s = x + 2 cos(w) s1 - s2 over all samples; the closing power formula
    // gives the squared magnitude of the bin at freq.
    const double w = 2.0 * M_PI * freq / rate;
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s = v + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    // A sine of peak A over N samples gives a magnitude of A·N/2, so 2·sqrt(power)/N recovers A; a
    // full-scale sine yields 32768.
    const double amplitude = 2.0 * std::sqrt(std::max(power, 0.0)) / x.size();
    // A²/2 is the sine's mean square, so the result is in the same units amplitude_for inverts.
    // The 1e-12 term floors silence at 5 log10(1e-12) = -60.
    return 5.0 * std::log10(amplitude * amplitude / 2.0 / (32768.0 * 32768.0) + 1e-12);
}

// Consumer on a mixer output. It keeps a reference to every frame and answers format queries with
// s16, adding a rate only when want_rate is set.
struct Sink {
    audio_input ai{};
    uint32_t want_rate = 0;
    std::vector<audioframe *> frames;

    Sink()
    {
        audio_input_init(&ai);
        ai.owner = this;
        ai.add_frame = [](void *c, audioframe *f) {
            // The reference keeps the frame alive in frames until clear() destroys it.
            static_cast<Sink *>(c)->frames.push_back(audioframe_reference(f));
            return true;
        };
        ai.format_query = [](void *c, audio_format_descriptor *d) {
            auto *self = static_cast<Sink *>(c);
            // With want_rate 0 no rate is named and the mixer chooses; ConsumerRateAndMutes
            // expects the listener's input rate.
            if (self->want_rate != 0) {
                d->rate_valid = 1;
                d->sample_rate = self->want_rate;
            }
            d->type_valid = 1;
            d->sample_type = AS_S16;
        };
    }
    ~Sink()
    {
        clear();
        audio_input_destroy(&ai);
    }
    void clear()
    {
        for (audioframe *f : frames)
            audioframe_destroy(f);
        frames.clear();
    }
    // The last frames' samples (16-bit mono).
    std::vector<int16_t> last(size_t count) const
    {
        std::vector<int16_t> out;
        // The newest count frames, or all of them when fewer arrived. Only num_samples are copied
        // per frame, so this reads mono frames.
        const size_t from = frames.size() > count ? frames.size() - count : 0;
        for (size_t i = from; i < frames.size(); i++) {
            const audioframe *f = frames[i];
            EXPECT_EQ(static_cast<uint32_t>(AS_S16), f->sample_type);
            const auto *s = static_cast<const int16_t *>(f->samples);
            out.insert(out.end(), s, s + f->num_samples);
        }
        return out;
    }
    // Rate of the newest frame, 0 before any has arrived; heard() uses it as the Goertzel rate.
    uint32_t rate() const { return frames.empty() ? 0 : frames.back()->metadata.sample_rate; }
};

// One mixer entry from the test's side: the producer feeding its input, an optional sink on its
// output, and the tone it talks.
struct Participant {
    audio_output producer{};
    std::unique_ptr<Sink> sink;
    uint32_t rate = 16000;
    double freq = 500.0;
    double energy = -100.0; // below -60: silent
    uint32_t channels = 1;
    // Phase counts samples, so consecutive 20 ms pushes join into one continuous sine.
    int64_t phase = 0;
    bool speaking = true;
};

// Fixture: a mixer on the manual clock with tunables reset before and after each test.
// Loudest-speaker changes are recorded with the run count at which they were reported.
class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tunables are process-wide, so one test's changes must not carry into the next.
        mixer_tunables_restore_defaults();
        m_mixer = mixer_create(m_env.environment(), "mix");
        mixer_set_loudest_callback(m_mixer, &MixerTest::on_loudest, this);
    }
    void TearDown() override
    {
        // Both sides of every participant are disconnected before mixer_destroy; the producer
        // lives in the map, so it is destroyed here too.
        for (auto &p : m_people) {
            if (audio_output_is_connected(&p.second.producer))
                audio_disconnect(&p.second.producer);
            audio_output *out = mixer_get_output(m_mixer, p.first);
            if (audio_output_is_connected(out))
                audio_disconnect(out);
            audio_output_destroy(&p.second.producer);
        }
        mixer_destroy(m_mixer);
        m_people.clear();
        mixer_tunables_restore_defaults();
    }

    // The level argument is ignored; only the run, the loudest id and the loudest non-peer id are
    // kept.
    static void on_loudest(void *user, int id, float, int non_peer)
    {
        auto *self = static_cast<MixerTest *>(user);
        self->m_loudest_changes.push_back({self->m_runs, id, non_peer});
    }

    // Sets up participant id. With talk false the input is still created through mixer_get_input
    // but left unconnected; with listen false no sink is attached.
    Participant &join(int id, double freq, double energy, uint32_t rate = 16000, bool listen = true,
                      bool talk = true)
    {
        Participant &p = m_people[id];
        p.freq = freq;
        p.energy = energy;
        p.rate = rate;
        p.speaking = talk;
        audio_output_init(&p.producer);
        if (talk)
            audio_connect(&p.producer, mixer_get_input(m_mixer, id));
        else
            mixer_get_input(m_mixer, id);
        // listen connects the entry's output to a new Sink owned by the participant.
        if (listen) {
            p.sink = std::make_unique<Sink>();
            audio_connect(mixer_get_output(m_mixer, id), &p.sink->ai);
        }
        // The resync FIFOs play once 80 ms are queued: keep that much ahead.
        for (int i = 0; i < 4; i++)
            push(p);
        return p;
    }

    // Pushes 20 ms of the tone: n = rate · 20 / 1000, e.g. 320 samples at 16000 Hz or 160 at 8000.
    // An energy below -60 gives amplitude 0.
    void push(Participant &p)
    {
        // Non-talkers push nothing: their input is unconnected, or threads push for them.
        if (!p.speaking)
            return;
        const int n = static_cast<int>(p.rate) * kRunMs / 1000;
        const double a = p.energy < -60.0 ? 0.0 : amplitude_for(p.energy);
        std::vector<int16_t> pcm(static_cast<size_t>(n) * p.channels);
        for (int i = 0; i < n; i++)
            for (uint32_t c = 0; c < p.channels; c++)
                pcm[static_cast<size_t>(i) * p.channels + c] =
                    static_cast<int16_t>(std::lround(a * std::sin(2.0 * M_PI * p.freq * (p.phase + i) / p.rate)));
        p.phase += n;
        audioframe *f = audioframe_create_from_s16(nullptr, pcm.data(), n, p.channels);
        f->metadata.sample_rate = p.rate;
        audio_output_push_frame(&p.producer, f);
        audioframe_destroy(f);
    }

    // Each run pushes first, then advances the clock, then mixes, so every input gets a fresh 20
    // ms before each mix.
    void run(int runs = 1)
    {
        for (int r = 0; r < runs; r++) {
            for (auto &p : m_people)
                push(p.second);
            m_env.advance_us(kRunMs * 1000);
            mixer_run(m_mixer);
            m_runs++;
        }
    }

    mixer_entry *entry(int id)
    {
        // Walks the mixer's entry list from head.next; null when no entry has that id.
        for (mixer_entry *e = m_mixer->head.next; e != nullptr; e = e->next)
            if (e->id == id)
                return e;
        return nullptr;
    }

    // Level of participant from's tone in what listener heard over the last 5 runs.
    double heard(int listener, int from)
    {
        // Only the last 5 frames, 100 ms, are measured, so settling earlier does not affect the
        // level.
        const Sink &s = *m_people[listener].sink;
        return tone_level(s.last(5), s.rate(), m_people[from].freq);
    }

    struct Change {
        int run, id, non_peer;
    };
    ManualClockEnvironment m_env;
    mixer *m_mixer = nullptr;
    std::map<int, Participant> m_people;
    std::vector<Change> m_loudest_changes;
    int m_runs = 0;
};

// Mono rates 8000 to 48000 map to indices 0 to 4. In stereo, 8000 maps to 5, 16000 to 6, and
// 32000, 44100 and 48000 to 7. 44100 steps to 48000, and 11025 takes index 3 with step 16000.
TEST_F(MixerTest, FormatIndicesAndRateSteps)
{
    const struct {
        uint32_t rate;
        int mono, stereo;
        uint32_t step;
    } rows[] = {{8000, 0, 5, 8000},   {16000, 1, 6, 16000}, {32000, 2, 7, 32000},
                {44100, 3, 7, 48000}, {48000, 4, 7, 48000}, {11025, 3, 7, 16000}};
    for (const auto &r : rows) {
        EXPECT_EQ(r.mono, mixer_index_of_rate(r.rate, false)) << r.rate;
        EXPECT_EQ(r.stereo, mixer_index_of_rate(r.rate, true)) << r.rate;
        EXPECT_EQ(r.step, mixer_rate_step(r.rate)) << r.rate;
    }
    EXPECT_EQ(44100u, mixer_index_rate(3));
    EXPECT_EQ(5, mixer_usage_of_name("tip_single_screen_main"));
    EXPECT_EQ(-1, mixer_usage_of_name("tip_middle"));
}

// Each speaker hears the other near its sent level and itself below -40, and counts one input
// heard.
TEST_F(MixerTest, TwoSpeakersHearEachOtherAndNotThemselves)
{
    join(1, 500.0, -10.0);
    join(2, 1300.0, -12.0);
    run(kSettle);
    EXPECT_GT(heard(1, 2), -14.0);
    EXPECT_LT(heard(1, 1), -40.0);
    EXPECT_GT(heard(2, 1), -12.0);
    EXPECT_LT(heard(2, 2), -40.0);
    EXPECT_TRUE(entry(1)->mixed && entry(2)->mixed);
    EXPECT_EQ(1, entry(1)->inputs_heard);
}

// Three equal speakers: each hears the other two above -11 and itself below -35, and entry 1
// counts two inputs heard.
TEST_F(MixerTest, ThreeSpeakersEachHearTheOtherTwoThroughSubtraction)
{
    join(1, 500.0, -10.0);
    join(2, 1300.0, -10.0);
    join(3, 2100.0, -10.0);
    run(kSettle);
    for (int listener = 1; listener <= 3; listener++)
        for (int from = 1; from <= 3; from++) {
            SCOPED_TRACE(std::to_string(listener) + " hears " + std::to_string(from));
            if (listener == from) {
                EXPECT_LT(heard(listener, from), -35.0);
            } else {
                EXPECT_GT(heard(listener, from), -11.0);
            }
        }
    EXPECT_EQ(2, entry(1)->inputs_heard);
    // Without subtraction everyone hears the whole mix.
    mixer_tunables t = mixer_tunables_get();
    t.subtract_self = false;
    mixer_tunables_set(t);
    // Six runs after subtract_self is turned off, listener 1 hears its own tone in the full mix.
    run(6);
    EXPECT_GT(heard(1, 1), -11.0);
}

// Listeners without an input of their own share one mix per format. The two at 16000 get the same
// marked frame and key, while the one at 8000 gets its own key.
TEST_F(MixerTest, ListenersOfOneFormatShareOneMarkedMix)
{
    join(1, 500.0, -10.0);
    join(2, 700.0, -100.0, 16000, true, false); // listeners only
    join(3, 900.0, -100.0, 16000, true, false);
    join(4, 900.0, -100.0, 8000, true, false);
    m_people[2].sink->want_rate = m_people[3].sink->want_rate = 16000;
    m_people[4].sink->want_rate = 8000;
    run(kSettle);
    const audioframe *a = m_people[2].sink->frames.back();
    const audioframe *b = m_people[3].sink->frames.back();
    const audioframe *c = m_people[4].sink->frames.back();
    ASSERT_TRUE(a->metadata.flags & AUDIOFRAME_METADATA_SHARED_ENCODE);
    EXPECT_EQ(a->metadata.shared_encode_key, b->metadata.shared_encode_key);
    // Pointer equality: both sinks hold references to one and the same frame.
    EXPECT_EQ(a, b); // one frame for both
    ASSERT_TRUE(c->metadata.flags & AUDIOFRAME_METADATA_SHARED_ENCODE);
    EXPECT_NE(a->metadata.shared_encode_key, c->metadata.shared_encode_key);
    EXPECT_EQ(8000u, c->metadata.sample_rate);
    EXPECT_TRUE(a->metadata.flags & AUDIOFRAME_METADATA_NTP_TIME_SET);
    // The speaker's own mix-minus frame is its own and unmarked.
    const audioframe *own = m_people[1].sink->frames.back();
    EXPECT_FALSE(own->metadata.flags & AUDIOFRAME_METADATA_SHARED_ENCODE);
    EXPECT_GT(heard(4, 1), -12.0); // across rates
}

// The third speaker sits 15 dB below the other two. With min_mix 2 it stays mixed while
// not_loud_count runs from 1 to 25, so the last mixed run is first_not_loud + 24. With min_mix 4,
// third place is within the minimum and stays mixed through run 79.
TEST_F(MixerTest, QuietCandidateDropsAfter25RunsUnlessInTheFirstPlaces)
{
    for (int min_mix : {2, 4}) {
        SCOPED_TRACE(min_mix);
        // Tearing down and setting up by hand gives each pass a fresh mixer with default tunables.
        TearDown();
        SetUp();
        mixer_tunables t = mixer_tunables_get();
        t.min_mix = min_mix;
        mixer_tunables_set(t);
        join(1, 500.0, -10.0);
        join(2, 1300.0, -10.0);
        join(3, 2100.0, -25.0); // 15 below the second loudest
        int first_not_loud = -1, last_mixed = -1;
        for (int r = 0; r < 80; r++) {
            run();
            const mixer_entry *e = entry(3);
            if (e->not_loud_count == 1)
                first_not_loud = r;
            if (e->mixed)
                last_mixed = r;
        }
        ASSERT_GE(first_not_loud, 0);
        if (min_mix == 2) {
            EXPECT_EQ(first_not_loud + 24, last_mixed); // mixed while the count is 1..25
            EXPECT_LT(heard(1, 3), -35.0);
        } else {
            EXPECT_EQ(79, last_mixed); // the third place is always mixed
            EXPECT_GT(heard(1, 3), -27.0);
        }
    }
}

// Switching the loudest speaker needs a lead beyond the hysteresis and at least 500 ms since the
// last switch; the callback reports each switch together with the loudest non-peer.
TEST_F(MixerTest, LoudestSpeakerNeedsTheLeadAndWaitsTheMinimumTime)
{
    join(1, 500.0, -10.0);
    join(2, 1300.0, -100.0);
    run(kSettle);
    ASSERT_FALSE(m_loudest_changes.empty());
    EXPECT_EQ(1, m_loudest_changes.back().id);
    EXPECT_EQ(1, mixer_loudest(m_mixer));

    // 2 dB louder is within the 2.5 dB hysteresis (sensitivity 5): no switch.
    m_people[2].energy = -8.0;
    run(40);
    EXPECT_EQ(1, mixer_loudest(m_mixer));

    // Clearly louder: switches at once, the last switch being long ago.
    m_people[2].energy = -3.0;
    // At -3 speaker 2 leads by 7 dB, beyond the hysteresis, and the last switch lies far in the
    // past, so it takes over at once.
    run(10);
    ASSERT_EQ(2, mixer_loudest(m_mixer));
    const Change to_two = m_loudest_changes.back();
    EXPECT_EQ(2, to_two.id);
    EXPECT_EQ(2, to_two.non_peer);

    // 2 falls silent and 1 gets louder than 2 was: 1 takes over, but only
    // 500 ms after the last switch.
    m_people[1].energy = -1.0;
    m_people[2].energy = -100.0;
    run(40);
    ASSERT_EQ(1, mixer_loudest(m_mixer));
    // 500 / 20 = 25 runs after the switch to 2, even though 1 became louder earlier.
    EXPECT_EQ(to_two.run + 500 / kRunMs, m_loudest_changes.back().run);

    // A peer link can be the loudest, never the loudest non-peer.
    mixer_set_hints(m_mixer, true, 2, false, true, false);
    m_people[1].energy = -100.0;
    m_people[2].energy = -2.0;
    run(40);
    EXPECT_EQ(2, mixer_loudest(m_mixer));
    EXPECT_EQ(1, mixer_loudest_non_peer(m_mixer));
    EXPECT_EQ(1, m_loudest_changes.back().non_peer);
}

TEST_F(MixerTest, VoiceBelowTheFloorNeverTakesOver)
{
    join(1, 500.0, -10.0);
    join(2, 1300.0, -100.0);
    run(kSettle);
    ASSERT_EQ(1, mixer_loudest(m_mixer));
    m_people[1].energy = -100.0;
    // The held level decays by 2.5 dB a second: after 6 s it is -25, so -25.5
    // would lead by enough were it above -24.
    m_people[2].energy = -25.5;
    // 300 runs are 6 s, long enough for the held level to decay to -25.
    run(300);
    EXPECT_EQ(1, mixer_loudest(m_mixer));
    // -20 is above the floor and leads the decayed hold, so speaker 2 takes over within 10 runs.
    m_people[2].energy = -20.0;
    run(10);
    EXPECT_EQ(2, mixer_loudest(m_mixer));
}

// An entry is deleted only when both its input and its output are disconnected, and only at the
// next run.
TEST_F(MixerTest, EntryWithBothEndsDisconnectedIsDeletedAtTheNextRun)
{
    join(1, 500.0, -10.0);
    join(2, 1300.0, -10.0);
    run(2);
    EXPECT_EQ(2, mixer_entry_count(m_mixer));
    audio_disconnect(&m_people[2].producer);
    run();
    EXPECT_EQ(2, mixer_entry_count(m_mixer)); // the output still listens
    audio_disconnect(mixer_get_output(m_mixer, 2));
    run();
    EXPECT_EQ(1, mixer_entry_count(m_mixer));
    // The producer is destroyed and removed from the map so that TearDown does not touch entry 2
    // again.
    audio_output_destroy(&m_people[2].producer);
    m_people.erase(2);
}

TEST_F(MixerTest, ComfortNoiseInputIsMixedOnlyWithFewerThanTwoSpeakers)
{
    join(1, 500.0, -10.0);
    join(3, 2100.0, -20.0);
    // These hints mark entry 3's input as comfort noise.
    mixer_set_hints(m_mixer, true, 3, true, false, false);
    run(kSettle);
    // Only speaker 1 talks besides it, so the comfort noise input is mixed; once speaker 2 joins
    // it is dropped.
    EXPECT_TRUE(entry(3)->mixed); // one other speaker candidate
    EXPECT_GT(heard(1, 3), -22.0);
    join(2, 1300.0, -10.0);
    run(kSettle);
    EXPECT_FALSE(entry(3)->mixed);
    EXPECT_LT(heard(1, 3), -40.0);
    EXPECT_GT(heard(1, 2), -12.0);
}

TEST_F(MixerTest, PeerInputsAreNotHeardByPeerOutputs)
{
    join(1, 500.0, -10.0);   // an ordinary participant
    join(7, 1300.0, -10.0);  // two peer links
    join(8, 2100.0, -10.0);
    // Hints are set on both the input side (true) and the output side (false) of 7 and 8, which
    // puts both at index 6.
    for (int id : {7, 8}) {
        mixer_set_hints(m_mixer, true, id, false, true, false);
        mixer_set_hints(m_mixer, false, id, false, true, false);
    }
    run(kSettle);
    EXPECT_EQ(6, entry(7)->input_index);
    EXPECT_EQ(6, entry(7)->output_index);
    // The peer outputs hear the ordinary participant but not each other's peer input; participant
    // 1 hears both peers.
    EXPECT_GT(heard(7, 1), -12.0);
    EXPECT_LT(heard(7, 8), -40.0);
    EXPECT_LT(heard(8, 7), -40.0);
    EXPECT_GT(heard(1, 7), -12.0);
    EXPECT_GT(heard(1, 8), -12.0);
}

// want_rate 44100 is raised to 48000, the step mixer_rate_step gives it. Sink 1 names no rate and
// receives its input's 8000.
TEST_F(MixerTest, ConsumerRateAndMutes)
{
    join(1, 500.0, -10.0, 8000);
    join(2, 1300.0, -10.0, 16000);
    m_people[2].sink->want_rate = 44100; // taken up to 48000
    run(kSettle);
    EXPECT_EQ(48000u, m_people[2].sink->rate());
    EXPECT_EQ(8000u, m_people[1].sink->rate()); // the input's rate when the consumer names none
    EXPECT_GT(heard(2, 1), -12.0);
    EXPECT_GT(heard(1, 2), -12.0);

    // Muting output 1 silences what 1 hears of 2; muting input 2 takes 2 out of the mix, so 2
    // hears nothing of itself either.
    mixer_set_output_muted(m_mixer, 1, true);
    mixer_set_input_muted(m_mixer, 2, true);
    run(6);
    // Measured directly on the last 3 frames at 8000 Hz, all made after both mutes took effect.
    EXPECT_LT(tone_level(m_people[1].sink->last(3), 8000, 1300.0), -55.0);
    EXPECT_FALSE(entry(2)->mixed);
    EXPECT_LT(heard(2, 2), -40.0);
}

TEST_F(MixerTest, ReportsWalkTheEntries)
{
    join(1, 500.0, -30.0);
    join(2, 1300.0, -100.0);
    run(kSettle);
    m_people[1].energy = -10.0; // well above the noise floor the FIFO learnt: speech
    run(5);
    char text[2048];
    int cursor = 0;
    std::string all;
    // Reports are read in chunks: the cursor keeps the place between calls, and the loop ends when
    // a call writes 0 bytes.
    for (size_t n; (n = mixer_report(m_mixer, &cursor, text, sizeof text)) > 0;)
        all += text;
    EXPECT_NE(std::string::npos, all.find("Index 1\n"));
    EXPECT_NE(std::string::npos, all.find("Index 2\n"));
    EXPECT_NE(std::string::npos, all.find(" Mix 11200/11200/0 1 OR=16000 sw 1/0 NF 0\n")) << all;

    cursor = 0;
    std::string status;
    for (size_t n; (n = mixer_input_status(m_mixer, &cursor, text, sizeof text)) > 0;)
        status += text;
    EXPECT_NE(std::string::npos, status.find("Index 1\nIsMixed IsSpeaking \n")) << status;
    // The speaking counters were cleared by the status report.
    cursor = 0;
    // A second status pass finds no IsSpeaking, because the first pass cleared the speaking
    // counters.
    mixer_input_status(m_mixer, &cursor, text, sizeof text);
    EXPECT_EQ(nullptr, std::strstr(text, "IsSpeaking"));
}

// Decoders feed the inputs from their own threads while the worker mixes:
// every run still delivers one frame to every output.
TEST_F(MixerTest, ProducerThreadsFeedInputsWhileTheWorkerMixes)
{
    constexpr int kInputs = 3, kRuns = 150;
    for (int id = 1; id <= kInputs; id++)
        join(id, 300.0 * id, -10.0);
    // speaking false stops run() from pushing; from here only the threads feed the inputs.
    for (int id = 1; id <= kInputs; id++)
        m_people[id].speaking = false; // the threads push from now on
    std::atomic<bool> stop{false};
    std::vector<PlatformJoinableThread *> threads;
    for (int id = 1; id <= kInputs; id++) {
        audio_output *producer = &m_people[id].producer;
        threads.push_back(platform_thread_start_joinable([producer, &stop] {
            // Each thread pushes 320 constant samples, 20 ms at 16000 Hz, then sleeps 5 ms of wall
            // time, while the mixer's clock moves 20 ms per run.
            std::vector<int16_t> pcm(320, 500);
            while (!stop) {
                audioframe *f = audioframe_create_from_s16(nullptr, pcm.data(), 320, 1);
                f->metadata.sample_rate = 16000;
                audio_output_push_frame(producer, f);
                audioframe_destroy(f);
                platform_thread_sleep_ms(5);
            }
        }));
        // Every producer thread must have started before mixing begins.
        ASSERT_NE(nullptr, threads.back());
    }
    // The clock is advanced by hand for each run; the 1 ms sleep lets the producer threads
    // interleave with the mixing.
    for (int r = 0; r < kRuns; r++) {
        m_env.advance_us(kRunMs * 1000);
        mixer_run(m_mixer);
        platform_thread_sleep_ms(1);
    }
    // All threads are joined before counting, so no push overlaps the checks.
    stop = true;
    for (PlatformJoinableThread *t : threads)
        platform_thread_join(t);
    // Each output must have received exactly one frame per run, 150 in all.
    for (int id = 1; id <= kInputs; id++)
        EXPECT_EQ(static_cast<size_t>(kRuns), m_people[id].sink->frames.size()) << id;
}

} // namespace
