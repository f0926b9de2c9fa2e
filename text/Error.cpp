#include "text/Error.h"

#include <atomic>
#include <csignal>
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

std::atomic<int> interruptionsInProgress{0};

std::string interruptedMessage(int signal)
{
    std::string by;
    if (signal == SIGINT)
        by = " by SIGINT";
    else if (signal == SIGTERM)
        by = " by SIGTERM";
    else if (signal > 0)
        by = " by signal " + std::to_string(signal);
    return "Interrupted" + by + ": the run was stopped before its end";
}

} // namespace

Interrupted::Interrupted(int signal) : Error(interruptedMessage(signal)), m_signal(signal)
{
    ++interruptionsInProgress;
}

Interrupted::Interrupted(const Interrupted& other) : Error(other), m_signal(other.m_signal)
{
    ++interruptionsInProgress;
}

Interrupted::~Interrupted()
{
    --interruptionsInProgress;
}

bool Interrupted::inProgress()
{
    return interruptionsInProgress > 0;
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
