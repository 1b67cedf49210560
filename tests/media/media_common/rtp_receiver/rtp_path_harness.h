#pragma once
// A transmitter and a receiver joined in process: the transmitter's wire
// bytes are collected, impaired by the test (dropped, reordered, forged)
// and delivered one by one into the receiver on a manual clock, pulling
// after each delivery like a decoder that runs all the time.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/media_common/rtp_transmitter/rtp_tx.h"

namespace RtpPathTest {

constexpr int kProfileAes128Sha80 = 1; // srtp_profile_aes128_cm_sha1_80

struct Wire {
    std::vector<uint8_t> bytes; // as sent, prefix included
    int prefix = 0;
    bool fec = false;
    uint16_t sequence = 0;
};

struct Delivered {
    uint16_t sequence;
    uint32_t ssrc;
    std::vector<uint8_t> payload;
    bool rebuilt;
};

inline std::vector<uint8_t> test_key(uint8_t seed)
{
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); i++)
        k[i] = static_cast<uint8_t>(seed * 11 + i);
    return k;
}

class Path {
public:
    explicit Path(bool video, uint32_t ssrc = 0xA0A0A0A0)
    {
        media_environment_initialise(-1);
        m_clock = media_environment_get_default_clock();
        m_video = video;
        m_tx = rtp_tx_create(nullptr, "path tx");
        rtp_tx_set_ssrc(m_tx, ssrc);
        rtp_tx_set_send_callback(m_tx, this, collect);
        rtp_packet_builder *pb = rtp_tx_get_packet_builder(m_tx);
        rtp_packet_builder_set_payload_type(pb, kPayloadType);
        m_rx = rtp_rx_create(nullptr, "path rx");
        rtp_rx_add_payload_type(m_rx, kPayloadType, 0xFF, video ? 90000 : 8000, video, 0);
    }
    ~Path()
    {
        rtp_rx_destroy(m_rx);
        rtp_tx_destroy(m_tx);
    }

    static constexpr uint8_t kPayloadType = 100;

    // count packets; video frames of frame_packets with the marker on the
    // last, audio one packet per 20 ms.
    void send(int count, int frame_packets = 1)
    {
        rtp_packet_builder *pb = rtp_tx_get_packet_builder(m_tx);
        for (int i = 0; i < count; i++, m_sent++) {
            const int frame = m_sent / frame_packets;
            rtp_packet_builder_set_timestamp(pb, static_cast<uint32_t>(frame) * (m_video ? 3000u : 160u), 0);
            uint8_t *d = rtp_packet_data(pb, 24);
            for (int b = 0; b < 24; b++)
                d[b] = static_cast<uint8_t>(m_sent * 7 + b);
            rtp_packet_bytes_written(pb, 24);
            rtp_packet_complete(pb, (m_sent + 1) % frame_packets == 0, true, nullptr, 0);
        }
    }

    // Delivers one datagram 20 ms after the previous one; pulls when asked.
    int deliver(const Wire &w, bool pull = true)
    {
        media_clock_advance(m_clock, 20000);
        rtp_packet *p = rtp_packet_create_from_data(nullptr, w.bytes.data() + w.prefix, w.bytes.size() - w.prefix,
                                                    "path", false);
        const int result = rtp_rx_receive(m_rx, p);
        rtp_packet_release(p);
        if (pull)
            this->pull();
        return result;
    }
    void pull()
    {
        rtp_packet *out[64];
        const int n = rtp_rx_get_packets(m_rx, out, 64);
        for (int i = 0; i < n; i++) {
            rtp_packet *p = out[i];
            Delivered d;
            d.sequence = p->sequence_number;
            d.ssrc = p->ssrc;
            d.payload.assign(p->data + p->header_length, p->data + p->length);
            d.rebuilt = (p->flags & RTP_PACKET_FEC_REBUILT) != 0;
            m_delivered.push_back(d);
            rtp_packet_release(p);
        }
    }
    // Takes what the transmitter sent so far.
    std::vector<Wire> take()
    {
        std::vector<Wire> w;
        w.swap(m_wire);
        return w;
    }
    rtp_rx_counters counters()
    {
        rtp_rx_counters c;
        rtp_rx_get_counters(m_rx, &c);
        return c;
    }
    std::vector<uint16_t> sequences() const
    {
        std::vector<uint16_t> s;
        for (const Delivered &d : m_delivered)
            s.push_back(d.sequence);
        return s;
    }

    media_clock *m_clock = nullptr;
    rtp_tx *m_tx = nullptr;
    rtp_rx *m_rx = nullptr;
    bool m_video = false;
    int m_sent = 0;
    std::vector<Wire> m_wire;
    std::vector<Delivered> m_delivered;

private:
    static void collect(void *owner, rtp_packet *p)
    {
        Wire w;
        w.bytes.assign(p->data - p->used_prefix_bytes, p->data + p->length);
        w.prefix = p->used_prefix_bytes;
        w.fec = (p->flags & RTP_PACKET_IS_FEC) != 0;
        w.sequence = p->sequence_number;
        static_cast<Path *>(owner)->m_wire.push_back(w);
    }
};

// Consecutive sequence numbers from the first one on (with wrap).
inline std::vector<uint16_t> run_of(uint16_t first, int n)
{
    std::vector<uint16_t> s;
    for (int i = 0; i < n; i++)
        s.push_back(static_cast<uint16_t>(first + i));
    return s;
}

} // namespace RtpPathTest
