// The disk being recovered is never a destination, on a real loop device:
// an exFAT card image attached to a loop device and mounted by the FUSE
// driver, as a stick is. A save or a search from the loop device (or from
// the image the loop device reads) into a folder of the mount is refused
// with the message and writes nothing there; the same into a folder beside
// the image is done. Needs root, mkfs.exfat, exfat-fuse and a free loop
// device; skipped without them.
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace torvane {
namespace {

namespace fs = std::filesystem;
using e2e_test::RunE2e;
using e2e_test::RunResult;

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Output of a shell command (its first line), and whether it succeeded.
bool Shell(const std::string& command, std::string* firstLine = nullptr)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[512] = {};
    std::string line;
    if (std::fgets(buffer, sizeof buffer, pipe))
        line = buffer;
    while (std::fgets(buffer, sizeof buffer, pipe)) {}
    const int status = ::pclose(pipe);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (firstLine)
        *firstLine = line;
    return status == 0;
}

// Whether `path` is a mount point now.
bool MountedAt(const fs::path& path)
{
    std::ifstream mounts("/proc/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        if (point == path.string())
            return true;
    }
    return false;
}

// A run of this test that was killed left its card mounted and on a loop
// device (the machine's drive list then shows it): the folder of each such
// run, whose process is gone, is cleared before a new card is made.
void ClearCardsOfDeadRuns()
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        const fs::path folder = entry.path();
        if (folder.filename().string().rfind("torvane-test-", 0) != 0 || !fs::exists(folder / "card.img", ec))
            continue;
        pid_t owner = 0;
        if (!(std::ifstream(folder / "owner.pid") >> owner) || owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        if (MountedAt(folder / "mnt") && !Shell("umount " + Quoted(folder / "mnt")))
            continue;
        std::string loop;
        while (Shell("losetup -j " + Quoted(folder / "card.img") + " | cut -d: -f1", &loop) && !loop.empty()) {
            if (!Shell("losetup -d " + loop))
                break;
        }
        fs::remove_all(folder, ec);
    }
}

// A card image on a loop device, mounted; undone in reverse at the end.
class MountedCard {
public:
    explicit MountedCard(const fs::path& folder) : folder_(folder)
    {
        ClearCardsOfDeadRuns();
        std::ofstream(folder / "owner.pid") << ::getpid() << "\n";
        image_ = folder / "card.img";
        mountPoint_ = folder / "mnt";
        if (!Shell("truncate -s 32M " + Quoted(image_)) || !Shell("mkfs.exfat " + Quoted(image_)))
            return;
        if (!Shell("losetup -f --show " + Quoted(image_), &loop_) || loop_.rfind("/dev/loop", 0) != 0) {
            loop_.clear();
            return;
        }
        fs::create_directories(mountPoint_);
        mounted_ = Shell("mount.exfat-fuse " + loop_ + " " + Quoted(mountPoint_));
        if (mounted_) {
            std::ofstream(mountPoint_ / "PHOTO.TXT") << "a file the scan finds on the card\n";
            Shell("sync");
        }
    }
    ~MountedCard()
    {
        if (mounted_)
            Shell("umount " + Quoted(mountPoint_));
        if (!loop_.empty())
            Shell("losetup -d " + loop_);
    }
    bool Ready() const { return mounted_; }
    const fs::path& Image() const { return image_; }
    const fs::path& MountPoint() const { return mountPoint_; }
    const std::string& Loop() const { return loop_; }

private:
    fs::path folder_, image_, mountPoint_;
    std::string loop_;
    bool mounted_ = false;
};

TEST(E2eDestination, TheDiskBeingRecoveredIsRefusedAndAFolderBesideTheImageIsNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a loop device needs root";
    test::TempDir temp;
    const fs::path folder = fs::canonical(temp.path());
    MountedCard card(folder);
    if (!card.Ready())
        GTEST_SKIP() << "no loop device could be made and mounted (mkfs.exfat, losetup, mount.exfat-fuse)";

    const fs::path onCard = card.MountPoint() / "recovered";
    const fs::path beside = folder / "recovered";
    struct Case {
        std::string mode;
        std::string source;
        fs::path out;
        std::string named;  // the disk the refusal names; empty: the save is done
    } const cases[] = {
        {"basic", card.Loop(), onCard, card.Loop()},
        {"basic --road list", card.Loop(), onCard / "sub", card.Loop()},
        {"deep --fs exFAT", card.Loop(), onCard, card.Loop()},
        {"photo", card.Loop(), onCard, card.Loop()},
        {"signature", card.Loop(), onCard, card.Loop()},
        {"basic", card.Image().string(), onCard, card.Image().string()},
        {"photo", card.Image().string(), onCard, card.Image().string()},
        {"basic", card.Image().string(), beside, ""},
        {"basic", card.Loop(), beside / "from-loop", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.source + " -> " + c.out.string());
        const RunResult run =
            RunE2e(c.mode + " --image " + Quoted(c.source) + " --out " + Quoted(c.out), folder / "err.txt");
        std::error_code ec;
        if (c.named.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("files 1 "), std::string::npos) << run.out << run.err;
            EXPECT_TRUE(fs::exists(c.out / "PHOTO.TXT", ec)) << run.out;
            continue;
        }
        EXPECT_NE(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.err.find("The destination folder lies on the disk being recovered (" + c.named + ")"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("Please choose a folder on another drive."), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(c.out, ec)) << "nothing is made on the card";
    }
}

}  // namespace
}  // namespace torvane
