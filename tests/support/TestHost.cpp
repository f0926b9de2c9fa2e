#include "support/TestHost.h"

namespace tess::test {

TestHost::TestHost(const std::string& iniText, std::string codeSet)
    : m_codeSet(std::move(codeSet)), m_connection(m_codeSet), m_q1(m_connection, "Q1"), m_q2(m_connection, "Q2")
{
    m_connection.params().loadFromBytes(iniText, m_codeSet);
}

bool TestHost::fixItems()
{
    events.push_back("fix");
    return fix;
}

void TestHost::setStatus(const std::string& text)
{
    events.push_back("status:" + text);
    statuses.push_back(text);
}

void TestHost::processMessages()
{
    events.push_back("progress");
    if (onProgress)
        onProgress(*this);
}

} // namespace tess::test
