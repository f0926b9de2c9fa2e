#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// The connection's parameter list: name=value lines, loaded whole from "utility.ini".
// Lines are single-byte text in the code page.
class IniParams {
public:
    IniParams(); // holds the one line "DriverID=MySQL"

    // Replaces every line with those of the file; on failure the list keeps its lines.
    void loadFromFile(const std::string& fileName, const std::string& codeSet);
    void loadFromBytes(std::string_view bytes, const std::string& codeSet);

    // The value of the first line whose name matches without regard to letter case,
    // trimmed of blanks and control characters; empty counts as absent.
    std::optional<std::string> value(std::string_view name) const;
    // "User name" counts instead of "User_Name" where both carry a value.
    std::string userName() const;
    // Yes when the value begins with T, t, Y or y; `absent` when there is no value.
    bool yes(std::string_view name, bool absent) const;
    // The value as a whole decimal number; 0 when it is not one.
    static long long number(const std::string& value);

    const std::vector<std::string>& lines() const { return m_lines; }
    // The names of lines that name no setting of the tool, each once as first written; the file may
    // carry settings of other tools. A line without "=" or with nothing before it names nothing.
    std::vector<std::string> unknownNames() const;

private:
    std::vector<std::string> m_lines;
};

// One warning for each name unknownNames() gives: utility.ini: unknown setting "Foo" (ignored)
std::vector<std::string> unknownSettingWarnings(const IniParams& params);

} // namespace tess
