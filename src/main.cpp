// Torvane: finds deleted and lost files and folders on disks, partitions,
// memory cards and disk images, and copies what the user ticks to a folder
// of their choice. Devices are only ever read.
#include "app/application_window.h"
#include "app/ui/message_dialog.h"
#include "app/termination_signals.h"

#include "platform/command_line.h"
#include "platform/spare_threads.h"
#include "platform/thread_priority.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[])
{
    // --help, --version and a mistyped option need no display: they are
    // answered before the toolkit looks for one.
    const std::string name = torvane::ProgramNameOf(argc > 0 ? argv[0] : nullptr);
    const torvane::CommandLineCheck check = torvane::CheckCommandLine(argc, argv);
    switch (check.request) {
    case torvane::CommandLineRequest::Usage:
        std::fputs(torvane::UsageText(name).c_str(), stdout);
        return 0;
    case torvane::CommandLineRequest::Version:
        std::fputs(torvane::VersionText(name).c_str(), stdout);
        return 0;
    case torvane::CommandLineRequest::BadUsage:
        std::fprintf(stderr, "%s: %s\n", name.c_str(), check.problem.c_str());
        std::fputs(torvane::UsageText(name).c_str(), stderr);
        return 2;
    case torvane::CommandLineRequest::Run:
        break;
    }
    // Without a display the toolkit would abort: say so in one line instead.
    if (!torvane::DisplayAvailable(argc, argv, [](const char* variable) { return std::getenv(variable); })) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), torvane::kNoDisplayText);
        return 1;
    }
    QApplication app(argc, argv);
    // The window answers first: the searches' workers run below its thread.
    torvane::YieldWorkersToGui(true);
    // Jobs start on threads already started: the GUI thread maps no stack.
    torvane::KeepSpareWorkerThreads(true);
    // SIGTERM and SIGINT end the run as its own exit does (temporary files deleted).
    torvane::InstallTerminationSignalHandlers();
    torvane::Application theApp;
    const int early = theApp.InitInstance(argc, argv);
    if (early >= 0) return early;
    const int code = QApplication::exec();
    return torvane::ExitRequested() ? torvane::RequestedExitCode() : code;
}
