#pragma once

#include "db/Connection.h"

namespace tess {

// Reports activity around one call to the server, so that the window can show the busy pointer.
class BusyScope {
public:
    explicit BusyScope(const Connection& connection) : m_connection(connection) { m_connection.busy(true); }
    ~BusyScope() { m_connection.busy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    const Connection& m_connection;
};

} // namespace tess
