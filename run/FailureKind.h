#pragma once

#include <exception>

namespace tess {

// What a failure is about, for the runner's exit status and the window's hint at utility.ini.
enum class FailureKind {
    Database,             // a statement the server refused, the data
    SettingsOrConnection, // utility.ini, logging in, a server that cannot be reached or went away
    File,                 // the report or the undo journal
    Stopped,              // a stop asked for (Interrupted)
};

// `connecting` while utility.ini is read and the session set up: anything failing then is about
// the settings or the connection.
FailureKind failureKind(const std::exception& error, bool connecting);

} // namespace tess
