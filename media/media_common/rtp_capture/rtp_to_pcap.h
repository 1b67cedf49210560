#pragma once
// The process's packet capture: while switched on, the RTP packets received
// by the process go to a pcap file that analysers open as one SIP call (see
// pcap_records.h): a SIP INVITE with SDP for one opus audio and one h264
// video stream on ports 1002 and 1000, then every captured packet with its
// payload type rewritten to 98 (audio) or 96 (video).
//
// A file is opened only by a video packet, named
// "<prefix>_YYYYMMDD_HHMMSS.pcap" (UTC); audio is captured only while video
// arrived within the last 1.5 s; the file is closed when video pauses for
// more than 1.5 s (at the next packet) or 2.5 s (by the close thread, once
// a second).
//
// Safety (captures hold call media): off by default; switched on only by
// local configuration (the "recording" key read by the receivers); files
// are created with mode 0600, never through a symbolic link and never over
// an existing file, inside the media data folder under a plain prefix name.
//
// Threads: any; one process-wide lock; the state and its close thread are
// created at first use and live for the process.
#include <cstddef>
#include <cstdint>

struct rtp_packet;

// The capture step for one received packet (RTP_PACKET_IS_VIDEO tells the
// stream); nothing while the switch is off.
void rtp_to_pcap_write(const rtp_packet *packet);
// Sets the switch; off closes an open file.
void rtp_to_pcap_enable(bool on);
bool rtp_to_pcap_enabled();
// Replaces the prefix: a plain file name (at most 255 characters) inside
// the media data folder; anything else is refused (false). The default is
// "recording".
bool rtp_to_pcap_set_prefix(const char *name);
// Closes an open file, printing "rtp_to_pcap_finish\n".
void rtp_to_pcap_finish();
// The close thread's step, callable directly: closes the file when the last
// video packet is more than 2.5 s old.
void rtp_to_pcap_check_timeout();
// The path of the open file into buffer (empty when none); true when open.
bool rtp_to_pcap_current_file(char *buffer, size_t size);
