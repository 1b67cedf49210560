#pragma once

// The faults of a template, with the byte offset from the template's start
// to the place of each. The text (what) is owned by the error object.

#include <cstddef>
#include <exception>
#include <string>

namespace ClientCore {
namespace Invites {

class ParseError : public std::exception {
public:
    // "Parse error at <position>".
    explicit ParseError(size_t position);
    const char *what() const noexcept override { return m_text.c_str(); }
    size_t position() const { return m_position; }

protected:
    ParseError(size_t position, std::string text) : m_position(position), m_text(std::move(text)) {}

private:
    size_t m_position;
    std::string m_text;
};

// A line that starts with "#" but is no known directive.
class BadCommand : public ParseError {
public:
    // "Bad command <line> at <position>"; line without its line end.
    BadCommand(const std::string &line, size_t position);
    const std::string &line() const { return m_line; }

private:
    std::string m_line;
};

class ElseWithoutIf : public ParseError {
public:
    explicit ElseWithoutIf(size_t position);
};

class EndifWithoutIf : public ParseError {
public:
    explicit EndifWithoutIf(size_t position);
};

} // namespace Invites
} // namespace ClientCore
