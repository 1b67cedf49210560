// The stream records of a media session: what this client advertises,
// selects and configures, and what the far end's records change.

#include <cstring>

#include "client_core/wq_control/media_requests/media_requests.h"
#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/media_session/registry.h"
#include "client_core/wq_control/media_session/session_changes.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace WqControl {

using WqMediaMessagesV2::AdvertisedStream;
using WqMediaMessagesV2::STREAM_TYPE_EXTENDED;
using WqMediaMessagesV2::STREAM_TYPE_MAIN;

namespace {

// Wraps wq_guid_equal so the GUIDs can be compared as references.
bool sameGuid(const WqGuid &a, const WqGuid &b)
{
    return wq_guid_equal(&a, &b);
}

// Whether an advertisement has an entry of type (with a GUID) carrying audio
// or video.
bool carries(const WqMediaMessagesV2::StreamAdvertisement &a, uint32_t type, bool audio)
{
    // Stops at whichever is smaller, the record's count or the array's capacity, so a count above
    // capacity never reads past the array. An entry with a null GUID never counts. For example, a
    // single MAIN entry with audio=true and video=false makes carries(a, MAIN, true) true and
    // carries(a, MAIN, false) false.
    for (uint32_t i = 0; i < a.count && i < WqMediaMessagesV2::V2_MAX_STREAMS; ++i) {
        const AdvertisedStream &s = a.streams[i];
        if (s.type == type && !wq_guid_null(&s.guid) && (audio ? s.audio : s.video))
            return true;
    }
    return false;
}

} // namespace

// --- switches through the bridge's lookups ----------------------------------

void MediaSession::setAudioTransmit(bool on, uint32_t id)
{
    // Looks up the transmitter of the audio RTP session. On starts it with the multiplex id. Off
    // only disables transmitting, and the id is ignored.
    Media::TxAudioInterface *tx = m_mediaFactory->getTxAudio(m_audioSession);
    if (tx != nullptr) {
        if (on)
            tx->startTransmit(id);
        else
            tx->setTransmit(false);
    }
    // releaseStream is called on every path, including when the lookup returned null.
    m_mediaFactory->releaseStream(tx);
}

// Same pattern as setAudioTransmit, for whichever video session is passed, main or extended.
void MediaSession::setVideoTransmit(Media::VideoSession *session, bool on, uint32_t id)
{
    Media::TxVideoInterface *tx = m_mediaFactory->getTxVideo(session);
    if (tx != nullptr) {
        if (on)
            tx->startTransmit(id);
        else
            tx->setTransmit(false);
    }
    m_mediaFactory->releaseStream(tx);
}

// Receive counterpart of setAudioTransmit: on starts receiving with the id, off stops it. The
// stream is released on every path.
void MediaSession::setAudioReceive(bool on, uint32_t id)
{
    Media::RxAudioInterface *rx = m_mediaFactory->getRxAudio(m_audioSession);
    if (rx != nullptr) {
        if (on)
            rx->startReceive(id);
        else
            rx->stopReceive();
    }
    m_mediaFactory->releaseStream(rx);
}

// Receive counterpart of setVideoTransmit for the given video session.
void MediaSession::setVideoReceive(Media::VideoSession *session, bool on, uint32_t id)
{
    Media::RxVideoInterface *rx = m_mediaFactory->getRxVideo(session);
    if (rx != nullptr) {
        if (on)
            rx->startReceive(id);
        else
            rx->stopReceive();
    }
    m_mediaFactory->releaseStream(rx);
}

// --- tracked sends -----------------------------------------------------------
//
// Each counts one awaited response and one sent request before the send. A
// request the XMPP client refuses is never answered, so the counts are
// given back and the record stays pending: otherwise every later change of
// its kind would wait for an answer that cannot come.

void MediaSession::sendAdvertisement()
{
    // The awaited response is counted before the send, so the count is already there if the answer
    // is handled before the send returns.
    m_changes->expectResponse();
    ++m_counters.advertisementsSent;
    // Version 2 sends the V2 record as it is. Any other version converts it to a version 1 record
    // first.
    bool sent = m_protocolVersion == 2
                    ? StreamAdvertiseRequester::sendV2(m_advertisement, m_changes->advertiseHandler(), m_xmppClient,
                                                       m_mediaServer)
                    : StreamAdvertiseRequester::send(toVersion1(m_advertisement), m_changes->advertiseHandler(),
                                                     m_xmppClient, m_mediaServer);
    if (!sent) {
        --m_counters.advertisementsSent;
        m_changes->giveBack();
        m_advertisementPending = true;
    }
}

// Same tracked-send pattern as sendAdvertisement, using the request handler, so selection answers
// count into selectionResponses.
void MediaSession::sendSelection()
{
    m_changes->expectResponse();
    ++m_counters.selectionsSent;
    bool sent = m_protocolVersion == 2
                    ? StreamSelectionRequester::sendV2(m_selection, m_changes->requestHandler(), m_xmppClient,
                                                       m_mediaServer)
                    : StreamSelectionRequester::send(toVersion1(m_selection), m_changes->requestHandler(),
                                                     m_xmppClient, m_mediaServer);
    if (!sent) {
        --m_counters.selectionsSent;
        m_changes->giveBack();
        m_selectionPending = true;
    }
}

// Configurations have a single protocol form, so there is no version branch. The configuration
// passed in is sent, not necessarily m_configuration.
void MediaSession::sendConfiguration(const WqMediaMessages::StreamConfiguration &configuration)
{
    m_changes->expectResponse();
    ++m_counters.configurationsSent;
    if (!StreamConfigurationRequester::send(configuration, m_changes->configureHandler(), m_xmppClient,
                                            m_mediaServer)) {
        --m_counters.configurationsSent;
        m_changes->giveBack();
        m_configurationPending = true;
    }
}

// Back-channel advertisements also have one form, and their answers go to the back-channel
// handler.
void MediaSession::sendBackChannelAdvertisement()
{
    m_changes->expectResponse();
    ++m_counters.backChannelSent;
    if (!StreamAdvertiseRequester::sendBackChannel(m_backChannelAdvertisement, m_changes->backChannelHandler(),
                                                   m_xmppClient, m_mediaServer)) {
        --m_counters.backChannelSent;
        m_changes->giveBack();
        m_backChannelPending = true;
    }
}

// Sends only once a remote description exists and every earlier request of this kind has been
// answered. Otherwise it only marks the kind pending. Example: sent 3 with 2 responses leaves
// pending true and sends nothing. pending is cleared before the send because a refused send sets
// it again.
void MediaSession::applySendRule(bool *pending, uint32_t sent, uint32_t responses, void (MediaSession::*send)())
{
    if (m_remoteDescription != nullptr && sent == responses) {
        *pending = false;
        (this->*send)();
    } else {
        *pending = true;
    }
}

// --- this client's side ------------------------------------------------------

void MediaSession::stopTransmittersNotAdvertised()
{
    // Only stops transmitters. Starting one is left to the far end's selection
    // (applyFarEndSelection). The extended check runs only when a presentation session exists.
    if (!carries(m_advertisement, STREAM_TYPE_MAIN, true))
        setAudioTransmit(false, 0);
    if (!carries(m_advertisement, STREAM_TYPE_MAIN, false))
        setVideoTransmit(m_videoSession, false, 0);
    if (m_extendedVideoSession != nullptr && !carries(m_advertisement, STREAM_TYPE_EXTENDED, false))
        setVideoTransmit(m_extendedVideoSession, false, 0);
}

bool MediaSession::advertiseStreams(bool audio, bool video, bool presentation)
{
    // Rebuilds the advertisement from scratch in the fixed order audio, video, presentation, with
    // each entry carrying one medium. Transmitters that are no longer advertised are stopped even
    // when nothing changed. A send is attempted only on change. The result is always true.
    lockMediaSessions();
    WqMediaMessagesV2::StreamAdvertisement advertisement;
    advertisement.call = m_guid;
    auto add = [&](const WqGuid &guid, uint32_t type, bool withAudio, bool withVideo) {
        AdvertisedStream &s = advertisement.streams[advertisement.count++];
        s.guid = guid;
        s.type = type;
        s.audio = withAudio;
        s.video = withVideo;
    };
    if (audio)
        add(m_audioStreamGuid, STREAM_TYPE_MAIN, true, false);
    if (video)
        add(m_videoStreamGuid, STREAM_TYPE_MAIN, false, true);
    if (presentation)
        add(m_extendedVideoStreamGuid, STREAM_TYPE_EXTENDED, false, true);
    // Compared before m_advertisement is overwritten, since the comparison needs the old record.
    bool changed = !sameAdvertisement(advertisement, m_advertisement);
    m_advertisement = advertisement;
    stopTransmittersNotAdvertised();
    if (changed)
        applySendRule(&m_advertisementPending, m_counters.advertisementsSent, m_counters.advertisementResponses,
                      &MediaSession::sendAdvertisement);
    unlockMediaSessions();
    return true;
}

// A null GUID is never found. Once the far end has advertised, only its advertisement decides.
// Before that, the device list's resource information of this session's own server object (m_guid)
// is used, where each stream carries a single medium.
bool MediaSession::findRequestedStream(const WqGuid &guid, uint32_t *type, bool *audio, bool *video)
{
    if (wq_guid_null(&guid))
        return false;
    if (m_farEndAdvertisementReceived) {
        const AdvertisedStream *s = findAdvertisedStream(m_farEndAdvertisement, guid);
        if (s == nullptr)
            return false;
        *type = s->type;
        *audio = s->audio;
        *video = s->video;
        return true;
    }
    // Zero-initialised so that fields resourceInfo leaves untouched compare as null GUIDs.
    WqControlMessages::ResourceInfo info{};
    if (m_deviceList == nullptr || !m_deviceList->resourceInfo(m_guid, &info))
        return false;
    *audio = false;
    *video = false;
    if (sameGuid(guid, info.mainAudio.guid)) {
        *type = STREAM_TYPE_MAIN;
        *audio = true;
    } else if (sameGuid(guid, info.mainVideo.guid)) {
        *type = STREAM_TYPE_MAIN;
        *video = true;
    } else if (sameGuid(guid, info.extendedVideo.guid)) {
        *type = STREAM_TYPE_EXTENDED;
        *video = true;
    } else {
        return false;
    }
    return true;
}

// Every receiver is set on each call, so any kind absent from the selection is stopped. Example: a
// single entry with audio present and id MULTIPLEX_ID_MAIN_AUDIO turns main audio receive on and
// main video receive off.
void MediaSession::updateReceivers()
{
    // This client's own ids say which kind of stream an entry selected.
    bool mainAudio = false, mainVideo = false, extendedVideo = false;
    for (uint32_t i = 0; i < m_selection.count; ++i) {
        const WqMediaMessagesV2::SelectedStream &s = m_selection.streams[i];
        mainAudio |= s.audio.present && s.audio.multiplexId == MULTIPLEX_ID_MAIN_AUDIO;
        mainVideo |= s.video.present && s.video.multiplexId == MULTIPLEX_ID_MAIN_VIDEO;
        extendedVideo |= s.video.present && s.video.multiplexId == MULTIPLEX_ID_EXTENDED_VIDEO;
    }
    setAudioReceive(mainAudio, MULTIPLEX_ID_MAIN_AUDIO);
    setVideoReceive(m_videoSession, mainVideo, MULTIPLEX_ID_MAIN_VIDEO);
    if (m_extendedVideoSession != nullptr)
        setVideoReceive(m_extendedVideoSession, extendedVideo, MULTIPLEX_ID_EXTENDED_VIDEO);
}

// Requests whose GUID is unknown are skipped and take no slot, and requests beyond capacity are
// dropped. handlesOut is indexed by selection slot, not by request index. Example: requests
// [unknown, main video] give count 1 with handlesOut[0] holding the main video handle. Always
// returns true.
bool MediaSession::selectStreams(const StreamRequest *requests, Media::SessionHandle *handlesOut, unsigned count)
{
    lockMediaSessions();
    WqMediaMessagesV2::StreamSelection selection;
    selection.call = m_guid;
    // Zeroed so that slots without video keep a default handle.
    Media::SessionHandle handles[WqMediaMessagesV2::V2_MAX_STREAMS] = {};
    for (unsigned i = 0; requests != nullptr && i < count; ++i) {
        const StreamRequest &request = requests[i];
        uint32_t type = 0;
        bool audio = false, video = false;
        if (!findRequestedStream(request.guid, &type, &audio, &video))
            continue;
        if (selection.count == WqMediaMessagesV2::V2_MAX_STREAMS)
            break;
        WqMediaMessagesV2::SelectedStream &entry = selection.streams[selection.count];
        entry.guid = request.guid;
        // Every entry gets a configuration, whatever media it selects.
        entry.configuration = requestedConfiguration(request.width, request.height, request.layout, m_mediaInfo);
        if (type == STREAM_TYPE_MAIN) {
            if (request.audio)
                entry.audio = {true, MULTIPLEX_ID_MAIN_AUDIO};
            if (request.video)
                entry.video = {true, MULTIPLEX_ID_MAIN_VIDEO};
            if (request.whiteboard)
                entry.whiteboard = {true, MULTIPLEX_ID_MAIN_WHITEBOARD};
            // Uses whether the stream carries video, not request.video, to decide whether to hand
            // out the session handle.
            if (video)
                handles[selection.count] = m_mediaFactory->getSessionHandle(m_videoSession);
        } else if (type == STREAM_TYPE_EXTENDED) {
            if (request.video)
                entry.video = {true, MULTIPLEX_ID_EXTENDED_VIDEO};
            if (request.whiteboard)
                entry.whiteboard = {true, MULTIPLEX_ID_EXTENDED_WHITEBOARD};
            if (video && m_extendedVideoSession != nullptr)
                handles[selection.count] = m_mediaFactory->getSessionHandle(m_extendedVideoSession);
        }
        ++selection.count;
    }
    // Receivers are updated and a send attempted only when the selection actually changed.
    bool changed = !sameSelection(selection, m_selection);
    m_selection = selection;
    if (handlesOut != nullptr)
        for (uint32_t i = 0; i < selection.count; ++i)
            handlesOut[i] = handles[i];
    if (changed) {
        updateReceivers();
        applySendRule(&m_selectionPending, m_counters.selectionsSent, m_counters.selectionResponses,
                      &MediaSession::sendSelection);
    }
    unlockMediaSessions();
    return true;
}

// Returns false only when more selected requests arrive than one configuration can hold. Those
// extra requests still update the selection's stored configuration.
bool MediaSession::configureStreams(const StreamRequest *requests, unsigned count)
{
    lockMediaSessions();
    WqMediaMessages::StreamConfiguration configuration;
    configuration.source = m_guid;
    bool allCarried = true;
    // Only selected streams can be configured. They are taken first and
    // then cut to what one configuration carries, so an unselected request
    // never pushes a selected one out; every selected request's
    // configuration also goes into the selection, which carries all of
    // them with its next send.
    for (unsigned i = 0; requests != nullptr && i < count; ++i) {
        const StreamRequest &request = requests[i];
        WqMediaMessages::SelectedStreamConfiguration c =
            requestedConfiguration(request.width, request.height, request.layout, m_mediaInfo);
        WqMediaMessagesV2::SelectedStream *selected = nullptr;
        // Stops at the first selected entry whose GUID matches.
        for (uint32_t j = 0; j < m_selection.count && selected == nullptr; ++j)
            if (!wq_guid_null(&request.guid) && sameGuid(m_selection.streams[j].guid, request.guid))
                selected = &m_selection.streams[j];
        if (selected == nullptr)
            continue;
        // Written into the selection before the capacity check, so even a request that overflows
        // the configuration travels with the next selection send.
        selected->configuration = c;
        if (configuration.count == WqMediaMessages::MEDIA_MAX_SELECTED_STREAMS) {
            allCarried = false;
            continue;
        }
        configuration.streams[configuration.count++] = {request.guid, c};
    }
    // With a selection pending, m_configuration is left as it is. With a configuration pending,
    // this call's entries are merged into it by GUID, replacing existing entries or appending up
    // to capacity. Otherwise this call's configuration replaces m_configuration.
    if (m_selectionPending) {
        // The pending selection carries the configurations.
    } else if (m_configurationPending) {
        for (uint32_t i = 0; i < configuration.count; ++i) {
            uint32_t j = 0;
            while (j < m_configuration.count &&
                   !sameGuid(m_configuration.streams[j].guid, configuration.streams[i].guid))
                ++j;
            if (j < m_configuration.count)
                m_configuration.streams[j] = configuration.streams[i];
            else if (m_configuration.count < WqMediaMessages::MEDIA_MAX_SELECTED_STREAMS)
                m_configuration.streams[m_configuration.count++] = configuration.streams[i];
        }
    } else {
        m_configuration = configuration;
    }
    // Follows the same rule as applySendRule (a remote description exists and all earlier
    // configurations are answered), but sends this call's configuration.
    if (m_remoteDescription != nullptr && m_counters.configurationsSent == m_counters.configurationResponses) {
        m_configurationPending = false;
        sendConfiguration(configuration);
    } else {
        m_configurationPending = true;
    }
    unlockMediaSessions();
    return allCarried;
}

// Filters the requested back-channel streams against the far end's advertisement. A send is
// attempted only when the filtered record changed. Unlike applySendRule, it waits only for a
// remote description, not for earlier answers.
void MediaSession::storeBackChannel(const WqMediaMessagesV2::BackChannelStreamAdvertisement &requested)
{
    WqMediaMessagesV2::BackChannelStreamAdvertisement filtered = filterBackChannel(requested, m_farEndAdvertisement);
    bool changed = !sameBackChannelAdvertisement(filtered, m_backChannelAdvertisement);
    m_backChannelAdvertisement = filtered;
    if (!changed)
        return;
    if (m_remoteDescription != nullptr) {
        m_backChannelPending = false;
        sendBackChannelAdvertisement();
    } else {
        m_backChannelPending = true;
    }
}

// An existing entry for the same referred GUID is replaced, even when both flags are now false. A
// new entry is added only when annotation or control is requested. Returns false only when a new
// entry finds the list full.
bool MediaSession::advertiseBackChannel(const BackChannelRequest &request)
{
    lockMediaSessions();
    WqMediaMessagesV2::BackChannelStreamAdvertisement next = m_backChannelAdvertisement;
    next.call = m_guid;
    uint32_t i = 0;
    while (i < next.count && !sameGuid(next.streams[i].referred, request.guid))
        ++i;
    bool result = true;
    if (i < next.count) {
        next.streams[i] = {request.guid, request.annotation, request.control};
        storeBackChannel(next);
    } else if (request.annotation || request.control) {
        if (next.count == WqMediaMessagesV2::V2_MAX_BACK_CHANNEL_STREAMS) {
            result = false;
        } else {
            next.streams[next.count++] = {request.guid, request.annotation, request.control};
            storeBackChannel(next);
        }
    }
    unlockMediaSessions();
    return result;
}

// Empties both the selection and the advertisement. These sends pass no handler and count no
// awaited response, but the sent counter still rises. When a send is not possible, the kind is
// marked pending instead.
void MediaSession::clearStreams()
{
    lockMediaSessions();
    WqMediaMessagesV2::StreamSelection selection;
    selection.call = m_guid;
    if (!sameSelection(selection, m_selection)) {
        m_selection = selection;
        updateReceivers();
        if (m_remoteDescription != nullptr && m_counters.selectionsSent == m_counters.selectionResponses) {
            ++m_counters.selectionsSent;
            if (m_protocolVersion == 2)
                StreamSelectionRequester::sendV2(m_selection, nullptr, m_xmppClient, m_mediaServer);
            else
                StreamSelectionRequester::send(toVersion1(m_selection), nullptr, m_xmppClient, m_mediaServer);
        } else {
            m_selectionPending = true;
        }
    }
    WqMediaMessagesV2::StreamAdvertisement advertisement;
    advertisement.call = m_guid;
    if (!sameAdvertisement(advertisement, m_advertisement)) {
        m_advertisement = advertisement;
        stopTransmittersNotAdvertised();
        if (m_remoteDescription != nullptr &&
            m_counters.advertisementsSent == m_counters.advertisementResponses) {
            ++m_counters.advertisementsSent;
            if (m_protocolVersion == 2)
                StreamAdvertiseRequester::sendV2(m_advertisement, nullptr, m_xmppClient, m_mediaServer);
            else
                StreamAdvertiseRequester::send(toVersion1(m_advertisement), nullptr, m_xmppClient, m_mediaServer);
        } else {
            m_advertisementPending = true;
        }
    }
    unlockMediaSessions();
}

bool MediaSession::isStreamSelected(const WqGuid &stream)
{
    lockMediaSessions();
    // Holds the lock so the lookup sees a consistent m_selection.
    bool selected = findSelectedStream(m_selection, stream) != nullptr;
    unlockMediaSessions();
    return selected;
}

void MediaSession::getAdvertisedMedia(bool out[3])
{
    lockMediaSessions();
    // Output order: main audio, main video, presentation video.
    out[0] = carries(m_advertisement, STREAM_TYPE_MAIN, true);
    out[1] = carries(m_advertisement, STREAM_TYPE_MAIN, false);
    out[2] = carries(m_advertisement, STREAM_TYPE_EXTENDED, false);
    unlockMediaSessions();
}

bool MediaSession::isIdle()
{
    lockMediaSessions();
    // Idle means nothing is advertised and nothing is selected; back-channel records are not
    // considered.
    bool idle = m_advertisement.count == 0 && m_selection.count == 0;
    unlockMediaSessions();
    return idle;
}

// --- the far end's records (changes thread) ----------------------------------

void MediaSession::applyFarEndSelection(const WqMediaMessagesV2::StreamSelection &selection)
{
    // Each far-end entry is matched to one of this client's advertised streams; entries that match
    // none are ignored. A later entry of the same kind overrides an earlier id. The selection is
    // stored and counted even when the handler declines. Kinds that are not requested are turned
    // off.
    ++m_counters.selectionsReceived;
    m_farEndSelection = selection;
    bool audio = false, mainVideo = false, extendedVideo = false;
    uint32_t audioId = 0, mainVideoId = 0, extendedVideoId = 0;
    for (uint32_t i = 0; i < selection.count && i < WqMediaMessagesV2::V2_MAX_STREAMS; ++i) {
        const WqMediaMessagesV2::SelectedStream &far = selection.streams[i];
        const AdvertisedStream *mine = findAdvertisedStream(m_advertisement, far.guid);
        if (mine == nullptr)
            continue;
        if (mine->type == STREAM_TYPE_MAIN) {
            if (mine->audio && far.audio.present) {
                audio = true;
                audioId = far.audio.multiplexId;
            }
            if (mine->video && far.video.present) {
                mainVideo = true;
                mainVideoId = far.video.multiplexId;
            }
        } else if (mine->type == STREAM_TYPE_EXTENDED && mine->video && far.video.present) {
            extendedVideo = true;
            extendedVideoId = far.video.multiplexId;
        }
    }
    // Returning false from the handler leaves every transmitter as it was.
    if (m_eventHandler != nullptr && !m_eventHandler->serverRequestedStreams(audio, mainVideo, extendedVideo, 0, 0))
        return;
    setAudioTransmit(audio, audioId);
    setVideoTransmit(m_videoSession, mainVideo, mainVideoId);
    if (m_extendedVideoSession != nullptr)
        setVideoTransmit(m_extendedVideoSession, extendedVideo, extendedVideoId);
}

void MediaSession::applyFarEndAdvertisement(const WqMediaMessagesV2::StreamAdvertisement &advertisement)
{
    // An advertisement identical to the one already held is ignored after the first.
    if (m_farEndAdvertisementReceived && sameAdvertisement(advertisement, m_farEndAdvertisement))
        return;
    m_farEndAdvertisement = advertisement;
    m_farEndAdvertisementReceived = true;
    // Back-channel entries are re-filtered, because filterBackChannel depends on the far end's
    // advertisement.
    storeBackChannel(m_backChannelAdvertisement);
    if (m_eventHandler != nullptr)
        m_eventHandler->serverAdvertisedStreams(m_farEndAdvertisement);
}

// Needs both this client's back-channel entry and the far end's advertised entry for the stream.
// The far end's stream type picks the main or extended video session.
void MediaSession::applyAnnotation(const WqGuid &stream, const WqMediaMessagesV2::BackChannelSelectedStream *entry)
{
    const WqMediaMessagesV2::BackChannelStream *mine = nullptr;
    for (uint32_t i = 0; i < m_backChannelAdvertisement.count && mine == nullptr; ++i)
        if (sameGuid(m_backChannelAdvertisement.streams[i].referred, stream))
            mine = &m_backChannelAdvertisement.streams[i];
    const AdvertisedStream *far = findAdvertisedStream(m_farEndAdvertisement, stream);
    if (mine == nullptr || far == nullptr)
        return;
    Media::VideoSession *session = far->type == STREAM_TYPE_MAIN       ? m_videoSession
                                   : far->type == STREAM_TYPE_EXTENDED ? m_extendedVideoSession
                                                                       : nullptr;
    if (session == nullptr)
        return;
    Media::TxWhiteboardInterface *tx = m_mediaFactory->getTxWhiteboard(session);
    if (tx != nullptr) {
        // A missing whiteboard codec is only logged; starting or stopping still goes ahead.
        if (!tx->hasWhiteboardCodec())
            wq_printf("Server has offered annotation, and requested our stream, but hasn't negotiated whiteboard "
                      "codec\n");
        // The whiteboard starts only when the far end selected annotation and this client
        // advertised it. A null entry, meaning the stream was removed, stops it.
        if (entry != nullptr && entry->annotation.present && mine->annotation)
            tx->startWhiteboard(entry->annotation.multiplexId);
        else
            tx->stopWhiteboard();
    }
    m_mediaFactory->releaseStream(tx);
}

void MediaSession::applyBackChannelSelection(const WqMediaMessagesV2::BackChannelStreamSelection &selection)
{
    // Compared against the previous selection: new entries are applied and reported, removed ones
    // are stopped and reported with both flags false, and changed ones are reapplied. Entries that
    // did not change trigger no calls.
    const WqMediaMessagesV2::BackChannelStreamSelection previous = m_backChannelSelection;
    for (uint32_t i = 0; i < selection.count && i < WqMediaMessagesV2::V2_MAX_BACK_CHANNEL_STREAMS; ++i) {
        const WqMediaMessagesV2::BackChannelSelectedStream &entry = selection.streams[i];
        if (findBackChannelSelected(previous, entry.referred) != nullptr)
            continue;
        applyAnnotation(entry.referred, &entry);
        if (m_eventHandler != nullptr)
            m_eventHandler->serverRequestedBackchannelStreams(entry, entry.annotation.present,
                                                              entry.control.present);
    }
    for (uint32_t i = 0; i < previous.count && i < WqMediaMessagesV2::V2_MAX_BACK_CHANNEL_STREAMS; ++i) {
        const WqMediaMessagesV2::BackChannelSelectedStream &old = previous.streams[i];
        const WqMediaMessagesV2::BackChannelSelectedStream *now = findBackChannelSelected(selection, old.referred);
        if (now == nullptr) {
            applyAnnotation(old.referred, nullptr);
            if (m_eventHandler != nullptr)
                m_eventHandler->serverRequestedBackchannelStreams(old, false, false);
            continue;
        }
        // Two records differ when presence differs, or when both are present with different
        // multiplex ids; the ids of absent records are ignored.
        auto differs = [](const WqMediaMessagesV2::SelectedMedia &a, const WqMediaMessagesV2::SelectedMedia &b) {
            return a.present != b.present || (a.present && a.multiplexId != b.multiplexId);
        };
        if (differs(old.annotation, now->annotation) || differs(old.control, now->control)) {
            applyAnnotation(now->referred, now);
            if (m_eventHandler != nullptr)
                m_eventHandler->serverRequestedBackchannelStreams(*now, now->annotation.present,
                                                                  now->control.present);
        }
    }
    // Stored only after both passes, so the comparisons above use the old record.
    m_backChannelSelection = selection;
}

} // namespace WqControl
} // namespace ClientCore
