#pragma once

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqGalloonMessages {

// Requests the client sends about room systems (galloons) and their pairing
// sessions. Each record has its element name and a parse operation that
// reads the request's element (elementStart form) and returns true when the
// request is good; its error flag keeps the opposite. Receive thread.

enum GalloonLookupKind : uint32_t {
    GALLOON_LOOKUP_BY_JID = 0,
    GALLOON_LOOKUP_BY_UID = 1,
};

struct GalloonLookupRequest {
    static const char *const elementName; // "galloonLookup"
    std::string jid;
    uint32_t uid = 0;
    uint32_t kind = GALLOON_LOOKUP_BY_JID;
    bool error = false;

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

struct GetPairingSessionRequest {
    static const char *const elementName; // "getPairingSession"
    std::string jid;                      // the galloon's XMPP address
    bool error = false;

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

struct CreatePairingSessionRequest {
    static const char *const elementName; // "pairGalloon"
    std::string jid;
    WqGuid guid = {}; // the galloon
    bool error = false;

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

// Join, leave and destroy carry only the pairing session.
struct JoinPairingSessionRequest {
    static const char *const elementName; // "joinPairingSession"
    WqGuid pairing = {};
    bool error = false;

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

struct LeavePairingSessionRequest {
    static const char *const elementName; // "leavePairingSession"
    WqGuid pairing = {};
    bool error = false;

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

struct DestroyPairingSessionRequest {
    static const char *const elementName; // "destroyPairingSession"
    WqGuid pairing = {};
    bool error = false;

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

// Writers: one element each, closed with "/>". Every text is escaped.
// <galloonLookup xmlns=".." uid=".."/> (kind 1) or jid=".." (kind 0); another
// kind writes neither
void writeGalloonLookup(TextWriter &writer, const GalloonLookupRequest &request);
void writeGetPairingSession(TextWriter &writer, const GetPairingSessionRequest &request);
// <pairGalloon xmlns=".." guid=".." jid=".."/>
void writePairGalloon(TextWriter &writer, const CreatePairingSessionRequest &request);
void writeJoinPairingSession(TextWriter &writer, const JoinPairingSessionRequest &request);
void writeLeavePairingSession(TextWriter &writer, const LeavePairingSessionRequest &request);
void writeDestroyPairingSession(TextWriter &writer, const DestroyPairingSessionRequest &request);

} // namespace WqGalloonMessages
