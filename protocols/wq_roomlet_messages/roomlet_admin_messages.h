#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqRoomletMessages {

constexpr uint32_t ROOMLET_ADMIN_TEXT_SIZE = 100; // bytes with the terminator
constexpr uint32_t ROOMLET_MEMBER_JID_SIZE = 256; // bytes with the terminator

struct RoomletCreate {
    char name[ROOMLET_ADMIN_TEXT_SIZE];
    bool hasUri;
    bool uriExact;
    char uri[ROOMLET_ADMIN_TEXT_SIZE];
    char passcode[ROOMLET_ADMIN_TEXT_SIZE];
    bool assignDialIn;
};

struct RoomletEdit {
    WqGuid guid;
    char name[ROOMLET_ADMIN_TEXT_SIZE]; // empty: unchanged
    bool hasUri;
    bool uriExact;
    char uri[ROOMLET_ADMIN_TEXT_SIZE];
    bool hasPasscode; // with an empty passcode: clear it
    char passcode[ROOMLET_ADMIN_TEXT_SIZE];
    bool assignDialIn;
};

// addMember and removeMember.
struct RoomletMemberChange {
    WqGuid roomletGuid;
    char jid[ROOMLET_MEMBER_JID_SIZE];
};

// <roomletCreate xmlns=".."><roomlet [name=".."] [uri=".." [uriExact="true"]]
//  [passcode=".."] [assignDialIn="true"] /></roomletCreate>
void writeRoomletCreate(TextWriter &writer, const RoomletCreate &create);
// <creating xmlns=".." guid=".."/>
void writeRoomletCreating(TextWriter &writer, const WqGuid &guid);
// <roomletEdit xmlns=".."><roomlet guid=".." [name=".."] [uri=".."]
//  [uriExact="true"] [passcode=".."] [assignDialIn="true"] /></roomletEdit>
void writeRoomletEdit(TextWriter &writer, const RoomletEdit &edit);
// <roomletDestroy xmlns=".." guid=".." />
void writeRoomletDestroy(TextWriter &writer, const WqGuid &guid);
// <addMember xmlns=".." roomletGuid=".." jid=".."/> (removeMember alike)
void writeAddRoomletMember(TextWriter &writer, const RoomletMemberChange &change);
void writeRemoveRoomletMember(TextWriter &writer, const RoomletMemberChange &change);

// Reads roomletCreate. Receive thread.
class RoomletCreateRequestReader : public Xml::XmlParserClient {
public:
    RoomletCreateRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the record; true when no error was recorded.
    bool getRoomletCreate(RoomletCreate *create) const;

private:
    RoomletCreate m_create;
    bool m_error;
};

// Reads roomletEdit. Receive thread.
class RoomletEditRequestReader : public Xml::XmlParserClient {
public:
    RoomletEditRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the record; true when no error was recorded (a bad guid is one).
    bool getRoomletEdit(RoomletEdit *edit) const;

private:
    RoomletEdit m_edit;
    bool m_error;
};

// Reads roomletDestroy; guid is required. Receive thread.
class RoomletDestroyRequestReader : public Xml::XmlParserClient {
public:
    RoomletDestroyRequestReader();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override { m_depth = 0; }
    void payloadAborted() override { m_depth = 0; }

    // Copies the roomlet's GUID; true when no error was recorded.
    bool getRoomletGuid(WqGuid *guid) const;

private:
    WqGuid m_guid;
    uint32_t m_depth;
    bool m_error;
};

// Shared reader of addMember and removeMember (roomletGuid required).
class RoomletMemberChangeRequestReader : public Xml::XmlParserClient {
public:
    struct Texts {
        const char *element;
        const char *elementWords;   // "Unexpected element when parsing <words>"
        const char *attributeWords; // "Unknown attribute <name> in <words>"
    };

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override { m_depth = 0; }
    void payloadAborted() override { m_depth = 0; }

    // Copies the record; true when no error was recorded.
    bool getRoomletMemberChange(RoomletMemberChange *change) const;

protected:
    explicit RoomletMemberChangeRequestReader(const Texts &texts);

private:
    const Texts &m_texts;
    RoomletMemberChange m_change;
    uint32_t m_depth;
    bool m_error;
};

class AddRoomletMemberRequestReader : public RoomletMemberChangeRequestReader {
public:
    AddRoomletMemberRequestReader();
};

class RemoveRoomletMemberRequestReader : public RoomletMemberChangeRequestReader {
public:
    RemoveRoomletMemberRequestReader();
};

// Reads the creating answer; a malformed one gives status 2. Derive and
// implement responseComplete.
class RoomletCreateResponseHandler : public Xmpp::IqResponseHandler {
public:
    RoomletCreateResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the new roomlet's GUID; returns the status.
    uint32_t getRoomletGuid(WqGuid *guid) const;

private:
    void setParseError();

    WqGuid m_guid;
};

// Handlers of the empty answers. Derive and implement responseComplete.
class RoomletEditResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};
class RoomletDestroyResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};
class AddRoomletMemberResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};
class RemoveRoomletMemberResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};

} // namespace WqRoomletMessages
