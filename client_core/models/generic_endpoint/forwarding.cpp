// The operations a generic endpoint hands to the galloon or SIP endpoint
// it wraps.

#include "client_core/models/galloons/galloon.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/sip_endpoint/model.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Models {

namespace {

// Writes one yellow trace line that names the forwarded operation; model.cpp keeps an identical
// helper in its own anonymous namespace.
void trace(const char *operation)
{
    wq_printf("$YELLOW$ClientCore::Models::GenericEndpoint::%s\n", operation);
}

} // namespace

bool GenericEndpoint::isConnected()
{
    // getEndpoint picks the galloon or the SIP endpoint by kind, so an unset kind or a released
    // wrapped object gives null and a false answer.
    Endpoint *endpoint = getEndpoint();
    return endpoint && endpoint->isConnected();
}

std::string GenericEndpoint::getDisplayName()
{
    trace("getDisplayName");
    Endpoint *endpoint = getEndpoint();
    return endpoint ? endpoint->getDisplayName() : std::string();
}

bool GenericEndpoint::matchesSearchString(const char *text)
{
    trace("matchesSearchString");
    Endpoint *endpoint = getEndpoint();
    return endpoint && endpoint->matchesSearchString(text);
}

int32_t GenericEndpoint::compare(Endpoint *other)
{
    trace("compare");
    Endpoint *endpoint = getEndpoint();
    // Without a wrapped endpoint every comparison gives 0, so this endpoint orders equal to
    // anything.
    if (!endpoint)
        return 0;
    // Two generic endpoints compare what they wrap.
    if (auto *generic = dynamic_cast<GenericEndpoint *>(other)) {
        // Unwrapping lets two generic endpoints compare the objects they hold; a non-generic other
        // is passed on unchanged, and an empty generic other compares equal.
        other = generic->getEndpoint();
        if (!other)
            return 0;
    }
    return endpoint->compare(other);
}

int64_t GenericEndpoint::lastUsed()
{
    trace("lastUsed");
    Endpoint *endpoint = getEndpoint();
    return endpoint ? endpoint->lastUsed() : 0;
}

void GenericEndpoint::sessionConnected()
{
    trace("sessionConnected");
    // The media-session callbacks go to m_sipEndpoint directly, not through getEndpoint, so a
    // wrapped galloon ignores them and serverRequestedStreams answers false.
    if (m_sipEndpoint)
        m_sipEndpoint->sessionConnected();
}

void GenericEndpoint::serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &farEnd)
{
    trace("serverAdvertisedStreams");
    if (m_sipEndpoint)
        m_sipEndpoint->serverAdvertisedStreams(farEnd);
}

bool GenericEndpoint::serverRequestedStreams(bool audio, bool mainVideo, bool extendedVideo, int unused1, int unused2)
{
    trace("serverRequestedStreams");
    // False without a SIP endpoint, so the requested streams are refused.
    return m_sipEndpoint && m_sipEndpoint->serverRequestedStreams(audio, mainVideo, extendedVideo, unused1, unused2);
}

void GenericEndpoint::serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &stream,
                                                        bool annotation, bool control)
{
    trace("serverRequestedBackchannelStreams");
    if (m_sipEndpoint)
        m_sipEndpoint->serverRequestedBackchannelStreams(stream, annotation, control);
}

void GenericEndpoint::sessionFailed(int status)
{
    wq_printf("$YELLOW$Todo: sessionFailed for GenericEndpoints\n");
    if (m_sipEndpoint)
        m_sipEndpoint->sessionFailed(status);
}

void GenericEndpoint::mediaFailed(int reason)
{
    wq_printf("$YELLOW$Todo: mediaFailed for GenericEndpoints\n");
    if (m_sipEndpoint)
        m_sipEndpoint->mediaFailed(reason);
}

bool GenericEndpoint::lookup(const GalloonAddress *address)
{
    if (!m_galloon)
        return false;
    // The events mutex is held around the single Galloon::lookup call and released before its
    // result is returned.
    m_user->lockEvents(__FILE__, __LINE__);
    bool sent = m_galloon->lookup(address);
    m_user->unlockEvents(__FILE__, __LINE__);
    return sent;
}

bool GenericEndpoint::lookupPairingSession(PairingSessionLookupCallback *callback)
{
    // No lock is taken here, unlike lookup, so the pairing-session lookup is asked for without the
    // events mutex.
    return m_galloon && m_galloon->lookupPairingSession(callback);
}

void GenericEndpoint::setPairingSession(PairingSession *session)
{
    if (!m_galloon)
        return;
    m_user->lockEvents(__FILE__, __LINE__);
    // Both branches pass session on unchanged; a null session makes the same
    // addPairingSession(nullptr) call that unpair makes.
    if (session)
        m_galloon->addPairingSession(session);
    else
        m_galloon->addPairingSession(nullptr);
    m_user->unlockEvents(__FILE__, __LINE__);
}

std::string GenericEndpoint::getJid()
{
    // Galloon identity: an empty JID and a UID of 0 for an endpoint that wraps a SIP endpoint or
    // nothing.
    return m_galloon ? m_galloon->getJid() : std::string();
}

uint32_t GenericEndpoint::getUid()
{
    return m_galloon ? m_galloon->getUid() : 0;
}

std::string GenericEndpoint::getUri()
{
    // These SIP-only queries give an empty string or false when a galloon is wrapped, because
    // m_sipEndpoint is unset then.
    return m_sipEndpoint ? m_sipEndpoint->getUri() : std::string();
}

bool GenericEndpoint::audioMuted()
{
    return m_sipEndpoint && m_sipEndpoint->isAudioMuted();
}

bool GenericEndpoint::videoMuted()
{
    return m_sipEndpoint && m_sipEndpoint->isVideoMuted();
}

// Mute settings change only a wrapped SIP endpoint; with a galloon the call does nothing and
// audioMuted stays false.
void GenericEndpoint::muteAudio(bool muted)
{
    if (m_sipEndpoint)
        m_sipEndpoint->setAudioMuted(muted);
}

void GenericEndpoint::muteVideo(bool muted)
{
    if (m_sipEndpoint)
        m_sipEndpoint->setVideoMuted(muted);
}

void GenericEndpoint::requestMedia(MediaStream *const *streams, uint32_t count, bool flag)
{
    if (m_sipEndpoint)
        m_sipEndpoint->requestMedia(streams, count, flag);
}

void GenericEndpoint::derequestMedia()
{
    if (m_sipEndpoint)
        m_sipEndpoint->derequestMedia();
}

void GenericEndpoint::removeResource()
{
    if (m_sipEndpoint)
        m_sipEndpoint->destroyResource();
}

void GenericEndpoint::removeFromFavourites()
{
    if (m_sipEndpoint)
        m_sipEndpoint->removeFromFavourites();
}

} // namespace Models
} // namespace ClientCore
