#include "app/termination_signals.h"

#include "app/ui/message_dialog.h"
#include "base/start_up.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace torvane {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signalsSeen{0};

// Runs on whatever thread the kernel picked, between any two instructions:
// only async-signal-safe calls here.
extern "C" void OnTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (g_signalsSeen.fetch_add(1) >= 1) {
        // The exit began and still waits: the user insists.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    }
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = savedErrno;
}

}  // namespace

void ExitOnTerminationSignal(int signalNumber)
{
    // What the normal exit does before the review prompt: stop and wait for
    // every worker, then delete this run's temporary extracts.
    ShutdownRegistry::Instance().StopAllAndCleanUp();
    DeleteTempExtractedFiles();
    ExitProgram(128 + signalNumber);
}

bool InstallTerminationSignalHandlers()
{
    if (g_pipe[0] >= 0)
        return true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        unsigned char number = 0;
        if (::read(g_pipe[0], &number, 1) != 1)
            return;
        // Once: a later signal is the handler's business.
        notifier->setEnabled(false);
        ExitOnTerminationSignal(number);
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signalNumber : {SIGTERM, SIGINT})
        ok = ::sigaction(signalNumber, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace torvane
