/*
 * Holds the process-wide tune text and turns "key=value;" text into encoder tuning values. Create
 * fills the defaults, then applies the global text read under its mutex. The control slot may
 * apply further text later, and each key present overrides only its own field.
 */
#include "media/video/h264/encoder/h264_encoder_tune.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_tune_lock;
char g_tune[256] = "";
} // namespace

// Takes the first occurrence of key that is directly followed by '=', then reads up to 31
// characters before ';' as an optional sign and decimal digits. The magnitude saturates at
// 2147483647, and no digits give 0 with true. For example, "quality=100;dbf=0" with key "dbf"
// gives 0, and "skip_bias=-12" gives -12.
bool h264_parse_param_int(const char *text, const char *key, int32_t *value)
{
    if (!text || !key || !*key)
        return false;
    const char *at = strstr(text, key);
    if (!at || at[strlen(key)] != '=')
        return false;
    const char *p = at + strlen(key) + 1;
    char digits[32];
    size_t n = 0;
    while (p[n] && p[n] != ';' && n < 31) {
        digits[n] = p[n];
        n++;
    }
    digits[n] = '\0';
    long long v = 0;
    size_t i = 0;
    bool negative = false;
    if (digits[0] == '-' || digits[0] == '+') {
        negative = digits[0] == '-';
        i = 1;
    }
    for (; digits[i] >= '0' && digits[i] <= '9'; i++) {
        v = v * 10 + (digits[i] - '0');
        if (v > 0x7FFFFFFFLL)
            v = 0x7FFFFFFFLL;
    }
    *value = (int32_t)(negative ? -v : v);
    return true;
}

void h264_encoder_tuning_defaults(h264_encoder_tuning *t, bool is_tip, bool tip_restricted)
{
    // Zeroing first leaves every field not listed below at 0.
    memset(t, 0, sizeof(*t));
    t->threshold_scale = 256;
    t->threshold_scale_discardable = 377;
    t->i4_try_inter = 128;
    t->i4_try_i16 = 64;
    t->superblock_size = tip_restricted ? 8 : 24;
    t->high_motion_mv = 256;
    t->high_motion_discardable = 95;
    t->high_motion_non_discardable = 53;
    t->p8x8_bias = 50;
    t->p16x8_bias = 12;
    t->p8x8_mv_bias = 10;
    t->p16x8_mv_bias = 8;
    t->lambda_scale_discardable = 153;
    t->lambda_scale = 84;
    t->skip_bias = 69;
    t->quality = 0;
    t->deblock_offset_discardable = 0;
    t->deblock_offset = 1;
    t->i16_bias_slope = 64;
    t->i16_bias = 30;
    t->subpel_threshold = 120;
    t->temporal_mv_threshold = 8;
    t->mv_cost_slope = 16;
    t->max_slice_size_bytes = is_tip ? 3200 : 61440;
    t->partition_search = 1;
    t->i4 = 1;
    t->dbf = 1;
    t->chroma_i_pred_search = 1;
}

void h264_encoder_apply_tune_text(h264_encoder_tuning *t, const char *text)
{
    if (!text)
        return;
    int32_t v;
    if (h264_parse_param_int(text, "dbf", &v))
        t->dbf = v != 0;
    if (h264_parse_param_int(text, "chroma_i_pred_search", &v))
        t->chroma_i_pred_search = v != 0;
    if (h264_parse_param_int(text, "partition_search", &v))
        t->partition_search = v != 0;
    if (h264_parse_param_int(text, "i4", &v))
        t->i4 = v != 0;
    if (h264_parse_param_int(text, "superblock_size", &v))
        t->superblock_size = (int16_t)v;
    if (h264_parse_param_int(text, "high_motion_non_discardable", &v))
        t->high_motion_non_discardable = (int16_t)v;
    if (h264_parse_param_int(text, "high_motion_discardable", &v))
        t->high_motion_discardable = (int16_t)v;
    if (h264_parse_param_int(text, "skip_bias", &v))
        t->skip_bias = (int16_t)v;
    if (h264_parse_param_int(text, "max_slice_size_bytes", &v))
        t->max_slice_size_bytes = v;
    // A quality of exactly 100 also sets i4_try_inter to 80.
    if (h264_parse_param_int(text, "quality", &v)) {
        t->quality = (int16_t)v;
        if (v == 100)
            t->i4_try_inter = 80;
    }
}

void h264_encoder_set_tune_string(const char *text)
{
    {
        std::lock_guard<std::mutex> hold(g_tune_lock);
        snprintf(g_tune, sizeof(g_tune), "%s", text ? text : "");
    }
    char copy[256];
    h264_encoder_get_tune_string(copy, sizeof(copy));
    printf("h264 encoder tune string set to \"%s\"\n", copy);
}

void h264_encoder_get_tune_string(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    std::lock_guard<std::mutex> hold(g_tune_lock);
    snprintf(buffer, size, "%s", g_tune);
}
