#pragma once

#include <cstdint>

#include "common/session_description/session_description.h"

// Readers of the SDP attribute values shared by the session and media levels
// of SdpParser. Each takes the value after the attribute name and returns
// false (with its message on standard output) when the value is malformed.

// A counted piece of a line.
struct SdpText {
    const char *data;
    uint32_t length;
};

// Splits off the next field ended by separator (or the end); false when
// nothing is left (field is then empty). Leading separators are not skipped.
bool sdpNextField(SdpText *rest, SdpText *field, char separator);

// Drops leading blanks.
void sdpSkipBlanks(SdpText *text);

// "IN IP4 address" / "IN IP6 address".
bool sdpReadConnection(IpAddress *address, SdpText value);

// "type:number"; CT, AS, RS and RR count in units of 1024 bit/s.
bool sdpReadBandwidth(uint32_t *bandwidth, SdpText value);

// "sha-256 XX:XX:..."; *recognised is false for another hash (accepted and
// ignored).
bool sdpReadFingerprint(MediaDescription::FingerprintKind *kind, uint8_t fingerprint[MediaDescription::FINGERPRINT_BYTES],
                        bool *recognised, SdpText value);

// An SDES crypto or cryptoscale value. A key that is missing, short or not
// base64 of exactly 30 bytes fails: no entry ever holds a zero key.
bool sdpReadCrypto(SrtpCryptoParams *params, MediaDescription::CryptoscaleRole *role, bool cryptoscale,
                   SdpText value);

// A candidate value; *component receives its component number.
bool sdpReadCandidate(IceCandidate *candidate, uint32_t *component, SdpText value);

// The length of an attribute that may be shown in a message: the name
// alone for attributes that carry secrets (crypto keys, ICE password).
uint32_t sdpPrintableAttributeLength(const char *value, uint32_t length);
