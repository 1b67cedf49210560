/*
 * Writes and reads the userProfile item: a set of named boolean permissions, each with a flag for
 * whether the payload mentioned it. A table of member pointers pairs each permission element with
 * its two UserProfile fields, and applyDefaults, writeUserProfile and UserProfileReader all walk
 * that table. The reader tracks element depth and a parse state across parser callbacks and
 * rebuilds the profile at each matching root. getUserProfile hands the result back together with
 * the error flag.
 */
#include "protocols/wq_management_client_messages/user_profile_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {

const char USER_PROFILE[] = "userProfile";

enum ParseState : uint32_t { PARSE_STATE_IDLE = 0, PARSE_STATE_IN_PROFILE = 1, PARSE_STATE_IN_PERMISSIONS = 2 };

// PERMISSIONS is sized by this count, so a new permission needs its two fields, one row and a
// higher count.
constexpr uint32_t PERMISSION_COUNT = 5;

struct Permission {
    const char *element;
    bool UserProfile::*allowed;
    bool UserProfile::*present;
};

const Permission PERMISSIONS[PERMISSION_COUNT] = {
    {"canCreateRoomlet", &UserProfile::canCreateRoomlet, &UserProfile::hasCanCreateRoomlet},
    {"canCreateCall", &UserProfile::canCreateCall, &UserProfile::hasCanCreateCall},
    {"canUseExternalDevices", &UserProfile::canUseExternalDevices, &UserProfile::hasCanUseExternalDevices},
    {"canCallPhones", &UserProfile::canCallPhones, &UserProfile::hasCanCallPhones},
    {"canChat", &UserProfile::canChat, &UserProfile::hasCanChat},
};

} // namespace

void UserProfile::applyDefaults()
{
    // Example: a payload that mentioned only canChat, with enabled="false", leaves canChat false
    // and sets the other four true.
    for (const Permission &p : PERMISSIONS) {
        if (!(this->*p.present))
            this->*p.allowed = true;
    }
}

void writeUserProfile(TextWriter &writer, const UserProfile &profile)
{
    writer.printf("<userProfile xmlns=\"%s\">", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
    // The permissions wrapper is written even when no permission is present.
    writer.writeString("<permissions>");
    for (const Permission &p : PERMISSIONS) {
        if (profile.*p.present)
            writer.printf("<%s enabled=\"%s\" />", p.element, wq_payload_bool_word(profile.*p.allowed));
    }
    writer.writeString("</permissions></userProfile>");
}

UserProfileReader::UserProfileReader() : m_depth(0), m_parseState(PARSE_STATE_IDLE), m_error(false), m_profile{} {}

bool UserProfileReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, USER_PROFILE);
}

void UserProfileReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // m_depth counts every open element, ignored ones included, so a state changes only at the
    // depth where its element may appear. Example: userProfile, permissions, canChat
    // enabled="true" goes to IN_PROFILE at depth 0 and IN_PERMISSIONS at depth 1, and sets canChat
    // at depth 2. The end tags walk back to IDLE.
    if (m_depth == 0 && m_parseState == PARSE_STATE_IDLE) {
        if (matches(uri, uriLength, name, nameLength)) {
            m_parseState = PARSE_STATE_IN_PROFILE;
            // Each matching root starts a fresh profile and error flag; an unexpected root leaves
            // the last profile and flag as they were.
            m_profile = UserProfile{};
            m_error = false;
        } else {
            int length = static_cast<int>(nameLength);
            wq_printf("ignoring unexpected element %*.*s at root of user profile\n", length, length, name);
        }
    } else if (m_depth == 1 && m_parseState == PARSE_STATE_IN_PROFILE) {
        if (wq_payload_name_is(name, nameLength, "permissions"))
            m_parseState = PARSE_STATE_IN_PERMISSIONS;
    } else if (m_depth == 2 && m_parseState == PARSE_STATE_IN_PERMISSIONS) {
        for (const Permission &p : PERMISSIONS) {
            if (!wq_payload_name_is(name, nameLength, p.element))
                continue;
            // An element without an enabled attribute still counts as present, with the permission
            // false. An unknown name at this depth matches no row and is skipped.
            m_profile.*p.present = true;
            m_profile.*p.allowed = false;
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "enabled"))
                    m_profile.*p.allowed = wq_payload_bool_exact(a.value, a.valueLength);
            }
            break;
        }
    }
    ++m_depth;
}

void UserProfileReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // An end at depth 0 cannot come from a well-formed payload; ignore it.
    if (m_depth == 0) {
        // Returning before the decrement keeps the unsigned depth from wrapping round to its
        // maximum.
        m_error = true;
        return;
    }
    if (m_depth == 2 && m_parseState == PARSE_STATE_IN_PERMISSIONS && wq_payload_name_is(name, nameLength, "permissions"))
        m_parseState = PARSE_STATE_IN_PROFILE;
    --m_depth;
    // The root's end tag is checked after the decrement, once the depth is back to 0.
    if (m_depth == 0 && m_parseState == PARSE_STATE_IN_PROFILE && matches(uri, uriLength, name, nameLength))
        m_parseState = PARSE_STATE_IDLE;
}

// A payload that broke off inside the profile is refused and the reader is
// reset, instead of stopping the process.
void UserProfileReader::payloadComplete()
{
    // An element was still open. The profile read so far is kept, so getUserProfile still copies
    // it.
    if (m_depth != 0 || m_parseState != PARSE_STATE_IDLE) {
        m_error = true;
        m_depth = 0;
        m_parseState = PARSE_STATE_IDLE;
    }
}

void UserProfileReader::payloadAborted()
{
    // Unlike payloadComplete, an abort resets without setting m_error.
    m_depth = 0;
    m_parseState = PARSE_STATE_IDLE;
}

bool UserProfileReader::getUserProfile(UserProfile *profile) const
{
    *profile = m_profile;
    return !m_error;
}

} // namespace WqManagementClientMessages
