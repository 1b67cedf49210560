#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"

// The XML namespaces and publish-subscribe node names of the control
// protocol. Every one of them is the setting namespaceBase followed by a fixed
// path; namespaces are compared whole, never by prefix.
//
// Thread: set the base once at start-up, before any connection runs; after
// that every function here only reads and may be called from any thread.

// Families and their XML namespace paths.
enum WqNamespacePath : uint32_t {
    WQ_NAMESPACE_CONTROL = 0,            // "/control"
    WQ_NAMESPACE_MEDIA = 1,              // "/media"
    WQ_NAMESPACE_MEDIA_V2 = 2,           // "/mediav2"
    WQ_NAMESPACE_ROOMLET = 3,            // "/roomlet"
    WQ_NAMESPACE_CRASH_REPORT = 4,       // "/crash_report"
    WQ_NAMESPACE_MANAGEMENT_CLIENT = 5,  // "/management_client"
    WQ_NAMESPACE_GALLOON = 6,            // "/galloon"
    WQ_NAMESPACE_WHITEBOARD = 7,         // "/whiteboard"
    WQ_NAMESPACE_AUTHP_CLIENT = 8,       // "/authpClientMessages"
    WQ_NAMESPACE_CLIENT = 9,             // "/client": what the client publishes itself
    WQ_NAMESPACE_COUNT = 10,
};

// Longest base accepted, in bytes (without terminator).
constexpr uint32_t WQ_NAMESPACE_BASE_MAX_BYTES = 200;

// The base used until wq_namespace_base_set is called.
extern const char WQ_NAMESPACE_BASE_DEFAULT[];

// Fixed publish-subscribe node paths (append to the base; subscribers
// announce them with WQ_NODE_NOTIFY_SUFFIX appended).
extern const char WQ_NODE_CONTROL_RESOURCES[];          // "/control/resources"
extern const char WQ_NODE_MANAGEMENT_CONNECTIONS[];     // "/management/connections"
extern const char WQ_NODE_MANAGEMENT_USER_PROFILE[];    // "/management/user_profile"
extern const char WQ_NODE_MANAGEMENT_CONFERENCES[];     // "/management/conferences"
extern const char WQ_NODE_MANAGEMENT_RECENT_CALLS[];    // "/management/recent_calls"
extern const char WQ_NODE_MANAGEMENT_RESOURCES[];       // "/management/resources"
extern const char WQ_NODE_MANAGEMENT_CONFIGURED_CONFERENCES[]; // "/management/configured_conferences"
extern const char WQ_NODE_ROOMLET_LIST[];               // "/roomlet/list"
extern const char WQ_NODE_GALLOON_PAIRING_SESSION[];    // "/galloon/pairing_session"
extern const char WQ_NODE_CLIENT_CONTACTS[];            // "/client/contacts"
extern const char WQ_NODE_CLIENT_ACTIVE_ENDPOINT[];     // "/client/activeEndpoint"
extern const char WQ_NODE_CLIENT_ACTIVE_CALL[];         // "/client/activeCall"
extern const char WQ_NODE_CLIENT_CALL_PARTICIPATION[];  // "/client/callParticipation"
extern const char WQ_NODE_CLIENT_MESSAGE_BOARD[];       // "/client/messageBoard"
extern const char WQ_NODE_NOTIFY_SUFFIX[];              // "+notify"

// Sets namespaceBase. base must be a non-empty URI prefix of at most
// WQ_NAMESPACE_BASE_MAX_BYTES bytes, without a trailing slash and without the
// characters " & ' < > or control bytes (it is written verbatim into xmlns
// attributes). Returns false and keeps the old base otherwise.
bool wq_namespace_base_set(const char *base);

// The current base (terminated, owned by this module).
const char *wq_namespace_base();

// The full namespace of a family (base + path), terminated, owned by this
// module, valid until the next wq_namespace_base_set; and its length.
const char *wq_namespace(WqNamespacePath path);
uint32_t wq_namespace_length(WqNamespacePath path);

// True when the counted uri is exactly the family's namespace (length and
// every byte). A null uri matches nothing.
bool wq_namespace_equals(WqNamespacePath path, const char *uri, uint32_t uriLength);

// Writes base + nodePath into buffer (size bytes, always terminated when
// size >= 1). Returns the full length; a result >= size means it was cut.
uint32_t wq_node_name(char *buffer, uint32_t size, const char *nodePath);

// Writes a per-object node name "%s/%G/%s": base + nodePath, the object's
// GUID and the sub-node word ("messageBoard", "info", ...). Same return as
// wq_node_name.
uint32_t wq_object_node_name(char *buffer, uint32_t size, const char *nodePath, const WqGuid *object,
                             const char *subNode);
