#include "media/video/resolution_chooser/chooser_internal.h"

// The sizes a rule may produce, in the order they are tried. 848x480 and
// 864x480 carry pixel aspects that show them about as wide as 852x480. The
// last two portrait entries are tall strips (192x1024 and 320x960); every
// portrait entry is narrower than it is high.
const video_compose_standard_size video_compose_standard_sizes[] = {
    {176, 144, 12, 11, 1, 0},   {256, 144, 1, 1, 1, 0},     {320, 240, 1, 1, 1, 0},    {416, 240, 1, 1, 1, 0},
    {432, 240, 1, 1, 1, 0},     {352, 288, 12, 11, 1, 0},   {512, 288, 1, 1, 1, 0},    {576, 448, 1, 1, 1, 0},
    {640, 360, 1, 1, 1, 0},     {640, 480, 1, 1, 1, 0},     {704, 576, 12, 11, 1, 0},  {768, 448, 28, 27, 1, 0},
    {768, 448, 1, 1, 1, 0},     {848, 480, 213, 212, 1, 0}, {852, 480, 1, 1, 1, 0},    {864, 480, 212, 216, 1, 0},
    {1024, 576, 1, 1, 1, 0},    {1024, 768, 1, 1, 1, 0},    {1280, 720, 1, 1, 1, 0},   {1920, 1080, 1, 1, 1, 0},
    {1600, 1200, 1, 1, 0, 1},   {1920, 1200, 1, 1, 0, 1},
    {144, 176, 11, 12, 0, 0},   {144, 256, 1, 1, 0, 0},     {240, 320, 1, 1, 0, 0},    {240, 416, 1, 1, 0, 0},
    {288, 352, 11, 12, 0, 0},   {288, 512, 1, 1, 0, 0},     {360, 640, 1, 1, 0, 0},    {448, 576, 11, 12, 0, 0},
    {448, 768, 1, 1, 0, 0},     {480, 640, 1, 1, 0, 0},     {480, 848, 1, 1, 0, 0},    {576, 704, 11, 12, 0, 0},
    {720, 1280, 1, 1, 0, 0},    {768, 1024, 1, 1, 0, 0},    {1080, 1920, 1, 1, 0, 0},  {192, 1024, 1, 1, 0, 0},
    {320, 960, 1, 1, 0, 0},
};
const int video_compose_standard_size_count =
    static_cast<int>(sizeof video_compose_standard_sizes / sizeof video_compose_standard_sizes[0]);
