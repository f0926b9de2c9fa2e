/*
 * Builds single-line JSON objects by joining strings, without a JSON library. A check embeds one
 * run object for each part that ran, made by the same function that serves a single run, so both
 * share one layout. Run and check texts are converted from the caller's code page and escaped on
 * the way in, while server facts take a simpler path that drops awkward characters. Numbers, flags
 * and nulls go in unquoted.
 */
#include "cli/JsonSummary.h"

#include "run/Check.h"
#include "run/OperationInfo.h"
#include "run/Run.h"
#include "text/TextConverter.h"

#include <cmath>
#include <cstdio>

namespace tess {

namespace {

// A JSON string of code-page text: UTF-8, with quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& text, const TextConverter& toUtf8)
{
    std::string json = "\"";
    // Conversion comes before escaping: in UTF-8 each byte of a multibyte character is 0x80 or
    // above, so none can be mistaken for a quote or backslash, as a trail byte of some code pages
    // could.
    for (const char c : toUtf8.convert(text).text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// What the server said of itself, as one object; null before the run connected.
std::string server(const std::optional<ServerFacts>& facts)
{
    if (!facts)
        return "null";
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // Drops quotes, backslashes and control characters instead of escaping them: a"b comes out as
    // "ab".
    const auto quoted = [](const std::string& value) {
        std::string json = "\"";
        for (const char c : value)
            if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\')
                json += c;
        return json + "\"";
    };
    return "{\"readOnly\":" + flag(facts->readOnly) + ",\"binaryLog\":" + flag(facts->binaryLog) +
           ",\"binlogFormat\":" + quoted(facts->binlogFormat) + ",\"galera\":" + flag(facts->galera) +
           ",\"maxWriteSetRows\":" + std::to_string(facts->maxWriteSetRows) +
           ",\"maxWriteSetSize\":" + std::to_string(facts->maxWriteSetBytes) +
           ",\"wsrepMode\":" + quoted(facts->wsrepMode) + ",\"forcePrimaryKey\":" + flag(facts->forcePrimaryKey) + "}";
}

} // namespace

std::string jsonSummary(const RunSummary& summary, const std::string& codeSet)
{
    const TextConverter toUtf8(codeSet, "UTF-8", TextConverter::Substitute::QuestionMark);
    const auto text = [&](const std::string& value) { return jsonString(value, toUtf8); };
    const auto path = [&](const std::string& value) { return value.empty() ? std::string("null") : text(value); };
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // Milliseconds by hand: printf's %f writes the locale's decimal comma, which is no JSON number.
    const long long ms = std::llround(summary.seconds * 1000);
    char fraction[8];
    // The zero padding keeps the place value: 2007 ms gives "2" and ".007", where an unpadded 7
    // would read as 2.7 seconds.
    std::snprintf(fraction, sizeof fraction, ".%03lld", ms % 1000);
    const std::string seconds = std::to_string(ms / 1000) + fraction;
    return "{\"operation\":" + text(summary.operation) + ",\"database\":" + text(summary.database) +
           ",\"agency\":" + text(summary.agency) + ",\"fix\":" + flag(summary.fix) +
           ",\"preview\":" + flag(summary.preview) + ",\"rowsRead\":" + std::to_string(summary.read) +
           ",\"rowsChanged\":" + std::to_string(summary.changed) +
           ",\"rowsLeftAlone\":" + std::to_string(summary.leftAlone) + ",\"report\":" + path(summary.report) +
           ",\"undoFile\":" + path(summary.undoFile) + ",\"server\":" + server(summary.server) +

           ",\"outcome\":" + text(summary.outcome) +
           ",\"found\":" + (summary.found ? std::to_string(summary.found->count) : std::string("null")) +
           ",\"foundText\":" + (summary.found ? text(summary.found->text) : std::string("null")) +
           ",\"seconds\":" + seconds + "}";
}

std::string jsonCheck(const CheckSummary& check, const std::string& codeSet)
{
    const TextConverter toUtf8(codeSet, "UTF-8", TextConverter::Substitute::QuestionMark);
    const auto text = [&](const std::string& value) { return jsonString(value, toUtf8); };
    std::string parts;
    for (const CheckPart& part : check.parts) {
        // Still empty only before the first part, since each pass appends an object; later parts
        // get the separating comma.
        parts += parts.empty() ? "" : ",";
        if (!part.ran) {
            parts += "{\"operation\":" + text(part.operation->name) + ",\"outcome\":\"not run\"}";
            continue;
        }
        // The check is const, so a copy takes the changed report path. jsonSummary prints paths as
        // it gets them, so writtenFile must be applied beforehand, as run() in main.cpp does.
        RunSummary summary = part.summary;
        summary.report = writtenFile(summary.report);
        parts += jsonSummary(summary, codeSet);
    }
    // Rounding before the split lets a carry reach the whole seconds: 1.9996 becomes 2000 ms and
    // prints as 2.000.
    const long long ms = std::llround(check.seconds * 1000);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", ms % 1000);
    // The parts are finished JSON and go in raw; passing them through text() would escape their
    // quotes.
    return "{\"operation\":\"check\",\"database\":" + text(check.database) + ",\"agency\":" + text(check.agency) +
           ",\"outcome\":" + text(check.outcome) + ",\"seconds\":" + std::to_string(ms / 1000) + fraction +
           ",\"operations\":[" + parts + "]}";
}

} // namespace tess
