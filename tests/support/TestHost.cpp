#include "support/TestHost.h"

namespace tess::test {

TestHost::TestHost(const std::string& iniText, std::string codeSet) : m_session(std::move(codeSet))
{
    // Connects on demand, at the first statement, like the other hosts after start-up.
    connection().params().loadFromBytes(iniText, m_session.codeSet());
}

bool TestHost::fixItemsFlag()
{
    events.push_back("fix");
    return fix;
}

void TestHost::showStatus(const std::string& text)
{
    events.push_back("status:" + text);
    statuses.push_back(text);
}

void TestHost::processMessages()
{
    events.push_back("progress");
    if (onProgress)
        onProgress(*this);
    fixItemsTakenAt(statuses.empty() ? std::string() : statuses.back());
}

} // namespace tess::test
