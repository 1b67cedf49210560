#pragma once
// RTP dump files: the packets of one stream appended to a file as records,
// for diagnosis of what a transmitter sent or a decoder received. No file
// header; every record, multi-byte values little-endian:
//   offset  size    field
//   0       8       capture time: the packet's NTP capture time when it has
//                   one, else microseconds since the writer was created
//   8       4       length n (below RTP_FILE_MAX_RECORD)
//   12      n       the packet bytes from its RTP header on
//
// Safety: a writer is only ever opened under a plain file name (no folder
// separators, no leading dot) inside the media data folder, created with
// mode 0600, never through a symbolic link.
//
// Threads: a writer belongs to one owner; the reader is a pure function.
#include <cstddef>
#include <cstdint>

struct rtp_context;
struct rtp_packet;
struct rtp_file_writer;

constexpr uint32_t RTP_FILE_MAX_RECORD = 16384;
constexpr size_t RTP_FILE_RECORD_HEADER = 12;

// A writer of the plain name inside the media data folder, its times from
// rtp's clock (null: the default context); null when the name is not plain
// or the file cannot be created (printed).
rtp_file_writer *rtp_file_writer_create(rtp_context *rtp, const char *name);
// The same for a full path chosen by local code (tests, tools): the file is
// created 0600 and never through a symbolic link.
rtp_file_writer *rtp_file_writer_create_path(rtp_context *rtp, const char *path);
// Appends one record and flushes. A packet of RTP_FILE_MAX_RECORD bytes or
// more is skipped (false); a failing write closes the file, prints once,
// and every later write returns false.
bool rtp_file_writer_write(rtp_file_writer *writer, const rtp_packet *packet);
// Closes and frees (null is ignored).
void rtp_file_writer_destroy(rtp_file_writer *writer);

struct rtp_file_record {
    uint64_t capture_time;
    uint32_t length;
    const uint8_t *data; // points into the buffer given to the reader
};

enum rtp_file_read_result {
    RTP_FILE_RECORD = 0,    // *record holds the next record
    RTP_FILE_END = 1,       // no bytes left
    RTP_FILE_TRUNCATED = 2, // a record runs past the end of the bytes
    RTP_FILE_BAD_LENGTH = 3 // a length of RTP_FILE_MAX_RECORD or more
};

// Reads the record at *offset of length bytes and moves *offset behind it.
rtp_file_read_result rtp_file_read_record(const uint8_t *bytes, size_t length, size_t *offset,
                                          rtp_file_record *record);
