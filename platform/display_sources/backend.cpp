#include "platform/display_sources/backend.h"

#include <cstring>

void display_title_copy(char (&title)[DISPLAY_TITLE_BYTES], const char *text, size_t length)
{
    size_t kept = length < DISPLAY_TITLE_BYTES - 1 ? length : DISPLAY_TITLE_BYTES - 1;
    // A cut inside a multi-byte character would leave a broken sequence at
    // the end: step back over continuation bytes to the character's start.
    if (kept < length) {
        while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80)
            --kept;
    }
    if (kept > 0)
        memcpy(title, text, kept);
    title[kept] = '\0';
}
