#pragma once

#include <string>

namespace tess {

class Channel;

// What an operation needs from whoever runs it (the window, the headless runner, a test):
// the statement channels, the current agency code, the agency field, the FIX ITEMS flag,
// the status line and a way to let pending input and repaints through.
class OperationHost {
public:
    virtual ~OperationHost() = default;

    virtual Channel& Q1() = 0;
    virtual Channel& Q2() = 0;
    // The current agency code, kept between operations.
    virtual std::string& sAgy() = 0;
    // The agency field's text, converted to the code page.
    virtual std::string agencyFieldText() = 0;
    // Read at the moment it is needed; the operator may change it at any progress point.
    virtual bool fixItems() = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void processMessages() = 0;
    // The code page report files are written in.
    virtual const std::string& codeSet() const = 0;
};

// The agency field's text padded on the left with blanks to two characters.
std::string agencyFromField(OperationHost& host);
// Stores agencyFromField into the current agency code and returns it.
const std::string& refreshAgency(OperationHost& host);

} // namespace tess
