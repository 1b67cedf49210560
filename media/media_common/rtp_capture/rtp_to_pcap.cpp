/*
 * Records the process's RTP packets into one pcap file at a time. Every caller shares one state,
 * created on first use and guarded by a single mutex. While capture is enabled, the first video
 * packet opens a new, exclusively created file in the media data folder and writes the file header
 * and a SIP record. Audio and video are then written as long as video has been seen within the
 * last 1500 ms. The file closes when a packet arrives after that window, when capture is disabled
 * or finished, on a write error, or when a background thread finds no video for 2500 ms.
 */
#include "media/media_common/rtp_capture/rtp_to_pcap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_capture/pcap_records.h"
#include "platform/threads/platform_thread.h"

namespace {

constexpr uint64_t kVideoRecentMs = 1500;
constexpr uint64_t kVideoTimeoutMs = 2500;
constexpr uint64_t kProgressIntervalUs = 2000000;
constexpr uint32_t kCloseThreadPeriodMs = 1000;
constexpr int kNameAttempts = 10; // _2 .. _9 when a name of this second exists
constexpr size_t kPathMax = MEDIA_DATA_FOLDER_MAX + 300;

// start_us is the clock time at which the current file was opened, and each record's time is
// measured from it. progress_us is when progress was last printed, with 0 meaning not yet.
// seen_video stays set once any video has arrived.
struct CaptureState {
    WqNativeMutex lock;
    media_clock *clock;
    char prefix[256];
    char path[kPathMax];
    FILE *file;
    bool on;
    bool seen_video;
    uint64_t start_us;
    uint64_t last_video_ms;
    uint64_t progress_us;
};

// Clearing path makes rtp_to_pcap_current_file report that no file is open.
void close_locked(CaptureState *s)
{
    if (s->file != nullptr)
        fclose(s->file);
    s->file = nullptr;
    s->path[0] = '\0';
}

// Calls the timeout check once a second for the life of the process, so a file still closes when
// packets stop arriving altogether.
void close_thread(void *argument)
{
    for (;;) {
        platform_thread_sleep_ms(kCloseThreadPeriodMs);
        (void)argument;
        rtp_to_pcap_check_timeout();
    }
}

// Created once and never freed: the close thread runs for the process.
CaptureState *state()
{
    // A function-local static is initialised only once, even when threads call concurrently, so a
    // single lock and a single close thread exist.
    static CaptureState *const s = [] {
        CaptureState *c = new CaptureState();
        c->lock = wq_native_mutex_create();
        wq_media_assert(c->lock != nullptr, "rtp_to_pcap: no lock");
        c->clock = media_environment_get_default_clock();
        // This default name prefix stays until rtp_to_pcap_set_prefix replaces it.
        wq_snprintf(c->prefix, sizeof c->prefix, "%s", "recording");
        platform_thread_start(close_thread, nullptr);
        return c;
    }();
    return s;
}

FILE *create_exclusive(const char *path)
{
    // O_EXCL makes open fail with EEXIST when the name already exists, so an earlier recording is
    // not overwritten; O_NOFOLLOW refuses a symbolic link.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (f == nullptr)
        close(fd);
    return f;
}

bool write_start(CaptureState *s)
{
    uint8_t header[PCAP_FILE_HEADER_BYTES];
    pcap_file_header(header);
    char sip[2048];
    // The SDP names opus and h264 with the payload types that rtp_to_pcap_write later writes into
    // every packet, so an analyser can decode the streams. Both names are in the codec table,
    // hence the assertion.
    const size_t n = pcap_sip_invite(sip, sizeof sip, "opus", "h264");
    wq_media_assert(n > 0, "rtp_to_pcap: SIP record");
    return fwrite(header, 1, sizeof header, s->file) == sizeof header &&
           pcap_write_record(s->file, 0, PCAP_SIP_PORT, reinterpret_cast<const uint8_t *>(sip), n, -1);
}

void open_locked(CaptureState *s, uint64_t now_us)
{
    const time_t t = time(nullptr);
    struct tm utc;
    gmtime_r(&t, &utc);
    char base[kPathMax];
    char name[300];
    // The base name is the prefix followed by the UTC time to the second, as
    // prefix_YYYYMMDD_HHMMSS.
    wq_snprintf(name, sizeof name, "%s_%04u%02u%02u_%02u%02u%02u", s->prefix, static_cast<unsigned>(utc.tm_year + 1900),
                static_cast<unsigned>(utc.tm_mon + 1), static_cast<unsigned>(utc.tm_mday),
                static_cast<unsigned>(utc.tm_hour), static_cast<unsigned>(utc.tm_min),
                static_cast<unsigned>(utc.tm_sec));
    wq_media_data_path(base, sizeof base, name);
    // The first attempt uses base.pcap, and later attempts use base_2.pcap up to base_10.pcap.
    // Only a name that already exists moves on to the next attempt; any other error stops the
    // search.
    for (int attempt = 1; attempt <= kNameAttempts && s->file == nullptr; attempt++) {
        if (attempt == 1)
            wq_snprintf(s->path, sizeof s->path, "%s.pcap", base);
        else
            wq_snprintf(s->path, sizeof s->path, "%s_%d.pcap", base, attempt);
        s->file = create_exclusive(s->path);
        if (s->file == nullptr && errno != EEXIST)
            break;
    }
    if (s->file == nullptr) {
        wq_printf("## Recording Could not open file %s\n", s->path);
        s->path[0] = '\0';
        return;
    }
    wq_printf("## Recording to file %s\n", s->path);
    // start_us is set only after the header and SIP record have been written. progress_us is reset
    // so that the first packet of the new file prints progress.
    if (!write_start(s)) {
        wq_printf("rtp_to_pcap: write failed, capture closed\n");
        close_locked(s);
        return;
    }
    s->start_us = now_us;
    s->progress_us = 0;
}

} // namespace

void rtp_to_pcap_write(const rtp_packet *packet)
{
    if (packet == nullptr || packet->length <= 0)
        return;
    CaptureState *s = state();
    wq_native_mutex_lock(s->lock);
    if (s->on) {
        const uint64_t now_us = media_clock_get_us(s->clock);
        const uint64_t now_ms = now_us / 1000;
        const bool video = (packet->flags & RTP_PACKET_IS_VIDEO) != 0;
        // Only a video packet can open a file, so audio that arrives before any video is dropped.
        if (video && s->file == nullptr)
            open_locked(s, now_us);
        if (video) {
            s->last_video_ms = now_ms;
            s->seen_video = true;
        }
        // Example: with the last video at 10000 ms, an audio packet at 11400 ms is written, while
        // one at 11600 ms closes the file. The next video packet then opens a new file.
        if (s->seen_video && now_ms <= s->last_video_ms + kVideoRecentMs) {
            if (s->file != nullptr) {
                const uint64_t t = now_us - s->start_us;
                // Progress is printed on the first packet of a file, and after that only when more
                // than 2 s have passed since the last print.
                if (s->progress_us == 0 || now_us - s->progress_us > kProgressIntervalUs) {
                    wq_printf("Recording %fs\n", static_cast<double>(t) / 1e6);
                    s->progress_us = now_us;
                }
                const uint16_t port = video ? PCAP_VIDEO_PORT : PCAP_AUDIO_PORT;
                const int pt = video ? PCAP_VIDEO_PAYLOAD_TYPE : PCAP_AUDIO_PAYLOAD_TYPE;
                // A false result without ferror, as for a datagram too long for a record, skips
                // that packet and keeps the file open.
                if (!pcap_write_record(s->file, t, port, packet->data, static_cast<size_t>(packet->length), pt) &&
                    ferror(s->file)) {
                    wq_printf("rtp_to_pcap: write failed, capture closed\n");
                    close_locked(s);
                }
            }
        } else if (s->file != nullptr) {
            wq_printf("rtp_to_pcap: close file\n");
            close_locked(s);
        }
    }
    wq_native_mutex_unlock(s->lock);
}

void rtp_to_pcap_enable(bool on)
{
    CaptureState *s = state();
    wq_native_mutex_lock(s->lock);
    s->on = on;
    // Turning capture off closes any open file; turning it on opens nothing until the next video
    // packet arrives.
    if (!on)
        close_locked(s);
    wq_native_mutex_unlock(s->lock);
}

bool rtp_to_pcap_enabled()
{
    CaptureState *s = state();
    wq_native_mutex_lock(s->lock);
    const bool on = s->on;
    wq_native_mutex_unlock(s->lock);
    return on;
}

bool rtp_to_pcap_set_prefix(const char *name)
{
    // Names that are null, not plain, or 256 characters or longer are refused. A new prefix
    // applies to the next file opened, not to the current one.
    if (name == nullptr || !configfile_plain_name_ok(name) || strlen(name) >= sizeof(CaptureState::prefix))
        return false;
    CaptureState *s = state();
    wq_native_mutex_lock(s->lock);
    wq_snprintf(s->prefix, sizeof s->prefix, "%s", name);
    wq_native_mutex_unlock(s->lock);
    return true;
}

void rtp_to_pcap_finish()
{
    CaptureState *s = state();
    wq_native_mutex_lock(s->lock);
    if (s->file != nullptr) {
        wq_printf("rtp_to_pcap_finish\n");
        close_locked(s);
    }
    wq_native_mutex_unlock(s->lock);
}

void rtp_to_pcap_check_timeout()
{
    CaptureState *s = state();
    wq_native_mutex_lock(s->lock);
    // The timeout is measured from the last video packet, not from the last written one. After
    // 2500 ms without video, the close thread shuts the file here.
    if (s->file != nullptr && media_clock_get_ms(s->clock) > s->last_video_ms + kVideoTimeoutMs) {
        wq_printf("rtp_to_pcap: timed close\n");
        close_locked(s);
    }
    wq_native_mutex_unlock(s->lock);
}

bool rtp_to_pcap_current_file(char *buffer, size_t size)
{
    CaptureState *s = state();
    wq_native_mutex_lock(s->lock);
    const bool open = s->file != nullptr;
    // The buffer gets an empty string when no file is open.
    wq_snprintf(buffer, size, "%s", open ? s->path : "");
    wq_native_mutex_unlock(s->lock);
    return open;
}
