#pragma once

namespace tess {

// A request to stop the running operation before its end, honoured at a statement boundary, or by a
// wait on the server, which ends the statement that waits (the connection's KILL QUERY). The session
// checks it before every statement, the runner at every progress point, and either raises Interrupted; the report of an
// operation stopped that way ends with a line that says so (see ReportFile). Nothing here knows a
// host: the runner makes SIGINT and SIGTERM ask for the stop, another host may ask for it itself.

// Asks for a stop; `signal` is the signal that asks, 0 for none. The first request is kept.
// Safe in a signal handler.
void requestStop(int signal = 0) noexcept;
// Forgets a request, before a new run of a host that stops runs itself (the window's Cancel).
void clearStopRequest() noexcept;
// Whether a stop was asked for and not forgotten since.
bool stopRequested() noexcept;
// Raises Interrupted once a stop was asked for.
void throwIfStopRequested();
// Makes SIGINT and SIGTERM ask for a stop (on Windows Ctrl-C, and Ctrl-Break or closing the console,
// with the same exit statuses). The handler restarts the system calls it interrupts (SA_RESTART), so
// that the statement in flight completes and the report's writes go on. A second
// signal asks for a stop at once: the program ends the run's sessions on the server at its next wait
// there (Connection), says so in one line and ends; one that does not get there within three seconds,
// or a third signal, ends it with a line that says what the server may still apply. A signal that was
// ignored when the program started (a background job of a script) stays ignored.
void stopOnSignals();
// Whether a second signal asked for a stop at once.
bool forcedStopRequested() noexcept;
// Ends the program after a stop at once, with the line that says whether the run's sessions on the
// server were ended first.
[[noreturn]] void exitAfterForcedStop(bool sessionsEnded) noexcept;

} // namespace tess
