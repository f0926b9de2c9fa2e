#include "run/FailureKind.h"

#include "text/Error.h"

namespace tess {

FailureKind failureKind(const std::exception& error, bool connecting)
{
    if (dynamic_cast<const Interrupted*>(&error))
        return FailureKind::Stopped;
    if (connecting || dynamic_cast<const SettingsError*>(&error))
        return FailureKind::SettingsOrConnection;
    if (dynamic_cast<const IoError*>(&error) || dynamic_cast<const FileError*>(&error))
        return FailureKind::File;
    // The connection's own errors (logging in, TLS) and the client library's (2000-2999: a server
    // that cannot be reached or went away) are about the connection, not the data.
    if (const auto* db = dynamic_cast<const DbError*>(&error);
        db && (db->channel().empty() || (db->code() >= 2000 && db->code() < 3000) || db->outcomeUnknown()))
        return FailureKind::SettingsOrConnection;
    return FailureKind::Database;
}

} // namespace tess
