#include "platform/wave_out_in/fake/wave_fake.h"

#include <algorithm>
#include <cstring>

#include "platform/wave_out_in/wave_common.h"

namespace {

// Keeps only the low bits of the frame total, so the position wraps at the device's counter width.
// For example, bits 16 and frames 70000 give 70000 & 0xFFFF = 4464. A width of 32 or more just
// truncates to 32 bits.
uint32_t counter_value(uint64_t frames, uint32_t bits)
{
    if (bits >= 32)
        return static_cast<uint32_t>(frames);
    return static_cast<uint32_t>(frames & ((uint64_t(1) << bits) - 1));
}

// Falls back to 2 bytes when block_align is 0, so the divisions in play() and record() never
// divide by zero.
uint32_t frame_bytes(const WaveFormat &format)
{
    return format.block_align ? format.block_align : 2;
}

} // namespace

// --- output -----------------------------------------------------------------

FakeWaveOut::FakeWaveOut(FakeWaveSystem *system, uint32_t device_id, const WaveFormat &format, uint32_t bits,
                         int32_t card)
    : m_system(system), m_deviceId(device_id), m_format(format), m_bits(bits), m_card(card)
{
}

// closed() clears the system's pointer only if it still names this handle, so a handle opened
// later is not forgotten.
FakeWaveOut::~FakeWaveOut() { m_system->closed(this); }

WaveResult FakeWaveOut::prepare_header(WaveHeader *header) { return wave_header_prepare(header); }

WaveResult FakeWaveOut::unprepare_header(WaveHeader *header) { return wave_header_unprepare(header); }

// The queueable check runs before the failure script, so a bad header returns its own code without
// using up a scripted failure. A scripted failure returns before the header is marked queued.
WaveResult FakeWaveOut::write(WaveHeader *header)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const WaveResult queueable = wave_header_check_queueable(header);
    if (queueable != WAVE_OK)
        return queueable;
    if (m_writeFailures > 0) {
        --m_writeFailures;
        return WAVE_ERROR;
    }
    wave_header_mark_queued(header);
    m_queue.push_back(header);
    const int16_t *samples = reinterpret_cast<const int16_t *>(header->data);
    // Copies buffer_length / 2 samples, dropping an odd trailing byte (10 bytes give 5 samples).
    // m_blocks is never cleared, not even by reset(), so written_block() indexes count every write
    // since open.
    m_blocks.emplace_back(samples, samples + header->buffer_length / 2);
    return WAVE_OK;
}

// Clears m_headPlayed too, so the next queued header starts from its first frame. Written blocks
// and volume are kept.
WaveResult FakeWaveOut::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (WaveHeader *header : m_queue)
        wave_header_mark_done(header);
    m_queue.clear();
    m_headPlayed = 0;
    m_played = 0;
    return WAVE_OK;
}

// The full 64-bit total is kept and only the reading is wrapped to the counter width.
WaveResult FakeWaveOut::get_position(uint32_t *samples)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!samples)
        return WAVE_INVALID_PARAMETER;
    *samples = counter_value(m_played, m_bits);
    return WAVE_OK;
}

WaveResult FakeWaveOut::get_caps(WaveCaps *caps) { return m_system->out_caps(m_deviceId, caps); }

WaveResult FakeWaveOut::get_id(uint32_t *device_id)
{
    *device_id = m_deviceId;
    return WAVE_OK;
}

// Only stored for get_volume(); the samples kept in m_blocks are the ones written, unscaled.
WaveResult FakeWaveOut::set_volume(uint32_t volume)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_volume = volume;
    return WAVE_OK;
}

WaveResult FakeWaveOut::get_volume(uint32_t *volume)
{
    std::lock_guard<std::mutex> guard(m_lock);
    *volume = m_volume;
    return WAVE_OK;
}

// The counter moves by all frames even when the queue runs dry. Headers finish in order: with
// block_align 4 and headers of 400 and 800 bytes (100 and 200 frames), play(150) returns the first
// done and leaves 50 frames played of the second.
void FakeWaveOut::play(uint32_t frames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_played += frames;
    uint32_t left = frames;
    while (left > 0 && !m_queue.empty()) {
        WaveHeader *head = m_queue.front();
        const uint32_t head_frames = head->buffer_length / frame_bytes(m_format);
        const uint32_t take = std::min(left, head_frames - m_headPlayed);
        m_headPlayed += take;
        left -= take;
        // A header shorter than one frame has head_frames 0, so it is returned done at once and
        // the loop goes on to the next.
        if (m_headPlayed >= head_frames) {
            wave_header_mark_done(head);
            m_queue.pop_front();
            m_headPlayed = 0;
        }
    }
}

// Only the counter changes; queued headers and m_headPlayed stay as they are.
void FakeWaveOut::set_played(uint64_t frames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_played = frames;
}

// Replaces any remaining count rather than adding to it.
void FakeWaveOut::fail_writes(int n)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_writeFailures = n;
}

size_t FakeWaveOut::queued() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

uint32_t FakeWaveOut::writes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<uint32_t>(m_blocks.size());
}

std::vector<int16_t> FakeWaveOut::written_block(size_t index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An index past the last write gives an empty vector.
    return index < m_blocks.size() ? m_blocks[index] : std::vector<int16_t>();
}

// --- input ------------------------------------------------------------------

FakeWaveIn::FakeWaveIn(FakeWaveSystem *system, uint32_t device_id, const WaveFormat &format, uint32_t bits,
                       int32_t card)
    : m_system(system), m_deviceId(device_id), m_format(format), m_bits(bits), m_card(card)
{
}

FakeWaveIn::~FakeWaveIn() { m_system->closed(this); }

WaveResult FakeWaveIn::prepare_header(WaveHeader *header) { return wave_header_prepare(header); }

WaveResult FakeWaveIn::unprepare_header(WaveHeader *header) { return wave_header_unprepare(header); }

// Same order as write(): the header check comes first, then the failure script. m_adds counts only
// successful adds.
WaveResult FakeWaveIn::add_buffer(WaveHeader *header)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const WaveResult queueable = wave_header_check_queueable(header);
    if (queueable != WAVE_OK)
        return queueable;
    if (m_addFailures > 0) {
        --m_addFailures;
        return WAVE_ERROR;
    }
    wave_header_mark_queued(header);
    m_queue.push_back(header);
    ++m_adds;
    return WAVE_OK;
}

// start() and stop() only flip the flag that started() reports; record() fills buffers whether or
// not the handle is started.
WaveResult FakeWaveIn::start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_started = true;
    return WAVE_OK;
}

WaveResult FakeWaveIn::stop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_started = false;
    return WAVE_OK;
}

// Unlike stop(), this also returns every queued header done and zeroes the recorded total.
WaveResult FakeWaveIn::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_started = false;
    for (WaveHeader *header : m_queue)
        wave_header_mark_done(header);
    m_queue.clear();
    m_recorded = 0;
    return WAVE_OK;
}

WaveResult FakeWaveIn::get_position(uint32_t *samples)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!samples)
        return WAVE_INVALID_PARAMETER;
    *samples = counter_value(m_recorded, m_bits);
    return WAVE_OK;
}

WaveResult FakeWaveIn::get_caps(WaveCaps *caps) { return m_system->in_caps(m_deviceId, caps); }

WaveResult FakeWaveIn::get_id(uint32_t *device_id)
{
    *device_id = m_deviceId;
    return WAVE_OK;
}

// Takes the head header even when it is short or bytes is 0; a zero fill still comes back done
// with bytes_recorded 0.
bool FakeWaveIn::record(uint32_t bytes, int16_t value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_queue.empty())
        return false;
    WaveHeader *head = m_queue.front();
    m_queue.pop_front();
    // Rounds down to whole 16-bit samples. For example, bytes 7 against a 100-byte buffer gives n
    // 6, so three samples are written.
    const uint32_t n = std::min(bytes, head->buffer_length) & ~1u;
    int16_t *samples = reinterpret_cast<int16_t *>(head->data);
    for (uint32_t i = 0; i < n / 2; ++i)
        samples[i] = value;
    head->bytes_recorded = n;
    wave_header_mark_done(head);
    // Whole frames only: with block_align 4, n 6 moves the counter by 1 frame.
    m_recorded += n / frame_bytes(m_format);
    return true;
}

void FakeWaveIn::set_recorded(uint64_t frames)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_recorded = frames;
}

void FakeWaveIn::fail_adds(int n)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_addFailures = n;
}

size_t FakeWaveIn::queued() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

uint32_t FakeWaveIn::adds() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_adds;
}

bool FakeWaveIn::started() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_started;
}

// --- timer ------------------------------------------------------------------

FakeWaveTimer::FakeWaveTimer(FakeWaveSystem *system) : m_system(system), m_real(wave_timer_create_monotonic()) {}

// A scripted failure returns without counting a start. Otherwise the start is counted before the
// real timer is asked, so timer_starts() also counts starts the real timer refused.
bool FakeWaveTimer::start_periodic(uint32_t period_ms)
{
    if (m_system->wave_timer_fails)
        return false;
    m_system->count_timer_start();
    return m_real->start_periodic(period_ms);
}

bool FakeWaveTimer::stop() { return m_real->stop(); }

bool FakeWaveTimer::set() { return m_real->set(); }

// Each wait takes one scripted result while any remain and ignores timeout_ms then; after that the
// real timer answers.
WaveTimer::WaitResult FakeWaveTimer::wait(uint32_t timeout_ms)
{
    WaitResult scripted;
    if (m_system->next_timer_result(&scripted))
        return scripted;
    return m_real->wait(timeout_ms);
}

// --- system -----------------------------------------------------------------

FakeWaveSystem::FakeWaveSystem() = default;
FakeWaveSystem::~FakeWaveSystem() = default;

void FakeWaveSystem::set_time_ms(uint32_t ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_timeMs = ms;
}

void FakeWaveSystem::advance_ms(uint32_t ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_timeMs += ms;
}

void FakeWaveSystem::set_counter_frequency(int64_t frequency)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_frequency = frequency;
}

void FakeWaveSystem::set_counter_step(int64_t step)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_counterStep = step;
}

// Appends to what is already scripted; times of 0 or less adds nothing.
void FakeWaveSystem::script_timer(WaveTimer::WaitResult result, int times)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < times; ++i)
        m_timerScript.push_back(result);
}

bool FakeWaveSystem::next_timer_result(WaveTimer::WaitResult *result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_timerScript.empty())
        return false;
    *result = m_timerScript.front();
    m_timerScript.pop_front();
    return true;
}

int FakeWaveSystem::timer_starts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_timerStarts;
}

void FakeWaveSystem::count_timer_start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_timerStarts;
}

FakeWaveOut *FakeWaveSystem::open_out() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_openOut;
}

FakeWaveIn *FakeWaveSystem::open_in() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_openIn;
}

uint32_t FakeWaveSystem::out_device_count() { return static_cast<uint32_t>(outputs.size()); }
uint32_t FakeWaveSystem::in_device_count() { return static_cast<uint32_t>(inputs.size()); }

// WAVE_MAPPER resolves through default_output before the bounds check, so a default beyond the
// list gives WAVE_BAD_DEVICE_ID.
WaveResult FakeWaveSystem::out_caps(uint32_t device_id, WaveCaps *caps)
{
    if (device_id == WAVE_MAPPER)
        device_id = default_output;
    if (device_id >= outputs.size())
        return WAVE_BAD_DEVICE_ID;
    *caps = outputs[device_id].caps;
    return WAVE_OK;
}

WaveResult FakeWaveSystem::in_caps(uint32_t device_id, WaveCaps *caps)
{
    if (device_id == WAVE_MAPPER)
        device_id = default_input;
    if (device_id >= inputs.size())
        return WAVE_BAD_DEVICE_ID;
    *caps = inputs[device_id].caps;
    return WAVE_OK;
}

// open_result is checked first, so a scripted failure wins over every other check, queries
// included. The communication flag is refused with WAVE_BAD_FORMAT for the default device when
// none is scripted, and with WAVE_INVALID_PARAMETER for any numbered device.
WaveResult FakeWaveSystem::open_common(std::vector<FakeWaveDevice> &list, uint32_t default_id, uint32_t *device_id,
                                       uint32_t flags)
{
    if (open_result != WAVE_OK)
        return open_result;
    if (*device_id == WAVE_MAPPER) {
        if ((flags & WAVE_OPEN_DEFAULT_COMMUNICATION) && !has_communication_device)
            return WAVE_BAD_FORMAT;
        *device_id = default_id;
    } else if (flags & WAVE_OPEN_DEFAULT_COMMUNICATION) {
        return WAVE_INVALID_PARAMETER;
    }
    if (*device_id >= list.size())
        return WAVE_BAD_DEVICE_ID;
    return WAVE_OK;
}

// The requested id is saved before open_common rewrites device_id, so last_open_out_id() reports
// WAVE_MAPPER for default opens. A query returns after validation with no handle made and no open
// counted.
WaveResult FakeWaveSystem::out_open(std::unique_ptr<WaveOut> *handle, uint32_t device_id, const WaveFormat &format,
                                    uint32_t flags)
{
    const uint32_t requested = device_id;
    WaveResult result = open_common(outputs, default_output, &device_id, flags);
    if (result != WAVE_OK || (flags & WAVE_OPEN_QUERY))
        return result;
    if (!handle)
        return WAVE_INVALID_PARAMETER;
    // Counter width and card are copied from the device entry at open time, so later script
    // changes don't reach this handle.
    auto out = std::make_unique<FakeWaveOut>(this, device_id, format, outputs[device_id].counter_bits,
                                             outputs[device_id].card);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_openOut = out.get();
        m_lastOutId = requested;
        m_lastOutFlags = flags;
        ++m_opens;
    }
    *handle = std::move(out);
    return WAVE_OK;
}

// Records the requested id like out_open but not the flags; m_opens is shared by both directions.
WaveResult FakeWaveSystem::in_open(std::unique_ptr<WaveIn> *handle, uint32_t device_id, const WaveFormat &format,
                                   uint32_t flags)
{
    const uint32_t requested = device_id;
    WaveResult result = open_common(inputs, default_input, &device_id, flags);
    if (result != WAVE_OK || (flags & WAVE_OPEN_QUERY))
        return result;
    if (!handle)
        return WAVE_INVALID_PARAMETER;
    auto in = std::make_unique<FakeWaveIn>(this, device_id, format, inputs[device_id].counter_bits,
                                           inputs[device_id].card);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_openIn = in.get();
        m_lastInId = requested;
        ++m_opens;
    }
    *handle = std::move(in);
    return WAVE_OK;
}

namespace {

// The size counts the terminating NUL, so "abc" gives 4. The bounds check comes before the failure
// switch, and WAVE_MAPPER is not mapped here, so it gives WAVE_BAD_DEVICE_ID.
WaveResult id_size(const std::vector<FakeWaveDevice> &list, uint32_t device_id, uint32_t *size)
{
    if (device_id >= list.size())
        return WAVE_BAD_DEVICE_ID;
    if (list[device_id].instance_id_size_fails)
        return WAVE_NOT_SUPPORTED;
    *size = static_cast<uint32_t>(list[device_id].instance_id.size() + 1);
    return WAVE_OK;
}

WaveResult id_text(const std::vector<FakeWaveDevice> &list, uint32_t device_id, std::string *id)
{
    if (device_id >= list.size())
        return WAVE_BAD_DEVICE_ID;
    if (list[device_id].instance_id_fails)
        return WAVE_NOT_SUPPORTED;
    *id = list[device_id].instance_id;
    return WAVE_OK;
}

} // namespace

WaveResult FakeWaveSystem::out_instance_id_size(uint32_t device_id, uint32_t *size)
{
    return id_size(outputs, device_id, size);
}
WaveResult FakeWaveSystem::out_instance_id(uint32_t device_id, std::string *id) { return id_text(outputs, device_id, id); }
WaveResult FakeWaveSystem::in_instance_id_size(uint32_t device_id, uint32_t *size)
{
    return id_size(inputs, device_id, size);
}
WaveResult FakeWaveSystem::in_instance_id(uint32_t device_id, std::string *id) { return id_text(inputs, device_id, id); }

std::string FakeWaveSystem::error_text(WaveResult result) { return wave_result_text(result); }

uint32_t FakeWaveSystem::time_ms()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_timeMs;
}

// Each reading moves the counter by the step first, so two readings in a row differ by exactly the
// step; with the step at 0 the counter never moves.
int64_t FakeWaveSystem::counter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_counter += m_counterStep;
    return m_counter;
}

int64_t FakeWaveSystem::counter_frequency()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frequency;
}

std::unique_ptr<WaveTimer> FakeWaveSystem::create_timer() { return std::make_unique<FakeWaveTimer>(this); }

void FakeWaveSystem::closed(FakeWaveOut *handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_openOut == handle)
        m_openOut = nullptr;
}

void FakeWaveSystem::closed(FakeWaveIn *handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_openIn == handle)
        m_openIn = nullptr;
}
