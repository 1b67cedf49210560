// DTMF against spandsp: our generator's tones give the digits in spandsp's
// receiver, and spandsp's generator's tones (at several levels and twists)
// give each digit once in our detector.

#include <gtest/gtest.h>
#include <spandsp.h>

#include <string>
#include <vector>

#include "media/audio/dtmf/dtmf_generate.h"
#include "media/audio/frame/audioframe.h"
#include "media/ipp/ipp_interface_audio/dtmf_detect.h"

namespace {

// Runs DTMF in both directions against the spandsp library. Frames from dtmf_generate go to
// spandsp's receiver, and the output of spandsp's transmitter goes to dtmf_detect in 10 ms frames.
// Both tests send all 16 digits of kDigits and compare what is heard as a string. kCodeChars maps
// the detector's codes to characters.
const char kDigits[] = "0123456789*#ABCD";
const char kCodeChars[] = "0123456789*#ABCD";

TEST(DtmfPeerTest, SpandspHearsOurTones)
{
    const struct {
        int tone_ms, gap_ms, peak;
    } cases[] = {{100, 100, 3000}, {50, 50, 3000}, {150, 50, 8000}, {70, 60, 800}};
    for (const auto &c : cases) {
        dtmf_rx_state_t *rx = dtmf_rx_init(nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, rx);
        // position counts the samples generated so far, so each 160-sample frame (20 ms at 8000
        // Hz) continues the sequence until done is set.
        int64_t position = 0;
        bool done = false;
        while (!done) {
            audioframe *in = audioframe_create_silence(nullptr, AS_S16, 160, 8000);
            audioframe *out = dtmf_generate(in, kDigits, 16, c.tone_ms, c.gap_ms, position, c.peak, c.peak, 1000, 1000,
                                            &done);
            ASSERT_NE(nullptr, out);
            dtmf_rx(rx, static_cast<const int16_t *>(out->samples), 160);
            position += 160;
            audioframe_destroy(out);
            audioframe_destroy(in);
        }
        // 100 ms of trailing silence lets the receiver finish the last digit before it is read.
        std::vector<int16_t> tail(800, 0);
        dtmf_rx(rx, tail.data(), int(tail.size()));
        char heard[64] = {};
        // At most 63 characters are read, which leaves a zero byte at the end of heard.
        size_t n = dtmf_rx_get(rx, heard, sizeof heard - 1);
        EXPECT_EQ(std::string(kDigits), std::string(heard, n)) << c.tone_ms << "/" << c.gap_ms << " @" << c.peak;
        dtmf_rx_free(rx);
    }
}

TEST(DtmfPeerTest, OurDetectorHearsSpandspOncePerDigit)
{
    const struct {
        int level_dbm0, twist_db, on_ms, off_ms;
        bool heard;
    } cases[] = {
        // The detector needs more than 39 ms of blocks: tones of 70 ms and up.
        {-10, 0, 100, 100, true}, {-10, 0, 70, 70, true}, {-25, 0, 80, 80, true}, {-3, 0, 80, 80, true},
        // Twist is judged as 10 log10 of the magnitude ratio within -8..+4,
        // so the amplitude difference may reach -16..+8 dB.
        {-10, 6, 80, 80, true}, {-10, -12, 80, 80, true},
        {-10, 12, 80, 80, false}, {-10, -20, 80, 80, false},
        {-45, 0, 80, 80, false}, // below the level floor
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.level_dbm0) + " dBm0, twist " + std::to_string(c.twist_db) + ", " +
                     std::to_string(c.on_ms) + "/" + std::to_string(c.off_ms));
        dtmf_tx_state_t *tx = dtmf_tx_init(nullptr);
        ASSERT_NE(nullptr, tx);
        // Twist is given in amplitude dB, and the detector judges half of it. So 12 dB counts as
        // 6, above +4, while -12 counts as -6 and passes.
        dtmf_tx_set_level(tx, c.level_dbm0, c.twist_db);
        dtmf_tx_set_timing(tx, c.on_ms, c.off_ms);
        ASSERT_EQ(0, dtmf_tx_put(tx, kDigits, -1));
        std::vector<int16_t> signal;
        int16_t block[160];
        int n;
        while ((n = dtmf_tx(tx, block, 160)) > 0)
            signal.insert(signal.end(), block, block + n);
        // Pads 100 ms of silence after the last digit, so it ends like the others.
        signal.insert(signal.end(), 800, 0);
        dtmf_tx_free(tx);

        dtmf_detector *d = dtmf_detector_create();
        std::string heard;
        // 80-sample frames are 10 ms at 8000 Hz, and a tail shorter than 80 samples is dropped.
        for (size_t pos = 0; pos + 80 <= signal.size(); pos += 80) {
            audioframe *f = audioframe_create_from_s16(nullptr, signal.data() + pos, 80, 1);
            f->metadata.sample_rate = 8000;
            audioframe_update_metadata(f, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
            int current = -1;
            int code = dtmf_detect(d, f, &current);
            if (code >= 0)
                heard += kCodeChars[code];
            audioframe_destroy(f);
        }
        ipp_dtmf_detector_destroy(d);
        EXPECT_EQ(c.heard ? std::string(kDigits) : std::string(), heard);
    }
}

} // namespace
