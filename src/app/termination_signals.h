// SIGTERM and SIGINT end the program the way its own exit does: every
// worker is asked to stop and waited for, this run's private temporary
// folder (the copies of opened files) is deleted, and the event loops are
// left, so the process ends with exit code 128 + the signal's number
// (143 for SIGTERM, 130 for SIGINT) and leaves nothing behind.
//
// The signal handler itself only writes the signal's number to a pipe (all
// it may safely do); the GUI thread reads the pipe and runs the exit there.
// A second signal while that exit is still waiting for a worker ends the
// process at once.
#pragma once

namespace torvane {

// Installs the handlers; call once the QApplication exists. Idempotent.
// False when the pipe or the handlers could not be set up (the signals
// then keep their default action).
bool InstallTerminationSignalHandlers();

// The exit a termination signal starts (the GUI thread, or a test): stops
// every worker, deletes the temporary extracts, and leaves the event loops
// with code 128 + `signalNumber`.
void ExitOnTerminationSignal(int signalNumber);

}  // namespace torvane
