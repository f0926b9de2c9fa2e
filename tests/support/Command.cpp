#include "support/Command.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace tess::test {

CommandOutput runCommand(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start " << command;
        return {-1, ""};
    }
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    return {::pclose(pipe), output};
}

} // namespace tess::test
