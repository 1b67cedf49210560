/*
 * Writes a stream's packets to a dump file as length-prefixed records, and reads such records back
 * from a buffer. A writer opens its file once. It stamps each record with the packet's capture
 * time, or else with the time elapsed since its own creation on the context clock. After its first
 * failed write it closes the file and rejects every later write. The reader walks a buffer record
 * by record through the caller's offset.
 */
#include "media/media_common/rtp_capture/rtp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/rtp/rtp_packet.h"

struct rtp_file_writer {
    rtp_context *rtp;
    FILE *file;
    uint64_t created_us;
    // failed latches after a write error, and file is then null.
    bool failed;
};

namespace {

// put_le and get_le move values low byte first, matching the record header layout.
void put_le(uint8_t *out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_le(const uint8_t *in, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = (value << 8) | in[i];
    return value;
}

uint64_t now_us(rtp_context *rtp) { return rtp_context_time_us(rtp); }

} // namespace

rtp_file_writer *rtp_file_writer_create_path(rtp_context *rtp, const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    // O_TRUNC empties an existing file, and O_NOFOLLOW makes open fail when the last path element
    // is a symbolic link.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        // The descriptor is closed here only when fdopen failed; otherwise it would leak.
        if (fd >= 0)
            close(fd);
        wq_printf("rtp_file_writer: could not create %s (%d)\n", path, errno);
        return nullptr;
    }
    rtp_file_writer *writer = new (std::nothrow) rtp_file_writer();
    if (writer == nullptr) {
        fclose(file);
        return nullptr;
    }
    // A null context falls back to the default one. created_us comes from that same clock, so
    // later elapsed times agree with it.
    writer->rtp = rtp != nullptr ? rtp : rtp_get_default_context();
    writer->file = file;
    writer->created_us = now_us(writer->rtp);
    return writer;
}

rtp_file_writer *rtp_file_writer_create(rtp_context *rtp, const char *name)
{
    if (name == nullptr || !configfile_plain_name_ok(name)) {
        wq_printf("rtp_file_writer: refusing dump name that is not a plain file name\n");
        return nullptr;
    }
    char path[MEDIA_DATA_FOLDER_MAX + 260];
    wq_media_data_path(path, sizeof path, name);
    return rtp_file_writer_create_path(rtp, path);
}

bool rtp_file_writer_write(rtp_file_writer *writer, const rtp_packet *packet)
{
    // A length of exactly RTP_FILE_MAX_RECORD (16384) is already refused, matching the reader,
    // which rejects such a length as RTP_FILE_BAD_LENGTH.
    if (writer == nullptr || writer->failed || packet == nullptr || packet->length < 0 ||
        static_cast<uint32_t>(packet->length) >= RTP_FILE_MAX_RECORD)
        return false;
    // A capture time of zero counts as none, and the record then gets the microseconds elapsed
    // since the writer was created.
    const uint64_t capture_time =
        packet->ntp_capture_time != 0 ? packet->ntp_capture_time : now_us(writer->rtp) - writer->created_us;
    uint8_t header[RTP_FILE_RECORD_HEADER];
    put_le(header, capture_time, 8);
    put_le(header + 8, static_cast<uint32_t>(packet->length), 4);
    const size_t length = static_cast<size_t>(packet->length);
    // A full disk must not end the call: the dump stops instead.
    if (fwrite(header, 1, sizeof header, writer->file) != sizeof header ||
        fwrite(packet->data, 1, length, writer->file) != length || fflush(writer->file) != 0) {
        // Flushing each record makes a disk error surface on the call that caused it. Latching
        // failed makes every later call return false at the top without touching the file.
        wq_printf("rtp_file_writer: write failed (%d), dump stopped\n", errno);
        fclose(writer->file);
        writer->file = nullptr;
        writer->failed = true;
        return false;
    }
    return true;
}

void rtp_file_writer_destroy(rtp_file_writer *writer)
{
    if (writer == nullptr)
        return;
    // file is already null after a failed write, so only a file that is still open is closed.
    if (writer->file != nullptr)
        fclose(writer->file);
    delete writer;
}

rtp_file_read_result rtp_file_read_record(const uint8_t *bytes, size_t length, size_t *offset,
                                          rtp_file_record *record)
{
    // On any result other than RTP_FILE_RECORD, neither *offset nor *record is changed.
    const size_t at = *offset;
    if (at >= length)
        return RTP_FILE_END;
    if (length - at < RTP_FILE_RECORD_HEADER)
        return RTP_FILE_TRUNCATED;
    const uint64_t capture_time = get_le(bytes + at, 8);
    const uint32_t n = static_cast<uint32_t>(get_le(bytes + at + 8, 4));
    if (n >= RTP_FILE_MAX_RECORD)
        return RTP_FILE_BAD_LENGTH;
    // This subtraction cannot wrap, because at + 12 <= length was checked first. Example: with 30
    // bytes, offset 0 and n 20, 18 bytes are left, which is less than 20, so the result is
    // RTP_FILE_TRUNCATED.
    if (length - at - RTP_FILE_RECORD_HEADER < n)
        return RTP_FILE_TRUNCATED;
    record->capture_time = capture_time;
    record->length = n;
    // data points into the caller's bytes, so the record is valid only as long as that buffer is.
    record->data = bytes + at + RTP_FILE_RECORD_HEADER;
    *offset = at + RTP_FILE_RECORD_HEADER + n;
    return RTP_FILE_RECORD;
}
