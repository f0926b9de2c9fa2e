#pragma once

#include <cstdint>
#include <string>

namespace tess {

// What the tool needs to know of the server it is connected to, read at connect: whether it takes
// changes, how it logs them for replicas, and whether it is a node of a Galera cluster with limits
// on what one transaction may change. A variable the server does not have keeps its default here
// (a server without Galera has no wsrep variables).
struct ServerFacts {
    bool readOnly = false;
    bool binaryLog = false;
    std::string binlogFormat;          // STATEMENT, MIXED or ROW ("" when unknown)
    bool galera = false;               // wsrep_on
    std::int64_t maxWriteSetRows = 0;  // wsrep_max_ws_rows, 0 for no limit
    std::int64_t maxWriteSetBytes = 0; // wsrep_max_ws_size, 0 for no limit
    std::string wsrepMode;             // e.g. REQUIRED_PRIMARY_KEY
    bool forcePrimaryKey = false;      // innodb_force_primary_key
    std::int64_t maxAllowedPacket = 0; // max_allowed_packet, 0 when unknown

    // What a packet holds besides the statement (its command byte), with room to spare.
    static constexpr std::int64_t packetMargin = 1024;
    // The largest statement, in bytes as sent, that the server takes; 0 for no known limit. A larger
    // one makes the server close the connection.
    std::int64_t largestStatement() const
    {
        return maxAllowedPacket > packetMargin ? maxAllowedPacket - packetMargin : 0;
    }

    // The rows one transaction may change on this server; 0 for no limit.
    std::int64_t rowsPerTransaction() const { return galera ? maxWriteSetRows : 0; }
    // The bytes of changed rows one transaction may carry; 0 for no limit.
    std::int64_t bytesPerTransaction() const { return galera ? maxWriteSetBytes : 0; }
    // One line, as the run log and the JSON summary show it.
    std::string text() const;
};

// The statement that reads them, and how its rows (name, value) fill them.
inline constexpr const char* serverFactsStatement =
    "SHOW VARIABLES WHERE Variable_name IN ('read_only', 'log_bin', 'binlog_format', 'wsrep_on', "
    "'wsrep_max_ws_rows', 'wsrep_max_ws_size', 'wsrep_mode', 'innodb_force_primary_key', "
    "'max_allowed_packet')";
void takeServerVariable(ServerFacts& facts, const std::string& name, const std::string& value);

} // namespace tess
