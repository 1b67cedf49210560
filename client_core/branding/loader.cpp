/*
 * Parses a brand's config.xml into a BrandingData and keeps one process-wide record behind a
 * mutex. The first overload fills a caller's record, the second replaces the process record only
 * on success, and processBrandingData returns copies.
 */
#include "client_core/branding/loader.h"

#include <mutex>

#include "client_core/branding/config_reader.h"
#include "protocols/xmpp/xml/parser.h"

namespace ClientCore {
namespace Branding {

namespace {

std::mutex g_processMutex;

BrandingData &processRecord()
{
    // Built on first use and never destroyed, so no static destruction
    // order can reach a destroyed record.
    static BrandingData *record = [] {
        // The first record is what a reader yields without a document: all flags false, with only
        // the toolbar and badge defaults set.
        auto *data = new BrandingData;
        BrandConfigReader defaults;
        defaults.payloadComplete();
        *data = defaults.result();
        return data;
    }();
    return *record;
}

} // namespace

bool loadBrandingData(const char *data, uint32_t length, BrandingData *output)
{
    // Null data is accepted only with length 0, and is then parsed as an empty string.
    if (output == nullptr || (data == nullptr && length != 0) || length > BRAND_CONFIG_MAX_LENGTH)
        return false;
    BrandConfigReader reader;
    Xml::XmlParser parser;
    if (!parser.valid())
        return false;
    parser.setClient(&reader);
    bool parsed = parser.parse(data == nullptr ? "" : data, length, true, nullptr, nullptr);
    // Detached before the reader goes out of scope.
    parser.setClient(nullptr);
    if (!parsed)
        return false;
    *output = reader.result();
    return true;
}

bool loadBrandingData(const char *data, uint32_t length)
{
    BrandingData loaded;
    if (!loadBrandingData(data, length, &loaded))
        return false;
    // Parsing runs outside the lock, which is held only for the move, and a failed load leaves the
    // record unchanged.
    std::lock_guard<std::mutex> lock(g_processMutex);
    processRecord() = std::move(loaded);
    return true;
}

BrandingData processBrandingData()
{
    std::lock_guard<std::mutex> lock(g_processMutex);
    return processRecord();
}

} // namespace Branding
} // namespace ClientCore
