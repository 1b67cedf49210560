/*
 * Decodes one CAVLC residual block. On first use it builds lists of codes from the encoder's VLC
 * tables, each sorted by length, and match finds codes in them by peeking 16 bits. The block is
 * read as coeff_token, trailing-one signs, the remaining levels, total_zeros and the run_before
 * values, and the levels are then placed at their scan positions.
 */
#include "media/video/h264/decoder/h264_cavlc_residual.h"

#include <vector>

#include "media/video/h264/entropy/h264_cavlc_tables.h"

namespace {

struct code {
    uint8_t length;
    uint16_t value;
    // In coeff_token lists a is TotalCoeff and b is TrailingOnes; the other lists use only a.
    uint8_t a, b;  // what the code stands for
};

// The encoder's (length, value) tables turned around for reading, one list
// per context ordered by code length.
struct decode_tables {
    std::vector<code> coeff_token[5];  // nC columns 0..3, chroma DC
    std::vector<code> total_zeros[15];
    std::vector<code> total_zeros_dc[3];
    std::vector<code> run_before[7];

    // The insertion sort is stable, so codes of equal length keep their table order, and the
    // shortest codes are tried first by match.
    static void sort(std::vector<code> &v)
    {
        for (size_t i = 1; i < v.size(); i++)
            for (size_t j = i; j > 0 && v[j].length < v[j - 1].length; j--) {
                code t = v[j];
                v[j] = v[j - 1];
                v[j - 1] = t;
            }
    }

    decode_tables()
    {
        for (int col = 0; col < 4; col++) {
            for (int tc = 0; tc <= 16; tc++)
                for (int t1 = 0; t1 < 4; t1++) {
                    const h264_vlc &e = h264_coeff_token[col][tc][t1];
                    // A zero length marks a pair with no code, which is left out of the list.
                    if (e.length)
                        coeff_token[col].push_back({e.length, e.value, (uint8_t)tc, (uint8_t)t1});
                }
            sort(coeff_token[col]);
        }
        for (int tc = 0; tc <= 4; tc++)
            for (int t1 = 0; t1 < 4; t1++) {
                const h264_vlc &e = h264_coeff_token_chroma_dc[tc][t1];
                if (e.length)
                    coeff_token[4].push_back({e.length, e.value, (uint8_t)tc, (uint8_t)t1});
            }
        sort(coeff_token[4]);
        for (int tc = 0; tc < 15; tc++) {
            for (int tz = 0; tz < 16; tz++) {
                const h264_vlc &e = h264_total_zeros[tc][tz];
                if (e.length)
                    total_zeros[tc].push_back({e.length, e.value, (uint8_t)tz, 0});
            }
            sort(total_zeros[tc]);
        }
        for (int tc = 0; tc < 3; tc++) {
            for (int tz = 0; tz < 4; tz++) {
                const h264_vlc &e = h264_total_zeros_chroma_dc[tc][tz];
                if (e.length)
                    total_zeros_dc[tc].push_back({e.length, e.value, (uint8_t)tz, 0});
            }
            sort(total_zeros_dc[tc]);
        }
        for (int zl = 0; zl < 7; zl++) {
            for (int rb = 0; rb < 15; rb++) {
                const h264_vlc &e = h264_run_before[zl][rb];
                if (e.length)
                    run_before[zl].push_back({e.length, e.value, (uint8_t)rb, 0});
            }
            sort(run_before[zl]);
        }
    }
};

const decode_tables &tables()
{
    static const decode_tables t;
    return t;
}

// Compares the top c.length bits of a 16-bit peek with each value in list order. Bits are consumed
// only on a match, and nullptr leaves the reader where it was.
const code *match(h264_bit_reader *r, const std::vector<code> &codes)
{
    uint32_t peek = h264_bits_peek(r, 16);
    for (const code &c : codes)
        if ((peek >> (16 - c.length)) == c.value) {
            h264_bits_skip(r, c.length);
            return &c;
        }
    return nullptr;
}

} // namespace

int h264_cavlc_residual_block(h264_bit_reader *r, int nc, int16_t *coefficients, const uint8_t *scan, int start,
                              int max_coefficients)
{
    const decode_tables &t = tables();
    // nc 0..1 selects column 0, 2..3 column 1, 4..7 column 2, 8 and above column 3, and -1 the
    // chroma DC list; for example, nc 5 gives column 2.
    int column = nc < 0 ? 4 : nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3;
    const code *token = match(r, t.coeff_token[column]);
    if (!token)
        return -1;
    int total = token->a, trailing = token->b;
    if (total == 0)
        return 0;
    if (total > max_coefficients)
        return -1;
    int levels[16];
    // suffixLength starts at 1 only when there are more than 10 coefficients and fewer than 3
    // trailing ones.
    int suffix_length = (total > 10 && trailing < 3) ? 1 : 0;
    for (int i = 0; i < total; i++) {
        if (i < trailing) {
            // A set sign bit gives -1 and a clear one gives +1.
            levels[i] = h264_bits_read1(r) ? -1 : 1;
            continue;
        }
        // level_prefix is the count of leading zeros. An all-zero 32-bit peek has no terminating
        // 1, and a prefix above 25 is rejected.
        uint32_t peek = h264_bits_peek(r, 32);
        if (peek == 0)
            return -1;
        int prefix = __builtin_clz(peek);
        if (prefix > 25)
            return -1;
        h264_bits_skip(r, prefix + 1);
        // For example, with suffix_length 0 and prefix 3, level_code is 3; as the first level
        // after fewer than 3 trailing ones it becomes 5, and odd 5 maps to (-5-1)>>1 = -3. Prefix
        // 14 with suffix_length 0 reads a 4-bit suffix, and prefix 15 and above reads prefix-3
        // bits with the offsets below.
        int level_code = (prefix < 15 ? prefix : 15) << suffix_length;
        int suffix_size = suffix_length;
        if (prefix == 14 && suffix_length == 0)
            suffix_size = 4;
        if (prefix >= 15)
            suffix_size = prefix - 3;
        if (suffix_size > 0)
            level_code += (int)h264_bits_read(r, suffix_size);
        if (prefix >= 15 && suffix_length == 0)
            level_code += 15;
        if (prefix >= 16)
            level_code += (1 << (prefix - 3)) - 4096;
        // When fewer than 3 trailing ones were sent, this level cannot be ±1, so the codes are
        // shifted past them.
        if (i == trailing && trailing < 3)
            level_code += 2;
        int level = (level_code & 1) ? (-level_code - 1) >> 1 : (level_code + 2) >> 1;
        if (level > 32767 || level < -32768)
            return -1;
        levels[i] = level;
        // After the first level suffix_length is at least 1. It then grows by one each time a
        // magnitude exceeds 3<<(suffix_length-1), up to 6: with suffix_length 1, a level of 4
        // raises it to 2.
        if (suffix_length == 0)
            suffix_length = 1;
        int magnitude = level < 0 ? -level : level;
        if (magnitude > (3 << (suffix_length - 1)) && suffix_length < 6)
            suffix_length++;
    }
    int zeros_left = 0;
    // A full block has no zeros to code. With max_coefficients 4 only totals 1..3 are read,
    // matching the three chroma DC lists; with 16, totals 1..15 match the fifteen luma lists.
    if (total < max_coefficients) {
        const code *tz = nc < 0 ? match(r, t.total_zeros_dc[total - 1]) : match(r, t.total_zeros[total - 1]);
        if (!tz)
            return -1;
        zeros_left = tz->a;
        if (zeros_left > max_coefficients - total)
            return -1;
    }
    int runs[16];
    // Runs are read for every level except the last. The list is chosen by min(zeros_left, 7), and
    // once zeros_left is 0 the rest are 0 with no bits read. The last level takes whatever zeros
    // remain.
    for (int i = 0; i < total - 1; i++) {
        if (zeros_left > 0) {
            const code *rb = match(r, t.run_before[(zeros_left < 7 ? zeros_left : 7) - 1]);
            if (!rb || rb->a > zeros_left)
                return -1;
            runs[i] = rb->a;
        } else {
            runs[i] = 0;
        }
        zeros_left -= runs[i];
    }
    runs[total - 1] = zeros_left;
    // levels[0] is the highest-frequency level, so placement walks from the last level upward. For
    // example, with runs {1, 2}, levels[1] lands at 0+2 = 2 and levels[0] at 2+1+1 = 4, both
    // offset by start and mapped through scan.
    int position = -1;
    for (int i = total - 1; i >= 0; i--) {
        position += runs[i] + 1;
        int index = start + position;
        coefficients[scan ? scan[index] : index] = (int16_t)levels[i];
    }
    return total;
}
