#pragma once

// XML namespaces of the Jingle form of a session description.
namespace Xmpp {
namespace Jingle {

constexpr char NS_RTP_DESCRIPTION[] = "urn:xmpp:jingle:apps:rtp:1";
constexpr char NS_SCTP_DESCRIPTION[] = "urn:xmpp:zelto:sctp:0";
constexpr char NS_RTCP_FEEDBACK[] = "urn:xmpp:jingle:apps:rtp:rtcp-fb:0";
constexpr char NS_RTCP_OPTIONS[] = "urn:xmpp:jingle:apps:rtp:rtcp:0";
constexpr char NS_ICE_UDP[] = "urn:xmpp:jingle:transports:ice-udp:1";
constexpr char NS_RAW_UDP[] = "urn:xmpp:jingle:transports:raw-udp:1";
constexpr char NS_DTLS_FINGERPRINT[] = "urn:xmpp:tmp:jingle:apps:dtls:0";

} // namespace Jingle
} // namespace Xmpp
