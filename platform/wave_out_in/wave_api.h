#pragma once

// The waveform audio layer: numbered output and input devices that play and
// record through queues of caller-owned headers, with a sample position
// counter per open handle. The wave audio device drives it from its module
// thread; backends live in alsa/ (ALSA PCM) and fake/ (scripted, for tests).
//
// A header is prepared once, then queued (write for output, add_buffer for
// input); the backend sets WAVE_HEADER_INQUEUE while it holds the header and
// clears it with WAVE_HEADER_DONE when the block was played or filled. The
// caller keeps a queued header and its data alive until the handle was reset
// or closed.
//
// The position counter counts frames played (recorded) since the handle was
// opened or reset and wraps at the device's counter width (32 bits on the
// ALSA backend; any width on the fake).
//
// Threads: a handle may be used from several threads (the device lock of the
// caller serialises its use); header flags and bytes_recorded are written by
// the backend's own thread and read by the caller, so they are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Result codes (the numbers of the platform this layer stands in for, so
// that traced codes read the same).
enum WaveResult : uint32_t {
    WAVE_OK = 0,
    WAVE_ERROR = 1,
    WAVE_BAD_DEVICE_ID = 2,
    WAVE_ALLOCATED = 4,
    WAVE_INVALID_HANDLE = 5,
    WAVE_NO_DRIVER = 6,
    WAVE_NO_MEMORY = 7,
    WAVE_NOT_SUPPORTED = 8,
    WAVE_INVALID_PARAMETER = 11,
    WAVE_BAD_FORMAT = 32,
    WAVE_STILL_PLAYING = 33,
    WAVE_UNPREPARED = 34,
};

// The device index that stands for the system's default device.
constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;

// Open flags.
constexpr uint32_t WAVE_OPEN_QUERY = 0x0001;                       // only test the format, open nothing
constexpr uint32_t WAVE_OPEN_DEFAULT_COMMUNICATION = 0x0010;       // with WAVE_MAPPER: the communication device

// Header flags.
constexpr uint32_t WAVE_HEADER_DONE = 0x01;
constexpr uint32_t WAVE_HEADER_PREPARED = 0x02;
constexpr uint32_t WAVE_HEADER_INQUEUE = 0x10;

// Format bits of WaveCaps::formats the device log reads.
constexpr uint32_t WAVE_FORMAT_48K_MONO_16 = 0x4000;
constexpr uint32_t WAVE_FORMAT_48K_STEREO_16 = 0x8000;

// Support bits of output devices.
constexpr uint32_t WAVE_SUPPORT_PITCH = 0x01;
constexpr uint32_t WAVE_SUPPORT_PLAYBACKRATE = 0x02;
constexpr uint32_t WAVE_SUPPORT_VOLUME = 0x04;
constexpr uint32_t WAVE_SUPPORT_LRVOLUME = 0x08;
constexpr uint32_t WAVE_SUPPORT_SYNC = 0x10;
constexpr uint32_t WAVE_SUPPORT_SAMPLEACCURATE = 0x20;

constexpr uint16_t WAVE_FORMAT_TAG_PCM = 1;

struct WaveFormat {
    uint16_t format_tag = WAVE_FORMAT_TAG_PCM;
    uint16_t channels = 0;
    uint32_t samples_per_sec = 0;
    uint32_t avg_bytes_per_sec = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
};

// A device's capabilities. The product name is at most 31 characters.
struct WaveCaps {
    uint16_t manufacturer_id = 0;
    uint16_t product_id = 0;
    uint32_t driver_version = 0; // major in the high byte, minor in the low byte
    std::string product_name;
    uint32_t formats = 0;
    uint16_t channels = 0;
    uint32_t support = 0; // output devices only
};

struct WaveHeader {
    uint8_t *data = nullptr;
    uint32_t buffer_length = 0;
    std::atomic<uint32_t> bytes_recorded{0};
    uintptr_t user = 0;
    std::atomic<uint32_t> flags{0};
    uint32_t loops = 0;
};

// An open output device.
class WaveOut {
  public:
    virtual ~WaveOut() = default;
    virtual WaveResult prepare_header(WaveHeader *header) = 0;
    // WAVE_STILL_PLAYING while the header is queued.
    virtual WaveResult unprepare_header(WaveHeader *header) = 0;
    // Queues a prepared header (WAVE_UNPREPARED otherwise).
    virtual WaveResult write(WaveHeader *header) = 0;
    // Stops playing, returns every queued header as done and sets the
    // position to 0.
    virtual WaveResult reset() = 0;
    virtual WaveResult get_position(uint32_t *samples) = 0;
    virtual WaveResult get_caps(WaveCaps *caps) = 0;
    virtual WaveResult get_id(uint32_t *device_id) = 0;
    // Volume: left in the low 16 bits, right in the high 16 bits.
    virtual WaveResult set_volume(uint32_t volume) = 0;
    virtual WaveResult get_volume(uint32_t *volume) = 0;
    // The sound card behind the handle, for the mixer layer; -1 for none.
    virtual int32_t card() const = 0;
};

// An open input device.
class WaveIn {
  public:
    virtual ~WaveIn() = default;
    virtual WaveResult prepare_header(WaveHeader *header) = 0;
    virtual WaveResult unprepare_header(WaveHeader *header) = 0;
    virtual WaveResult add_buffer(WaveHeader *header) = 0;
    virtual WaveResult start() = 0;
    // Stops recording; a partly filled head header is returned as done.
    virtual WaveResult stop() = 0;
    // Stops, returns every queued header as done and sets the position to 0.
    virtual WaveResult reset() = 0;
    virtual WaveResult get_position(uint32_t *samples) = 0;
    virtual WaveResult get_caps(WaveCaps *caps) = 0;
    virtual WaveResult get_id(uint32_t *device_id) = 0;
    virtual int32_t card() const = 0;
};

// A periodic timer the module thread waits on.
class WaveTimer {
  public:
    enum WaitResult { kSignaled, kTimeout, kError };
    virtual ~WaveTimer() = default;
    virtual bool start_periodic(uint32_t period_ms) = 0;
    virtual bool stop() = 0;
    // Wakes one wait now.
    virtual bool set() = 0;
    virtual WaitResult wait(uint32_t timeout_ms) = 0;
};

// The devices of one sound system, plus the clocks the wave device reads.
class WaveSystem {
  public:
    virtual ~WaveSystem() = default;

    virtual uint32_t out_device_count() = 0;
    virtual uint32_t in_device_count() = 0;
    virtual WaveResult out_caps(uint32_t device_id, WaveCaps *caps) = 0;
    virtual WaveResult in_caps(uint32_t device_id, WaveCaps *caps) = 0;

    // Opens device_id (or WAVE_MAPPER) with the format. With
    // WAVE_OPEN_QUERY nothing is opened and handle may be null.
    virtual WaveResult out_open(std::unique_ptr<WaveOut> *handle, uint32_t device_id, const WaveFormat &format,
                                uint32_t flags) = 0;
    virtual WaveResult in_open(std::unique_ptr<WaveIn> *handle, uint32_t device_id, const WaveFormat &format,
                               uint32_t flags) = 0;

    // The driver's instance ID of a device: its size in bytes including the
    // terminating NUL, then the text.
    virtual WaveResult out_instance_id_size(uint32_t device_id, uint32_t *size) = 0;
    virtual WaveResult out_instance_id(uint32_t device_id, std::string *id) = 0;
    virtual WaveResult in_instance_id_size(uint32_t device_id, uint32_t *size) = 0;
    virtual WaveResult in_instance_id(uint32_t device_id, std::string *id) = 0;

    // The text of a result code.
    virtual std::string error_text(WaveResult result) = 0;

    // Milliseconds of a monotonic clock (wrapping at 32 bits).
    virtual uint32_t time_ms() = 0;
    // A high-resolution counter and its frequency (0 when there is none).
    virtual int64_t counter() = 0;
    virtual int64_t counter_frequency() = 0;
    virtual std::unique_ptr<WaveTimer> create_timer() = 0;
};

// The text of a code for backends without their own: a fixed table.
std::string wave_result_text(WaveResult result);
