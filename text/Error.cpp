/*
 * Builds the messages of the error types and the text shown for a caught one, which comes from the
 * innermost non-empty message of a nested chain.
 */
#include "text/Error.h"

#include <string_view>

#include "text/OsError.h"

#include <csignal>
#include <exception>

namespace tess {

IoError::IoError(int code) : Error(osErrorMessage(code)), m_code(code) {}

namespace {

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

Interrupted::Interrupted(int signal) : Error(interruptedMessage(signal)), m_signal(signal) {}

namespace {

std::string innermostMessage(const std::exception& error)
{
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        // The deepest message wins; if it is empty, the one wrapping it is used. A nested
        // exception of a foreign type is dropped in favour of the outer text.
        std::string text = innermostMessage(inner);
        if (!text.empty())
            return text;
    } catch (...) {
    }
    return error.what();
}

} // namespace

bool DbError::outcomeUnknown() const
{
    // 1047: the code a wsrep node answers with while it is no part of a primary component.
    static constexpr unsigned notPrepared = 1047;
    const std::string_view message = what();
    // The wording counts as well as the code, so an error with another number still matches; the
    // search is case-sensitive.
    return m_code == notPrepared || message.find("Primary Component") != std::string_view::npos ||
           message.find("prepared node") != std::string_view::npos ||
           message.find("streaming replication") != std::string_view::npos;
}

std::string withFullStop(std::string text)
{
    // "done" gains a stop, while "done." (46) and "(done)" (41) stay as they are. The cast makes a
    // final UTF-8 byte count as above 46.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > 46)
        text += '.';
    return text;
}

std::string displayText(const std::exception& error)
{
    return withFullStop(innermostMessage(error));
}

} // namespace tess
