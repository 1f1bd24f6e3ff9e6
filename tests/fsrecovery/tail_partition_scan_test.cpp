// A disk whose later partitions lie in its last cylinders (fixture
// tail-partition.img: FAT32 at 2048, FAT16 at 114688, and an extended
// partition holding one more FAT16, all on 64 MiB): the drive tree lists
// every partition with its extent, and a Basic scan of each partition near
// the end, started from its drive-tree item as Scan Now starts it, gives its
// files back byte for byte.
#include "disk/drive_properties.h"
#include "disk/drive_refresh.h"
#include "disk/drive_selection.h"
#include "fsrecovery/basic_scan_start.h"
#include "fsrecovery/search_session.h"
#include "platform/device_registry.h"
#include "support/fixtures.h"
#include "support/session_support.h"
#include "../e2e/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

constexpr char kImage[] = "tail-partition.img";

// The fixture disk listed as the program's only disk.
class ListedTailDisk {
public:
    ListedTailDisk()
    {
        DeviceRegistry& registry = DeviceRegistry::Instance();
        registry.Reset();
        registry.SetSysfsRoot("");
        number_ = registry.AddImage(test::FixtureImage(kImage).string(), false);
        inv.RecoveryMode = RecoveryMode::Basic;
        DriveRefreshOptions options;
        options.RefreshRegistry = false;
        options.Logical.MountInfoPath = "/nonexistent/mountinfo";
        BuildDriveInventory(inv, registry, options);
        disk = FindDiskTreeItem(inv, number_, inv.PhysicalDrivesItem);
    }
    ~ListedTailDisk() { DeviceRegistry::Instance().Reset(); }

    int Number() const { return number_; }

    DriveInventory inv;
    TreeNodeId disk = kNoTreeNode;

private:
    int number_ = -1;
};

bool Unpacked() { return fs::exists(test::FixtureImage(kImage)); }

TEST(TailPartitionDisk, ListsEveryPartitionTheTableHolds)
{
    if (!Unpacked())
        GTEST_SKIP() << kImage << " is not unpacked";
    ListedTailDisk listed;
    ASSERT_NE(listed.disk, kNoTreeNode);
    const test::Geometry g = test::LoadGeometry(kImage);
    auto num = [&](const std::string& key) { return test::GeometryNumber(g, key).value_or(0); };

    struct Expect {
        std::string text;
        std::uint64_t start, end;
    };
    // The logical partition p5 is the third item: the extended one is not listed.
    const std::vector<Expect> expected = {
        {"Partition - 1 ( FAT32 )", num("p1.start"), num("p1.end")},
        {"Partition - 2 ( FAT16 )", num("p2.start"), num("p2.end")},
        {"Partition - 3 ( FAT16 )", num("p5.start"), num("p5.end")},
    };
    const TreeModel& tree = listed.inv.Tree;
    ASSERT_EQ(tree.ChildCount(listed.disk), expected.size());
    const DiskPartitionEntry& entry = *listed.inv.PartitionTable.Entry(listed.Number());
    ASSERT_EQ(entry.RecordCount, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(tree.Text(tree.Child(listed.disk, i)), expected[i].text);
        EXPECT_EQ(entry.Records[i].StartSector, expected[i].start);
        EXPECT_EQ(entry.Records[i].EndSector, expected[i].end);
        // Each fits the disk: no clamp, no note.
        EXPECT_EQ(entry.Records[i].TableEndSector, 0u);
        const auto rows = PartitionPropertyRows(listed.inv, static_cast<int>(i), "FAT16", listed.Number());
        EXPECT_EQ(rows.size(), 7u);
    }
    // Also the partitions that start less than 24576 sectors before the end.
    EXPECT_LT(num("disk.sectors") - num("p2.start"), 24576u);
    EXPECT_LT(num("disk.sectors") - num("p5.start"), 24576u);
}

// Where a manifest file is saved under `root`: at its path, or, for a deleted
// FAT file, with the first letter its entry lost.
fs::path SavedPath(const fs::path& root, const test::ManifestEntry& e)
{
    const fs::path exact = root / fs::path(e.path).relative_path();
    if (fs::exists(exact) || !e.IsDeleted())
        return exact;
    const std::string leaf = exact.filename().string();
    return exact.parent_path() / ("_" + leaf.substr(1));
}

struct TailCase {
    std::size_t item;        // the partition's position under the disk's item
    int manifestPartition;   // its files in the manifest
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << "p" << c.manifestPartition; }

class TailPartitionScan : public ::testing::TestWithParam<TailCase> {};

TEST_P(TailPartitionScan, BasicScanFromTheTreeItemGivesEveryFileBack)
{
    if (!Unpacked())
        GTEST_SKIP() << kImage << " is not unpacked";
    const TailCase c = GetParam();
    ListedTailDisk listed;
    ASSERT_GT(listed.inv.Tree.ChildCount(listed.disk), c.item) << "the partition is not listed";
    const TreeNodeId item = listed.inv.Tree.Child(listed.disk, c.item);

    BasicScanStartInput in;
    in.selectedItem = item;
    in.source = DescribeDriveNode(listed.inv, item);
    const BasicScanStart start = ResolveBasicScanStart(listed.inv, in);
    ASSERT_EQ(start.outcome, ScanStartOutcome::Start) << start.message;
    EXPECT_EQ(start.partition.Descriptor.FsType, "FAT16");

    SearchSession session(RecoveryMode::Basic);
    test::TempDir dir;
    const test::SavedEverything save = test::ScanAndSaveEverything(session, start.partition, dir.path());
    ASSERT_TRUE(save.ran);
    EXPECT_EQ(save.failed, 0u);
    int live = 0, deleted = 0;
    for (const test::ManifestEntry& e : test::ManifestOfPartition(test::LoadManifest(kImage), c.manifestPartition)) {
        if (!e.HasContent())
            continue;
        const fs::path saved = SavedPath(dir.path(), e);
        ASSERT_TRUE(fs::is_regular_file(saved)) << e.state << " file not saved: " << e.path;
        EXPECT_EQ(test::Sha256OfFile(saved.string()), e.sha256) << e.path;
        ++(e.IsDeleted() ? deleted : live);
    }
    EXPECT_GT(live, 1);
    EXPECT_EQ(deleted, 1);
}

INSTANTIATE_TEST_SUITE_P(NearTheEnd, TailPartitionScan,
                         ::testing::Values(TailCase{1, 2}, TailCase{2, 5}),
                         [](const ::testing::TestParamInfo<TailCase>& info) {
                             return "p" + std::to_string(info.param.manifestPartition);
                         });

}  // namespace
}  // namespace torvane
