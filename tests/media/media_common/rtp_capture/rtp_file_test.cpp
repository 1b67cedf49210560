/*
 * Writes two RTP packets into a capture file in a fresh temporary folder, checks that only the
 * owner may read or write it, then walks the raw bytes with rtp_file_read_record, which advances a
 * caller-held offset by one record per call and returns a status. Cut and corrupted copies of the
 * same bytes check the error statuses. A symbolic link planted at the path must make the writer
 * refuse to create its file.
 */
#include "media/media_common/rtp_capture/rtp_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

TEST(RtpFileTest, WriterRecordsReadBackAndTheFileIsPrivate)
{
    media_environment_initialise(-1);
    char folder[] = "/tmp/rtp_file_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/dump.rtp";
    rtp_file_writer *w = rtp_file_writer_create_path(nullptr, path.c_str());
    ASSERT_NE(w, nullptr);
    const uint8_t payload[7] = {9, 8, 7, 6, 5, 4, 3};
    rtp_packet *a = rtp_packet_create(nullptr, 96, false, 10, 1, 2, payload, sizeof payload);
    a->ntp_capture_time = 0x1122334455667788ull;
    rtp_packet *b = rtp_packet_create(nullptr, 96, true, 11, 1, 2, payload, 3);
    EXPECT_TRUE(rtp_file_writer_write(w, a));
    EXPECT_TRUE(rtp_file_writer_write(w, b));
    rtp_file_writer_destroy(w);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<uint8_t> bytes(256);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    // Each record is a 12-byte prefix followed by the packet: a is a 12-byte header plus 7 payload
    // bytes (19), b a header plus 3 (15).
    ASSERT_EQ(bytes.size(), 12u + 19u + 12u + 15u);
    size_t offset = 0;
    rtp_file_record r;
    ASSERT_EQ(rtp_file_read_record(bytes.data(), bytes.size(), &offset, &r), RTP_FILE_RECORD);
    EXPECT_EQ(r.capture_time, 0x1122334455667788ull);
    EXPECT_EQ(r.length, 19u);
    EXPECT_EQ(memcmp(r.data, a->data, 19), 0);
    ASSERT_EQ(rtp_file_read_record(bytes.data(), bytes.size(), &offset, &r), RTP_FILE_RECORD);
    EXPECT_EQ(r.length, 15u);
    // The second header byte of b carries the marker bit 0x80 together with payload type 96.
    EXPECT_EQ(r.data[1], 0x80 | 96);
    EXPECT_EQ(rtp_file_read_record(bytes.data(), bytes.size(), &offset, &r), RTP_FILE_END);

    // Damaged files: a cut record and an impossible length.
    offset = 0;
    // 20 bytes hold the first record's prefix but only 8 of its 19 packet bytes; the 5 bytes below
    // cannot even hold the prefix.
    EXPECT_EQ(rtp_file_read_record(bytes.data(), 20, &offset, &r), RTP_FILE_TRUNCATED);
    offset = 0;
    EXPECT_EQ(rtp_file_read_record(bytes.data(), 5, &offset, &r), RTP_FILE_TRUNCATED);
    bytes[10] = 0x40; // length 0x400013
    offset = 0;
    EXPECT_EQ(rtp_file_read_record(bytes.data(), bytes.size(), &offset, &r), RTP_FILE_BAD_LENGTH);

    rtp_packet_release(a);
    rtp_packet_release(b);
    unlink(path.c_str());
    // The writer never follows a symbolic link planted at its path.
    ASSERT_EQ(symlink("/tmp/rtp_file_target_never", path.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rtp_file_writer_create_path(nullptr, path.c_str()), nullptr);
    testing::internal::GetCapturedStdout();
    unlink(path.c_str());
    rmdir(folder);
}

} // namespace
