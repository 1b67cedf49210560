#pragma once

#include <cstdint>

#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqManagementClientMessages {

// The userProfile item: the user's permissions (true = allowed) and, for
// each, whether the payload mentioned it. Cleared, all ten are false.
struct UserProfile {
    bool canCreateRoomlet;
    bool canCreateCall;
    bool canUseExternalDevices;
    bool canCallPhones;
    bool canChat;
    bool hasCanCreateRoomlet;
    bool hasCanCreateCall;
    bool hasCanUseExternalDevices;
    bool hasCanCallPhones;
    bool hasCanChat;

    // Allows every permission the payload did not mention.
    void applyDefaults();
};

// <userProfile xmlns=".."><permissions><canCreateRoomlet enabled=".." />...
// </permissions></userProfile>; a permission is written only when its
// present flag is set.
void writeUserProfile(TextWriter &writer, const UserProfile &profile);

// Reads userProfile items; reused for every item. Receive thread.
class UserProfileReader : public Xml::XmlParserClient {
public:
    UserProfileReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the profile. True unless the last payload broke off unbalanced
    // (then the profile read so far is still copied).
    bool getUserProfile(UserProfile *profile) const;

private:
    uint32_t m_depth;
    uint32_t m_parseState;
    bool m_error;
    UserProfile m_profile;
};

} // namespace WqManagementClientMessages
