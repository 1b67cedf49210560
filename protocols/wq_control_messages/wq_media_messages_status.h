/*
 * Declares writers for the sessionStatus and dtmfData media payloads, and the parser clients that
 * rebuild their records from XML callbacks.
 */
#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/wq_media_messages_records.h"
#include "protocols/xmpp/xml/parser_client.h"

// A forward declaration is enough, since the writers take the writer only by reference.
class TextWriter;

namespace WqMediaMessages {

// <sessionStatus xmlns=".." guid=".." type="full|screenshare">[<audioEcho />]
// [<audioMuted />][<videoMuted />]</sessionStatus>
void writeSessionStatus(TextWriter &writer, const SessionStatus &status);

// <dtmfData xmlns=".." guid="..">digits</dtmfData>
void writeDtmfData(TextWriter &writer, const DtmfData &dtmf);

// Reads sessionStatus; records no errors.
class MediaSessionStatusReader : public Xml::XmlParserClient {
public:
    MediaSessionStatusReader();

    // Static, so the element test can run without a reader instance.
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    // Nothing to finish or undo: the record is built as elements start, so it stays as read so
    // far.
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the record; always true.
    bool getSessionStatus(SessionStatus *status) const;

private:
    // The last record read. It is reset only when a new sessionStatus element starts.
    SessionStatus m_status;
};

// Reads dtmfData; keeps at most 127 digits. Records no errors.
class DtmfDataReader : public Xml::XmlParserClient {
public:
    DtmfDataReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Either end of a payload stops collecting, so stray text after it is not appended.
    void payloadComplete() override { m_collecting = false; }
    void payloadAborted() override { m_collecting = false; }

    // Copies the record; always true.
    bool getDtmfData(DtmfData *dtmf) const;

private:
    bool m_collecting;
    DtmfData m_dtmf;
};

} // namespace WqMediaMessages
