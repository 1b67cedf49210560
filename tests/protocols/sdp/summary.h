/*
 * Builds a text summary of a description, with one line per media section, codec, non-empty format
 * parameter set and RTP candidate, to compare with what another parser reports and with expected
 * fixture lines. It also finds the source tree and reads whole files for the tests. JoiningWriter
 * receives a codec's format parameters through the ParameterWriter callbacks and joins them with
 * ';' into one string, which summary prints only when that string is not empty.
 */
#pragma once

// The summary of a description that the SDP interop tests compare: the same
// lines transform_summary.js prints from what another parser read.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/protocols/sdp/test_support.h"

namespace SdpSummary {

inline std::string sourceDir()
{
    // The environment variable wins over the compiled-in default.
    const char *fromEnvironment = std::getenv("HALYARD_SOURCE_DIR");
    return fromEnvironment != nullptr ? fromEnvironment : HALYARD_SOURCE_DIR_DEFAULT;
}

inline std::string readFile(const std::string &path)
{
    // Binary mode passes CRLF line ends to the parser unchanged; a file that cannot be opened
    // yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class JoiningWriter : public MediaCodec::ParameterWriter {
public:
    void writeValue(const char *text, uint32_t length) override { add(std::string(text, length)); }
    void writeUnsigned(const char *name, uint32_t nameLength, uint32_t value) override
    {
        add(std::string(name, nameLength) + "=" + std::to_string(value));
    }
    void writeText(const char *name, uint32_t nameLength, const char *text, uint32_t length) override
    {
        add(std::string(name, nameLength) + "=" + std::string(text, length));
    }
    std::string text;

private:
    // A separator goes only between parts, so writeUnsigned("a",1,1) followed by writeValue("b",1)
    // gives "a=1;b".
    void add(const std::string &p) { text += (text.empty() ? "" : ";") + p; }
};

// The same summary transform_summary.js prints, from our own records.
inline std::string summary(const SessionDescription *d)
{
    // TOKENS is indexed by m_mediaType, with entry 0 empty; TYPES is indexed by candidate type.
    static const char *const TOKENS[] = {"", "audio", "video", "slides", "text", "application", "message"};
    static const char *const TYPES[] = {"host", "srflx", "prflx", "relay"};
    std::string out;
    for (const MediaDescription *m = d->mediaDescriptions(); m != nullptr; m = m->m_next) {
        // The protocol text is rebuilt from flags instead of being stored: DTLS transport, secure
        // and feedback give "UDP/TLS/RTP/SAVPF", and secure alone gives "RTP/SAVP". "RTP/" is
        // always written.
        std::string protocol = std::string(m->m_dtlsTransport ? "UDP/TLS/" : "") + "RTP/" + (m->m_secure ? "S" : "") +
                               "AVP" + (m->m_part.rtp.feedbackProfile ? "F" : "");
        std::string payloads;
        for (const MediaCodec *c = m->codecs(); c != nullptr; c = c->m_next)
            payloads += (payloads.empty() ? "" : " ") + std::to_string(c->m_payloadType);
        out += "media " + std::string(TOKENS[m->m_mediaType]) + " " + std::to_string(m->m_port) + " " + protocol +
               " " + payloads + "\n";
        // The channel count is appended only when it is above 1, so opus prints "48000/2" but PCMU
        // prints just "8000".
        for (const MediaCodec *c = m->codecs(); c != nullptr; c = c->m_next)
            out += "rtp " + std::to_string(c->m_payloadType) + " " + c->encodingName() + " " +
                   std::to_string(c->m_clockRate) + (c->m_channels > 1 ? "/" + std::to_string(c->m_channels) : "") +
                   "\n";
        for (const MediaCodec *c = m->codecs(); c != nullptr; c = c->m_next) {
            JoiningWriter writer;
            c->writeFmtp(writer);
            if (!writer.text.empty())
                out += "fmtp " + std::to_string(c->m_payloadType) + " " + writer.text + "\n";
        }
        for (uint32_t i = 0; i < m->m_rtpCandidateCount; ++i) {
            const IceCandidate &c = m->m_rtpCandidates[i];
            // Every candidate line prints component 1 and transport UDP as fixed text. The related
            // address and port follow only when relatedPort is non-zero, and the generation only
            // when it was stated.
            out += std::string("candidate ") + c.foundation + " 1 UDP " + std::to_string(c.priority) + " " +
                   addressText(c.address) + " " + std::to_string(c.port) + " " + TYPES[c.type];
            if (c.relatedPort != 0)
                out += " " + addressText(c.relatedAddress) + " " + std::to_string(c.relatedPort);
            if (c.generationStated)
                out += " generation " + std::to_string(c.generation);
            out += "\n";
        }
    }
    return out;
}

} // namespace SdpSummary
