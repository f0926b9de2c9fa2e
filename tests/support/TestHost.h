#pragma once

#include "db/Channel.h"
#include "db/Connection.h"
#include "ops/OperationHost.h"

#include <functional>
#include <string>
#include <vector>

namespace tess::test {

// Runs operations without a window: its own connection and channels, an agency field text,
// a FIX ITEMS flag the test may script, and a record of every status text and progress point.
class TestHost : public OperationHost {
public:
    explicit TestHost(const std::string& iniText, std::string codeSet = "UTF-8");

    Channel& Q1() override { return m_q1; }
    Channel& Q2() override { return m_q2; }
    std::string& sAgy() override { return m_sAgy; }
    std::string agencyFieldText() override { return agencyField; }
    bool fixItems() override;
    void setStatus(const std::string& text) override;
    void processMessages() override;
    const std::string& codeSet() const override { return m_codeSet; }

    Connection& connection() { return m_connection; }

    std::string agencyField = "01";
    bool fix = false;
    // Called at each progress point, after it is recorded; may change `fix` or anything else.
    std::function<void(TestHost&)> onProgress;
    // "status:TEXT", "progress" and "fix" (each read of the flag), in the order they happened.
    std::vector<std::string> events;
    std::vector<std::string> statuses;

private:
    std::string m_codeSet;
    Connection m_connection;
    Channel m_q1;
    Channel m_q2;
    std::string m_sAgy = "01";
};

} // namespace tess::test
