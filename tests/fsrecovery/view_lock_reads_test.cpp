// No device read is made while a view lock is held: the locks of the results,
// the results tree and the file list's rows, which the GUI thread takes to
// show what was found (base/view_mutex.h). A read of a slow or failing disk
// takes a second or more; a worker that held one of them across it would
// stop the window for that long.
//
// Every road that reads a device runs here on the fixture volumes, through a
// device that notes each read made under a view lock: the Basic scan (with
// its interim trees), the Deep scan, the naming of lost sub-folders, the
// listing of every folder, the counting of a save and the save itself.
#include "fsrecovery/search_session.h"
#include "results/save_job.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <utility>

namespace torvane {
namespace {

namespace fs = std::filesystem;

struct RoadCase {
    const char* image;
    const char* fs;
    RecoveryMode mode;  // Basic or Deep
};

void PrintTo(const RoadCase& c, std::ostream* out)
{
    *out << c.image << " " << (c.mode == RecoveryMode::Basic ? "Basic" : "Deep");
}

// The reads under a view lock since the last call, and the first sectors read so.
struct UnderLock {
    const test::ViewLockCheckDevice& device;
    std::uint64_t seen = 0;
    std::uint64_t Since()
    {
        const std::uint64_t now = device.ReadsUnderViewLock();
        return now - std::exchange(seen, now);
    }
    std::string Sectors() const
    {
        std::ostringstream out;
        for (std::uint64_t offset : device.OffsetsUnderViewLock())
            out << " " << offset / kSectorSize;
        return out.str();
    }
};

class ReadsWithoutViewLocks : public ::testing::TestWithParam<RoadCase> {};

TEST_P(ReadsWithoutViewLocks, ScanListCountAndSave)
{
    const RoadCase& c = GetParam();
    if (!fs::exists(test::FixtureImage(c.image)))
        GTEST_SKIP() << "fixture not unpacked";
    CurrentPartition p;
    ASSERT_TRUE(test::OpenFixtureVolume(c.image, c.fs, p));
    auto device = std::make_shared<test::ViewLockCheckDevice>(p.Device);
    p.Device = device;
    p.DevicePath = device->Path();
    p.Descriptor.EndByte = device->SizeBytes();
    p.Descriptor.ItemEnd = p.Descriptor.EndSector;
    p.RecoveryMode = c.mode;
    p.CurrentDiskSectorCount = p.Descriptor.EndSector;
    p.Descriptor.ModeText = c.mode == RecoveryMode::Basic ? "Basic Search" : "Deep Search";

    UnderLock under{*device};
    SearchSession session(c.mode);
    // Interim trees and timed passes as often as they come.
    session.SetInterimInterval(std::chrono::milliseconds(1));
    session.SetDeepPassInterval(std::chrono::milliseconds(1));
    ASSERT_TRUE(c.mode == RecoveryMode::Basic ? session.RunScanHere(p) : session.RunDeepScanHere(p));
    EXPECT_EQ(under.Since(), 0u) << "scan, sectors" << under.Sectors();
    ASSERT_GT(session.Results().FolderCount(), 1u);

    // The naming of lost sub-folders (a folder opened in the tree) and the
    // listing of every folder.
    const std::shared_ptr<const VolumeSet> volumes = session.Volumes();
    ASSERT_TRUE(volumes && !volumes->Empty());
    TreeModel& tree = session.Results().Tree();
    for (TreeNodeId n = tree.RootItem(); n != kNoTreeNode; n = tree.NextPreOrder(n, tree.RootItem()))
        for (const std::shared_ptr<FileSystemVolume>& volume : volumes->All())
            volume->PrepareChildren(session.Results(), n, {});
    const std::uint64_t before = device->Reads();
    const std::vector<std::string> listings = test::DescribeListings(session);
    EXPECT_GT(listings.size(), 10u);
    EXPECT_EQ(under.Since(), 0u) << "naming and listing, sectors" << under.Sectors();

    // Counting, then saving, everything.
    tree.SetSubtreeCheck(tree.RootItem(), CheckState::Checked);
    SaveCounters counters;
    CountSelectionJob count(session.TreeSaveRequest(), counters);
    ASSERT_TRUE(count.RunHere());
    EXPECT_GT(counters.totalFiles.load(), 0u);
    test::TempDir dir;
    const test::SavedEverything saved = test::SaveEverything(session, dir.path() / "out");
    ASSERT_TRUE(saved.ran);
    EXPECT_GT(saved.written, 0u);
    EXPECT_GT(device->Reads(), before);
    EXPECT_EQ(under.Since(), 0u) << "count and save, sectors" << under.Sectors();
}

INSTANTIATE_TEST_SUITE_P(EveryFileSystem, ReadsWithoutViewLocks,
                         ::testing::Values(RoadCase{"fat16.img", "FAT16", RecoveryMode::Basic},
                                           RoadCase{"fat32.img", "FAT32", RecoveryMode::Basic},
                                           RoadCase{"exfat.img", "exFAT", RecoveryMode::Basic},
                                           RoadCase{"ntfs.img", "NTFS", RecoveryMode::Basic},
                                           RoadCase{"fat32.img", "FAT32", RecoveryMode::Deep},
                                           RoadCase{"reformatted.img", "FAT32", RecoveryMode::Deep},
                                           RoadCase{"exfat.img", "exFAT", RecoveryMode::Deep},
                                           RoadCase{"ntfs.img", "NTFS", RecoveryMode::Deep},
                                           RoadCase{"ntfs-reformatted.img", "NTFS", RecoveryMode::Deep},
                                           RoadCase{"fat32-nested.img", "FAT32", RecoveryMode::Basic}),
                         [](const auto& info) {
                             std::string name =
                                 std::string(info.param.mode == RecoveryMode::Basic ? "Basic_" : "Deep_") +
                                 info.param.image;
                             for (char& ch : name)
                                 if (ch == '.' || ch == '-')
                                     ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace torvane
