#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tess {

// Every failure the tool reports is an Error; its message is what the operator sees.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A report file failure, carrying the operating-system code of the failing call.
class IoError : public Error {
public:
    explicit IoError(int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// A setting that cannot be used (utility.ini, or the runner's own options that stand for one): the
// settings, not the data, are at fault.
class SettingsError : public Error {
public:
    explicit SettingsError(const std::string& message) : Error(message) {}
};

// A file other than the report (the undo journal) that cannot be made, written or read.
class FileError : public Error {
public:
    explicit FileError(const std::string& message) : Error(message) {}
};

// The run was stopped on request before its end, at a statement boundary or a progress point.
// `signal` is the signal that asked for it (SIGINT, SIGTERM), 0 when none did.
class Interrupted : public Error {
public:
    explicit Interrupted(int signal);
    int signal() const { return m_signal; }

private:
    int m_signal;
};

// A failure the database client or server reported, with its error number (mysql_errno) and the
// channel whose statement failed ("Q1", "Q2", ...; "" for the connection itself).
class DbError : public Error {
public:
    // The client's numbers for a server that went away between statements and one lost during a
    // statement or while its rows were read.
    static constexpr unsigned serverGone = 2006;
    static constexpr unsigned serverLost = 2013;

    DbError(const std::string& message, unsigned code, std::string channel)
        : Error(message), m_code(code), m_channel(std::move(channel))
    {
    }
    unsigned code() const { return m_code; }
    const std::string& channel() const { return m_channel; }
    // The connection is gone; the next statement has to connect anew.
    bool connectionLost() const { return m_code == serverGone || m_code == serverLost; }
    // The server could not say whether the statement was carried out: a Galera node that left its
    // cluster's primary component ("WSREP has not yet prepared node for application use", "Not connected
    // to Primary Component", 1047) or failed to replicate a fragment. Like a lost connection.
    bool outcomeUnknown() const;
    // Another session's transaction met this one's: a deadlock (also a Galera node's brute-force abort
    // and certification conflict) or a lock wait given up. The transaction went back.
    bool isConflict() const { return m_code == 1213 || m_code == 1205; }
    // The server ended the statement because a stop was asked for (the connection's KILL QUERY): it
    // was not carried out.
    bool endedForStop() const { return m_endedForStop; }
    void setEndedForStop() { m_endedForStop = true; }

private:
    unsigned m_code;
    std::string m_channel;
    bool m_endedForStop = false;
};

// The text shown for an error: the innermost non-empty message of a nested chain,
// with a full stop appended when the last character's code is above 46.
std::string displayText(const std::exception& error);
std::string withFullStop(std::string text);

} // namespace tess
