// Any bytes as "utility.ini": loading and reading parameters never crashes or hangs.
#include "db/IniParams.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* codeSet : {"UTF-8", "ISO-8859-1", "CP932"}) {
        tess::IniParams params;
        params.loadFromBytes(bytes, codeSet);
        for (const char* name : {"DriverID", "Server", "Port", "Database", "User_Name", "Password", "CharacterSet",
                                 "LoginTimeout", "Compress", "UseSSL"}) {
            if (const auto value = params.value(name)) {
                if (value->empty() || static_cast<unsigned char>(value->front()) <= 32 ||
                    static_cast<unsigned char>(value->back()) <= 32)
                    __builtin_trap(); // values come trimmed and never empty
                tess::IniParams::number(*value);
            }
            params.yes(name, true);
        }
        params.userName();
        for (const std::string& line : params.lines())
            if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
                __builtin_trap(); // lines hold no line breaks and no NUL
    }
    return 0;
}
