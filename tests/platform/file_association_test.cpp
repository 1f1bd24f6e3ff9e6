/*
 * Registering the scan-log file type writes a shared-mime-info package and a desktop entry into a
 * data folder; the result reports ok, changed and an error text, and files are rewritten only when
 * missing or different. The tests also cover quoting of the Exec argument and choosing the data
 * folder from XDG_DATA_HOME or HOME. The desktop opener starts at once and later hands its exit
 * status to a callback on another thread. Its tests replace the opener with a shell script, and
 * TearDown restores the default.
 */
#include "platform/file_association.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FileAssociation, WritesMimeTypeAndDesktopEntry)
{
    test::TempDir home;
    // The "VQL" argument appears lower-cased as the *.vql glob, and the given folder is used as
    // the data folder root.
    const auto result = RegisterScanLogAssociation("/opt/torvane/bin/torvane", "Torvane (Free Edition)", "VQL",
                                                   home.path().string(), false);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.changed);

    const std::string xml = Read(home.path() / "mime/packages/torvane-scanlog.xml");
    EXPECT_NE(xml.find("type=\"application/x-torvane-scanlog\""), std::string::npos);
    EXPECT_NE(xml.find("<comment>Scanning Log File</comment>"), std::string::npos);
    EXPECT_NE(xml.find("<glob pattern=\"*.vql\"/>"), std::string::npos);

    const std::string desktop = Read(home.path() / "applications/torvane.desktop");
    // rfind from position 0 checks that the entry starts with its group header.
    EXPECT_EQ(desktop.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(desktop.find("\nName=Torvane (Free Edition)\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nExec=/opt/torvane/bin/torvane %f\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nMimeType=application/x-torvane-scanlog;\n"), std::string::npos);
}

TEST(FileAssociation, RewritesOnlyWhenMissingOrChanged)
{
    test::TempDir home;
    const std::string folder = home.path().string();
    ASSERT_TRUE(RegisterScanLogAssociation("/a/torvane", "Torvane", "VQL", folder, false).changed);
    // A second identical call leaves both files as they are and reports changed as false.
    EXPECT_FALSE(RegisterScanLogAssociation("/a/torvane", "Torvane", "VQL", folder, false).changed);
    // The program moved: the entry follows it.
    const auto moved = RegisterScanLogAssociation("/b/torvane", "Torvane", "VQL", folder, false);
    EXPECT_TRUE(moved.changed);
    EXPECT_NE(Read(home.path() / "applications/torvane.desktop").find("Exec=/b/torvane %f"), std::string::npos);
    // A deleted file comes back.
    fs::remove(home.path() / "mime/packages/torvane-scanlog.xml");
    EXPECT_TRUE(RegisterScanLogAssociation("/b/torvane", "Torvane", "VQL", folder, false).changed);
}

TEST(FileAssociation, ExecArgumentIsQuotedWhenNeeded)
{
    // A path without blanks or special characters stays bare; otherwise it is quoted, with $ and "
    // escaped by a backslash inside the quotes.
    EXPECT_EQ(QuoteDesktopExecArgument("/usr/bin/torvane"), "/usr/bin/torvane");
    EXPECT_EQ(QuoteDesktopExecArgument("/home/me/My Tools/torvane"), "\"/home/me/My Tools/torvane\"");
    EXPECT_EQ(QuoteDesktopExecArgument("/x/$HOME\"a"), "\"/x/\\$HOME\\\"a\"");
    // In the file, the Exec value's backslashes are escaped once more.
    const std::string entry = ScanLogDesktopEntry("/x/a b$c", "Torvane");
    // "/x/a b$c" is first quoted with \$; the entry's own escaping then doubles that backslash,
    // giving \\$ in the file text.
    EXPECT_NE(entry.find("Exec=\"/x/a b\\\\$c\" %f\n"), std::string::npos);
}

TEST(FileAssociation, UnwritableFolderFails)
{
    // A data folder that is a plain file cannot hold the two files, whoever
    // runs the test (root included).
    test::TempDir home;
    // A plain file named share, used where a folder is expected.
    const fs::path notAFolder = home.path() / "share";
    std::ofstream(notAFolder) << "x";
    const auto result = RegisterScanLogAssociation("/a/torvane", "Torvane", "VQL", notAFolder.string(), false);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());

    if (::geteuid() == 0) return;  // root writes into read-only folders
    // Write permission is removed only for the next call and restored before the checks, so the
    // temporary folder can still be deleted even if an expectation fails.
    fs::permissions(home.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto readOnly = RegisterScanLogAssociation("/a/torvane", "Torvane", "VQL", home.path().string(), false);
    fs::permissions(home.path(), fs::perms::owner_all);
    EXPECT_FALSE(readOnly.ok);
    EXPECT_FALSE(readOnly.error.empty());
}

TEST(FileAssociation, DataFolderFollowsXdgDataHome)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    const char* savedHome = std::getenv("HOME");
    const std::string keepHome = savedHome ? savedHome : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    // An absolute XDG_DATA_HOME is used as is; a relative one is ignored in favour of
    // HOME/.local/share. Both variables are restored afterwards.
    EXPECT_EQ(UserDataFolder(), "/srv/data");
    ::setenv("XDG_DATA_HOME", "relative/not/allowed", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(UserDataFolder(), "/home/someone/.local/share");
    if (saved) ::setenv("XDG_DATA_HOME", keep.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    if (savedHome) ::setenv("HOME", keepHome.c_str(), 1); else ::unsetenv("HOME");
}

// The desktop's opener: started at once, its end (and how it ended) told
// from the thread that waits for it.
class DesktopOpener : public ::testing::Test {
protected:
    void TearDown() override { SetDesktopOpenerProgram({}); }

    // An opener that notes what it was given and ends with `status`.
    fs::path Opener(int status)
    {
        // The script writes its first argument, without a newline, to "given" and exits with the
        // status; chmod makes it executable.
        const fs::path script = dir_.path() / ("opener" + std::to_string(status));
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir_.path() / "given").string() << "\"\nexit "
                              << status << "\n";
        ::chmod(script.c_str(), 0755);
        return script;
    }

    // Opens `target` and waits for the opener's end; its status.
    int OpenAndWait(const std::string& target)
    {
        // The callback runs on another thread, so result is guarded by the mutex. The wait is
        // bounded at 20 seconds, and -100 marks an opener that did not start or did not finish in
        // time.
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<int> result;
        const bool started = OpenWithDesktop(target, [&](int status) {
            std::lock_guard lock(mutex);
            result = status;
            cv.notify_all();
        });
        EXPECT_TRUE(started);
        if (!started)
            return -100;
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return result.has_value(); }));
        return result.value_or(-100);
    }

    test::TempDir dir_;
};

TEST_F(DesktopOpener, TellsHowTheOpenerEnded)
{
    // 0: opened; 3: no program for it (xdg-open); 4: the program failed.
    for (const int status : {0, 3, 4}) {
        // Each status is passed on unchanged: 0 when opened, 3 when no program handles the target,
        // 4 when the program failed.
        SetDesktopOpenerProgram(Opener(status).string());
        const std::string target = (dir_.path() / "a folder with blanks").string();
        EXPECT_EQ(OpenAndWait(target), status);
        // "given" holds the whole target, blanks included, which shows it arrived as a single
        // argument.
        EXPECT_EQ(Read(dir_.path() / "given"), target);  // one argument, as given
    }
}

TEST_F(DesktopOpener, AMissingOpenerIsKnownAtOnce)
{
    SetDesktopOpenerProgram((dir_.path() / "no-such-opener").string());
    bool called = false;
    // A missing opener program makes OpenWithDesktop return false at once, and the callback is
    // never called; the short sleep gives a stray callback time to show.
    EXPECT_FALSE(OpenWithDesktop("/tmp", [&](int) { called = true; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace torvane
