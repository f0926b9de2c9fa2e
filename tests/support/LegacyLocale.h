#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace tess::test {

// Switches the character type of the process to a legacy locale (zh_CN.GBK, zh_TW.BIG5,
// ja_JP.SJIS) for the life of the object. scripts/test makes them with localedef in the folder
// TESS_LOCPATH, without touching the system.
class LegacyLocale {
public:
    explicit LegacyLocale(const std::string& name)
    {
        const char* folder = std::getenv("TESS_LOCPATH");
        if (!folder || !*folder) {
            m_error = "TESS_LOCPATH is not set: run the tests with scripts/test, which makes the legacy locales";
            return;
        }
        ::setenv("LOCPATH", folder, 1);
        if (!std::setlocale(LC_CTYPE, name.c_str()))
            m_error = "the locale " + name + " is missing from " + folder;
    }
    ~LegacyLocale()
    {
        std::setlocale(LC_CTYPE, "C");
        ::unsetenv("LOCPATH");
    }
    LegacyLocale(const LegacyLocale&) = delete;
    LegacyLocale& operator=(const LegacyLocale&) = delete;

    // Why the locale is not in force; "" when it is.
    const std::string& error() const { return m_error; }

private:
    std::string m_error;
};

} // namespace tess::test
