#pragma once

#include "db/Channel.h"
#include "db/Connection.h"

#include <string>

namespace tess {

// What every host of the operations holds: the connection with its parameter list, the two
// statement channels and the current agency code, kept between operations.
class Session {
public:
    // codeSet is the code page that texts are held in (the locale's).
    explicit Session(std::string codeSet);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads the parameter file (utility.ini of the working folder) and connects; a connection
    // that was open is closed first.
    void connect(const std::string& iniFile = "utility.ini");

    Connection& connection() { return m_connection; }
    Channel& Q1() { return m_q1; }
    Channel& Q2() { return m_q2; }
    std::string& sAgy() { return m_sAgy; }
    const std::string& codeSet() const { return m_codeSet; }

private:
    std::string m_codeSet;
    Connection m_connection;
    // Declared after the connection, so that they are destroyed before it.
    Channel m_q1;
    Channel m_q2;
    std::string m_sAgy = "01";
};

} // namespace tess
