// Feeds arbitrary text to the GUID parsers: the standard form (counted and
// terminated) and the raw-order form. Accepted texts must format back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/wq_random/wq_guid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    WqGuid guid;
    if (wq_guid_from_string_n(&guid, text.data(), text.size())) {
        char formatted[WQ_GUID_TEXT_BUFFER_SIZE];
        if (!WQ_GUID_TO_STRING(formatted, &guid))
            std::abort();
        WqGuid back;
        if (!wq_guid_from_string(&back, formatted) || !wq_guid_equal(&back, &guid))
            std::abort();
        wq_guid_hash(&guid);
        wq_guid_string_hash(&guid);
    }

    // The terminated parsers read up to the first NUL.
    std::string terminated(text.begin(), text.end());
    wq_guid_from_string(&guid, terminated.c_str());
    uint8_t bytes[16];
    int count = wq_guid_bytes_from_string(bytes, sizeof bytes, terminated.c_str());
    if (count > 16)
        std::abort();
    if (count == 16) {
        char formatted[WQ_GUID_TEXT_BUFFER_SIZE];
        if (!wq_guid_bytes_to_string(formatted, sizeof formatted, bytes, 16))
            std::abort();
        uint8_t back[16];
        if (wq_guid_bytes_from_string(back, sizeof back, formatted) != 16 || std::memcmp(back, bytes, 16) != 0)
            std::abort();
    }
    return 0;
}
