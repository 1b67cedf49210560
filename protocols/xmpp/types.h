#pragma once

#include <cstdint>

namespace Xmpp {

// Why a connection ended, handed to CommonEventHandler::disconnected and to
// every registered handler's connectionDown.
enum DISCONNECT_REASON : uint32_t {
    DISCONNECT_REASON_REQUESTED = 0,        // orderly end, or no connection was open
    DISCONNECT_REASON_NO_NETWORK = 1,       // DNS refused or timed out, or no socket
    DISCONNECT_REASON_NO_RECORD = 2,        // the lookup found nothing to try
    DISCONNECT_REASON_CONNECTION_LOST = 3,  // every address failed, or the connection was lost
    DISCONNECT_REASON_TLS_FAILED = 4,       // TLS set-up failed or the certificate was refused
    DISCONNECT_REASON_INFLATE_FAILED = 5,   // the compressed input could not be inflated
    DISCONNECT_REASON_PARSE_FAILED = 6,     // the received XML was not well-formed
    DISCONNECT_REASON_AUTH_FAILED = 7,      // SASL failed
    DISCONNECT_REASON_SYSTEM_SHUTDOWN = 8,  // stream error "system-shutdown"
    DISCONNECT_REASON_STREAM_ERROR = 9,     // any other stream error
    DISCONNECT_REASON_ABORTED = 10,         // ended after an abort: the reason recorded before counts
};

// IQ types as the senders take them.
enum IqType : uint32_t {
    IQ_TYPE_GET = 0,
    IQ_TYPE_SET = 1,
    IQ_TYPE_RESULT = 2,
    IQ_TYPE_ERROR = 3,
};

// Status of an IqResponseHandler and the stanza error conditions of RFC 6120
// section 8.3.3 in alphabetical order.
enum StanzaErrorCondition : uint32_t {
    STANZA_ERROR_NONE = 0,
    STANZA_ERROR_NO_RESPONSE = 1,
    STANZA_ERROR_STREAM_ABORTED = 2,
    STANZA_ERROR_BAD_REQUEST = 3,
    STANZA_ERROR_CONFLICT = 4,
    STANZA_ERROR_FEATURE_NOT_IMPLEMENTED = 5,
    STANZA_ERROR_FORBIDDEN = 6,
    STANZA_ERROR_GONE = 7,
    STANZA_ERROR_INTERNAL_SERVER_ERROR = 8,
    STANZA_ERROR_ITEM_NOT_FOUND = 9,
    STANZA_ERROR_JID_MALFORMED = 10,
    STANZA_ERROR_NOT_ACCEPTABLE = 11,
    STANZA_ERROR_NOT_ALLOWED = 12,
    STANZA_ERROR_NOT_AUTHORIZED = 13,
    STANZA_ERROR_POLICY_VIOLATION = 14,
    STANZA_ERROR_RECIPIENT_UNAVAILABLE = 15,
    STANZA_ERROR_REDIRECT = 16,
    STANZA_ERROR_REGISTRATION_REQUIRED = 17,
    STANZA_ERROR_REMOTE_SERVER_NOT_FOUND = 18,
    STANZA_ERROR_REMOTE_SERVER_TIMEOUT = 19,
    STANZA_ERROR_RESOURCE_CONSTRAINT = 20,
    STANZA_ERROR_SERVICE_UNAVAILABLE = 21,
    STANZA_ERROR_SUBSCRIPTION_REQUIRED = 22,
    STANZA_ERROR_UNDEFINED_CONDITION = 23,
    STANZA_ERROR_UNEXPECTED_REQUEST = 24,
};

// The type attribute of a received error element.
enum StanzaErrorType : uint32_t {
    STANZA_ERROR_TYPE_NONE = 0,
    STANZA_ERROR_TYPE_AUTH = 1,
    STANZA_ERROR_TYPE_CANCEL = 2,
    STANZA_ERROR_TYPE_CONTINUE = 3,
    STANZA_ERROR_TYPE_MODIFY = 4,
    STANZA_ERROR_TYPE_WAIT = 5,
};

// Sizes of the fixed texts of a stanza (terminator included).
constexpr uint32_t XMPP_JID_BYTES = 322;
constexpr uint32_t XMPP_ID_BYTES = 64;
// Length of the stanza ids this client makes.
constexpr uint32_t XMPP_STANZA_ID_LENGTH = 16;

} // namespace Xmpp
