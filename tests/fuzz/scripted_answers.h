#pragma once

// Fuzzed answers for a live test engine (tests/protocols/xmpp/test_engine.h).
// The input is split at NUL bytes into segments, fed one after the other.
// Before each segment the engine's output is drained and the id of every IQ
// it sent is noted in order; in the segment "$1" .. "$9" stand for the ids of
// the first to ninth of them, and "$a" .. "$z" for texts the target defines
// (such as its own entity-capabilities version). The ids are random, so
// without this a result could never answer a request and the paths behind
// the id match would stay out of reach. Header only; include it by path.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/logging_hub/logging_interface.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/timer.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace FuzzScript {

inline void initialiseOnce()
{
    static bool initialised = false;
    if (initialised)
        return;
    wq_environment_initialise_multithreading(nullptr);
    wq_time_initialise();
    wq_random_initialise();
    Xmpp::xmppTimerSetPaused(true);
    initialised = true;
}

class QuietLogger : public LoggingInterface {
public:
    void log(int32_t, int32_t, const char *, va_list) override {}
};

class Script {
public:
    explicit Script(XmppTest::TestEngine &engine) : m_engine(engine) {}

    // Notes the ids of the IQs the engine has written since the last call.
    void drain()
    {
        const std::string sent = m_engine.fake().drain();
        for (size_t at = sent.find("<iq "); at != std::string::npos; at = sent.find("<iq ", at + 4)) {
            const size_t end = sent.find('>', at);
            const size_t id = sent.find(" id=\"", at);
            if (id == std::string::npos || id > end)
                continue;
            const size_t value = id + 5;
            const size_t close = sent.find('"', value);
            if (close != std::string::npos)
                m_ids.push_back(sent.substr(value, close - value));
        }
    }

    // Feeds every segment; stops early when the engine takes no more data.
    void feed(const uint8_t *data, size_t size)
    {
        const char *text = reinterpret_cast<const char *>(data);
        size_t start = 0;
        while (start <= size) {
            size_t end = start;
            while (end < size && text[end] != 0)
                ++end;
            drain();
            const std::string segment = substitute(std::string(text + start, end - start));
            if (!m_engine.receiveData(segment.data(), static_cast<uint32_t>(segment.size())))
                break;
            start = end + 1;
        }
        drain();
    }

    // "$<key>" (a lower-case letter) stands for text in every segment.
    void define(char key, const std::string &text)
    {
        if (key >= 'a' && key <= 'z')
            m_texts[key - 'a'] = text;
    }

    const std::vector<std::string> &ids() const { return m_ids; }

private:
    std::string substitute(const std::string &segment) const
    {
        std::string out;
        out.reserve(segment.size());
        for (size_t i = 0; i < segment.size(); ++i) {
            const char key = i + 1 < segment.size() && segment[i] == '$' ? segment[i + 1] : 0;
            if (key >= '1' && key <= '9' && static_cast<size_t>(key - '1') < m_ids.size()) {
                out += m_ids[static_cast<size_t>(key - '1')];
                ++i;
                continue;
            }
            if (key >= 'a' && key <= 'z' && !m_texts[key - 'a'].empty()) {
                out += m_texts[key - 'a'];
                ++i;
                continue;
            }
            out += segment[i];
        }
        return out;
    }

    XmppTest::TestEngine &m_engine;
    std::vector<std::string> m_ids;
    std::string m_texts[26];
};

} // namespace FuzzScript
