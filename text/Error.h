#pragma once

#include <stdexcept>
#include <string>

namespace tess {

// Every failure the tool reports is an Error; its message is what the operator sees.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A report file failure, carrying the operating-system code of the failing call.
class IoError : public Error {
public:
    explicit IoError(int code);
    int code() const { return m_code; }

    static std::string messageFor(int code);

private:
    int m_code;
};

// The text shown for an error: the innermost non-empty message of a nested chain,
// with a full stop appended when the last character's code is above 46.
std::string displayText(const std::exception& error);
std::string withFullStop(std::string text);

} // namespace tess
