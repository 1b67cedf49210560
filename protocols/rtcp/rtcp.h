#pragma once

// The RTCP endpoint of one RTP session: one SSRC state per local encoder
// index, the registered send and receive streams with their statistics,
// compound reports and feedback messages, SRTCP in both directions, and the
// dispatch of everything received to the owner's EventHandler.
//
// Threads: the session takes no lock and has no thread or timer; its owner
// serialises every call (under its media mutex). Only
// getUnprotectFailureCounts may be called from another thread.

#include <atomic>
#include <cstdint>
#include <list>

#include "common/ip_address/ip_address.h"
#include "common/session_description/srtp_crypto_params.h"
#include "protocols/rtcp/types.h"
#include "protocols/rtcp/srtcp_context.h"

class LoggingInterface;

namespace Rtcp {

// The process-wide logger of all sessions (null: nothing is logged). Set
// once at start-up, before sessions are used.
void setLogger(LoggingInterface *logger);

// Sends one datagram on the session's selected path (implemented by the RTP
// session).
class NetworkSender {
public:
    virtual ~NetworkSender() = default;
    // True when the packet went out. data is valid only during the call.
    virtual bool send(const uint8_t *data, uint32_t length) = 0;
};

// What the session found in received RTCP. `owner` is the pointer given
// when the stream was registered, or null when no stream matched. Every
// default does nothing and returns false. Called synchronously from
// Session::receive; pointers are valid only during the call.
class EventHandler {
public:
    virtual ~EventHandler() = default;
    // FIR entry naming a local SSRC; once more with a null owner when some
    // entry named an unknown SSRC.
    virtual void onFir(void *owner) {}
    // PLI, unless onPliExtended returned true.
    virtual void onPli(void *owner) {}
    // PLI of 24 bytes or more; true = handled.
    virtual bool onPliExtended(void *owner, const PliExtension &extension) { return false; }
    virtual void onSli(void *owner, const SliDetails &details) {}
    // Generic NACK: wordCount big-endian FCI words of PID and BLP.
    virtual void onNack(void *owner, const uint8_t *fciWords, uint32_t wordCount) {}
    virtual void onTmmbr(void *owner, const TmmbrEntry *entries, uint32_t count) {}
    // Application-layer feedback that is neither REMB nor a Microsoft type.
    virtual void onApplicationFeedback(void *owner, const uint8_t *fci, uint32_t fciLength) {}
    // Each received report block about a local SSRC, with its RTT.
    virtual void onReportBlock(void *owner, const ReportBlock &block) {}
    virtual void onRemb(void *owner, uint32_t bitrateBps) {}
    // RTPFB other than NACK and TMMBR.
    virtual void onRtpFeedback(void *owner, uint8_t fmt, const uint8_t *fci, uint32_t fciLength) {}
    // RTPFB for no local stream; true = handled (no warning).
    virtual bool onUnknownRtpFeedbackSource(uint8_t fmt, uint32_t mediaSsrc) { return false; }
    // SLI, REMB, VSR or DSH for no local stream; true = handled.
    virtual bool onUnknownPayloadFeedbackSource(uint8_t fmt, uint32_t ssrc) { return false; }
    // SR from a known remote source (owner of the receive stream).
    virtual void onSenderReport(void *owner, const TxStreamStatistics &senderInfo) {}
    virtual void onApp(uint32_t ssrc, uint32_t name, uint8_t subtype, const uint8_t *data, uint32_t dataLength) {}
    // Every SR and RR, with the bytes after its report blocks.
    virtual void onSenderReportExtension(uint32_t senderSsrc, const uint8_t *bytes, uint32_t length) {}
    virtual void onReceiverReportExtension(uint32_t senderSsrc, const uint8_t *bytes, uint32_t length) {}
    // Microsoft extensions: owner of the most recently added send stream.
    virtual void onVideoSourceRequest(void *owner, const VideoSourceRequest &request) {}
    virtual void onDominantSpeakerHistory(void *owner, const DominantSpeakerHistory &history) {}
    // After a completed packet pair, with the next SR or report block from
    // a known stream: arrival-time difference and the second's length.
    virtual void onPacketPair(void *owner, int64_t arrivalDifference, uint32_t secondLength) {}
};

// An update of a receive stream's statistics from the owner.
struct RxStreamStatistics {
    uint32_t ssrc;
    uint32_t lost;      // since the last update
    uint32_t received;  // since the last update
    uint32_t extendedHighestSequence;
    uint32_t jitter;
    uint16_t largest;   // only the maximum of the interval is kept
};

constexpr uint32_t UNSET_SSRC = 0xDEADBEEF;

struct SsrcState {
    uint8_t encoderIndex;
    SdesItem *items;            // owned
    uint8_t *extension;         // pending profile-specific extension, owned
    uint32_t extensionLength;   // a multiple of 4
    uint8_t packetPair;
    uint32_t streamIds;         // two 4-bit stream ids in bits 4-7 and 0-3
    uint32_t ssrc;
    uint32_t secondSsrc;
    uint8_t sent;               // a packet from this SSRC went out
};

struct RxStream {
    void *owner;
    uint8_t reportingIndex;
    uint32_t ssrc;
    uint32_t lost;              // current interval
    uint32_t received;          // current interval
    uint32_t extendedHighestSequence;
    uint32_t jitter;
    uint16_t largest;
    uint32_t lsr;               // of the last SR received; 0 = none
    uint64_t srArrivalMs;
    int32_t cumulativeLost;
    bool rangeValid;
    uint32_t rangeLowest;
    uint32_t rangeHighest;
};

struct SentSenderReport {
    uint64_t sendTimeMs;
    uint32_t lsr;
};

struct TxStream {
    void *owner;
    uint8_t encoderIndex;
    TxStreamStatistics senderInfo;
    uint64_t statisticsTimeMs;  // non-zero while new sender information waits for an SR
    SentSenderReport sentReports[2];
    uint64_t lastReportBlockMs;
};

class Session {
public:
    // Neither is owned; both must outlive the session.
    Session(NetworkSender *networkSender, EventHandler *eventHandler);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void setLogging(bool logSent, bool logReceived);
    void setLogUnprotectFailures(bool flag);
    // Feedback without the RR and SDES prefix (RFC 5506).
    void setReducedSize(bool flag);
    // Every sendReport runs a report pass.
    void setReportOnEveryUpdate(bool flag);
    // VSR and DSH reading and packet-pair timing.
    void setMicrosoftExtensions(bool flag);

    // Every packet is sent as TURN ChannelData on this channel.
    void setTurnChannel(uint16_t channel);
    void clearTurnChannel();

    // The remote transport address of the selected path. Before receive
    // SRTCP is keyed, RTCP is accepted only from this address; afterwards
    // only packets that pass SRTCP authentication are. For a relayed path it
    // is the peer address as the relay reports it.
    void setRemoteAddress(const IpAddress *address, uint16_t port);
    void clearRemoteAddress();

    // SRTCP keys per direction (copied); null or an unsupported suite
    // clears the direction. See SrtcpContext::setPolicy.
    void setRxSrtcpPolicy(const SrtpCryptoParams *params);
    void setTxSrtcpPolicy(const SrtpCryptoParams *params);
    const SrtcpContext &rxSrtcp() const { return m_rxSrtcp; }
    const SrtcpContext &txSrtcp() const { return m_txSrtcp; }

    // Frees both SRTCP directions, every SSRC state and every stream.
    // Stream pointers handed out before are invalid afterwards.
    void clear();

    // SSRC states; each creates the state of the index when missing.
    void setSsrc(uint8_t index, uint32_t ssrc);
    // A change after a packet went out from the old SSRC sends a BYE for it.
    void setSsrcPair(uint8_t index, uint32_t ssrc, uint32_t secondSsrc);
    void nextSsrc(uint8_t index);
    void setCname(uint8_t index, const char *text);
    void addSdesItem(uint8_t index, uint8_t type, const uint8_t *bytes, uint32_t length);
    void addFixedItem();
    // length must be a multiple of 4 (fatal otherwise); null removes it.
    void setReportExtension(uint8_t index, const uint8_t *bytes, uint32_t length);
    void setPacketPair(uint8_t index, bool flag);
    void setStreamIds(uint8_t index, uint32_t value);
    // The state of an index, or null.
    const SsrcState *ssrcState(uint8_t index) const;

    // Streams. The returned pointers stay valid until removed or clear().
    RxStream *addRxStream(void *owner, uint8_t reportingIndex);
    void removeRxStream(RxStream *stream);
    void setRxStreamSsrcRange(RxStream *stream, uint32_t lowest, uint32_t highest);
    void addRxStatistics(RxStream *stream, const RxStreamStatistics &statistics);
    // The same operation under the name the media bridge uses for it.
    void updateRxStatistics(RxStream *stream, const RxStreamStatistics &statistics)
    {
        addRxStatistics(stream, statistics);
    }
    TxStream *addTxStream(void *owner, uint8_t index);
    void removeTxStream(TxStream *stream);
    // Ignored without packets; otherwise runs a forced report pass.
    void updateTxStatistics(TxStream *stream, const TxStreamStatistics &statistics);

    // Reports and feedback: true when the packet went out.
    bool sendReport(bool force);
    // Each call is a new request: the command sequence number of each
    // target goes up by one (RFC 5104 4.3.1).
    bool sendFir(uint32_t ssrc, uint8_t index);
    bool sendFirList(const uint32_t *ssrcs, uint32_t count, uint8_t index);
    bool sendPli(uint32_t mediaSsrc, uint8_t index);
    bool sendPliExtended(uint32_t mediaSsrc, uint8_t index, const PliExtension &extension);
    bool sendNack(uint32_t mediaSsrc, uint8_t index, const NackItem *items, uint32_t count);
    bool sendRtpFeedback(uint32_t mediaSsrc, uint8_t index, uint8_t fmt, const uint8_t *fci, uint32_t length);
    bool sendApp(uint8_t index, uint32_t name, uint8_t subtype, const uint8_t *data, uint32_t length);
    bool sendTmmbr(uint32_t senderSsrc, const TmmbrEntry *entries, uint32_t count);
    bool sendApplicationFeedback(uint32_t mediaSsrc, uint8_t index, const uint8_t *fci, uint32_t length);
    // REMB listing the SSRCs (at most 4) of the receive streams that index
    // reports on.
    bool sendRemb(uint32_t bitrateBps, uint8_t index);
    bool sendVideoSourceRequest(uint8_t index, const VideoSourceRequest &request);

    // One received datagram from source:port (source may be null when not
    // known, which only SRTCP can make acceptable). False only for a packet
    // too large for the decryption buffer; dropped packets give true.
    bool receive(const uint8_t *data, uint32_t length, uint64_t arrivalTime, const IpAddress *source,
                 uint16_t sourcePort);
    // A datagram whose source is not known: accepted only through SRTCP.
    bool receive(const uint8_t *data, uint32_t length, uint64_t arrivalTime)
    {
        return receive(data, length, arrivalTime, nullptr, 0);
    }

    // The unprotect failure counters; any output may be null. Any thread.
    void getUnprotectFailureCounts(uint32_t *authentication, uint32_t *replay, uint32_t *other) const;
    // Plain RTCP dropped because it did not come from the remote address.
    uint32_t getRejectedSourceCount() const { return m_rejectedSource; }

private:
    static constexpr uint32_t DECRYPTION_BUFFER_BYTES = 1600;
    static constexpr uint32_t FIR_SEQUENCE_SLOTS = 16;

    SsrcState *findState(uint8_t index) const;
    SsrcState *getState(uint8_t index);
    uint32_t senderSsrc(uint8_t index) const;
    void markSent(uint8_t index);
    TxStream *findTxStream(uint32_t ssrc) const;
    RxStream *findRxStream(uint32_t ssrc) const;
    uint8_t nextFirSequence(uint32_t ssrc);

    uint32_t writePrefix(uint8_t *out, uint32_t room, uint32_t ssrc, const SdesItem *items);
    // Builds (prefix +) one feedback packet from the SSRC of index in a
    // buffer of bufferBytes and sends it; build(out, room, senderSsrc)
    // returns the feedback's length or 0.
    template <typename Build> bool sendFeedback(uint8_t index, uint32_t bufferBytes, bool prefix, Build build);
    bool sendBareSenderReport(uint32_t ssrc, const TxStreamStatistics &info);
    bool sendReportCompound(SsrcState *state, const TxStreamStatistics *info, const ReportBlockSource *sources,
                            uint32_t count, uint32_t bufferBytes);
    bool transmit(uint8_t *packet, uint32_t length);

    void processCompound(const uint8_t *data, uint32_t length);
    void processReportBlocks(const ReportBlock *blocks, uint32_t count, uint64_t now);
    void processRtpFeedback(const uint8_t *bytes, uint32_t length);
    void processPayloadFeedback(const uint8_t *bytes, uint32_t length);
    void packetPairDone(void *owner);

    std::list<SsrcState> m_ssrcStates;
    std::list<RxStream> m_rxStreams;
    std::list<TxStream> m_txStreams;
    SrtcpContext m_rxSrtcp;
    alignas(8) uint8_t m_decryptionBuffer[DECRYPTION_BUFFER_BYTES];
    uint64_t m_lastReportTime;
    SrtcpContext m_txSrtcp;
    bool m_logSent;
    bool m_logReceived;
    bool m_logUnprotectFailures;
    NetworkSender *m_networkSender;
    uint16_t m_turnChannel;
    EventHandler *m_eventHandler;
    bool m_reducedSize;
    bool m_reportOnEveryUpdate;
    bool m_microsoftExtensions;
    bool m_statisticsPending;
    std::atomic<uint32_t> m_authFailures;
    std::atomic<uint32_t> m_replayFailures;
    std::atomic<uint32_t> m_otherFailures;
    std::atomic<uint32_t> m_rejectedSource;
    bool m_packetPairFirstSeen;
    bool m_packetPairComplete;
    uint64_t m_firstArrival;
    uint64_t m_secondArrival;
    uint64_t m_currentArrival;
    uint32_t m_secondLength;
    bool m_remoteValid;
    IpAddress m_remoteAddress;
    uint16_t m_remotePort;
    struct FirSequence {
        uint32_t ssrc;
        uint8_t sequence;
        bool used;
    } m_firSequences[FIR_SEQUENCE_SLOTS];
    uint32_t m_firNextSlot;
};

} // namespace Rtcp
