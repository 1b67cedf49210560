#pragma once

#include <cstdint>

// Addresses (JIDs) of the XMPP layer, given as pointer and length unless said
// otherwise. Every output pointer may be null, which skips that output. All
// functions are re-entrant and never fail: outputs that do not fit are cut.

// Splits node@domain/resource. The node ends at the first "@"; the resource
// begins after the first "/" behind that "@" (or the first "/" at all when
// there is no "@"). Absent parts give a null pointer and length 0; a
// trailing "/" gives a present resource of length 0. The outputs point into
// jid.
void jidSplit(const char **node, uint32_t *nodeLength, const char **domain, uint32_t *domainLength,
              const char **resource, uint32_t *resourceLength, const char *jid, uint32_t length);

// The bare JID (node, "@" and domain, or the domain alone) and the resource.
void jidSplitBare(const char **bare, uint32_t *bareLength, const char **resource, uint32_t *resourceLength,
                  const char *jid, uint32_t length);

// Result of jidValidate.
constexpr int JID_INVALID = 0;
constexpr int JID_VALID_BARE = 1;
constexpr int JID_VALID_FULL = 2;

// 0 invalid, 1 valid without resource, 2 valid with a resource. With
// requireNode both node and domain must be present and a "/" must be
// followed by a resource.
int jidValidate(const char *jid, uint32_t length, bool requireNode);
int jidValidateString(const char *jid, bool requireNode);

// Writes the JID with its node escaped as XEP-0106 asks (blank " & ' / : < >
// and backslash become "\" and two lower-case hex digits) into out, always
// terminated when size is not 0. A JID without "@" is escaped whole. Returns
// the characters stored.
uint32_t jidEscapeNode(char *out, uint32_t size, const char *jid, uint32_t length);

// The reverse of jidEscapeNode: only escapes of the nine characters are
// undone; any other backslash stays. Returns the characters stored.
uint32_t jidUnescapeNode(char *out, uint32_t size, const char *jid, uint32_t length);

// Compares two terminated JIDs ignoring ASCII case: 0 when equal, otherwise
// the sign of the first difference (a proper prefix is smaller).
int jidCompare(const char *a, const char *b);

// Fills length characters of the base64 alphabet (no terminator) from
// wq_random_int; stanza ids use 16. Needs wq_random_initialise.
void xmppRandomId(char *buffer, uint32_t length);
