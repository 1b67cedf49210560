/*
 * Scores a codec name and bit rate against a fixed ranking table, and decides whether a
 * candidate's score is high enough to switch codecs.
 */
#include "media/audio/codec/audio_codec.h"

#include <cstring>

namespace {

// Class 2 codecs (Opus, Speex) get the bonus whatever the offer count.
struct quality_row {
    const char *name;
    uint32_t bit_rate; // 0 matches any
    float score;
    int klass;
};

// Rows are searched top to bottom, so each rate-specific row must come before its name's 0 row:
// g7221c at 24000 skips both specific rows and scores 6.31.
const quality_row kQualityRows[] = {
    {"opus", 0, 8.0f, 2},
    {"aac_ld", 0, 7.0f, 1},
    {"g7221c", 48000, 6.91f, 1},
    {"g7221c", 32000, 6.69f, 1},
    {"g722", 64000, 6.55f, 1},
    {"g722", 56000, 6.5f, 1},
    {"isac_swb", 0, 6.48f, 1},
    {"g7221", 32000, 6.45f, 1},
    {"g7221c", 0, 6.31f, 1},
    {"g7221", 24000, 6.26f, 1},
    {"isac_wb", 0, 6.0f, 1},
    {"speex_uwb", 0, 5.96f, 2},
    {"g7221", 0, 5.92f, 1},
    {"speex_wb", 0, 5.43f, 2},
    {"g711a", 0, 4.86f, 1},
    {"g711u", 0, 4.86f, 1},
    {"g728", 0, 4.61f, 1},
    {"speex_nb", 0, 4.12f, 2},
    {"g729a", 0, 3.99f, 0},
    {"g7231", 0, 3.68f, 0},
};

} // namespace

float audio_codec_quality_score(const char *name, uint32_t bit_rate, int count)
{
    if (!name)
        return 0.0f;
    for (const quality_row &row : kQualityRows) {
        if (std::strcmp(row.name, name) != 0)
            continue;
        if (row.bit_rate != 0 && row.bit_rate != bit_rate)
            continue;
        // g722 at 64000 scores 6.55 among three offers but 11.55 when alone; opus always gets the
        // bonus, scoring 13.
        return row.score + ((count < 2 || row.klass == 2) ? 5.0f : 0.0f);
    }
    return 0.0f;
}

bool audio_codec_score_is_better(float current, float candidate)
{
    // The 1.5 margin keeps close scores from switching: 6.55 against 6.91 stays, 6.55 against 13
    // switches.
    return candidate > current + 1.5f;
}
