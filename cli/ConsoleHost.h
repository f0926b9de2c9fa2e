#pragma once

#include "db/Channel.h"
#include "db/Connection.h"
#include "ops/OperationHost.h"

#include <cstdio>
#include <string>

namespace tess {

// Runs operations from a script: the agency code and FIX ITEMS come from the command line, status
// texts go to a stream (rewriting one line on a terminal, one line each otherwise).
class ConsoleHost : public OperationHost {
public:
    ConsoleHost(std::string codeSet, std::string agencyField, bool fix, std::FILE* statusStream);
    ~ConsoleHost() override;
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    // Reads "utility.ini" from the working folder and connects, as the window does at start-up.
    void connect();

    Channel& Q1() override { return m_q1; }
    Channel& Q2() override { return m_q2; }
    std::string& sAgy() override { return m_sAgy; }
    std::string agencyFieldText() override { return m_agencyField; }
    bool fixItems() override { return m_fix; }
    void setStatus(const std::string& text) override;
    void processMessages() override;
    const std::string& codeSet() const override { return m_codeSet; }

private:
    void endStatusLine();

    std::string m_codeSet;
    std::string m_agencyField;
    bool m_fix;
    std::FILE* m_status;
    bool m_terminal;
    bool m_lineOpen = false;
    Connection m_connection;
    Channel m_q1;
    Channel m_q2;
    std::string m_sAgy = "01";
};

} // namespace tess
