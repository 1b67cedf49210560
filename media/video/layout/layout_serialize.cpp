/*
 * Converts layouts to and from a compact bit stream in format versions 3, 4 and 5, and back again
 * on receipt. The writer picks the version from preferred_tx_version. For v4/v5 it runs
 * code_v45_body three times: to measure, to size the body in scratch, and to write. Each v4/v5
 * value is either a one-bit default or explicit bits, with defaults taken from pane_predictor or
 * earlier fields, so the reader must replay exactly the same predictor updates in the same order.
 * A 16-bit check word folds the layout hash with the supplement hash; the reader recomputes it and
 * rejects mismatches and layouts the writer would refuse.
 */
#include "media/video/layout/layout_serialize.h"

#include <algorithm>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/bitstream/bitstream.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/video/layout/layout_info.h"

// Version 3 (no check word):
//   4 version=3 | 8 flags | 8 num_panes | 4 nb_x | 4 nb_y | 2 nb_f
//   nb_x size_hint_w | nb_y size_hint_h
//   per pane: nb_x x, nb_y y, nb_x w, nb_y h, nb_f (flags & 7),
//             with flag 0x02: 16+16 uid (high half first)
//
// Versions 4 and 5; opt(n, d) is one bit 1 for the default d, or a bit 0 and
// the value in n bits:
//   4 version | 8 flags | 8 num_panes | 4 nb_x-1 | 4 nb_y-1 | 4 nb_f-1
//   nb_x size_hint_w | nb_y size_hint_h
//   flag 0x04: lgl_w=opt(nb_x, size_hint_w), lgl_h=opt(nb_y, size_hint_h)
//   flag 0x08: dock_min_y=opt(nb_x, size_hint_w/2), dock_max_y=opt(nb_y, size_hint_h/2)
//   per pane: x=opt(nb_x,P.x) w=opt(nb_x,P.w) y=opt(nb_y,P.y) h=opt(nb_y,P.h), update P
//             flags=opt(nb_f, previous pane's flags, 7 before the first)
//             flag 0x02: 16+16 uid
//             flag 0x80: orig_w, scale_w=opt(nb_x,w), crop_l=opt(nb_x,0),
//                        orig_h, scale_h=opt(nb_y,h), crop_t=opt(nb_y,0)
//             flag 0x100, v4: lgl_w=opt(nb_x,w) lgl_x=opt(nb_x,x+dx) lgl_h=opt(nb_y,h)
//                             lgl_y=opt(nb_y,y+dy); dx=lgl_x-x, dy=lgl_y-y
//             flag 0x100, v5: lgl_x=opt(nb_x,Q.x) lgl_w=opt(nb_x,Q.w) lgl_y=opt(nb_y,Q.y)
//                             lgl_h=opt(nb_y,Q.h), update Q
//   1 supplement present | when present: 8 length-1, then the bytes
//   16 check word
//
// Panes are coded one after the other (each pane's geometry, flags, uid,
// source and logical fields before the next pane).

namespace {

// Predicts the next pane rectangle from the row structure seen so far.
struct pane_predictor {
    // Predicted x, y, w, h for the next pane; all zero before the first pane, so a first pane at
    // (0,0) with zero size costs one bit per field.
    int px, py, pw, ph;
    // Spacing between panes: min(x, y) of the first pane, then the horizontal distance between
    // neighbours on the same row.
    int gap;
    int prev_x, prev_y, prev_w, prev_h;
    // Index of the current pane within its row; a pane whose x is not right of the previous one
    // starts a new row.
    int column;
    // Pane count of the row before the current one, used to predict a move to the next column or a
    // wrap to the next row.
    int prev_row_length;
    // x and width of each of the first 16 columns of the latest row; panes past column 16 are not
    // recorded.
    int col_x[16];
    int col_w[16];
};

// Must be called with each pane's actual values right after they are coded, identically on both
// sides, so that writer and reader predictions stay equal. Example 2x2 grid of 100x100 panes with
// gap 10 at (10,10): after pane 1 it predicts (120,10); pane 3 at (10,120) matches column 0 and
// predicts (120,120), which is exact for pane 4.
void predictor_update(pane_predictor *p, int x, int y, int w, int h)
{
    // A gap is only learned from panes on the same row; a move to a new row keeps the old gap.
    if (p->prev_w == 0)
        p->gap = std::min(x, y);
    else if (y == p->prev_y)
        p->gap = x - p->prev_x - p->prev_w;
    // x not increasing means a new row: remember how long the finished row was and restart column
    // counting.
    if (p->prev_x >= x) {
        p->prev_row_length = p->column;
        p->column = 0;
    }
    const int i = p->column;
    // The pane repeats the column of the row above, so the next pane is predicted to repeat that
    // row's next column.
    const bool same_column = i < 16 && x == p->col_x[i] && w == p->col_w[i];
    if (!same_column) {
        p->px = x + p->gap + w;
        p->py = y;
        p->pw = w;
    } else if (i + 1 < p->prev_row_length && i + 1 < 16) {
        p->px = p->col_x[i + 1];
        p->pw = p->col_w[i + 1];
        p->py = y;
    } else {
        p->px = p->col_x[0];
        p->pw = p->col_w[0];
        p->py = y + p->gap + h;
    }
    p->ph = h;
    // Only the first 16 columns are learned; later panes in a wide row still get the
    // right-of-this-pane prediction but never a column match.
    if (i < 16) {
        p->col_x[i] = x;
        p->col_w[i] = w;
        p->column++;
    }
    p->prev_x = x;
    p->prev_y = y;
    p->prev_w = w;
    p->prev_h = h;
}

// Number of significant bits; 0 for 0, e.g. 1280 gives 11.
int bit_length(uint32_t v)
{
    int n = 0;
    while (v != 0) {
        n++;
        v >>= 1;
    }
    return n;
}

// One pass of the v4/v5 writer: with writer null it only measures (largest
// explicit value per axis, bits needed); with a writer it writes.
struct v45_coder {
    // Null in the measuring pass; the widths below are then 0 and nothing is written.
    bitstream_writer *w;
    int nb_x, nb_y, nb_f;
    // Largest explicitly coded value per axis; set only for values that differ from their
    // defaults, which do not depend on the widths, so one measuring pass fixes the widths.
    uint32_t max_x, max_y, max_f;
    // In the measuring pass this counts only the selector bits and put bits, because opt adds
    // explicit widths only when writing.
    uint64_t bits; // opt bits + explicit bits + uid bits
};

// Writes a fixed-width field; the check asserts the value fits in n bits.
void put(v45_coder *c, uint32_t value, int n)
{
    c->bits += n;
    if (c->w == nullptr)
        return;
    WQ_MEDIA_CHECK(n <= 32 && (n == 32 || !(value & ~((1u << n) - 1))));
    bitstream_write_bits(c->w, value, n);
}

enum axis { AXIS_X, AXIS_Y, AXIS_F };

// Codes value as one bit 1 when it equals def, otherwise bit 0 followed by n bits on the axis's
// width; the reader's get_opt mirrors this.
void opt(v45_coder *c, axis a, int64_t value, int64_t def)
{
    if (value == def) {
        put(c, 1, 1);
        return;
    }
    put(c, 0, 1);
    const uint32_t v = static_cast<uint32_t>(value);
    // Tracks the largest explicit value per axis so write_v45 can size nb_x, nb_y and nb_f.
    uint32_t *largest = a == AXIS_X ? &c->max_x : a == AXIS_Y ? &c->max_y : &c->max_f;
    *largest = std::max(*largest, v);
    const int n = a == AXIS_X ? c->nb_x : a == AXIS_Y ? c->nb_y : c->nb_f;
    // Explicit bits are produced only with a writer; pane flags must be non-negative as int32 and
    // every value must fit the chosen width.
    if (c->w != nullptr) {
        if (a == AXIS_F)
            WQ_MEDIA_CHECK(static_cast<int32_t>(v) >= 0);
        c->bits += n;
        wq_media_assert(!(v & ~((1u << n) - 1)), "!(bits&~((1u<<num_bits)-1))");
        bitstream_write_bits(c->w, v, n);
    }
}

// Asserts the same rules that layout_info_is_writable tests: fields guarded by an absent flag must
// be zero, and pane flags must stay inside LAYOUT_ALL_PANE_FLAGS.
void check_layout_for_writing(const layout_info *li)
{
    if (!(li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO)) {
        wq_media_assert(li->lgl_w == 0, "0==li->lgl_w");
        wq_media_assert(li->lgl_h == 0, "0==li->lgl_h");
    }
    if (!(li->flags & LAYOUT_FLAG_HAS_DOCK)) {
        wq_media_assert(li->dock_min_y == 0, "0==li->dock_min_y");
        wq_media_assert(li->dock_max_y == 0, "0==li->dock_max_y");
    }
    for (int i = 0; i < li->num_panes; i++) {
        const layout_pane *pane = &li->panes[i];
        WQ_MEDIA_CHECK((pane->flags & ~LAYOUT_ALL_PANE_FLAGS) == 0);
        if (!(pane->flags & LAYOUT_PANE_FLAG_SOURCE_INFO)) {
            wq_media_assert(pane->orig_w == 0, "0==pane->orig_w");
            wq_media_assert(pane->orig_h == 0, "0==pane->orig_h");
            wq_media_assert(pane->scale_w == 0, "0==pane->scale_w");
            wq_media_assert(pane->scale_h == 0, "0==pane->scale_h");
            wq_media_assert(pane->crop_l == 0, "0==pane->crop_l");
            wq_media_assert(pane->crop_t == 0, "0==pane->crop_t");
        }
        if (!(pane->flags & LAYOUT_PANE_FLAG_LOGICAL)) {
            wq_media_assert(pane->lgl_w == 0, "0==pane->lgl_w");
            wq_media_assert(pane->lgl_h == 0, "0==pane->lgl_h");
            wq_media_assert(pane->lgl_x == 0, "0==pane->lgl_x");
            wq_media_assert(pane->lgl_y == 0, "0==pane->lgl_y");
        } else {
            // A logical pane rectangle is only allowed when the layout carries logical info.
            wq_media_assert(li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO, "li->flags&LAYOUT_FLAG_HAS_LOGICAL_INFO");
        }
    }
}

// The body of a v4/v5 layout after the header and size hint.
void code_v45_body(v45_coder *c, const layout_info *li, int version)
{
    // Field order must match read_v45 exactly; dock values are coded on the x then y widths with
    // half the size hint as defaults.
    if (li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO) {
        opt(c, AXIS_X, li->lgl_w, li->size_hint_w);
        opt(c, AXIS_Y, li->lgl_h, li->size_hint_h);
    }
    if (li->flags & LAYOUT_FLAG_HAS_DOCK) {
        opt(c, AXIS_X, li->dock_min_y, li->size_hint_w / 2);
        opt(c, AXIS_Y, li->dock_max_y, li->size_hint_h / 2);
    }
    // p predicts screen rectangles and q logical ones (v5 only); both start zeroed on each call,
    // so each of the three passes starts the same.
    pane_predictor p{};
    pane_predictor q{};
    int dx = 0, dy = 0;
    // Flags default to the previous pane's flags; the first pane's default is 7.
    uint32_t prev_flags = 7;
    for (int i = 0; i < li->num_panes; i++) {
        const layout_pane *pane = &li->panes[i];
        opt(c, AXIS_X, pane->x, p.px);
        opt(c, AXIS_X, pane->w, p.pw);
        opt(c, AXIS_Y, pane->y, p.py);
        opt(c, AXIS_Y, pane->h, p.ph);
        predictor_update(&p, pane->x, pane->y, pane->w, pane->h);
        opt(c, AXIS_F, pane->flags, prev_flags);
        prev_flags = pane->flags;
        if (pane->flags & LAYOUT_PANE_FLAG_UID) {
            put(c, pane->uid >> 16, 16);
            put(c, pane->uid & 0xFFFF, 16);
        }
        if (pane->flags & LAYOUT_PANE_FLAG_SOURCE_INFO) {
            opt(c, AXIS_X, pane->orig_w, pane->w);
            opt(c, AXIS_X, pane->scale_w, pane->w);
            opt(c, AXIS_X, pane->crop_l, 0);
            opt(c, AXIS_Y, pane->orig_h, pane->h);
            opt(c, AXIS_Y, pane->scale_h, pane->h);
            opt(c, AXIS_Y, pane->crop_t, 0);
        }
        if (pane->flags & LAYOUT_PANE_FLAG_LOGICAL) {
            // v4 defaults logical size to the screen size and logical position to the screen
            // position plus the previous logical pane's offset. Example: pane x=100, lgl_x=300
            // gives dx=200; a next pane at x=400, lgl_x=600 costs one bit.
            if (version == 4) {
                opt(c, AXIS_X, pane->lgl_w, pane->w);
                opt(c, AXIS_X, pane->lgl_x, pane->x + dx);
                opt(c, AXIS_Y, pane->lgl_h, pane->h);
                opt(c, AXIS_Y, pane->lgl_y, pane->y + dy);
                dx = pane->lgl_x - pane->x;
                dy = pane->lgl_y - pane->y;
            } else {
                // v5 predicts logical rectangles with their own grid predictor, in x, w, y, h
                // order.
                opt(c, AXIS_X, pane->lgl_x, q.px);
                opt(c, AXIS_X, pane->lgl_w, q.pw);
                opt(c, AXIS_Y, pane->lgl_y, q.py);
                opt(c, AXIS_Y, pane->lgl_h, q.ph);
                predictor_update(&q, pane->lgl_x, pane->lgl_y, pane->lgl_w, pane->lgl_h);
            }
        }
    }
}

// Null or empty supplements hash to 0, the same value the reader uses when no supplement is
// present. The bytes are hashed from a 4-byte-aligned copy.
uint32_t supplement_hash(const uint8_t *supplement, size_t length)
{
    if (supplement == nullptr || length == 0)
        return 0;
    alignas(4) uint8_t copy[LAYOUT_MAX_SUPPLEMENT_BYTES];
    memcpy(copy, supplement, length);
    return wq_data_hash(copy, length);
}

// Returns the byte count written, or 0 when the encoding does not fit size; in that case nothing
// is written to buffer.
size_t write_v45(layout_info *li, int version, uint8_t *buffer, size_t size, const uint8_t *supplement,
                 size_t supplement_length)
{
    check_layout_for_writing(li);
    WQ_MEDIA_CHECK(supplement_length <= LAYOUT_MAX_SUPPLEMENT_BYTES);
    // A null supplement is treated as absent whatever length was passed.
    if (supplement == nullptr)
        supplement_length = 0;
    // Measuring pass: which values are coded explicitly, per axis.
    v45_coder m{};
    // Measuring pass: finds the largest explicit values to size the per-axis widths.
    code_v45_body(&m, li, version);
    // A zero size hint counts as 1 so every width is at least 1 bit, because the header stores
    // width-1 in 4 bits; widths therefore range from 1 to 16.
    uint32_t mx = std::max<uint32_t>(m.max_x, li->size_hint_w == 0 ? 1 : li->size_hint_w);
    uint32_t my = std::max<uint32_t>(m.max_y, li->size_hint_h == 0 ? 1 : li->size_hint_h);
    if (li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO) {
        mx = std::max<uint32_t>(mx, li->lgl_w);
        my = std::max<uint32_t>(my, li->lgl_h);
    }
    if (li->flags & LAYOUT_FLAG_HAS_DOCK) {
        mx = std::max<uint32_t>(mx, li->dock_min_y);
        my = std::max<uint32_t>(my, li->dock_max_y);
    }
    const int nb_x = bit_length(mx);
    const int nb_y = bit_length(my);
    // Flags need at least one bit even when every pane flag matches its default.
    const int nb_f = std::max(1, bit_length(m.max_f));
    wq_media_assert(nb_x <= 16, "nb_x<=16");
    wq_media_assert(nb_y <= 16, "nb_y<=16");
    wq_media_assert(nb_f <= 16, "nb_f<=16");

    // A writing pass into scratch gives the exact size of the body (at most
    // 128 panes of well under 64 bytes each).
    uint8_t scratch[8192];
    bitstream_writer sw;
    bitstream_writer_init(&sw, scratch, sizeof scratch);
    // Scratch pass with final widths; its bit count is the exact body size.
    v45_coder body{&sw, nb_x, nb_y, nb_f, 0, 0, 0, 0};
    code_v45_body(&body, li, version);
    const uint64_t body_bits = bitstream_writer_bits_written(&sw);

    // 49 fixed bits: 4 version, 8 flags, 8 pane count, three 4-bit widths, 1 supplement bit and
    // the 16-bit check word; a supplement adds an 8-bit length and 8 bits per byte.
    const uint64_t bits = 49 + nb_x + nb_y + body_bits + (supplement_length ? 8 + 8 * supplement_length : 0);
    const size_t bytes = static_cast<size_t>((bits + 7) / 8);
    if (bytes > size)
        return 0;

    // The check word uses li->hash, so it is computed here if unset; callers that change panes
    // must force a new hash first.
    layout_info_update_hash(li, false);
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, size);
    bitstream_write_bits(&w, static_cast<uint32_t>(version), 4);
    bitstream_write_bits(&w, li->flags, 8);
    bitstream_write_bits(&w, li->num_panes, 8);
    bitstream_write_bits(&w, static_cast<uint32_t>(nb_x - 1), 4);
    bitstream_write_bits(&w, static_cast<uint32_t>(nb_y - 1), 4);
    bitstream_write_bits(&w, static_cast<uint32_t>(nb_f - 1), 4);
    bitstream_write_bits(&w, li->size_hint_w, nb_x);
    bitstream_write_bits(&w, li->size_hint_h, nb_y);
    v45_coder c{&w, nb_x, nb_y, nb_f, 0, 0, 0, 0};
    code_v45_body(&c, li, version);
    bitstream_write_bits(&w, supplement_length ? 1 : 0, 1);
    if (supplement_length) {
        bitstream_write_bits(&w, static_cast<uint32_t>(supplement_length - 1), 8);
        for (size_t i = 0; i < supplement_length; i++)
            bitstream_write_bits(&w, supplement[i], 8);
    }
    // Example: x = 0x12345678 folds to 0x1234 ^ 0x5678 = 0x444C.
    const uint16_t check = layout_info_check_word(li->hash, supplement_hash(supplement, supplement_length));
    bitstream_write_bits(&w, check, 16);
    // The size check above relies on this count, so a mismatch is reported.
    if (bitstream_writer_bits_written(&w) != bits)
        wq_printf("layout wrote wrong number of bits %d %d\n", static_cast<int>(bitstream_writer_bits_written(&w)),
                  static_cast<int>(bits));
    bitstream_writer_align(&w, 0);
    bitstream_writer_flush(&w);
    return bytes;
}

// Version 3 writes every field in full with fixed widths and no check word; only the low three
// pane flag bits are kept.
size_t write_v3(layout_info *li, uint8_t *buffer, size_t size)
{
    check_layout_for_writing(li);
    uint32_t mx = li->size_hint_w, my = li->size_hint_h, mf = 0;
    for (int i = 0; i < li->num_panes; i++) {
        const layout_pane &p = li->panes[i];
        mx = std::max<uint32_t>({mx, p.x, p.w});
        my = std::max<uint32_t>({my, p.y, p.h});
        mf = std::max<uint32_t>(mf, p.flags & 7);
    }
    // Widths come from max+1, e.g. size_hint_w 1280 needs bit_length(1281) = 11 bits.
    const int nb_x = bit_length(mx + 1);
    const int nb_y = bit_length(my + 1);
    const int nb_f = std::max(1, bit_length(mf));
    if (nb_x > 15 || nb_y > 15) // the 4-bit width fields cannot say more
        return 0;
    // 30 fixed header bits (4+8+8+4+4+2); each pane has two x-width and two y-width fields plus
    // flags, and 32 more with a uid.
    uint64_t bits = 30 + nb_x + nb_y + static_cast<uint64_t>(li->num_panes) * (nb_f + 2 * (nb_x + nb_y));
    for (int i = 0; i < li->num_panes; i++)
        if (li->panes[i].flags & LAYOUT_PANE_FLAG_UID)
            bits += 32;
    const size_t bytes = static_cast<size_t>((bits + 7) / 8);
    if (bytes > size)
        return 0;
    layout_info_update_hash(li, false);
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, size);
    bitstream_write_bits(&w, 3, 4);
    bitstream_write_bits(&w, li->flags, 8);
    bitstream_write_bits(&w, li->num_panes, 8);
    bitstream_write_bits(&w, static_cast<uint32_t>(nb_x), 4);
    bitstream_write_bits(&w, static_cast<uint32_t>(nb_y), 4);
    // The low three flag bits need at most 3 bits, so a 2-bit width field is enough.
    bitstream_write_bits(&w, static_cast<uint32_t>(nb_f), 2);
    bitstream_write_bits(&w, li->size_hint_w, nb_x);
    bitstream_write_bits(&w, li->size_hint_h, nb_y);
    for (int i = 0; i < li->num_panes; i++) {
        const layout_pane &p = li->panes[i];
        bitstream_write_bits(&w, p.x, nb_x);
        bitstream_write_bits(&w, p.y, nb_y);
        bitstream_write_bits(&w, p.w, nb_x);
        bitstream_write_bits(&w, p.h, nb_y);
        bitstream_write_bits(&w, p.flags & 7, nb_f);
        if (p.flags & LAYOUT_PANE_FLAG_UID) {
            bitstream_write_bits(&w, p.uid >> 16, 16);
            bitstream_write_bits(&w, p.uid & 0xFFFF, 16);
        }
    }
    wq_media_assert(bitstream_writer_bits_written(&w) == bits, "bs_wr_num_bits(&bw)==bitsreq");
    bitstream_writer_align(&w, 0);
    bitstream_writer_flush(&w);
    return bytes;
}

size_t write_version(layout_info *li, uint8_t *buffer, size_t size, const uint8_t *supplement, size_t supplement_length,
                     int *version_out)
{
    // Versions above 4 are written as 5 and below 4 as 3; e.g. 7 gives 5 and 0 gives 3.
    const int version = li->preferred_tx_version > 4 ? 5 : li->preferred_tx_version < 4 ? 3 : 4;
    *version_out = version;
    if (version == 3)
        return write_v3(li, buffer, size);
    return write_v45(li, version, buffer, size, supplement, supplement_length);
}

// Reads bits of network data without ever running past them.
struct reader {
    bitstream_reader r;
    bool error;
};

// Reads n bits; overruns are recorded in rd->error, which later checks consult instead of each
// read.
uint32_t get(reader *rd, int n)
{
    return bitstream_read_bits_checked(&rd->r, n, &rd->error);
}

// A leading bit 1 selects the default, mirroring opt.
uint32_t get_opt(reader *rd, int n, int64_t def)
{
    if (get(rd, 1))
        return static_cast<uint32_t>(def);
    return get(rd, n);
}

// Reads a v4/v5 layout after its 4-bit version. On failure it returns null unless skip_check,
// which keeps whatever was read.
layout_info *read_v45(reader *rd, int version, bool skip_check)
{
    const uint8_t flags = static_cast<uint8_t>(get(rd, 8));
    const int num_panes = static_cast<int>(get(rd, 8));
    // The 8-bit count can reach 255, above what layout_info_create accepts.
    if (num_panes > LAYOUT_MAX_PANES)
        return nullptr;
    const int nb_x = static_cast<int>(get(rd, 4)) + 1;
    const int nb_y = static_cast<int>(get(rd, 4)) + 1;
    const int nb_f = static_cast<int>(get(rd, 4)) + 1;
    layout_info *li = layout_info_create(num_panes);
    li->flags = flags;
    li->num_panes = static_cast<uint8_t>(num_panes);
    // Keeping the received version makes a later serialize write the same format.
    li->preferred_tx_version = static_cast<uint8_t>(version);
    li->size_hint_w = static_cast<uint16_t>(get(rd, nb_x));
    li->size_hint_h = static_cast<uint16_t>(get(rd, nb_y));
    if (flags & LAYOUT_FLAG_HAS_LOGICAL_INFO) {
        li->lgl_w = static_cast<uint16_t>(get_opt(rd, nb_x, li->size_hint_w));
        li->lgl_h = static_cast<uint16_t>(get_opt(rd, nb_y, li->size_hint_h));
    }
    if (flags & LAYOUT_FLAG_HAS_DOCK) {
        li->dock_min_y = static_cast<uint16_t>(get_opt(rd, nb_x, li->size_hint_w / 2));
        li->dock_max_y = static_cast<uint16_t>(get_opt(rd, nb_y, li->size_hint_h / 2));
    }
    pane_predictor p{};
    pane_predictor q{};
    int dx = 0, dy = 0;
    uint32_t prev_flags = 7;
    for (int i = 0; i < num_panes; i++) {
        layout_pane *pane = &li->panes[i];
        pane->x = static_cast<uint16_t>(get_opt(rd, nb_x, p.px));
        pane->w = static_cast<uint16_t>(get_opt(rd, nb_x, p.pw));
        pane->y = static_cast<uint16_t>(get_opt(rd, nb_y, p.py));
        pane->h = static_cast<uint16_t>(get_opt(rd, nb_y, p.ph));
        // Same predictor call and order as code_v45_body, so defaults agree with the writer's.
        predictor_update(&p, pane->x, pane->y, pane->w, pane->h);
        pane->flags = get_opt(rd, nb_f, prev_flags);
        prev_flags = pane->flags;
        if (pane->flags & LAYOUT_PANE_FLAG_UID) {
            const uint32_t high = get(rd, 16);
            pane->uid = high << 16 | get(rd, 16);
        }
        if (pane->flags & LAYOUT_PANE_FLAG_SOURCE_INFO) {
            pane->orig_w = static_cast<uint16_t>(get_opt(rd, nb_x, pane->w));
            pane->scale_w = static_cast<uint16_t>(get_opt(rd, nb_x, pane->w));
            pane->crop_l = static_cast<uint16_t>(get_opt(rd, nb_x, 0));
            pane->orig_h = static_cast<uint16_t>(get_opt(rd, nb_y, pane->h));
            pane->scale_h = static_cast<uint16_t>(get_opt(rd, nb_y, pane->h));
            pane->crop_t = static_cast<uint16_t>(get_opt(rd, nb_y, 0));
        }
        if (pane->flags & LAYOUT_PANE_FLAG_LOGICAL) {
            if (version == 4) {
                pane->lgl_w = static_cast<uint16_t>(get_opt(rd, nb_x, pane->w));
                pane->lgl_x = static_cast<uint16_t>(get_opt(rd, nb_x, pane->x + dx));
                pane->lgl_h = static_cast<uint16_t>(get_opt(rd, nb_y, pane->h));
                pane->lgl_y = static_cast<uint16_t>(get_opt(rd, nb_y, pane->y + dy));
                dx = pane->lgl_x - pane->x;
                dy = pane->lgl_y - pane->y;
            } else {
                pane->lgl_x = static_cast<uint16_t>(get_opt(rd, nb_x, q.px));
                pane->lgl_w = static_cast<uint16_t>(get_opt(rd, nb_x, q.pw));
                pane->lgl_y = static_cast<uint16_t>(get_opt(rd, nb_y, q.py));
                pane->lgl_h = static_cast<uint16_t>(get_opt(rd, nb_y, q.ph));
                predictor_update(&q, pane->lgl_x, pane->lgl_y, pane->lgl_w, pane->lgl_h);
            }
        }
        // After a stream error the remaining panes stay zeroed.
        if (rd->error)
            break;
    }
    // The hash is forced over the fields just read; the check word must match what the writer
    // derived from the same content.
    layout_info_update_hash(li, true);
    uint32_t s_hash = 0;
    if (get(rd, 1)) {
        const size_t length = get(rd, 8) + 1;
        uint8_t supplement[LAYOUT_MAX_SUPPLEMENT_BYTES];
        for (size_t i = 0; i < length; i++)
            supplement[i] = static_cast<uint8_t>(get(rd, 8));
        s_hash = supplement_hash(supplement, length);
    }
    const uint16_t received = static_cast<uint16_t>(get(rd, 16));
    const uint16_t computed = layout_info_check_word(li->hash, s_hash);
    // Beyond the check word, a layout the writer would refuse is rejected, so forwarding it cannot
    // trip the writer's asserts.
    if (!skip_check && (rd->error || received != computed || !layout_info_is_writable(li))) {
        wq_printf("layout deserialize error: hash 0x%04x expected 0x%04x bs error %d\n", computed, received,
                  rd->error ? 1 : 0);
        layout_info_destroy(li);
        return nullptr;
    }
    return li;
}

// Version 3 has no check word, so only running out of data makes it fail.
layout_info *read_v3(reader *rd, bool skip_check)
{
    const uint8_t flags = static_cast<uint8_t>(get(rd, 8));
    const int num_panes = static_cast<int>(get(rd, 8));
    if (num_panes > LAYOUT_MAX_PANES)
        return nullptr;
    const int nb_x = static_cast<int>(get(rd, 4));
    const int nb_y = static_cast<int>(get(rd, 4));
    // The widths come straight from the header and may be 0, which the field helper reads as value
    // 0.
    const int nb_f = static_cast<int>(get(rd, 2));
    layout_info *li = layout_info_create(num_panes);
    li->flags = flags;
    li->num_panes = static_cast<uint8_t>(num_panes);
    li->preferred_tx_version = 3;
    // A width of 0 bits reads nothing: the value is 0.
    auto field = [&](int n) { return n == 0 ? 0u : get(rd, n); };
    li->size_hint_w = static_cast<uint16_t>(field(nb_x));
    li->size_hint_h = static_cast<uint16_t>(field(nb_y));
    // Panes after a stream error are not read and stay zeroed.
    for (int i = 0; i < num_panes && !rd->error; i++) {
        layout_pane *p = &li->panes[i];
        p->x = static_cast<uint16_t>(field(nb_x));
        p->y = static_cast<uint16_t>(field(nb_y));
        p->w = static_cast<uint16_t>(field(nb_x));
        p->h = static_cast<uint16_t>(field(nb_y));
        p->flags = field(nb_f);
        if (p->flags & LAYOUT_PANE_FLAG_UID) {
            const uint32_t high = get(rd, 16);
            p->uid = high << 16 | get(rd, 16);
        }
    }
    layout_info_update_hash(li, true);
    // The printed hashes are placeholders of 0; only the error flag is meaningful.
    if (rd->error && !skip_check) {
        wq_printf("layout deserialize error: hash 0x%04x expected 0x%04x bs error %d\n", 0, 0, 1);
        layout_info_destroy(li);
        return nullptr;
    }
    return li;
}

} // namespace

// Layouts that the writer would refuse are refused by the reader too, so that
// a layout read from the network can be forwarded or written again without
// tripping the writer's checks.
bool layout_info_is_writable(const layout_info *li)
{
    // Returns false for any layout check_layout_for_writing would assert on.
    if (!(li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO) && (li->lgl_w != 0 || li->lgl_h != 0))
        return false;
    if (!(li->flags & LAYOUT_FLAG_HAS_DOCK) && (li->dock_min_y != 0 || li->dock_max_y != 0))
        return false;
    for (int i = 0; i < li->num_panes; i++) {
        const layout_pane &p = li->panes[i];
        // Rejects flag bits outside LAYOUT_ALL_PANE_FLAGS, including bit 0x200.
        if (p.flags & ~LAYOUT_ALL_PANE_FLAGS)
            return false;
        if ((p.flags & LAYOUT_PANE_FLAG_LOGICAL) && !(li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO))
            return false;
        if (!(p.flags & LAYOUT_PANE_FLAG_SOURCE_INFO) &&
            (p.orig_w | p.orig_h | p.scale_w | p.scale_h | p.crop_l | p.crop_t) != 0)
            return false;
        if (!(p.flags & LAYOUT_PANE_FLAG_LOGICAL) && (p.lgl_w | p.lgl_h | p.lgl_x | p.lgl_y) != 0)
            return false;
    }
    return true;
}

uint16_t layout_info_check_word(uint32_t layout_hash, uint32_t s_hash)
{
    // Folds the XOR of both hashes into 16 bits by XORing its high and low halves.
    const uint32_t x = layout_hash ^ s_hash;
    return static_cast<uint16_t>((x ^ (x >> 16)) & 0xFFFF);
}

size_t layout_info_serialize(layout_info *li, uint8_t *buffer, size_t size, const uint8_t *supplement,
                             size_t supplement_length, bool sort, const char *name)
{
    if (li == nullptr || buffer == nullptr)
        return 0;
    wq_media_marker_check(&li->marker, "none");
    // Only reported in the drop log on the sorted path; write_version overwrites it.
    int version = 4;
    if (!sort)
        return write_version(li, buffer, size, supplement, supplement_length, &version);

    // Sorting and dropping work on a copy, so li itself is left unchanged.
    layout_info *c = layout_info_copy(li);
    const bool logical = (c->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO) != 0;
    // Orders panes top-to-bottom, then left-to-right, which matches the row walk of
    // pane_predictor; stable, so ties keep their order. With logical info, panes without logical
    // rectangles have zero logical fields and sort first.
    std::stable_sort(c->panes, c->panes + c->num_panes, [logical](const layout_pane &a, const layout_pane &b) {
        if (logical)
            return a.lgl_y != b.lgl_y ? a.lgl_y < b.lgl_y : a.lgl_x < b.lgl_x;
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    const int original = c->num_panes;
    layout_info_update_hash(c, true);
    size_t written = write_version(c, buffer, size, supplement, supplement_length, &version);
    // Drops panes from the end of the sorted order until the encoding fits, keeping at least one;
    // the hash is recomputed each time because the check word depends on it.
    while (written == 0 && c->num_panes > 1) {
        c->num_panes--;
        layout_info_update_hash(c, true);
        written = write_version(c, buffer, size, supplement, supplement_length, &version);
    }
    if (written != 0 && c->num_panes != original)
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR,
                     "%s layout serialize dropping %d panes (%d->%d) version %d buffer size %d\n",
                     name != nullptr ? name : "(unknown)", original - c->num_panes, original, c->num_panes, version,
                     static_cast<int>(size));
    layout_info_destroy(c);
    return written;
}

layout_info *layout_info_deserialize(const uint8_t *data, size_t length, bool skip_check)
{
    // Null data is read as empty, so the first get fails and null is returned.
    if (data == nullptr)
        length = 0;
    reader rd{};
    bitstream_reader_init(&rd.r, data, static_cast<uint64_t>(length) * 8);
    const uint32_t version = get(&rd, 4);
    if (rd.error) {
        if (!skip_check)
            wq_printf("layout deserialize error: hash 0x%04x expected 0x%04x bs error %d\n", 0, 0, 1);
        return nullptr;
    }
    // Versions 0-2 and 6-15 are not rejected: they yield an empty layout marked
    // incompatible_version, and no further bits are read.
    if (version == 4 || version == 5)
        return read_v45(&rd, static_cast<int>(version), skip_check);
    if (version == 3)
        return read_v3(&rd, skip_check);
    layout_info *li = layout_info_create(0);
    li->incompatible_version = 1;
    layout_info_update_hash(li, true);
    return li;
}

bool layout_info_serialize_verify(layout_info *li, const uint8_t *data, size_t length)
{
    // skip_check makes even a partly read layout available for the comparison and dump.
    layout_info *back = layout_info_deserialize(data, length, true);
    const bool match = back != nullptr && layout_info_equal(li, back);
    if (!match) {
        wq_printf("-----------------------------------------------\n");
        wq_printf("layout_info_serialize_verify mismatch:\n");
        wq_printf("original layout info:\n");
        layout_info_print_stdout(li);
        wq_printf("serialized len %d:\n", static_cast<int>(length));
        for (size_t i = 0; i < length; i++)
            wq_printf((i % 8 == 7 || i + 1 == length) ? "%02x \n" : "%02x ", data[i]);
        wq_printf("reconstructed layout info:\n");
        layout_info_print_stdout(back);
        wq_printf("-----------------------------------------------\n");
    }
    layout_info_destroy(back);
    return match;
}
