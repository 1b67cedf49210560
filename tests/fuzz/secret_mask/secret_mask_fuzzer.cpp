// The secret mask of the models' dump and diagnostics over arbitrary text,
// whole and through the line filter in pieces of the input's own choosing:
// it must stay in bounds whatever the quotes, separators and markup.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "client_core/models/user_models/secret_filter.h"
#include "common/text_utils/wq_printf/string_writer.h"

using ClientCore::Models::maskSecrets;
using ClientCore::Models::SecretFilterWriter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size of the filtered run.
    const size_t piece = 1 + data[0] % 17;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const uint32_t length = static_cast<uint32_t>(size - 1);
    const std::string whole = maskSecrets(text, length);
    StringWriter out;
    {
        SecretFilterWriter filter(out);
        for (size_t at = 0; at < length; at += piece)
            filter.write(text + at, static_cast<uint32_t>(std::min(piece, length - at)));
    }
    // Masking only ever shortens a value to the mask: the text grows by at
    // most the mask per separator or quote.
    if (whole.size() > 4 * static_cast<size_t>(length) + 3)
        std::abort();
    return 0;
}
