/*
 * Fills a ServerFacts from name and value pairs, one pair a call, and renders it as a line of
 * text. Each call sets at most one field, so the rows may come in any order, and a name not listed
 * here is ignored.
 */
#include "db/ServerFacts.h"

#include "db/IniParams.h"
#include "text/Ascii.h"

namespace tess {

namespace {

bool on(const std::string& value)
{
    // Anything else counts as off, an empty value included.
    return equalsIgnoringCase(value, "ON") || value == "1";
}

} // namespace

void takeServerVariable(ServerFacts& facts, const std::string& name, const std::string& value)
{
    const std::string key = asciiLower(name);
    if (key == "read_only")
        facts.readOnly = on(value);
    else if (key == "log_bin")
        facts.binaryLog = on(value);
    else if (key == "binlog_format")
        facts.binlogFormat = value;
    else if (key == "wsrep_on")
        facts.galera = on(value);
    else if (key == "wsrep_max_ws_rows")
        facts.maxWriteSetRows = IniParams::number(value);
    else if (key == "wsrep_max_ws_size")
        facts.maxWriteSetBytes = IniParams::number(value);
    else if (key == "wsrep_mode")
        facts.wsrepMode = value;
    else if (key == "innodb_force_primary_key")
        facts.forcePrimaryKey = on(value);
    else if (key == "max_allowed_packet")
        facts.maxAllowedPacket = IniParams::number(value);
}

std::string ServerFacts::text() const
{
    // Gives for example "writable, binary log ROW". When the log is on but its format is unknown,
    // it says "on" in place of the format.
    std::string text = std::string(readOnly ? "read-only" : "writable") + ", binary log " +
                       (binaryLog ? (binlogFormat.empty() ? std::string("on") : binlogFormat) : std::string("off"));
    // The limits bind only a Galera node, so they are left out elsewhere; a limit of 0 is printed
    // as 0.
    if (galera) {
        text += ", Galera node (wsrep_max_ws_rows " + std::to_string(maxWriteSetRows) + ", wsrep_max_ws_size " +
                std::to_string(maxWriteSetBytes) + (wsrepMode.empty() ? "" : ", wsrep_mode " + wsrepMode) + ")";
    }
    if (forcePrimaryKey)
        text += ", innodb_force_primary_key";
    return text;
}

} // namespace tess
