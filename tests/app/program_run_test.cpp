// The built program run as a user runs it from a shell: --help, --version
// and a mistyped option answered on the terminal with no display at all
// (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset), and SIGTERM and
// SIGINT ending a running program through its own exit (exit code 128 + the
// signal's number, not killed by the signal).
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace torvane {
namespace {

struct Finished {
    bool exited = false;     // ended through exit() (not killed by a signal)
    int code = -1;           // its exit code
    int signal = 0;          // the signal that killed it
    std::string out, err;
};

// The environment of a shell without a display, with a home, a data folder
// and a temporary folder of the test's own.
std::vector<std::string> Environment(const std::filesystem::path& home, const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "HOME" ||
            name == "TMPDIR" || name == "XDG_DATA_HOME" || name == "XDG_RUNTIME_DIR")
            continue;
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("TMPDIR=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    for (const std::string& e : extra)
        env.push_back(e);
    return env;
}

// Starts the program with `args`; its standard output and error go to files
// in `home`.
pid_t Start(const std::filesystem::path& home, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<std::string> argv{TORVANE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((home / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((home / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> a, e;
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const std::string& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for the program to end (a program that does not end within a
// minute is killed and reported as such).
Finished Wait(pid_t pid, const std::filesystem::path& home)
{
    Finished f;
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    f.exited = WIFEXITED(status);
    f.code = f.exited ? WEXITSTATUS(status) : -1;
    f.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    f.out = ReadFile(home / "stdout");
    f.err = ReadFile(home / "stderr");
    return f;
}

Finished RunProgram(const std::vector<std::string>& args)
{
    test::TempDir home;
    return Wait(Start(home.path(), args, Environment(home.path(), {})), home.path());
}

// True once `pid` catches `signalNumber` (its handlers are installed).
bool Catches(pid_t pid, int signalNumber)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1) & 1) != 0;
    return false;
}

TEST(ProgramRun, HelpAndVersionNeedNoDisplay)
{
    const Finished help = RunProgram({"--help"});
    EXPECT_TRUE(help.exited);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: torvane [OPTION]... [SCAN_LOG]\n", 0), 0u) << help.out;
    for (const char* option : {"--image PATH", "--removable-image PATH", "--logical-image PATH", "--version", "--help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const Finished version = RunProgram({"--version"});
    EXPECT_TRUE(version.exited);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.rfind("torvane ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
}

// Started with no display at all (and with an X platform named but no X
// display): one line saying so on standard error, exit code 1, instead of
// the toolkit's abort.
TEST(ProgramRun, WithoutADisplayItSaysSoAndEndsWithOne)
{
    struct Case {
        std::vector<std::string> args, env;
    } cases[] = {{{}, {}}, {{"some.VQL"}, {}}, {{}, {"QT_QPA_PLATFORM=xcb"}}, {{"-platform", "xcb"}, {}}};
    for (const Case& c : cases) {
        test::TempDir home;
        const Finished f = Wait(Start(home.path(), c.args, Environment(home.path(), c.env)), home.path());
        EXPECT_TRUE(f.exited) << "killed by signal " << f.signal << "\n" << f.err;
        EXPECT_EQ(f.code, 1) << f.err;
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.err.rfind("torvane: no display", 0), 0u) << f.err;
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    }
}

TEST(ProgramRun, AnUnknownOptionPrintsTheUsageToStandardErrorAndEndsWithTwo)
{
    for (const char* option : {"--bogus", "-x", "--versio"}) {
        const Finished bad = RunProgram({option});
        EXPECT_TRUE(bad.exited) << option;
        EXPECT_EQ(bad.code, 2) << option;
        EXPECT_EQ(bad.out, "") << option;
        EXPECT_NE(bad.err.find(std::string("unknown option '") + option + "'"), std::string::npos) << bad.err;
        EXPECT_NE(bad.err.find("Usage: torvane"), std::string::npos) << bad.err;
    }
}

// Started offscreen, the program waits in its main window; a termination
// signal ends it through its exit, with 128 + the signal's number.
TEST(ProgramRun, TerminationSignalsEndTheProgramThroughItsExit)
{
    for (int signalNumber : {SIGTERM, SIGINT}) {
        test::TempDir home;
        const pid_t pid = Start(home.path(), {}, Environment(home.path(), {"QT_QPA_PLATFORM=offscreen"}));
        ASSERT_GT(pid, 0);
        // Its handlers go in right after the toolkit starts.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ready = false;
        while (!(ready = Catches(pid, signalNumber)) && std::chrono::steady_clock::now() < giveUp &&
               waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(ready) << "signal " << signalNumber << " is not caught";
        kill(pid, signalNumber);
        const Finished f = Wait(pid, home.path());
        EXPECT_TRUE(f.exited) << "killed by signal " << f.signal << "\n" << f.err;
        EXPECT_EQ(f.code, 128 + signalNumber) << f.err;
        // Nothing of the run is left in the temporary folder.
        for (const auto& entry : std::filesystem::directory_iterator(home.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("torvane-", 0), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace torvane
