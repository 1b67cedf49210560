/*
 * Creates, frees, copies and walks session descriptions and the singly linked list of media
 * descriptions each one owns through m_media and each media's m_next. create zeroes the record and
 * sets the alive canary, and destroy and clone check it first, so a freed or foreign record stops
 * at an assertion. Appending goes to the tail, so the visiting order is the order of adding, and
 * clone keeps it. destroy frees every media description in the list along with the session.
 */
#include "common/session_description/session_description.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "common/wq_environment/wq_assert.h"

namespace {

// Stops through WQ_ASSERT_TEXT when the record lacks the alive marker that create sets, as after
// destroy has written the dead marker.
void checkCanary(const SessionDescription *description)
{
    WQ_ASSERT_TEXT(description->m_canary == SessionDescription::CANARY_ALIVE, "m_canary == 0xBEEF");
}

} // namespace

SessionDescription *SessionDescription::create()
{
    SessionDescription *description = new (std::nothrow) SessionDescription();
    if (description == nullptr)
        return nullptr;
    // Cleared whole, padding included: only sound for a trivially copyable type.
    static_assert(std::is_trivially_copyable<SessionDescription>::value, "SessionDescription is cleared with memset");
    std::memset(static_cast<void *>(description), 0, sizeof *description);
    // Set after the memset, which would otherwise clear it.
    description->m_canary = CANARY_ALIVE;
    return description;
}

void SessionDescription::destroy(SessionDescription *description)
{
    if (description == nullptr)
        return;
    checkCanary(description);
    MediaDescription *media = description->m_media;
    while (media != nullptr) {
        // The next link is read first because the media record must not be touched once it is
        // destroyed.
        MediaDescription *next = media->m_next;
        MediaDescription::destroy(media);
        media = next;
    }
    description->m_media = nullptr;
    description->m_canary = CANARY_DEAD;
    delete description;
}

void SessionDescription::addMediaDescription(SessionDescription *description, MediaDescription *media)
{
    if (media == nullptr)
        return;
    // Cleared so that a media description taken from another list does not drag that list's tail
    // along; walking to the end makes each append linear in the list length.
    media->m_next = nullptr;
    MediaDescription **link = &description->m_media;
    while (*link != nullptr)
        link = &(*link)->m_next;
    *link = media;
}

SessionDescription *SessionDescription::clone(const SessionDescription *description)
{
    checkCanary(description);
    SessionDescription *copy = new (std::nothrow) SessionDescription();
    if (copy == nullptr)
        return nullptr;
    std::memcpy(static_cast<void *>(copy), description, sizeof *description);
    // The memcpy also copied the source's media pointer; it is reset before any cloning so that
    // destroy on a failed copy frees only the media cloned so far, never the source's.
    copy->m_media = nullptr;
    for (const MediaDescription *media = description->m_media; media != nullptr; media = media->m_next) {
        MediaDescription *mediaCopy = MediaDescription::clone(media, false);
        if (mediaCopy == nullptr) {
            destroy(copy);
            return nullptr;
        }
        addMediaDescription(copy, mediaCopy);
    }
    return copy;
}

uint32_t SessionDescription::visitMediaDescriptions(MediaDescriptionVisitor *visitor) const
{
    uint32_t count = 0;
    for (const MediaDescription *media = m_media; media != nullptr; media = media->m_next) {
        if (visitor != nullptr)
            visitor->visit(media);
        ++count;
    }
    return count;
}

uint32_t SessionDescription::modifyMediaDescriptions(ModifyingMediaDescriptionVisitor *visitor)
{
    uint32_t count = 0;
    for (MediaDescription *media = m_media; media != nullptr; media = media->m_next) {
        if (visitor != nullptr)
            visitor->visit(media);
        ++count;
    }
    return count;
}

bool SessionDescription::allMediaHaveCandidates() const
{
    for (const MediaDescription *media = m_media; media != nullptr; media = media->m_next)
        if (media->m_rtpCandidateCount == 0)
            return false;
    return true;
}
