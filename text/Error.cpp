#include "text/Error.h"

#include <exception>

namespace tess {

IoError::IoError(int code) : Error(messageFor(code)), m_code(code) {}

std::string IoError::messageFor(int code)
{
    switch (code) {
    case 2: return "The specified file was not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
    }
}

namespace {

std::string innermostMessage(const std::exception& error)
{
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        std::string text = innermostMessage(inner);
        if (!text.empty())
            return text;
    } catch (...) {
    }
    return error.what();
}

} // namespace

std::string withFullStop(std::string text)
{
    if (!text.empty() && static_cast<unsigned char>(text.back()) > 46)
        text += '.';
    return text;
}

std::string displayText(const std::exception& error)
{
    return withFullStop(innermostMessage(error));
}

} // namespace tess
