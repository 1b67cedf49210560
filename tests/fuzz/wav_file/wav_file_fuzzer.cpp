// WAV parser: any bytes must parse without reading outside the buffer, and a
// file reported valid must describe a data chunk inside it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/audio/wav/wav_file_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size heap copy lets the sanitizer see any over-read.
    std::vector<uint8_t> copy(data, data + size);
    wav_header header;
    wav_file_parse(copy.data(), copy.size(), header);
    if (header.valid) {
        const uint8_t *begin = copy.data();
        if (header.data < begin || header.data + header.data_length > begin + copy.size())
            std::abort();
        if (header.channels != 1 && header.channels != 2)
            std::abort();
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < header.data_length; ++i)
            sink = static_cast<uint8_t>(sink ^ header.data[i]);
    }
    return 0;
}
