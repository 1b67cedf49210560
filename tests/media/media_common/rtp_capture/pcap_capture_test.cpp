/*
 * Tests RTP-to-pcap capture: rtp_to_pcap_write puts packets into a pcap file in a temporary data
 * folder, each wrapped in Ethernet, IPv4 and UDP headers, after a SIP INVITE that describes the
 * streams. Only video opens a file; a pause in video closes it, both on the next packet and
 * through rtp_to_pcap_check_timeout. parse() reads a file back record by record and checks each
 * frame header, while current() reports which file is open. SetUp points the data folder at a
 * fresh temporary directory and turns capture on; TearDown turns capture off and removes the files
 * and the folder.
 */
#include "media/media_common/rtp_capture/rtp_to_pcap.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_capture/pcap_records.h"

namespace {

// Reads the whole file; a missing file gives an empty vector, which parse() then reports as too
// short.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

// The pcap headers here are little-endian, and the network headers inside each frame are
// big-endian.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct Record {
    uint64_t t_us;
    uint16_t port;
    std::vector<uint8_t> datagram;
};

// Parses the file the way an analyser does, checking every frame header.
std::vector<Record> parse(const std::vector<uint8_t> &f)
{
    std::vector<Record> out;
    EXPECT_GE(f.size(), PCAP_FILE_HEADER_BYTES);
    if (f.size() < PCAP_FILE_HEADER_BYTES)
        return out;
    // The standard pcap magic, a snapshot length of 65535 at offset 16 and link type 1, Ethernet,
    // at offset 20.
    EXPECT_EQ(le32(f.data()), 0xA1B2C3D4u);
    EXPECT_EQ(le32(f.data() + 16), 65535u);
    EXPECT_EQ(le32(f.data() + 20), 1u);
    size_t at = PCAP_FILE_HEADER_BYTES;
    // Each record has a 16-byte header: seconds, microseconds, captured length and original
    // length.
    while (at + 16 <= f.size()) {
        const uint32_t captured = le32(f.data() + at + 8);
        EXPECT_EQ(captured, le32(f.data() + at + 12));
        // 42 is the smallest frame: 14 Ethernet, 20 IPv4 and 8 UDP bytes.
        if (at + 16 + captured > f.size() || captured < 42) {
            ADD_FAILURE() << "truncated record";
            break;
        }
        const uint8_t *frame = f.data() + at + 16;
        const uint8_t *ip = frame + 14;
        EXPECT_EQ(be16(frame + 12), 0x0800);
        // Summing a header that already contains its correct checksum gives 0.
        EXPECT_EQ(pcap_ipv4_checksum(ip, 20), 0) << "IPv4 header checksum";
        // IPv4 total length leaves out the 14 Ethernet bytes, and UDP length leaves out Ethernet
        // and IPv4, 34 bytes.
        EXPECT_EQ(be16(ip + 2), captured - 14);
        EXPECT_EQ(be16(ip + 26), 0) << "UDP checksum absent";
        EXPECT_EQ(be16(ip + 24), captured - 34);
        Record r;
        // Seconds times one million plus microseconds gives the record time in microseconds.
        r.t_us = static_cast<uint64_t>(le32(f.data() + at)) * 1000000 + le32(f.data() + at + 4);
        r.port = be16(ip + 20);
        EXPECT_EQ(be16(ip + 22), r.port);
        r.datagram.assign(frame + 42, frame + captured);
        out.push_back(r);
        at += 16 + captured;
    }
    EXPECT_EQ(at, f.size());
    return out;
}

// 20 payload bytes, the rest zero, with timestamp 1000 times seq and a null context, so each
// datagram is 12 + 20 bytes.
rtp_packet *packet(bool video, uint8_t pt, bool marker, uint16_t seq)
{
    const uint8_t payload[20] = {1, 2, 3};
    rtp_packet *p = rtp_packet_create(nullptr, pt, marker, seq, 1000u * seq, 0x5555, payload, sizeof payload);
    if (video)
        p->flags |= RTP_PACKET_IS_VIDEO;
    return p;
}

class PcapCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_environment_initialise(-1);
        m_clock = media_environment_get_default_clock();
        // mkdtemp replaces the X characters in place, so folder holds the real directory name.
        char folder[] = "/tmp/rtp_pcap_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        wq_media_set_data_folder((m_folder + "/").c_str());
        // Standard output is captured while capture is on, and it is dropped in TearDown.
        testing::internal::CaptureStdout();
        rtp_to_pcap_enable(true);
    }
    void TearDown() override
    {
        rtp_to_pcap_enable(false);
        testing::internal::GetCapturedStdout();
        DIR *d = opendir(m_folder.c_str());
        // Every entry not starting with a dot is deleted, so rmdir finds the directory empty.
        while (d != nullptr) {
            dirent *e = readdir(d);
            if (e == nullptr)
                break;
            if (e->d_name[0] != '.')
                unlink((m_folder + "/" + e->d_name).c_str());
        }
        if (d != nullptr)
            closedir(d);
        rmdir(m_folder.c_str());
    }
    void feed(bool video, uint8_t pt, bool marker, uint16_t seq)
    {
        rtp_packet *p = packet(video, pt, marker, seq);
        rtp_to_pcap_write(p);
        rtp_packet_release(p);
    }
    std::string current()
    {
        char path[1024];
        // An empty path means no file is open.
        rtp_to_pcap_current_file(path, sizeof path);
        return path;
    }
    media_clock *m_clock = nullptr;
    std::string m_folder;
};

TEST_F(PcapCaptureTest, VideoOpensAFileThatAnalysersReadAsOneSipCall)
{
    feed(false, 8, false, 1);
    EXPECT_EQ(current(), "") << "audio alone never opens a file";
    media_clock_advance(m_clock, 20000);
    // The first video packet opens a file named with the folder and the recording_ prefix,
    // readable only by its owner.
    feed(true, 100, true, 2);
    const std::string path = current();
    ASSERT_NE(path, "");
    EXPECT_EQ(path.rfind(m_folder + "/recording_", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 5), ".pcap");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    media_clock_advance(m_clock, 500000);
    feed(false, 8, false, 3);
    media_clock_advance(m_clock, 500000);
    feed(true, 101, false, 4);
    rtp_to_pcap_finish();
    EXPECT_EQ(current(), "");

    const std::vector<Record> records = parse(read_file(path));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].port, PCAP_SIP_PORT);
    // Record times start at 0.25 s when the file opens, so the INVITE and the first video packet
    // share 250000.
    EXPECT_EQ(records[0].t_us, 250000u);
    const std::string sip(records[0].datagram.begin(), records[0].datagram.end());
    EXPECT_EQ(sip.rfind("INVITE sip:test@10.1.1.1:1000 SIP/2.0\r\n", 0), 0u);
    const size_t body = sip.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // Content-Length must equal the bytes after the blank line that ends the SIP headers.
    EXPECT_NE(sip.find("Content-Length: " + std::to_string(sip.size() - body - 4) + "\r\n"), std::string::npos);
    EXPECT_NE(sip.find("m=audio 1002 RTP/AVP 98\r\n"), std::string::npos);
    EXPECT_NE(sip.find("a=rtpmap:98 opus/48000/2\r\n"), std::string::npos);
    EXPECT_NE(sip.find("a=rtpmap:96 H264/90000\r\n"), std::string::npos);

    // Times since opening plus 0.25 s; ports and payload types by stream,
    // the marker bit kept.
    const struct {
        uint64_t t_us;
        uint16_t port;
        uint8_t byte1;
    } expected[] = {{250000, PCAP_VIDEO_PORT, 0x80 | 96}, {750000, PCAP_AUDIO_PORT, 98}, {1250000, PCAP_VIDEO_PORT, 96}};
    // Audio type 8 is written as 98 and video types 100 and 101 as 96, matching the rtpmap lines,
    // while the marker bit stays.
    for (size_t i = 0; i < 3; i++) {
        const Record &r = records[i + 1];
        EXPECT_EQ(r.t_us, expected[i].t_us) << i;
        EXPECT_EQ(r.port, expected[i].port) << i;
        ASSERT_EQ(r.datagram.size(), 32u);
        EXPECT_EQ(r.datagram[1], expected[i].byte1) << i;
    }
}

TEST_F(PcapCaptureTest, VideoPausesCloseTheFileAndTheNextVideoOpensANewOne)
{
    feed(true, 96, false, 1);
    const std::string first = current();
    ASSERT_NE(first, "");
    // More than 1.5 s without video: the next packet closes the file, and
    // audio does not reopen it.
    media_clock_advance(m_clock, 1600000);
    // Video has been silent for 1.6 s, so this audio packet closes the file instead of being
    // written.
    feed(false, 8, false, 2);
    EXPECT_EQ(current(), "");
    feed(true, 96, false, 3);
    const std::string second = current();
    ASSERT_NE(second, "");
    EXPECT_NE(second, first) << "a new file, never over the old one";
    // The close thread's check: more than 2.5 s without video.
    media_clock_advance(m_clock, 2000000);
    rtp_to_pcap_check_timeout();
    EXPECT_EQ(current(), second);
    media_clock_advance(m_clock, 600000);
    rtp_to_pcap_check_timeout();
    EXPECT_EQ(current(), "");
    // Each file holds its INVITE and one video packet.
    EXPECT_EQ(parse(read_file(first)).size(), 2u);
    EXPECT_EQ(parse(read_file(second)).size(), 2u);
}

TEST_F(PcapCaptureTest, OffByDefaultSwitchAndPrefixRules)
{
    rtp_to_pcap_enable(false);
    feed(true, 96, false, 1);
    EXPECT_EQ(current(), "");
    // Prefixes that could climb out of the data folder or name an absolute path are refused.
    EXPECT_FALSE(rtp_to_pcap_set_prefix("../outside"));
    EXPECT_FALSE(rtp_to_pcap_set_prefix("/etc/passwd"));
    ASSERT_TRUE(rtp_to_pcap_set_prefix("call"));
    rtp_to_pcap_enable(true);
    feed(true, 96, false, 2);
    EXPECT_EQ(current().rfind(m_folder + "/call_", 0), 0u) << current();
    rtp_to_pcap_enable(false);
    EXPECT_EQ(current(), "");
    // Capture state lasts for the whole process, so the default prefix is put back for later
    // tests.
    rtp_to_pcap_set_prefix("recording");
}

TEST(PcapRecordsTest, CodecTableAndChecksum)
{
    char lines[256];
    // G722 is written under its static type 9 instead of the 98 given; h264uc also adds an SSRC
    // range line.
    ASSERT_TRUE(pcap_codec_lines(PCAP_STREAM_AUDIO, "g722", 98, lines, sizeof lines));
    EXPECT_STREQ(lines, "a=rtpmap:9 G722/8000\r\n");
    ASSERT_TRUE(pcap_codec_lines(PCAP_STREAM_VIDEO, "h264uc", 96, lines, sizeof lines));
    EXPECT_STREQ(lines, "a=rtpmap:96 x-h264uc/90000\r\na=x-ssrc-range:0-31\r\n");
    EXPECT_FALSE(pcap_codec_lines(PCAP_STREAM_VIDEO, "opus", 96, lines, sizeof lines));
    EXPECT_FALSE(pcap_codec_lines(PCAP_STREAM_AUDIO, "mystery", 98, lines, sizeof lines));
    // RFC 1071's example header sums to b861.
    const uint8_t header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    EXPECT_EQ(pcap_ipv4_checksum(header, 20), 0xb861);
    uint8_t record[PCAP_RECORD_OVERHEAD];
    // One byte over PCAP_MAX_DATAGRAM is refused, while the limit itself is accepted.
    EXPECT_FALSE(pcap_record_header(record, 0, 1000, PCAP_MAX_DATAGRAM + 1));
    EXPECT_TRUE(pcap_record_header(record, 0, 1000, PCAP_MAX_DATAGRAM));
}

} // namespace
