#pragma once

// A scripted waveform system for tests: devices with chosen capabilities,
// instance IDs and cards; a virtual millisecond clock and counter; handles
// whose position counters have a configurable width and move only when the
// test plays or records (so a stall is simply a test that does not move
// them); scripted failures of opens, writes and buffer adds.
//
// Threads: the test and the device's threads may both call; one lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wave_out_in/wave_api.h"

struct FakeWaveDevice {
    WaveCaps caps;
    std::string instance_id;
    bool instance_id_size_fails = false;
    bool instance_id_fails = false;
    int32_t card = -1;
    uint32_t counter_bits = 32; // width of the position counter, 1..32
};

class FakeWaveSystem;

class FakeWaveOut : public WaveOut {
  public:
    FakeWaveOut(FakeWaveSystem *system, uint32_t device_id, const WaveFormat &format, uint32_t bits,
                int32_t card);
    ~FakeWaveOut() override;

    WaveResult prepare_header(WaveHeader *header) override;
    WaveResult unprepare_header(WaveHeader *header) override;
    WaveResult write(WaveHeader *header) override;
    WaveResult reset() override;
    WaveResult get_position(uint32_t *samples) override;
    WaveResult get_caps(WaveCaps *caps) override;
    WaveResult get_id(uint32_t *device_id) override;
    WaveResult set_volume(uint32_t volume) override;
    WaveResult get_volume(uint32_t *volume) override;
    int32_t card() const override { return m_card; }

    // Test controls.
    // Plays frames: the counter moves on and queued headers whose frames
    // were all played come back done.
    void play(uint32_t frames);
    // Sets the counter's full value (it reads back modulo its width).
    void set_played(uint64_t frames);
    // The next n writes fail with WAVE_ERROR.
    void fail_writes(int n);
    size_t queued() const;
    uint32_t writes() const;
    // The 16-bit samples of the write number index (0 = first).
    std::vector<int16_t> written_block(size_t index) const;
    const WaveFormat &format() const { return m_format; }

  private:
    FakeWaveSystem *m_system;
    uint32_t m_deviceId;
    WaveFormat m_format;
    uint32_t m_bits;
    int32_t m_card;
    mutable std::mutex m_lock;
    std::deque<WaveHeader *> m_queue;
    uint64_t m_played = 0;
    uint32_t m_headPlayed = 0; // frames of the head header already played
    int m_writeFailures = 0;
    uint32_t m_volume = 0xFFFFFFFFu;
    std::vector<std::vector<int16_t>> m_blocks;
};

class FakeWaveIn : public WaveIn {
  public:
    FakeWaveIn(FakeWaveSystem *system, uint32_t device_id, const WaveFormat &format, uint32_t bits, int32_t card);
    ~FakeWaveIn() override;

    WaveResult prepare_header(WaveHeader *header) override;
    WaveResult unprepare_header(WaveHeader *header) override;
    WaveResult add_buffer(WaveHeader *header) override;
    WaveResult start() override;
    WaveResult stop() override;
    WaveResult reset() override;
    WaveResult get_position(uint32_t *samples) override;
    WaveResult get_caps(WaveCaps *caps) override;
    WaveResult get_id(uint32_t *device_id) override;
    int32_t card() const override { return m_card; }

    // Test controls.
    // Fills the head queued header with bytes (at most its length) of the
    // value and returns it done; false when none is queued. The counter
    // moves by the frames filled.
    bool record(uint32_t bytes, int16_t value = 0);
    void set_recorded(uint64_t frames);
    // The next n buffer adds fail with WAVE_ERROR.
    void fail_adds(int n);
    size_t queued() const;
    uint32_t adds() const;
    bool started() const;
    const WaveFormat &format() const { return m_format; }

  private:
    FakeWaveSystem *m_system;
    uint32_t m_deviceId;
    WaveFormat m_format;
    uint32_t m_bits;
    int32_t m_card;
    mutable std::mutex m_lock;
    std::deque<WaveHeader *> m_queue;
    uint64_t m_recorded = 0;
    bool m_started = false;
    int m_addFailures = 0;
    uint32_t m_adds = 0;
};

// A timer for tests: the monotonic timer, except that scripted results are
// returned first.
class FakeWaveTimer : public WaveTimer {
  public:
    explicit FakeWaveTimer(FakeWaveSystem *system);
    bool start_periodic(uint32_t period_ms) override;
    bool stop() override;
    bool set() override;
    WaitResult wait(uint32_t timeout_ms) override;

  private:
    FakeWaveSystem *m_system;
    std::unique_ptr<WaveTimer> m_real;
};

class FakeWaveSystem : public WaveSystem {
  public:
    FakeWaveSystem();
    ~FakeWaveSystem() override;

    // Script (set before use).
    std::vector<FakeWaveDevice> outputs;
    std::vector<FakeWaveDevice> inputs;
    uint32_t default_output = 0; // what WAVE_MAPPER opens
    uint32_t default_input = 0;
    bool has_communication_device = false; // WAVE_OPEN_DEFAULT_COMMUNICATION accepted
    WaveResult open_result = WAVE_OK;      // every open (and query) answers this when not OK
    bool wave_timer_fails = false;         // start_periodic fails

    // Virtual clocks.
    void set_time_ms(uint32_t ms);
    void advance_ms(uint32_t ms);
    void set_counter_frequency(int64_t frequency);
    // Counter ticks added per counter() reading (so a measured time is
    // that many ticks).
    void set_counter_step(int64_t step);
    // Results the next timer waits return before the real timer answers.
    void script_timer(WaveTimer::WaitResult result, int times);
    bool next_timer_result(WaveTimer::WaitResult *result);
    int timer_starts() const;
    void count_timer_start();

    // The handles open now (null when none); valid while open.
    FakeWaveOut *open_out() const;
    FakeWaveIn *open_in() const;
    // The last opens: device ID (WAVE_MAPPER for the default) and flags.
    uint32_t last_open_out_id() const { return m_lastOutId; }
    uint32_t last_open_out_flags() const { return m_lastOutFlags; }
    uint32_t last_open_in_id() const { return m_lastInId; }
    uint32_t opens() const { return m_opens; }

    uint32_t out_device_count() override;
    uint32_t in_device_count() override;
    WaveResult out_caps(uint32_t device_id, WaveCaps *caps) override;
    WaveResult in_caps(uint32_t device_id, WaveCaps *caps) override;
    WaveResult out_open(std::unique_ptr<WaveOut> *handle, uint32_t device_id, const WaveFormat &format,
                        uint32_t flags) override;
    WaveResult in_open(std::unique_ptr<WaveIn> *handle, uint32_t device_id, const WaveFormat &format,
                       uint32_t flags) override;
    WaveResult out_instance_id_size(uint32_t device_id, uint32_t *size) override;
    WaveResult out_instance_id(uint32_t device_id, std::string *id) override;
    WaveResult in_instance_id_size(uint32_t device_id, uint32_t *size) override;
    WaveResult in_instance_id(uint32_t device_id, std::string *id) override;
    std::string error_text(WaveResult result) override;
    uint32_t time_ms() override;
    int64_t counter() override;
    int64_t counter_frequency() override;
    std::unique_ptr<WaveTimer> create_timer() override;

    // Called by the handles.
    void closed(FakeWaveOut *handle);
    void closed(FakeWaveIn *handle);

  private:
    WaveResult open_common(std::vector<FakeWaveDevice> &list, uint32_t default_id, uint32_t *device_id,
                           uint32_t flags);

    mutable std::mutex m_lock;
    uint32_t m_timeMs = 0;
    int64_t m_counter = 0;
    int64_t m_counterStep = 0;
    int64_t m_frequency = 10000000;
    std::deque<WaveTimer::WaitResult> m_timerScript;
    int m_timerStarts = 0;
    FakeWaveOut *m_openOut = nullptr;
    FakeWaveIn *m_openIn = nullptr;
    uint32_t m_lastOutId = 0;
    uint32_t m_lastOutFlags = 0;
    uint32_t m_lastInId = 0;
    uint32_t m_opens = 0;
};
