/*
 * Ties both channels to one connection that connect() reopens in place.
 */
#include "run/Session.h"

namespace tess {

// The connection takes m_codeSet because the parameter is moved from by then.
Session::Session(std::string codeSet)
    : m_codeSet(std::move(codeSet)), m_connection(m_codeSet), m_q1(m_connection, "Q1"), m_q2(m_connection, "Q2")
{
}

void Session::connect(const std::string& iniFile)
{
    m_connection.close();
    m_connection.loadFromFile(iniFile);
    m_connection.open();
}

} // namespace tess
