/*
 * Runs one RTCP session. It keeps a state per encoder index (SSRC, SDES items, a one-shot report
 * extension, flags), receive streams that gather loss statistics between reports, and send streams
 * that gather sender info. Every send builds its packets in a stack SendBuffer using the parser's
 * writers, then passes them to transmit, which applies SRTCP and TURN framing. sendReport turns
 * the gathered statistics into SR and RR compounds and resets the counters it reported. Incoming
 * compounds pass through receive and processCompound, which decode each packet and hand it to the
 * event handler, computing round-trip times from the sender reports recorded earlier. Each send
 * stream's encoder index needs an SSRC state before sendReport runs, because sendReport asserts on
 * it.
 */
#include "protocols/rtcp/rtcp.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "common/logging_hub/wq_log.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/time.h"
#include "protocols/demux/packet_demux.h"
#include "protocols/rtcp/parser.h"

namespace Rtcp {

namespace {

// Shared by every Session and set through setLogger. Hex dumps of sent and received packets are
// written only while it is non-null.
LoggingInterface *g_logger = nullptr;

// transmit writes the channel number and length into these bytes just before the packet, so TURN
// framing needs no copy.
constexpr uint32_t CHANNEL_HEADROOM = TURN_CHANNEL_HEADER_BYTES; // ChannelData header in front of every packet
constexpr uint32_t HEX_DUMP_BYTES_PER_LINE = 16;

// Send buffer sizes of the operations (before headroom and SRTCP trailer).
constexpr uint32_t REPORT_BUFFER_BYTES = 2030;
// Each operation limits its writers to its own size. The buffer itself is sized by
// LARGEST_BUFFER_BYTES, so that constant must stay at least as large as every entry here.
constexpr uint32_t FEEDBACK_BUFFER_BYTES = 1006;
constexpr uint32_t GENERIC_BUFFER_BYTES = 1382;
constexpr uint32_t BYE_BUFFER_BYTES = 494;
constexpr uint32_t REMB_BUFFER_BYTES = 44;
constexpr uint32_t LARGEST_BUFFER_BYTES = REPORT_BUFFER_BYTES;

// The most report blocks built in one sendReport pass. Receive streams beyond this are left out
// and keep accumulating until a later pass includes them.
constexpr uint32_t MAX_REPORT_SOURCES = 15;
// The time between full report passes. It shrinks to REPORT_INTERVAL_PENDING_MS while sender
// statistics are waiting. Example: with statistics pending, a pass at 12600 ms after one at 10000
// ms is full, because 2600 >= 2500.
constexpr uint64_t REPORT_INTERVAL_MS = 5000;
constexpr uint64_t REPORT_INTERVAL_PENDING_MS = 2500;
// Turns elapsed milliseconds into DLSR units. Example: 100 ms since an SR arrived gives 6553
// units.
constexpr double DLSR_UNITS_PER_MS = 65.536;               // DLSR is in 1/65536 s
constexpr double MS_PER_DLSR_UNIT = 0.015259021896696423;  // as peers have always been answered
// When SRTCP is keyed, received datagrams shorter than this are dropped before unprotect, and
// receive still returns true.
constexpr uint32_t MIN_UNPROTECTED_BYTES = 12;

// addFixedItem appends this text without its terminator, as an SDES item of FIXED_ITEM_TYPE.
constexpr char FIXED_ITEM_TEXT[] = "v=1 m=00000002 q=00000000";
constexpr uint8_t FIXED_ITEM_TYPE = 8; // PRIV

// One stack buffer: headroom for the ChannelData header, the packet and
// the SRTCP trailer.
struct SendBuffer {
    // The layout is channel header room, then the packet, then room for the SRTCP trailer that
    // protectInPlace appends. That is why transmit can grow the packet in place and prefix it
    // without a copy.
    alignas(8) uint8_t bytes[CHANNEL_HEADROOM + LARGEST_BUFFER_BYTES + SRTCP_TRAILER_ROOM];
    uint8_t *packet() { return bytes + CHANNEL_HEADROOM; }
};

// Walks the singly linked list and frees each text buffer and node. A null list does nothing.
void freeItems(SdesItem *item)
{
    while (item) {
        SdesItem *next = item->next;
        delete[] item->text;
        delete item;
        item = next;
    }
}

// Always allocates at least one byte, so text is non-null even for an empty item. The node comes
// back unlinked, and the caller attaches it.
SdesItem *newItem(uint8_t type, const uint8_t *bytes, uint32_t length)
{
    SdesItem *item = new SdesItem{type, new uint8_t[length ? length : 1], length, nullptr};
    if (length)
        std::memcpy(item->text, bytes, length);
    return item;
}

// Resets the extension to empty, so the next writeReport carries none. sendReport calls this after
// each successful report, which makes an extension go out only once.
void freeExtension(SsrcState *state)
{
    delete[] state->extension;
    state->extension = nullptr;
    state->extensionLength = 0;
}

// The middle 32 bits of the NTP timestamp: the low 16 bits of the seconds, then the high 16 bits
// of the fraction. Example: seconds 0x12345678 and fraction 0x9ABCDEF0 give 0x56789ABC.
uint32_t lsrOf(const TxStreamStatistics &info)
{
    return (info.ntpSeconds << 16) | (info.ntpFraction >> 16);
}

} // namespace

// Applies to every Session at once, because the logger is file-level state rather than a member.
void setLogger(LoggingInterface *logger)
{
    g_logger = logger;
}

// The remote address starts invalid, so unkeyed RTCP is dropped until setRemoteAddress. Zeroing
// the FIR table marks every slot unused for nextFirSequence.
Session::Session(NetworkSender *networkSender, EventHandler *eventHandler)
    : m_rxSrtcp(SrtcpContext::RECEIVE), m_lastReportTime(0), m_txSrtcp(SrtcpContext::SEND), m_logSent(false),
      m_logReceived(false), m_logUnprotectFailures(true), m_networkSender(networkSender), m_turnChannel(0),
      m_eventHandler(eventHandler), m_reducedSize(false), m_reportOnEveryUpdate(false), m_microsoftExtensions(false),
      m_statisticsPending(false), m_authFailures(0), m_replayFailures(0), m_otherFailures(0), m_rejectedSource(0),
      m_packetPairFirstSeen(false), m_packetPairComplete(false), m_firstArrival(0), m_secondArrival(0),
      m_currentArrival(0), m_secondLength(0), m_remoteValid(false), m_remotePort(0), m_firNextSlot(0)
{
    ipAddressInvalidate(&m_remoteAddress);
    std::memset(m_firSequences, 0, sizeof m_firSequences);
}

Session::~Session()
{
    // Frees the heap SDES items and extensions that the state list owns.
    clear();
}

void Session::setLogging(bool logSent, bool logReceived)
{
    m_logSent = logSent;
    m_logReceived = logReceived;
}

void Session::setLogUnprotectFailures(bool flag)
{
    m_logUnprotectFailures = flag;
}

void Session::setReducedSize(bool flag)
{
    m_reducedSize = flag;
}

void Session::setReportOnEveryUpdate(bool flag)
{
    m_reportOnEveryUpdate = flag;
}

void Session::setMicrosoftExtensions(bool flag)
{
    m_microsoftExtensions = flag;
}

void Session::setTurnChannel(uint16_t channel)
{
    m_turnChannel = channel;
}

void Session::clearTurnChannel()
{
    m_turnChannel = 0;
}

void Session::setRemoteAddress(const IpAddress *address, uint16_t port)
{
    // The address is copied, so the caller's object need not outlive the call. An invalid address
    // leaves m_remoteValid false, and receive then rejects every unkeyed packet.
    m_remoteAddress = *address;
    m_remotePort = port;
    m_remoteValid = ipAddressIsValid(address);
}

void Session::clearRemoteAddress()
{
    m_remoteValid = false;
    ipAddressInvalidate(&m_remoteAddress);
    m_remotePort = 0;
}

void Session::setRxSrtcpPolicy(const SrtpCryptoParams *params)
{
    m_rxSrtcp.setPolicy(params);
}

void Session::setTxSrtcpPolicy(const SrtpCryptoParams *params)
{
    m_txSrtcp.setPolicy(params);
}

void Session::clear()
{
    // The per-state SDES lists and extensions are freed before the list is dropped, because the
    // states hold them as raw pointers. Stream pointers handed out by addRxStream and addTxStream
    // must not be used after this.
    m_rxSrtcp.clear();
    m_txSrtcp.clear();
    for (SsrcState &state : m_ssrcStates) {
        freeItems(state.items);
        freeExtension(&state);
    }
    m_ssrcStates.clear();
    m_rxStreams.clear();
    m_txStreams.clear();
}

// ------------------------------------------------------------ SSRC states

SsrcState *Session::findState(uint8_t index) const
{
    // A linear scan that returns the first state with this index. getState only adds a state when
    // none is found, so each index has at most one state.
    for (const SsrcState &state : m_ssrcStates)
        if (state.encoderIndex == index)
            return const_cast<SsrcState *>(&state);
    return nullptr;
}

SsrcState *Session::getState(uint8_t index)
{
    SsrcState *state = findState(index);
    if (state)
        return state;
    // A new state has no SDES items or extension, and both SSRCs are UNSET_SSRC until setSsrc or
    // setSsrcPair.
    m_ssrcStates.push_front(SsrcState{index, nullptr, nullptr, 0, 0, 0, UNSET_SSRC, UNSET_SSRC, 0});
    return &m_ssrcStates.front();
}

const SsrcState *Session::ssrcState(uint8_t index) const
{
    return findState(index);
}

uint32_t Session::senderSsrc(uint8_t index) const
{
    const SsrcState *state = findState(index);
    // Unknown indices read as UNSET_SSRC rather than creating a state.
    return state ? state->ssrc : UNSET_SSRC;
}

void Session::markSent(uint8_t index)
{
    // Records that the peer has heard this SSRC. setSsrcPair checks this flag to decide whether
    // the old SSRC needs a BYE. Indices without a state are ignored.
    if (SsrcState *state = findState(index))
        state->sent = 1;
}

void Session::setSsrc(uint8_t index, uint32_t ssrc)
{
    setSsrcPair(index, ssrc, ssrc);
}

void Session::setSsrcPair(uint8_t index, uint32_t ssrc, uint32_t secondSsrc)
{
    // Creates the state if needed. Setting the same pair again does nothing and keeps the sent
    // flag.
    SsrcState *state = getState(index);
    if (state->ssrc == ssrc && state->secondSsrc == secondSsrc)
        return;
    uint32_t oldSsrc = state->ssrc;
    bool wasSent = state->sent != 0;
    state->ssrc = ssrc;
    state->secondSsrc = secondSsrc;
    state->sent = 0;
    // No BYE goes out when nothing was sent from the old SSRC, or when only the second SSRC
    // changed. Example: moving from (5, 5) to (5, 6) clears the sent flag but sends no BYE.
    if (!wasSent || oldSsrc == ssrc)
        return;
    // The peer heard from the old SSRC: tell it that source is gone.
    SendBuffer buffer;
    uint8_t *out = buffer.packet();
    uint32_t length = 0;
    // The prefix is an RR and an SDES from the old SSRC, using the state's current items. If the
    // prefix does not fit, its length is 0 and the BYE goes alone.
    if (!m_reducedSize)
        length = writePrefix(out, BYE_BUFFER_BYTES, oldSsrc, state->items);
    uint32_t bye = writeBye(out + length, BYE_BUFFER_BYTES - length, &oldSsrc, 1);
    if (bye)
        transmit(out, length + bye);
}

void Session::nextSsrc(uint8_t index)
{
    // Moves both SSRCs to one past the current primary SSRC, with a BYE for the old one if it was
    // sent. Indices without a state are ignored.
    if (SsrcState *state = findState(index))
        setSsrcPair(index, state->ssrc + 1, state->ssrc + 1);
}

void Session::setCname(uint8_t index, const char *text)
{
    SsrcState *state = getState(index);
    // The text must be NUL-terminated, and the stored length leaves out the terminator.
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    // The first CNAME is rewritten in place, so it keeps its position in the SDES chunk.
    for (SdesItem *item = state->items; item; item = item->next) {
        if (item->type == SDES_ITEM_CNAME) {
            delete[] item->text;
            item->text = new uint8_t[length ? length : 1];
            std::memcpy(item->text, text, length);
            item->textLength = length;
            return;
        }
    }
    // A new CNAME is put at the head of the list, so it comes before any items added earlier.
    SdesItem *item = newItem(SDES_ITEM_CNAME, reinterpret_cast<const uint8_t *>(text), length);
    item->next = state->items;
    state->items = item;
}

void Session::addSdesItem(uint8_t index, uint8_t type, const uint8_t *bytes, uint32_t length)
{
    SsrcState *state = getState(index);
    // Appends at the tail so items go out in the order they were added. Duplicate types are kept.
    SdesItem **tail = &state->items;
    while (*tail)
        tail = &(*tail)->next;
    *tail = newItem(type, bytes, length);
}

void Session::addFixedItem()
{
    // Only states that exist now receive the item, and each call appends another copy. States
    // created later by getState do not get it.
    for (SsrcState &state : m_ssrcStates) {
        SdesItem **tail = &state.items;
        while (*tail)
            tail = &(*tail)->next;
        *tail = newItem(FIXED_ITEM_TYPE, reinterpret_cast<const uint8_t *>(FIXED_ITEM_TEXT),
                        sizeof FIXED_ITEM_TEXT - 1);
    }
}

void Session::setReportExtension(uint8_t index, const uint8_t *bytes, uint32_t dataLength)
{
    SsrcState *state = getState(index);
    // Any earlier extension is always dropped first, so null bytes or a zero length clears it.
    freeExtension(state);
    if (bytes == nullptr)
        return;
    // The length is checked only when bytes is non-null.
    WQ_ASSERT_TEXT((dataLength & 0x3) == 0, "(dataLength & 0x3) == 0");
    if (dataLength == 0)
        return;
    // The bytes are copied, so the caller keeps its buffer. sendReport frees this copy after the
    // first report that carries it goes out.
    state->extension = new uint8_t[dataLength];
    std::memcpy(state->extension, bytes, dataLength);
    state->extensionLength = dataLength;
}

void Session::setPacketPair(uint8_t index, bool flag)
{
    // With this flag set, each report compound for the index is preceded by a bare SR. The final
    // loop of sendReport also sends for such states on every pass, not only on full intervals.
    getState(index)->packetPair = flag ? 1 : 0;
}

void Session::setStreamIds(uint8_t index, uint32_t value)
{
    // processRtpFeedback compares bits 4 to 7 of this value with an RTPFB stream-id packet's media
    // SSRC when no stream has that SSRC. Zero turns the match off.
    getState(index)->streamIds = value;
}

// ---------------------------------------------------------------- streams

RxStream *Session::addRxStream(void *owner, uint8_t reportingIndex)
{
    // Value-initialized, so the SSRC and counters start at 0 and no range is set. The session owns
    // the node until removeRxStream or clear.
    RxStream stream{};
    stream.owner = owner;
    stream.reportingIndex = reportingIndex;
    m_rxStreams.push_front(stream);
    return &m_rxStreams.front();
}

void Session::removeRxStream(RxStream *stream)
{
    m_rxStreams.remove_if([stream](const RxStream &s) { return &s == stream; });
}

void Session::setRxStreamSsrcRange(RxStream *stream, uint32_t lowest, uint32_t highest)
{
    // The range is inclusive at both ends. In findRxStream a range match wins over any exact-SSRC
    // match.
    stream->rangeValid = true;
    stream->rangeLowest = lowest;
    stream->rangeHighest = highest;
}

void Session::addRxStatistics(RxStream *stream, const RxStreamStatistics &statistics)
{
    // A new SSRC resets the per-interval counters, but cumulativeLost carries on.
    if (statistics.ssrc != stream->ssrc) {
        stream->lost = 0;
        stream->received = 0;
        stream->extendedHighestSequence = 0;
        stream->jitter = 0;
        stream->largest = 0;
        stream->ssrc = statistics.ssrc;
    }
    // lost and received add up between reports, and sendReport clears them after their block is
    // sent. The extended sequence and jitter take the latest value, while largest keeps the
    // maximum. Example: cumulativeLost at INT32_MAX - 5 plus 10 stays at INT32_MAX.
    stream->lost += statistics.lost;
    stream->received += statistics.received;
    stream->extendedHighestSequence = statistics.extendedHighestSequence;
    stream->jitter = statistics.jitter;
    stream->largest = std::max(stream->largest, statistics.largest);
    // Saturate rather than wrap into a negative count.
    int64_t cumulative = static_cast<int64_t>(stream->cumulativeLost) + statistics.lost;
    stream->cumulativeLost = cumulative > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cumulative);
}

TxStream *Session::addTxStream(void *owner, uint8_t index)
{
    // A statisticsTimeMs of 0 makes sendReport skip this stream until updateTxStatistics fills in
    // sender info.
    TxStream stream{};
    stream.owner = owner;
    stream.encoderIndex = index;
    m_txStreams.push_front(stream);
    return &m_txStreams.front();
}

void Session::removeTxStream(TxStream *stream)
{
    m_txStreams.remove_if([stream](const TxStream &s) { return &s == stream; });
}

void Session::updateTxStatistics(TxStream *stream, const TxStreamStatistics &statistics)
{
    // Updates with no packets are ignored entirely, including the forced report.
    if (statistics.packetCount == 0)
        return;
    // A new SSRC starts the packet and octet totals from zero. The same SSRC keeps adding to them.
    if (statistics.ssrc != stream->senderInfo.ssrc)
        std::memset(&stream->senderInfo, 0, sizeof stream->senderInfo);
    stream->senderInfo.ssrc = statistics.ssrc;
    stream->senderInfo.ntpSeconds = statistics.ntpSeconds;
    stream->senderInfo.ntpFraction = statistics.ntpFraction;
    stream->senderInfo.rtpTimestamp = statistics.rtpTimestamp;
    stream->senderInfo.packetCount += statistics.packetCount;
    stream->senderInfo.octetCount += statistics.octetCount;
    uint64_t now = wq_time_get_ms();
    // 0 means "nothing waiting", so a report at the very first millisecond
    // still counts as waiting.
    stream->statisticsTimeMs = now ? now : 1;
    m_statisticsPending = true;
    // Every accepted update forces a report pass. This also sends RRs for pending blocks and any
    // due compounds.
    sendReport(true);
}

TxStream *Session::findTxStream(uint32_t ssrc) const
{
    // Streams are first matched by their encoder's current SSRC, then by the SSRC in their last
    // sender info. That second pass lets an SSRC that was just replaced still find its stream
    // until the next updateTxStatistics.
    for (const TxStream &stream : m_txStreams) {
        const SsrcState *state = findState(stream.encoderIndex);
        if (state && state->ssrc == ssrc)
            return const_cast<TxStream *>(&stream);
    }
    for (const TxStream &stream : m_txStreams)
        if (stream.senderInfo.ssrc == ssrc)
            return const_cast<TxStream *>(&stream);
    return nullptr;
}

RxStream *Session::findRxStream(uint32_t ssrc) const
{
    // Range matches are tried before exact SSRCs. Within each pass the first hit in list order
    // wins, and because addRxStream pushes to the front, the most recently added stream comes
    // first.
    for (const RxStream &stream : m_rxStreams)
        if (stream.rangeValid && ssrc >= stream.rangeLowest && ssrc <= stream.rangeHighest)
            return const_cast<RxStream *>(&stream);
    for (const RxStream &stream : m_rxStreams)
        if (stream.ssrc == ssrc)
            return const_cast<RxStream *>(&stream);
    return nullptr;
}

// ---------------------------------------------------------------- sending

uint32_t Session::writePrefix(uint8_t *out, uint32_t room, uint32_t ssrc, const SdesItem *items)
{
    // An RR with no blocks, then an SDES chunk for the same SSRC. The result is 0 only when the RR
    // does not fit. When the SDES does not fit, writeSdes returns 0 and the prefix is just the RR.
    uint32_t rr = writeReport(out, room, ssrc, nullptr, nullptr, 0, nullptr, 0);
    if (rr == 0)
        return 0;
    uint32_t sdes = writeSdes(out + rr, room - rr, ssrc, items);
    return rr + sdes;
}

bool Session::transmit(uint8_t *packet, uint32_t length)
{
    // The log shows the plaintext, because it is written before protection.
    if (g_logger && m_logSent) {
        wq_log_info(g_logger, "Sending RTCP message (length %u):", length);
        wq_log_hex_dump(g_logger, WQ_LOG_LEVEL_INFO, packet, length, HEX_DUMP_BYTES_PER_LINE);
    }
    // Protection may lengthen the packet. It grows into the SendBuffer's trailer room, and length
    // is updated to the protected size before framing.
    if (m_txSrtcp.isKeyed() && m_txSrtcp.protectInPlace(packet, &length) != SRTCP_STATUS_OK) {
        wq_log_error(g_logger, "RTCP encryption failure");
        return false;
    }
    if (m_turnChannel) {
        // packet must point into a SendBuffer, because the four framing bytes are written into the
        // headroom just in front of it. The length field is the protected length and does not
        // count the header.
        uint8_t *frame = packet - CHANNEL_HEADROOM;
        frame[0] = static_cast<uint8_t>(m_turnChannel >> 8);
        frame[1] = static_cast<uint8_t>(m_turnChannel);
        frame[2] = static_cast<uint8_t>(length >> 8);
        frame[3] = static_cast<uint8_t>(length);
        return m_networkSender->send(frame, length + CHANNEL_HEADROOM);
    }
    return m_networkSender->send(packet, length);
}

// Resolves the sender SSRC from the index, using UNSET_SSRC when there is no state. Unless reduced
// size is set, it writes the RR and SDES prefix, then lets build fill the remaining room. A
// failure at any step sends nothing and returns false. Only a successful transmit marks the index
// as sent.
template <typename Build> bool Session::sendFeedback(uint8_t index, uint32_t bufferBytes, bool prefix, Build build)
{
    SendBuffer buffer;
    uint8_t *out = buffer.packet();
    const SsrcState *state = findState(index);
    uint32_t sender = state ? state->ssrc : UNSET_SSRC;
    uint32_t length = 0;
    if (prefix && !m_reducedSize) {
        length = writePrefix(out, bufferBytes, sender, state ? state->items : nullptr);
        if (length == 0)
            return false;
    }
    uint32_t feedback = build(out + length, bufferBytes - length, sender);
    if (feedback == 0)
        return false;
    bool ok = transmit(out, length + feedback);
    if (ok)
        markSent(index);
    return ok;
}

uint8_t Session::nextFirSequence(uint32_t ssrc)
{
    // A target already in the table gets its sequence number incremented. It is a uint8_t, so 255
    // wraps to 0.
    for (FirSequence &slot : m_firSequences)
        if (slot.used && slot.ssrc == ssrc)
            return ++slot.sequence;
    // A new target takes the next slot in turn, overwriting whichever target held it. That target
    // starts again at 1 the next time it is asked for.
    FirSequence &slot = m_firSequences[m_firNextSlot];
    m_firNextSlot = (m_firNextSlot + 1) % FIR_SEQUENCE_SLOTS;
    slot = FirSequence{ssrc, 1, true};
    return slot.sequence;
}

bool Session::sendFir(uint32_t ssrc, uint8_t index)
{
    return sendFirList(&ssrc, 1, index);
}

bool Session::sendFirList(const uint32_t *ssrcs, uint32_t count, uint8_t index)
{
    // The most 8-byte entries that fit in the feedback buffer after the header. Larger lists are
    // refused before any sequence number advances.
    constexpr uint32_t maxEntries = (FEEDBACK_BUFFER_BYTES - FEEDBACK_HEADER_BYTES) / 8;
    if (count > maxEntries)
        return false;
    FirEntry entries[maxEntries];
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = FirEntry{ssrcs[i], nextFirSequence(ssrcs[i])};
    return sendFeedback(index, FEEDBACK_BUFFER_BYTES, true, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        return writeFir(out, room, sender, entries, count);
    });
}

bool Session::sendPli(uint32_t mediaSsrc, uint8_t index)
{
    return sendFeedback(index, FEEDBACK_BUFFER_BYTES, true, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        return writePli(out, room, sender, mediaSsrc);
    });
}

bool Session::sendPliExtended(uint32_t mediaSsrc, uint8_t index, const PliExtension &extension)
{
    return sendFeedback(index, FEEDBACK_BUFFER_BYTES, true, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        // The PLI and its 12 extension bytes make 24 bytes. setPacketLength then sets the length
        // field to 5, since 24 / 4 - 1 = 5. If either part does not fit, build returns 0 and
        // nothing is sent.
        uint32_t pli = writePli(out, room, sender, mediaSsrc);
        if (pli == 0)
            return 0u;
        uint32_t ext = writePliExtension(out + pli, room - pli, &extension);
        if (ext == 0)
            return 0u;
        setPacketLength(out, pli + ext);
        return pli + ext;
    });
}

bool Session::sendNack(uint32_t mediaSsrc, uint8_t index, const NackItem *items, uint32_t count)
{
    return sendFeedback(index, FEEDBACK_BUFFER_BYTES, true, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        return writeNack(out, room, sender, mediaSsrc, items, count);
    });
}

bool Session::sendRtpFeedback(uint32_t mediaSsrc, uint8_t index, uint8_t fmt, const uint8_t *fci, uint32_t length)
{
    return sendFeedback(index, GENERIC_BUFFER_BYTES, true, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        return writeRtpFeedback(out, room, sender, mediaSsrc, fmt, fci, length);
    });
}

bool Session::sendApp(uint8_t index, uint32_t name, uint8_t subtype, const uint8_t *data, uint32_t length)
{
    return sendFeedback(index, GENERIC_BUFFER_BYTES, true, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        return writeApp(out, room, sender, name, subtype, data, length);
    });
}

bool Session::sendTmmbr(uint32_t sender, const TmmbrEntry *entries, uint32_t count)
{
    // There is no encoder index, so the given SSRC is used as is and markSent is never called.
    SendBuffer buffer;
    uint8_t *out = buffer.packet();
    uint32_t length = 0;
    if (!m_reducedSize) {
        // The RR is from the given SSRC, the SDES holds only the default CNAME.
        length = writePrefix(out, FEEDBACK_BUFFER_BYTES, sender, nullptr);
        if (length == 0)
            return false;
    }
    uint32_t tmmbr = writeTmmbr(out + length, FEEDBACK_BUFFER_BYTES - length, sender, entries, count);
    if (tmmbr == 0)
        return false;
    return transmit(out, length + tmmbr);
}

bool Session::sendApplicationFeedback(uint32_t mediaSsrc, uint8_t index, const uint8_t *fci, uint32_t length)
{
    // No prefix is written, so this packet always goes without an RR or SDES, whatever the
    // reduced-size setting.
    return sendFeedback(index, FEEDBACK_BUFFER_BYTES, false, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        return writeApplicationFeedback(out, room, sender, mediaSsrc, fci, length);
    });
}

bool Session::sendRemb(uint32_t bitrateBps, uint8_t index)
{
    // The SSRCs of receive streams reporting under this index are taken in list order and capped
    // at MAX_REMB_SSRCS. Streams that have not yet received anything are included with SSRC 0.
    uint32_t ssrcs[MAX_REMB_SSRCS];
    uint32_t count = 0;
    for (const RxStream &stream : m_rxStreams)
        if (stream.reportingIndex == index && count < MAX_REMB_SSRCS)
            ssrcs[count++] = stream.ssrc;
    return sendFeedback(index, REMB_BUFFER_BYTES, false, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        return writeRemb(out, room, sender, bitrateBps, ssrcs, count);
    });
}

bool Session::sendVideoSourceRequest(uint8_t index, const VideoSourceRequest &request)
{
    // Requests above the written limit are refused before any buffer is built.
    if (request.entryCount > MAX_VSR_ENTRIES_WRITTEN)
        return false;
    return sendFeedback(index, FEEDBACK_BUFFER_BYTES, false, [&](uint8_t *out, uint32_t room, uint32_t sender) {
        return writeVideoSourceRequest(out, room, sender, &request);
    });
}

bool Session::sendBareSenderReport(uint32_t ssrc, const TxStreamStatistics &info)
{
    SendBuffer buffer;
    // An SR with no blocks, SDES or extension. It goes out ahead of a report compound when the
    // state has packet pair set.
    uint32_t length = writeReport(buffer.packet(), REPORT_BUFFER_BYTES, ssrc, &info, nullptr, 0, nullptr, 0);
    return length && transmit(buffer.packet(), length);
}

bool Session::sendReportCompound(SsrcState *state, const TxStreamStatistics *info, const ReportBlockSource *sources,
                                 uint32_t count, uint32_t bufferBytes)
{
    SendBuffer buffer;
    uint8_t *out = buffer.packet();
    // The report carries the state's pending extension. sendReport frees it only after this
    // function returns true.
    uint32_t report =
        writeReport(out, bufferBytes, state->ssrc, info, sources, count, state->extension, state->extensionLength);
    if (report == 0)
        return false;
    // Without room for the SDES the report goes alone.
    uint32_t sdes = writeSdes(out + report, bufferBytes - report, state->ssrc, state->items);
    if (state->packetPair) {
        // With no sender info, the bare SR carries the current wall clock and zero counts. Its
        // send result is ignored, and the return value reflects only the compound sent below.
        TxStreamStatistics bare{};
        if (info)
            bare = *info;
        else
            wq_time_ms_to_wallclock(&bare.ntpSeconds, &bare.ntpFraction, wq_time_get_ms());
        sendBareSenderReport(state->ssrc, bare);
    }
    return transmit(out, report + sdes);
}

bool Session::sendReport(bool force)
{
    // m_lastReportTime starts at 0, so the first pass is full once the clock reads at least one
    // interval.
    uint64_t now = wq_time_get_ms();
    uint64_t interval = m_statisticsPending ? REPORT_INTERVAL_PENDING_MS : REPORT_INTERVAL_MS;
    bool full = now - m_lastReportTime >= interval;
    // A pass that is not full still goes ahead when forced or when every update should report.
    // Otherwise nothing is sent and the counters stay as they are.
    if (!full && !force && !m_reportOnEveryUpdate)
        return false;

    ReportBlockSource sources[MAX_REPORT_SOURCES];
    uint32_t count = 0;
    for (RxStream &stream : m_rxStreams) {
        if (count == MAX_REPORT_SOURCES)
            break;
        // Streams with nothing received since their last reported block get no block.
        if (stream.received == 0)
            continue;
        ReportBlockSource &s = sources[count++];
        s = ReportBlockSource{};
        s.stream = &stream;
        s.reportingIndex = stream.reportingIndex;
        s.ssrc = stream.ssrc;
        // Example: 10 lost and 90 received give 10 * 255 / 100 = 25. received is non-zero here, so
        // the divisor is never 0.
        s.fractionLost = static_cast<uint8_t>(uint64_t{stream.lost} * 255 / (uint64_t{stream.lost} + stream.received));
        s.cumulativeLost = stream.cumulativeLost;
        s.extendedHighestSequence = stream.extendedHighestSequence;
        s.jitter = stream.jitter;
        // The LSR and DLSR stay 0 until an SR from this source has been seen. DLSR is the time
        // since that SR arrived.
        if (stream.lsr != 0) {
            s.lsr = stream.lsr;
            s.dlsr = static_cast<uint32_t>(static_cast<double>(now - stream.srArrivalMs) * DLSR_UNITS_PER_MS);
        }
    }
    // The stable sort keeps list order within each reporting index. That makes each index's blocks
    // one contiguous run, which runOf finds by scanning. When an index has no blocks, the run has
    // length 0.
    std::stable_sort(sources, sources + count, [](const ReportBlockSource &a, const ReportBlockSource &b) {
        return a.reportingIndex < b.reportingIndex;
    });
    auto runOf = [&](uint8_t index, uint32_t *first) {
        uint32_t i = 0;
        while (i < count && sources[i].reportingIndex != index)
            ++i;
        uint32_t j = i;
        while (j < count && sources[j].reportingIndex == index)
            ++j;
        *first = i;
        return j - i;
    };

    bool anySent = false;
    std::bitset<256> served; // encoder indices that sent in this pass
    // Each send stream with waiting sender info sends an SR compound carrying the blocks of its
    // encoder index. After a successful send, those blocks are marked, the sender info stops
    // waiting, and the one-shot extension is freed.
    for (TxStream &stream : m_txStreams) {
        SsrcState *ssrcState = findState(stream.encoderIndex);
        WQ_ASSERT_TEXT(ssrcState, "ssrcState");
        if (stream.statisticsTimeMs == 0)
            continue;
        uint32_t first;
        uint32_t run = runOf(stream.encoderIndex, &first);
        if (sendReportCompound(ssrcState, &stream.senderInfo, sources + first, run, REPORT_BUFFER_BYTES)) {
            for (uint32_t i = first; i < first + run; ++i)
                sources[i].sent = 1;
            stream.statisticsTimeMs = 0;
            freeExtension(ssrcState);
            ssrcState->sent = 1;
            served.set(ssrcState->encoderIndex);
            anySent = true;
        }
        // Two slots keep the last two SRs, and the one with the older send time is overwritten.
        // processReportBlocks matches an echoed LSR against these slots to get the round-trip
        // time. The slot is recorded even when the send failed.
        SentSenderReport &slot =
            stream.sentReports[1].sendTimeMs < stream.sentReports[0].sendTimeMs ? stream.sentReports[1]
                                                                                : stream.sentReports[0];
        slot.sendTimeMs = now;
        slot.lsr = lsrOf(stream.senderInfo);
    }

    // Blocks that no SR carried are sent as RR compounds, one per reporting index. They use that
    // index's state, created here with unset SSRCs if none exists.
    for (uint32_t i = 0; i < count;) {
        if (sources[i].sent) {
            ++i;
            continue;
        }
        uint8_t index = sources[i].reportingIndex;
        ReportBlockSource run[MAX_REPORT_SOURCES];
        uint32_t runCount = 0;
        uint32_t j = i;
        for (; j < count && sources[j].reportingIndex == index; ++j) {
            if (sources[j].sent) {
                wq_log_warning(g_logger, "Processing receiver report twice; probably two encoders with the same "
                                         "index in a single RTCP session");
                continue;
            }
            run[runCount++] = sources[j];
        }
        SsrcState *state = getState(index);
        if (sendReportCompound(state, nullptr, run, runCount, REPORT_BUFFER_BYTES)) {
            for (uint32_t k = i; k < j; ++k)
                sources[k].sent = 1;
            freeExtension(state);
            state->sent = 1;
            served.set(index);
            anySent = true;
        }
        i = j;
    }

    // Only streams whose block actually went out have their interval counters cleared. The rest
    // keep accumulating for the next pass.
    for (uint32_t i = 0; i < count; ++i) {
        if (!sources[i].sent)
            continue;
        RxStream *stream = sources[i].stream;
        stream->lost = 0;
        stream->received = 0;
        stream->extendedHighestSequence = 0;
        stream->jitter = 0;
        stream->largest = 0;
    }

    // States that already reported in this pass are not served again.
    for (SsrcState &state : m_ssrcStates) {
        // Only states that have not reported in this pass are considered. Of those, a state sends
        // a block-less RR compound on a full pass, or when it has packet pair set or an extension
        // waiting.
        if (served.test(state.encoderIndex) || (!state.packetPair && !state.extension && !full))
            continue;
        if (sendReportCompound(&state, nullptr, nullptr, 0, REPORT_BUFFER_BYTES)) {
            freeExtension(&state);
            state.sent = 1;
            anySent = true;
        }
    }

    // The time and pending flag are reset even when nothing was sent, so the next full pass is a
    // whole interval away.
    m_lastReportTime = now;
    m_statisticsPending = false;
    return anySent;
}

// -------------------------------------------------------------- receiving

void Session::getUnprotectFailureCounts(uint32_t *authentication, uint32_t *replay, uint32_t *other) const
{
    // Each count is read atomically, and any output pointer may be null.
    if (authentication)
        *authentication = m_authFailures.load();
    if (replay)
        *replay = m_replayFailures.load();
    if (other)
        *other = m_otherFailures.load();
}

bool Session::receive(const uint8_t *data, uint32_t length, uint64_t arrivalTime, const IpAddress *source,
                      uint16_t sourcePort)
{
    // Stored for the packet-pair timing in processCompound.
    m_currentArrival = arrivalTime;
    if (m_rxSrtcp.isKeyed()) {
        // This is the only case where receive returns false. Every other datagram counts as
        // consumed, even when it is dropped.
        if (length > DECRYPTION_BUFFER_BYTES) {
            wq_log_error(g_logger, "Oversize RTCP message received; can't fit in decryption buffer");
            return false;
        }
        if (g_logger && m_logReceived) {
            wq_log_info(g_logger, "Received RTCP message - attempting decrypt:");
            wq_log_hex_dump(g_logger, WQ_LOG_LEVEL_INFO, data, length, HEX_DUMP_BYTES_PER_LINE);
        }
        if (length < MIN_UNPROTECTED_BYTES)
            return true;
        // The input is const and unprotect works in place, so the datagram is copied into the
        // session's buffer first.
        std::memcpy(m_decryptionBuffer, data, length);
        uint32_t plainLength = length;
        int status = m_rxSrtcp.unprotectInPlace(m_decryptionBuffer, &plainLength);
        // Each failure is counted by kind and the datagram is dropped. The warning can be turned
        // off with setLogUnprotectFailures, but the counting cannot.
        if (status != SRTCP_STATUS_OK) {
            const char *text;
            if (status == SRTCP_STATUS_AUTH_FAIL) {
                m_authFailures.fetch_add(1);
                text = "RTCP unprotect authentication failure";
            } else if (status == SRTCP_STATUS_REPLAY_FAIL) {
                m_replayFailures.fetch_add(1);
                text = "RTCP unprotect replay failure";
            } else {
                m_otherFailures.fetch_add(1);
                text = "RTCP unprotect cryptography failure";
            }
            if (m_logUnprotectFailures)
                wq_log_warning(g_logger, "%s", text);
            return true;
        }
        processCompound(m_decryptionBuffer, plainLength);
        return true;
    }
    // Unkeyed RTCP is trusted only from the selected remote address:
    // anything else on the socket could drive key-frame requests and rates.
    if (!m_remoteValid || source == nullptr || !ipAddressEqual(source, &m_remoteAddress) || sourcePort != m_remotePort) {
        m_rejectedSource.fetch_add(1);
        return true;
    }
    if (g_logger && m_logReceived) {
        wq_log_info(g_logger, "Received RTCP message:");
        wq_log_hex_dump(g_logger, WQ_LOG_LEVEL_INFO, data, length, HEX_DUMP_BYTES_PER_LINE);
    }
    processCompound(data, length);
    return true;
}

void Session::packetPairDone(void *owner)
{
    // Fires at most once per completed pair, since the flag is cleared before the handler runs.
    // The interval is the second arrival minus the first, as a signed value, together with the
    // length of the second compound.
    if (!m_packetPairComplete)
        return;
    m_packetPairComplete = false;
    m_eventHandler->onPacketPair(owner, static_cast<int64_t>(m_secondArrival - m_firstArrival), m_secondLength);
}

void Session::processCompound(const uint8_t *data, uint32_t length)
{
    // Only the first packet of each compound is checked. A compound that starts with an SR with no
    // blocks opens a pair. The next compound that starts with an SR or RR closes it, and
    // packetPairDone reports it once an SR or report block matches a known stream.
    if (m_microsoftExtensions && length >= 2) {
        bool sr = data[1] == PACKET_TYPE_SR;
        bool bareSr = sr && (data[0] & 0x1F) == 0;
        if (bareSr) {
            m_firstArrival = m_currentArrival;
            m_packetPairFirstSeen = true;
            m_packetPairComplete = false;
        } else if (m_packetPairFirstSeen && (sr || data[1] == PACKET_TYPE_RR)) {
            m_secondArrival = m_currentArrival;
            m_secondLength = length;
            m_packetPairComplete = true;
            m_packetPairFirstSeen = false;
        }
    }
    uint32_t offset = 0;
    PacketView packet;
    // The offset moves past each packet before it is decoded, so a packet that fails to decode is
    // skipped. The first header that fails ends the compound, and any bytes after it are ignored.
    while (readPacketHeader(data + offset, length - offset, &packet)) {
        offset += packet.length;
        switch (packet.type) {
        case PACKET_TYPE_SR: {
            ReportView report;
            if (!readSenderReport(packet, &report))
                break;
            uint64_t now = wq_time_get_ms();
            // The arrival time and LSR are kept only for known senders. sendReport later echoes
            // them as LSR and DLSR.
            if (RxStream *stream = findRxStream(report.senderSsrc)) {
                stream->srArrivalMs = now;
                stream->lsr = lsrOf(report.senderInfo);
                m_eventHandler->onSenderReport(stream->owner, report.senderInfo);
                packetPairDone(stream->owner);
            }
            // Blocks are processed and the extension callback runs even when the sender is
            // unknown. The extension may be empty.
            processReportBlocks(report.blocks, report.blockCount, now);
            m_eventHandler->onSenderReportExtension(report.senderSsrc, report.extension, report.extensionLength);
            break;
        }
        case PACKET_TYPE_RR: {
            ReportView report;
            if (!readReceiverReport(packet, &report))
                break;
            processReportBlocks(report.blocks, report.blockCount, wq_time_get_ms());
            m_eventHandler->onReceiverReportExtension(report.senderSsrc, report.extension, report.extensionLength);
            break;
        }
        case PACKET_TYPE_APP: {
            AppView app;
            if (readApp(packet, &app))
                m_eventHandler->onApp(app.ssrc, app.name, app.subtype, app.data, app.dataLength);
            break;
        }
        case PACKET_TYPE_RTPFB:
            processRtpFeedback(packet.bytes, packet.length);
            break;
        case PACKET_TYPE_PSFB:
            processPayloadFeedback(packet.bytes, packet.length);
            break;
        default: // SDES and BYE carry nothing the session uses
            break;
        }
    }
}

void Session::processReportBlocks(const ReportBlock *blocks, uint32_t count, uint64_t now)
{
    // Blocks about SSRCs that no send stream matches are skipped, so the handler is never called
    // for them.
    for (uint32_t i = 0; i < count; ++i) {
        TxStream *stream = findTxStream(blocks[i].ssrc);
        if (stream == nullptr)
            continue;
        ReportBlock block = blocks[i];
        // A round-trip time of 0 means unknown: the block carries no LSR, or it matches neither
        // recorded SR.
        block.roundTripTimeMs = 0;
        if (block.lsr != 0) {
            for (const SentSenderReport &slot : stream->sentReports) {
                if (slot.lsr != block.lsr || slot.sendTimeMs == 0)
                    continue;
                // The time since our SR was sent, minus the peer's DLSR in ms. The result is
                // clamped to between 1 and UINT32_MAX, and a fraction is truncated. Example: 300
                // ms elapsed with a DLSR of 6553 gives 200 ms.
                double rtt = static_cast<double>(static_cast<int64_t>(now - slot.sendTimeMs)) -
                             static_cast<double>(block.dlsr) * MS_PER_DLSR_UNIT;
                if (rtt < 1)
                    block.roundTripTimeMs = 1;
                else if (rtt > UINT32_MAX)
                    block.roundTripTimeMs = UINT32_MAX;
                else
                    block.roundTripTimeMs = static_cast<uint32_t>(rtt);
                break;
            }
        }
        stream->lastReportBlockMs = now;
        m_eventHandler->onReportBlock(stream->owner, block);
        packetPairDone(stream->owner);
    }
}

void Session::processRtpFeedback(const uint8_t *bytes, uint32_t length)
{
    FeedbackView feedback;
    if (!readFeedback(packetView(bytes, length), &feedback))
        return;
    TxStream *stream = findTxStream(feedback.mediaSsrc);
    // When the media SSRC matches no stream, stream-id feedback falls back to matching bits 4 to 7
    // against each encoder's streamIds. Example: streamIds 0x25 matches media SSRC 0x2A but not
    // 0x31.
    if (stream == nullptr && feedback.fmt == RTPFB_FMT_STREAM_ID) {
        for (TxStream &candidate : m_txStreams) {
            const SsrcState *state = findState(candidate.encoderIndex);
            if (state && state->streamIds != 0 && (state->streamIds & 0xF0) == (feedback.mediaSsrc & 0xF0)) {
                stream = &candidate;
                break;
            }
        }
    }
    if (stream == nullptr) {
        // The handler can take unmatched feedback by returning true. Otherwise a warning is logged
        // and the packet is dropped.
        if (!m_eventHandler->onUnknownRtpFeedbackSource(feedback.fmt, feedback.mediaSsrc))
            wq_log_warning(g_logger, "Rx RTPFB for unknown encoder 0x%08x", feedback.mediaSsrc);
        return;
    }
    if (feedback.fmt == RTPFB_FMT_NACK) {
        // NACK passes the raw FCI with the count of whole 4-byte items. TMMBR is decoded into at
        // most MAX_TMMBR_ENTRIES_READ entries.
        m_eventHandler->onNack(stream->owner, feedback.fci, nackItemCount(feedback));
    } else if (feedback.fmt == RTPFB_FMT_TMMBR) {
        TmmbrEntry entries[MAX_TMMBR_ENTRIES_READ];
        uint32_t count = readTmmbr(feedback, entries);
        m_eventHandler->onTmmbr(stream->owner, entries, count);
    } else {
        m_eventHandler->onRtpFeedback(stream->owner, feedback.fmt, feedback.fci, feedback.fciLength);
    }
}

void Session::processPayloadFeedback(const uint8_t *bytes, uint32_t length)
{
    FeedbackView feedback;
    if (!readFeedback(packetView(bytes, length), &feedback))
        return;
    switch (feedback.fmt) {
    case PSFB_FMT_PLI: {
        // A PLI with media SSRC 0 goes to the first send stream, which is the one added most
        // recently. The owner is null when there is none or the SSRC is unknown. onPli runs when
        // there is no extension or onPliExtended returns false.
        TxStream *stream = feedback.mediaSsrc == 0 ? (m_txStreams.empty() ? nullptr : &m_txStreams.front())
                                                   : findTxStream(feedback.mediaSsrc);
        void *owner = stream ? stream->owner : nullptr;
        PliExtension extension;
        bool handled = readPliExtension(feedback, &extension) && m_eventHandler->onPliExtended(owner, extension);
        if (!handled)
            m_eventHandler->onPli(owner);
        break;
    }
    case PSFB_FMT_SLI: {
        TxStream *stream = findTxStream(feedback.mediaSsrc);
        if (stream) {
            // SLI passes its raw FCI. Unmatched SSRCs are offered to the handler before a warning
            // is logged.
            m_eventHandler->onSli(stream->owner, SliDetails{feedback.fci, feedback.fciLength});
        } else if (!m_eventHandler->onUnknownPayloadFeedbackSource(PSFB_FMT_SLI, feedback.mediaSsrc)) {
            wq_log_warning(g_logger, "Rx PSFB SLI for unknown encoder 0x%08x", feedback.mediaSsrc);
        }
        break;
    }
    case PSFB_FMT_FIR: {
        bool unknown = false;
        uint32_t entries = firEntryCount(feedback);
        // Each known target gets its own onFir. All unknown targets together cause one onFir with
        // a null owner after the known ones.
        for (uint32_t i = 0; i < entries; ++i) {
            TxStream *stream = findTxStream(readFirTarget(feedback, i));
            if (stream)
                m_eventHandler->onFir(stream->owner);
            else
                unknown = true;
        }
        if (unknown)
            m_eventHandler->onFir(nullptr);
        break;
    }
    case PSFB_FMT_APPLICATION: {
        // A packet tagged REMB that fails readRemb is dropped, and it is not passed on as plain
        // application feedback. Each SSRC it lists gets its own onRemb with the same bitrate.
        if (isRemb(feedback)) {
            RembView remb;
            if (!readRemb(feedback, &remb))
                break;
            for (uint32_t i = 0; i < remb.ssrcCount; ++i) {
                uint32_t ssrc = rembSsrc(remb, i);
                if (TxStream *stream = findTxStream(ssrc))
                    m_eventHandler->onRemb(stream->owner, remb.bitrateBps);
                else if (!m_eventHandler->onUnknownPayloadFeedbackSource(PSFB_FMT_APPLICATION, ssrc))
                    wq_log_warning(g_logger, "Bandwidth estimation for unknown encoder 0x%08x", ssrc);
            }
            break;
        }
        // VSR and DSH go to the first send stream whatever their media SSRC. They reach the
        // unknown-source path only when no send stream exists.
        if (m_microsoftExtensions) {
            VideoSourceRequest request;
            DominantSpeakerHistory history;
            MicrosoftFeedbackType type = readMicrosoftFeedback(feedback, &request, &history);
            if (type != MS_FEEDBACK_NONE) {
                void *owner = m_txStreams.empty() ? nullptr : m_txStreams.front().owner;
                if (m_txStreams.empty()) {
                    if (!m_eventHandler->onUnknownPayloadFeedbackSource(PSFB_FMT_APPLICATION, feedback.mediaSsrc))
                        wq_log_warning(g_logger,
                                       type == MS_FEEDBACK_VSR ? "Rx Lync VSR for unknown media source 0x%08x"
                                                               : "Rx Lync DSH for unknown media source 0x%08x",
                                       feedback.mediaSsrc);
                } else if (type == MS_FEEDBACK_VSR) {
                    m_eventHandler->onVideoSourceRequest(owner, request);
                } else {
                    m_eventHandler->onDominantSpeakerHistory(owner, history);
                }
                break;
            }
        }
        // Anything else goes out as raw application feedback, with a null owner when the media
        // SSRC matches no stream.
        TxStream *stream = findTxStream(feedback.mediaSsrc);
        m_eventHandler->onApplicationFeedback(stream ? stream->owner : nullptr, feedback.fci, feedback.fciLength);
        break;
    }
    // Other payload-specific FMT values are ignored.
    default:
        break;
    }
}

} // namespace Rtcp
