#pragma once

#include <string>

namespace tess::test {

// One line of a utility.ini, ended with CR LF as the tool's settings files are.
inline std::string iniLine(const std::string& name, const std::string& value)
{
    return name + "=" + value + "\r\n";
}
inline std::string iniLine(const std::string& name, int value)
{
    return iniLine(name, std::to_string(value));
}

// The two settings the tests of grouped and pipelined sending vary.
inline std::string commitEveryIni(int rows)
{
    return iniLine("CommitEvery", rows);
}
inline std::string pipelineIni(int depth)
{
    return iniLine("Pipeline", depth);
}
// Every statement on the run's own connection, in the order it was sent: for the tests that compare
// what one connection carried.
inline std::string oneConnectionIni()
{
    return iniLine("Connections", 1);
}

} // namespace tess::test
