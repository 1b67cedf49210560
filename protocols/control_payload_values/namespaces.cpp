/*
 * Keeps the namespace base and the full namespace of each family in one table built on first use,
 * so lookups return strings and lengths worked out in advance. wq_namespace_base_set checks a new
 * base and rebuilds every entry of the same table in place. The getters, the equality test and the
 * node-name builders only read from it. Pointers from wq_namespace keep pointing at the same
 * static arrays, so after a rebuild they show the new text.
 */
#include "protocols/control_payload_values/namespaces.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"

const char WQ_NAMESPACE_BASE_DEFAULT[] = "urn:x-halyard:wq";

const char WQ_NODE_CONTROL_RESOURCES[] = "/control/resources";
const char WQ_NODE_MANAGEMENT_CONNECTIONS[] = "/management/connections";
const char WQ_NODE_MANAGEMENT_USER_PROFILE[] = "/management/user_profile";
const char WQ_NODE_MANAGEMENT_CONFERENCES[] = "/management/conferences";
const char WQ_NODE_MANAGEMENT_RECENT_CALLS[] = "/management/recent_calls";
const char WQ_NODE_MANAGEMENT_RESOURCES[] = "/management/resources";
const char WQ_NODE_MANAGEMENT_CONFIGURED_CONFERENCES[] = "/management/configured_conferences";
const char WQ_NODE_ROOMLET_LIST[] = "/roomlet/list";
const char WQ_NODE_GALLOON_PAIRING_SESSION[] = "/galloon/pairing_session";
const char WQ_NODE_CLIENT_CONTACTS[] = "/client/contacts";
const char WQ_NODE_CLIENT_ACTIVE_ENDPOINT[] = "/client/activeEndpoint";
const char WQ_NODE_CLIENT_ACTIVE_CALL[] = "/client/activeCall";
const char WQ_NODE_CLIENT_CALL_PARTICIPATION[] = "/client/callParticipation";
const char WQ_NODE_CLIENT_MESSAGE_BOARD[] = "/client/messageBoard";
const char WQ_NODE_NOTIFY_SUFFIX[] = "+notify";

namespace {

// Indexed by WqNamespacePath, so the order must follow the enumeration values 0 to 9.
const char *const FAMILY_PATHS[WQ_NAMESPACE_COUNT] = {
    "/control", "/media", "/mediav2", "/roomlet", "/crash_report", "/management_client",
    "/galloon", "/whiteboard", "/authpClientMessages", "/client",
};

// Longest family path is "/authpClientMessages" (20 bytes).
constexpr uint32_t FAMILY_PATH_MAX_BYTES = 32;
// Room for the longest accepted base plus any family path, so formatting into full is never cut:
// 200 + 20 fits in 232.
constexpr uint32_t NAMESPACE_MAX_BYTES = WQ_NAMESPACE_BASE_MAX_BYTES + FAMILY_PATH_MAX_BYTES;

struct NamespaceTable {
    char base[WQ_NAMESPACE_BASE_MAX_BYTES + 1];
    char full[WQ_NAMESPACE_COUNT][NAMESPACE_MAX_BYTES + 1];
    // The formatted lengths are kept, so equality tests need no strlen.
    uint32_t length[WQ_NAMESPACE_COUNT];
};

void buildTable(NamespaceTable &table, const char *base)
{
    wq_string_copy(table.base, sizeof(table.base), base);
    for (uint32_t i = 0; i < WQ_NAMESPACE_COUNT; ++i) {
        // Formats from table.base, the copy already stored, not from the argument.
        table.length[i] = wq_snprintf(table.full[i], sizeof(table.full[i]), "%s%s", table.base, FAMILY_PATHS[i]);
    }
}

// Built on first use so that other static initialisers may already ask.
NamespaceTable &table()
{
    // A function-local static is set up exactly once, even if first calls race, as C++11
    // guarantees.
    static NamespaceTable instance = [] {
        NamespaceTable t;
        buildTable(t, WQ_NAMESPACE_BASE_DEFAULT);
        return t;
    }();
    return instance;
}

} // namespace

bool wq_namespace_base_set(const char *base)
{
    if (base == nullptr)
        return false;
    size_t length = std::strlen(base);
    // A trailing slash would double the slash each family path starts with; for example "urn:a/"
    // would give "urn:a//control".
    if (length == 0 || length > WQ_NAMESPACE_BASE_MAX_BYTES || base[length - 1] == '/')
        return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(base[i]);
        // Bytes 0x80 and above pass, so a UTF-8 base is accepted.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>')
            return false;
    }
    // Rebuilds every entry in place with no lock, which is why the base has to be set before other
    // threads read.
    buildTable(table(), base);
    return true;
}

const char *wq_namespace_base()
{
    return table().base;
}

const char *wq_namespace(WqNamespacePath path)
{
    // A path out of range yields an empty string instead of an index past the table.
    if (path >= WQ_NAMESPACE_COUNT)
        return "";
    return table().full[path];
}

uint32_t wq_namespace_length(WqNamespacePath path)
{
    if (path >= WQ_NAMESPACE_COUNT)
        return 0;
    return table().length[path];
}

bool wq_namespace_equals(WqNamespacePath path, const char *uri, uint32_t uriLength)
{
    if (uri == nullptr || path >= WQ_NAMESPACE_COUNT)
        return false;
    const NamespaceTable &t = table();
    // Length is checked first, so a prefix such as the bare base never matches.
    return uriLength == t.length[path] && std::memcmp(uri, t.full[path], uriLength) == 0;
}

uint32_t wq_node_name(char *buffer, uint32_t size, const char *nodePath)
{
    // A null nodePath writes the base alone.
    return wq_snprintf(buffer, size, "%s%s", table().base, nodePath != nullptr ? nodePath : "");
}

uint32_t wq_object_node_name(char *buffer, uint32_t size, const char *nodePath, const WqGuid *object,
                             const char *subNode)
{
    // %G is a GUID conversion of wq_snprintf. A null subNode leaves the name ending in a slash.
    return wq_snprintf(buffer, size, "%s%s/%G/%s", table().base, nodePath != nullptr ? nodePath : "", object,
                       subNode != nullptr ? subNode : "");
}
