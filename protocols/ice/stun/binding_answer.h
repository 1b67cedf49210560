#pragma once

// The plain Binding answerer: a success response with the sender's
// XOR-MAPPED-ADDRESS, for bases that answer STUN without an ICE agent.

#include <cstdint>

#include "common/ip_address/ip_address.h"

namespace Ice {

// Sends a message built for an answer; true when sent.
typedef bool (*StunSendFunction)(void *context, const uint8_t *bytes, uint32_t length);

// Parses a Binding request and hands a success response (same ID,
// XOR-MAPPED-ADDRESS of the sender, no integrity) to send. False when the
// bytes are not a Binding request or sending fails.
bool stunAnswerBindingRequest(const uint8_t *bytes, uint32_t length, const IpAddress &sender, uint16_t senderPort,
                              StunSendFunction send, void *context);

}  // namespace Ice
