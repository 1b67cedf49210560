#pragma once

#include <cstdint>

class SessionDescription;

// Renders a session description as SDP text (RFC 4566 with the ICE, SDES,
// DTLS-SRTP, RTCP feedback, BFCP and SCTP attributes) into buffer, always
// terminated when capacity is not 0. The text is meant for diagnostics: it
// never carries SRTP key material or the ICE password. Returns the length
// the whole text needed, which may exceed capacity (the text is then cut).
// Re-entrant; the description is only read.
uint32_t sdpWriteSessionDescription(char *buffer, uint32_t capacity, const SessionDescription *description);
