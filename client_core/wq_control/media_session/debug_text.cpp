// The media sessions' debug text: counters, streams of both sides,
// statistics of every transmitter and receiver and both descriptions.

#include <cstring>

#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/media_session/registry.h"
#include "client_core/wq_control/media_session/session_changes.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "protocols/sdp/writer.h"

namespace ClientCore {
namespace WqControl {

namespace {

const char *flag(bool value)
{
    return value ? "true" : "false";
}

void writeAdvertised(TextWriter &writer, const WqMediaMessagesV2::StreamAdvertisement &a)
{
    // Bounded by both count and V2_MAX_STREAMS, so a count above the array size prints only the
    // stored entries and never reads past the array.
    for (uint32_t i = 0; i < a.count && i < WqMediaMessagesV2::V2_MAX_STREAMS; ++i) {
        const WqMediaMessagesV2::AdvertisedStream &s = a.streams[i];
        writer.printf("\t%G: type:%u audio:%s video:%s whiteboard:%s annotatedVideo:%s controllable:%s annotatable:%s\n",
                      &s.guid, s.type, flag(s.audio), flag(s.video), flag(s.whiteboard), flag(s.annotatedVideo),
                      flag(s.controllable), flag(s.annotatable));
    }
}

int idOf(const WqMediaMessagesV2::SelectedMedia &media)
{
    // Absent media print as -1, so they stand apart from a present entry whose id is 0.
    return media.present ? static_cast<int>(media.multiplexId) : -1;
}

void writeSelected(TextWriter &writer, const WqMediaMessagesV2::StreamSelection &s)
{
    // Uses the same double bound as writeAdvertised.
    for (uint32_t i = 0; i < s.count && i < WqMediaMessagesV2::V2_MAX_STREAMS; ++i) {
        const WqMediaMessagesV2::SelectedStream &e = s.streams[i];
        writer.printf("\t%G: audioMultiplexId:%d videoMultiplexId:%d whiteboardMultiplexId:%d "
                      "annotatedVideoMultiplexId:%d ",
                      &e.guid, idOf(e.audio), idOf(e.video), idOf(e.whiteboard), idOf(e.annotatedVideo));
        const WqMediaMessages::SelectedStreamConfiguration &c = e.configuration;
        // Resolution and aspect ratio are added only when a display width was requested, and a
        // layout only when it is nonzero. The entry's line is built in parts, so it ends with its
        // own newline.
        if (c.displayWidth != 0)
            writer.printf(" @ %ux%u; aspect ratio %u:%u", c.displayWidth, c.displayHeight, c.aspectWidth,
                          c.aspectHeight);
        if (c.layout != 0)
            writer.printf("; layout %u", c.layout);
        writer.writeString("\n");
    }
}

// A rate in bits per second as "k.d" kilobits.
void writeKbps(TextWriter &writer, const char *format, uint32_t value)
{
    // Prints whole kilobits and the hundreds digit. For example, 1234567 bits per second gives
    // 1234 and 5, shown as "1234.5 Kbps"; the rest is cut off, not rounded.
    writer.printf(format, value / 1000, (value / 100) % 10);
}

// value in tenths of a percent as "%2d.%d".
struct Tenths {
    int whole;
    int tenth;
};

Tenths tenths(uint32_t value)
{
    // For example, 123 tenths gives {12, 3}, which prints as " 12.3".
    return {static_cast<int>(value / 10), static_cast<int>(value % 10)};
}

void writeLoss(TextWriter &writer, const Media::StreamStatistics &s)
{
    uint64_t dropped = s.packetsDropped;
    uint64_t repaired = s.fecRepairedPackets;
    // The +1 keeps the divisor above zero when no packet was seen, and it lowers each share very
    // slightly. For example, 990 received, 9 dropped and 1 repaired give n = 1000. The loss before
    // FEC is then (9+1)*1000/1000 = 10 tenths, shown as 1.0%, and the loss after FEC is 9, shown
    // as 0.9%.
    uint64_t n = static_cast<uint64_t>(s.packetsTotal) + dropped + 1;
    Tenths before = tenths(static_cast<uint32_t>((dropped + repaired) * 1000 / n));
    Tenths after = tenths(static_cast<uint32_t>(dropped * 1000 / n));
    Tenths current = tenths(s.currentLoss);
    Tenths currentBeforeFec = tenths(s.currentLoss + s.currentFecRepairedLoss);
    Tenths preRtx = tenths(s.preRetransmissionLoss);
    // Three layouts. When the current loss equals the pre-retransmission loss and FEC repaired
    // packets, the loss is split into before-FEC and after-FEC lines. When they are equal with no
    // repairs, one packet-loss line is printed. Otherwise retransmission changed the loss, so the
    // pre-retransmission figure is added.
    if (s.currentLoss == s.preRetransmissionLoss && repaired != 0) {
        writer.printf("\t\t\tDropped\t%u\tLossPreFEC\tAvg %2d.%d%%\tCur %2d.%d%%\n",
                      static_cast<uint32_t>(dropped + repaired), before.whole, before.tenth, currentBeforeFec.whole,
                      currentBeforeFec.tenth);
        writer.printf("\t\t\tRecovered\t%u\tLossPostFEC\tAvg %2d.%d%%\tCur %2d.%d%%\n", s.fecRepairedPackets,
                      after.whole, after.tenth, current.whole, current.tenth);
    } else if (s.currentLoss == s.preRetransmissionLoss) {
        writer.printf("\t\t\tDropped\t%u\tPacketLoss\tAvg %2d.%d%%\tCur %2d.%d%%\n", s.packetsDropped, before.whole,
                      before.tenth, currentBeforeFec.whole, currentBeforeFec.tenth);
    } else {
        writer.printf("\t\t\tDropped\t%u\tLoss\tAvg %2d.%d%%\tCur %2d.%d%%\tPreRtx %2d.%d%%\n", s.packetsDropped,
                      before.whole, before.tenth, current.whole, current.tenth, preRtx.whole, preRtx.tenth);
    }
}

void writeVideoStatistics(TextWriter &writer, const Media::StreamStatistics &s)
{
    // Resolution and pacing are always printed; every other line appears only when its counters
    // are nonzero, which keeps the text short for quiet streams.
    writer.printf("\t\tResolution\t\t%ux%u\n", s.width, s.height);
    if (s.framesDecoded != 0)
        writer.printf("\t\tFramesDecoded\t%u\tFramerate\t\t%u.%u fps\n", s.framesDecoded, s.frameRate / 10,
                      s.frameRate % 10);
    if (s.uniqueFrames != 0)
        writer.printf("\t\tUniqueframes\t%u\tDisplay\t\t%u.%u fps\n", s.uniqueFrames, s.displayRate / 10,
                      s.displayRate % 10);
    if (s.intraFrames + s.repairFrames != 0)
        writer.printf("\t\tIntraFrames\t%u\tRepairFrames\t%u\t\n", s.intraFrames, s.repairFrames);
    if (s.ltrFrames + s.discardableFrames != 0)
        writer.printf("\t\tLTRFrames\t%u\tDiscardableFrames\t%u\t\n", s.ltrFrames, s.discardableFrames);
    if (s.lostSync != 0 || s.gainedSync != 0 || s.repairRequests != 0)
        writer.printf("\t\tLostSync\t\t%u\tGainedSync\t%u\tRepairRequests\t%u\n", s.lostSync, s.gainedSync,
                      s.repairRequests);
    if (s.configuredBitrate != 0)
        writeKbps(writer, "\t\tConfigured bitrate\t%u.%u Kbps\n", s.configuredBitrate);
    if (s.flowControlBitrate != 0)
        writeKbps(writer, "\t\tFlow control bitrate\t%u.%u Kbps\n", s.flowControlBitrate);
    if (s.passthroughConsumers + s.passthroughExact != 0)
        writer.printf("\t\tPassthoughConsumers\t%u\tExact %u\n", s.passthroughConsumers, s.passthroughExact);
    if (s.consumers != 0)
        writer.printf("\t\tConsumers\t%d MaxSize\t%dx%d\tPeriod\t%d\n", s.consumers, s.consumerMaxWidth,
                      s.consumerMaxHeight, s.consumerPeriod);
    writer.printf("\t\tPacket pacing rate \t%u.%u Kbps\tdelay\t%ums\n", s.pacingRate / 1000, (s.pacingRate / 100) % 10,
                  s.pacingDelayMs);
    // Printed when either retransmission count is nonzero.
    if (s.rtxPackets != 0 || s.rtxPackets != s.rtxBuffered)
        writer.printf("\t\tRtxPackets %u\tRtxBuffered %u\n", s.rtxPackets, s.rtxBuffered);
    if (s.rtxFailed != 0)
        writer.printf("\t\tRtxFailed %u\n", s.rtxFailed);
    // Printed when either the round-trip time or the ack count is nonzero.
    if (s.rtxRtt != 0 || s.rtxRtt != s.rtxAcks)
        writer.printf("\t\tRtxRtt %u\t\tRtxAcks %u\n", s.rtxRtt, s.rtxAcks);
    // mediaControl is a fixed array that may fill its whole length with no terminator. Copying it
    // into a buffer one byte longer and ending that with NUL lets %s print it without reading past
    // the field. An empty first byte prints nothing.
    char control[sizeof(s.mediaControl) + 1];
    std::memcpy(control, s.mediaControl, sizeof(s.mediaControl));
    control[sizeof(s.mediaControl)] = '\0';
    if (control[0] != '\0')
        writer.printf("\t\tWqMediaControl\t%s\n", control);
}

// Lines of a description's text that could hold key material or the ICE
// password: left out of the debug text, which is shown and may be sent to
// the service with diagnostics.
bool secretLine(const char *line, uint32_t length)
{
    static const char *const prefixes[] = {"a=ice-pwd:", "a=crypto:", "a=key-mgmt:", "k="};
    for (const char *prefix : prefixes) {
        uint32_t n = static_cast<uint32_t>(std::strlen(prefix));
        // The length test keeps a line shorter than the prefix from being matched against bytes of
        // the following line.
        if (length >= n && std::memcmp(line, prefix, n) == 0)
            return true;
    }
    return false;
}

void writeDescription(TextWriter &writer, const SessionDescription *description)
{
    // One shared buffer: the text is written with the sessions' mutex held.
    static char s_text[4096];
    sdpWriteSessionDescription(s_text, sizeof(s_text), description);
    const char *line = s_text;
    while (*line != '\0') {
        const char *end = std::strchr(line, '\n');
        // Each piece includes its newline, so the text keeps its line breaks; the last line may
        // lack one and then runs to the terminator. For example, "v=0\nk=x\n" gives "v=0\n"
        // (length 4), which is written, then "k=x\n", which is skipped.
        uint32_t length = end != nullptr ? static_cast<uint32_t>(end - line + 1) : static_cast<uint32_t>(std::strlen(line));
        // A skipped line is dropped whole, newline included, so no blank line marks where it was.
        if (!secretLine(line, length))
            writer.write(line, length);
        line += length;
    }
}

} // namespace

void MediaSession::writeStatistics(TextWriter &writer, Media::MediaInterface *stream, bool video)
{
    // Value-initialised, so a null stream leaves enabled false and prints "Disabled".
    Media::StreamStatistics s{};
    if (stream != nullptr)
        stream->getStatistics(&s);
    // Called on every path, including a null stream, right after the copy; everything below reads
    // only the local s.
    m_mediaFactory->releaseStream(stream);
    if (!s.enabled) {
        writer.writeString("\t\tDisabled\n");
        return;
    }
    if (s.hasMultiplexId)
        writer.printf("\t\tMultiplex ID\t\t%u\n", s.multiplexId);
    writer.printf("\t\tSSRC\t\t%08x\n", s.ssrc);
    // Sequence number and rollover counter are left out while both are zero.
    if (s.sequenceNumber != 0 || s.rolloverCounter != 0)
        writer.printf("\t\tSeq\t\t%04x\tROC\t%x\n", static_cast<uint32_t>(s.sequenceNumber), s.rolloverCounter);
    writer.printf("\t\tPayload type\t%u\n", s.payloadType);
    // The codec name is copied with a terminator for the same reason as mediaControl above.
    char codec[sizeof(s.codecName) + 1];
    std::memcpy(codec, s.codecName, sizeof(s.codecName));
    codec[sizeof(s.codecName)] = '\0';
    writer.printf("\t\tCodec\t\t%s\n", codec);
    writer.printf("\t\tRTPClockRate\t%u\n", s.rtpClockRate);
    writer.writeString("\t\tEncryption\t\t");
    // Any value other than on or off prints as "Failure".
    writer.writeString(s.encryption == Media::ENCRYPTION_ON ? "On" : s.encryption == Media::ENCRYPTION_OFF ? "Off" : "Failure");
    writer.writeString("\n");
    writeKbps(writer, "\t\tBitrate\t\t%u.%u Kbps\n", s.bitrate);
    // Printed when either rate is nonzero.
    if (s.configuredBitrate != 0 || s.configuredBitrate != s.flowControlBitrate)
        writer.printf("\t\tConfigured bitrate\t%u.%u Kbps; Flow control %u.%u Kbps\n", s.configuredBitrate / 1000,
                      (s.configuredBitrate / 100) % 10, s.flowControlBitrate / 1000, (s.flowControlBitrate / 100) % 10);
    if (s.maxPacketSize != 0)
        writer.printf("\t\tMaxPacketSize\t%u\n", s.maxPacketSize);
    if (s.encoderBitrate != 0)
        writeKbps(writer, "\t\tEncoder bitrate\t%u.%u Kbps\n", s.encoderBitrate);
    writer.printf("\t\tPackets\tTotal\t%u\n", s.packetsTotal);
    if (s.fecPackets != 0)
        writer.printf("\t\t\tFEC\t%u\n", s.fecPackets);
    writeLoss(writer, s);
    if (s.gapDurationMs != 0)
        writer.printf("\t\tGap\t\t%4.2f%%\t%ums\n", s.gapDensity * 0.01, s.gapDurationMs);
    if (s.burstDurationMs != 0)
        writer.printf("\t\tBurst\t\t%4.2f%%\t%ums\n", s.burstDensity * 0.01, s.burstDurationMs);
    if (s.roundTripMs != 0)
        writer.printf("\t\tRound trip time\t%ums\n", s.roundTripMs);
    if (video)
        writeVideoStatistics(writer, s);
}

void MediaSession::writeDebug(TextWriter &writer)
{
    writer.printf("==== Media session %p ====\n", static_cast<void *>(this));
    // Counts answers the session's companion for the changes thread still waits for.
    writer.printf("  Change object awaiting %u responses\n", m_changes->awaitedResponses());
    writer.writeString("-- Message counter --\n");
    const Counters &c = m_counters;
    writer.printf("Session offers sent %u response %u, pending %u\n", c.offersSent, c.offerResponses,
                  m_offerPending ? 1u : 0u);
    writer.printf("Session answers received %u\n", c.answersReceived);
    writer.printf("Selections sent %u response %u, pending %u\n", c.selectionsSent, c.selectionResponses,
                  m_selectionPending ? 1u : 0u);
    writer.printf("Selections received %u\n", c.selectionsReceived);
    writer.printf("Advertisement sent %u response %u, pending %u\n", c.advertisementsSent, c.advertisementResponses,
                  m_advertisementPending ? 1u : 0u);
    writer.printf("Backchannel advertisement sent %u response %u, pending %u\n", c.backChannelSent,
                  c.backChannelResponses, m_backChannelPending ? 1u : 0u);
    writer.printf("Configures sent %u response %u, pending %u\n", c.configurationsSent, c.configurationResponses,
                  m_configurationPending ? 1u : 0u);
    writer.printf("Configures received %u\n", c.configurationsReceived);
    writer.printf("Media server %s\n", m_mediaServer);
    writer.printf("Protocol Version: %u\n", m_protocolVersion);
    writer.writeString("Streams advertised:\n");
    writeAdvertised(writer, m_advertisement);
    writer.writeString("Streams requested by far end:\n");
    writeSelected(writer, m_farEndSelection);
    writer.writeString("Streams advertised by far end:\n");
    writeAdvertised(writer, m_farEndAdvertisement);
    // The session's own selection is listed only when it is not empty; the other three lists print
    // their heading even when empty.
    if (m_selection.count != 0) {
        writer.writeString("Streams requested from far end:\n");
        writeSelected(writer, m_selection);
    }
    writer.printf("Audio session: %G\n", &m_audioStreamGuid);
    // The audio heading and both audio statistics blocks are written whether or not an audio
    // session exists; only the diagnostics need one. The video sections below appear only for
    // sessions that exist.
    if (m_audioSession != nullptr)
        m_mediaFactory->writeDiagnostics(&writer, m_audioSession);
    writer.writeString("\tTx statistics:\n");
    writeStatistics(writer, m_mediaFactory->getTxAudio(m_audioSession), false);
    writer.writeString("\tRx statistics:\n");
    writeStatistics(writer, m_mediaFactory->getRxAudio(m_audioSession), false);
    // One lambda serves both video sessions, which differ only in title, GUID and session.
    auto writeVideo = [&](const char *title, const WqGuid &guid, Media::VideoSession *session) {
        writer.printf(title, &guid);
        m_mediaFactory->writeDiagnostics(&writer, session);
        writer.writeString("\tTx video statistics:\n");
        writeStatistics(writer, m_mediaFactory->getTxVideo(session), true);
        writer.writeString("\tRx video statistics:\n");
        writeStatistics(writer, m_mediaFactory->getRxVideo(session), true);
    };
    if (m_videoSession != nullptr)
        writeVideo("Video session: %G\n", m_videoStreamGuid, m_videoSession);
    if (m_extendedVideoSession != nullptr)
        writeVideo("Extended video session: %G\n", m_extendedVideoStreamGuid, m_extendedVideoSession);
    // The local description is printed once it exists; until then, each RTP session still
    // gathering ICE candidates is listed instead.
    if (m_localDescription != nullptr) {
        writer.writeString("-- Local session description --\n");
        writeDescription(writer, m_localDescription);
    } else {
        for (uint32_t i = 0; i < m_rtpSessionCount; ++i)
            if (!m_rtpSessions[i].gatheringComplete)
                writer.printf("Waiting for ICE candidates on session %d\n", static_cast<int>(i));
    }
    if (m_remoteDescription != nullptr) {
        writer.writeString("-- Remote session description --\n");
        writeDescription(writer, m_remoteDescription);
    }
}

void writeMediaSessionsDebug(TextWriter &writer)
{
    MediaSessionRegistry &registry = mediaSessionRegistry();
    uint32_t sessions = 0;
    uint32_t changes = 0;
    // With no mutex, no session is read and both counts print as 0. The changes lock is taken
    // inside the sessions lock and released first; the counts are read under the locks and printed
    // after both are dropped.
    if (registry.sessionsMutex != nullptr) {
        lockMediaSessions();
        for (auto &entry : registry.sessions)
            entry.second.session->writeDebug(writer);
        sessions = registry.numExistingSessions;
        lockChanges();
        changes = static_cast<uint32_t>(registry.changes.size());
        unlockChanges();
        unlockMediaSessions();
    }
    writer.printf("Num media sessions %u; num changes objects %u\n", sessions, changes);
    // The optional bridge diagnostics callback runs after the locks are released, and also when no
    // mutex exists.
    if (registry.bridgeDiagnostics != nullptr)
        registry.bridgeDiagnostics(writer);
}

} // namespace WqControl
} // namespace ClientCore
