#include "run/Undo.h"

#include "change/UndoJournal.h"
#include "change/UndoStatement.h"
#include "run/Session.h"
#include "text/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tess {

namespace {

std::string headerValue(const std::vector<std::string>& lines, std::string_view key)
{
    for (const std::string& line : lines) {
        if (!line.starts_with("--"))
            break;
        if (line.starts_with(key))
            return line.substr(key.size());
    }
    return {};
}

} // namespace

UndoResult applyUndoJournal(Session& session, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileError("Cannot open the undo journal " + path + ": " + std::strerror(errno));
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();

    std::vector<std::string> lines;
    bool lastLineWhole = true;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lastLineWhole = end != std::string::npos;
        lines.push_back(text.substr(start, (lastLineWhole ? end : text.size()) - start));
        start = lastLineWhole ? end + 1 : text.size();
    }
    if (lines.empty() || lines.front() != UndoJournal::firstLine)
        throw FileError(path + " is not an undo journal of this tool: its first line is not \"" +
                        UndoJournal::firstLine + "\". Nothing was applied.");
    const std::string database = headerValue(lines, "-- Database: ");
    const std::string connected = session.connection().database();
    if (database != connected)
        throw Error(path + " takes back changes to the database \"" + database + "\", but utility.ini connects to \"" +
                    connected + "\". Nothing was applied.");

    UndoResult result;
    struct Step {
        std::size_t line;
        const std::string* statement;
    };
    std::vector<Step> steps;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line.starts_with("--"))
            continue;
        if (line == UndoJournal::unfinishedGuard) {
            result.unfinished = true;
            continue;
        }
        // The last statement of a run that was cut off may be cut too; its change was never sent.
        if (result.unfinished && i + 1 == lines.size() && !lastLineWhole)
            continue;
        if (!UndoStatement::parse(line))
            throw FileError(path + " line " + std::to_string(i + 1) +
                            " is not a statement of an undo journal (edited or damaged?). Nothing was applied.");
        steps.push_back({i + 1, &line});
    }
    if (result.unfinished)
        std::reverse(steps.begin(), steps.end());

    Channel& q = session.Q1();
    for (const Step& step : steps) {
        q.setSql(*step.statement);
        try {
            q.execSql();
        } catch (const Error& e) {
            throw Error(path + " line " + std::to_string(step.line) + ": " + displayText(e));
        }
        if (q.rowsAffected() == 0)
            result.unmatched.push_back({step.line, *step.statement});
        else
            result.restored += q.rowsAffected();
    }
    return result;
}

} // namespace tess
