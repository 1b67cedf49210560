#pragma once

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqGalloonMessages {

// Answer records. parse reads the answer element (elementStart form) and
// returns true when every required field was read.

struct UGalloonLookupResponse {
    std::string jid;
    std::string name;

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

struct UGetPairingSessionResponse {
    std::string jid;
    WqGuid pairing = {};
    WqGuid roomlet = {};

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

struct UCreatePairingSessionResponse {
    WqGuid pairing = {};
    std::string jid;
    WqGuid roomlet = {};

    bool parse(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
               const Xml::XmlAttribute *attributes, uint32_t attributeCount);
};

// Join, leave and destroy answers carry nothing; their payload is not read.
struct UJoinPairingSessionResponse {
    bool parse(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) { return true; }
};
struct ULeavePairingSessionResponse {
    bool parse(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) { return true; }
};
struct UDestroyPairingSessionResponse {
    bool parse(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) { return true; }
};

// Reads one answer record T from the IQ result; a malformed answer sets
// status 2. Derive and implement responseComplete. Receive thread; noResponse
// may run on the timer thread.
template <typename T>
class ResponseHandler : public Xmpp::IqResponseHandler {
public:
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        m_response = T();
        if (!m_response.parse(uri, uriLength, name, nameLength, attributes, attributeCount)) {
            m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
            m_errorType = Xmpp::STANZA_ERROR_TYPE_CANCEL;
            m_errorText = "Invalid galloon answer";
        }
    }

    // Copies the answer; returns the handler status (0 success).
    uint32_t getResponse(T *response) const
    {
        *response = m_response;
        return m_status;
    }

private:
    T m_response;
};

// Answer writers; texts are escaped.
void writeGalloonLookupResponse(TextWriter &writer, const UGalloonLookupResponse &response);
void writeGetPairingSessionResponse(TextWriter &writer, const UGetPairingSessionResponse &response);
void writePairGalloonResponse(TextWriter &writer, const UCreatePairingSessionResponse &response);
// <joinPairingSessionResponse xmlns=".." /> and its two kin.
void writeJoinPairingSessionResponse(TextWriter &writer);
void writeLeavePairingSessionResponse(TextWriter &writer);
void writeDestroyPairingSessionResponse(TextWriter &writer);

} // namespace WqGalloonMessages
