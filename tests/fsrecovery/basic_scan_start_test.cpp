// "Scan Now" of the Basic Search on the fixture disk image: what the drive
// tree's selection resolves to (type, device, range, description), and the
// refusals in their order.
#include "base/program_state.h"
#include "disk/drive_refresh.h"
#include "disk/drive_selection.h"
#include "disk/logical_drives.h"
#include "fsrecovery/basic_scan_start.h"
#include "fsrecovery/deep_scan_start.h"
#include "platform/device_registry.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace torvane {
namespace {

// Each test gets a fresh registry holding only the fixture image, an inventory built from it in
// Basic mode, and the disk node. Expected sector numbers come from the image's geometry through
// Num.
class BasicScanStartTest : public ::testing::Test {
protected:
    // The order matters: the registry is set up and the image added before List builds the
    // inventory from it, and the recovery mode is set first.
    void SetUp() override
    {
        registry.SetSysfsRoot("");
        // The ASSERT in SetUp stops the test when the image cannot be added, so no test body runs
        // against an empty inventory.
        ASSERT_EQ(registry.AddImage(test::FixtureImage("mbr.img").string(), false), 0);
        inv.RecoveryMode = RecoveryMode::Basic;
        List();
    }

    // Lists the disk afresh (without logical drives).
    void List()
    {
        DriveRefreshOptions o;
        // The registry is not refreshed here, so each List rebuilds the inventory from what SetUp
        // put into the registry.
        o.RefreshRegistry = false;
        BuildDriveInventory(inv, registry, o);
        // The disk is taken as the first child of the physical-drives item. A gtest ASSERT in a
        // void helper returns only from List, not from the calling test.
        disk = inv.Tree.FirstChild(inv.PhysicalDrivesItem);
        ASSERT_NE(disk, kNoTreeNode);
    }

    // Selects `node` as the tree does and takes what the selection describes.
    BasicScanStartInput Select(TreeNodeId node)
    {
        DriveSelectionContext ctx;
        ctx.RecoveryMode = RecoveryMode::Basic;
        // Only the selection's Source and the node itself go into the input. Everything else the
        // resolver needs comes from the inventory.
        DriveSelection s = PrepareDriveSelection(inv, node, ctx);
        BasicScanStartInput in;
        in.selectedItem = node;
        in.source = s.Source;
        // Only the first physical drive's path counts as openable. Tests that replace canOpen
        // simulate a missing device or add the volume's path.
        in.canOpen = [](const std::string& path) { return path == "\\\\.\\PhysicalDrive0"; };
        return in;
    }

    // Lists a mounted volume E: over the first partition of the disk, on a
    // dynamic disk or not.
    TreeNodeId ListVolume(bool dynamic)
    {
        LogicalVolumeInfo v;
        v.FsName = "FAT32";
        v.Label = "CARD";
        // The sector count is end minus start. If p1.start were 2048 and p1.end 67584, the volume
        // would hold 65536 sectors, and a logical scan of it runs from 0 to 65536.
        v.SectorCount = Num("p1.end") - Num("p1.start");
        // The extent repeats p1's range on the disk; the via-disk cases read it back as
        // VolumeExtent.
        v.Extent = VolumeDiskExtent{true, 0, Num("p1.start"), Num("p1.end")};
        v.Dynamic = dynamic;
        return test::ListMountedVolume(inv, v);
    }

    // Partitions are numbered from 1, as in "Partition 1", so Partition(1) is child index 0.
    // Nothing checks that the child exists.
    TreeNodeId Partition(int n) { return inv.Tree.Child(disk, static_cast<std::size_t>(n - 1)); }

    DeviceRegistry registry;
    DriveInventory inv;
    TreeNodeId disk = kNoTreeNode;
    const test::Geometry geometry = test::LoadGeometry("mbr.img");
    // A key missing from the geometry yields 0, so a missing key shows up as a wrong expected
    // value rather than a lookup failure.
    std::uint64_t Num(const std::string& key) { return test::GeometryNumber(geometry, key).value_or(0); }
};

TEST_F(BasicScanStartTest, PartitionResolvesToItsExtentOnTheDisk)
{
    // Each case pairs a partition with the file-system name that both the descriptor and the
    // scan-start name must report.
    const struct {
        int partition;
        const char* fs;
    } cases[] = {{1, "FAT32"}, {2, "NTFS"}};
    for (const auto& c : cases) {
        BasicScanStart s = ResolveBasicScanStart(inv, Select(Partition(c.partition)));
        ASSERT_EQ(s.outcome, ScanStartOutcome::Start) << s.message;
        // The key prefix for partition 2 is "p2.", giving "p2.start" and "p2.end".
        const std::string k = "p" + std::to_string(c.partition) + ".";
        EXPECT_EQ(s.partition.Descriptor.FsType, c.fs);
        EXPECT_EQ(s.partition.ScanStartFsName, c.fs);
        EXPECT_EQ(s.partition.Descriptor.StartSector, Num(k + "start"));
        EXPECT_EQ(s.partition.Descriptor.EndSector, Num(k + "end"));
        EXPECT_EQ(s.partition.Descriptor.ItemStart, Num(k + "start"));
        EXPECT_EQ(s.partition.Descriptor.ModeText, "Basic Search");
        EXPECT_EQ(s.partition.DevicePath, "\\\\.\\PhysicalDrive0");
        // EndByte is the whole disk's size in bytes (disk sectors times 512), even though
        // EndSector stops at the partition's end.
        EXPECT_EQ(s.partition.Descriptor.EndByte, Num("disk.sectors") * 512);
        // The rfind at position 0 is a prefix check, so the text after the file-system name is not
        // compared.
        EXPECT_EQ(s.selectionDescription.rfind("Disk 0 ( Partition " + std::to_string(c.partition) + " / " + c.fs + " / ", 0), 0u)
            << s.selectionDescription;
        // ScanRangeText joins both ends with " to ". A start of 2048 and an end of 67584 give
        // "2048 to 67584".
        EXPECT_EQ(ScanRangeText(s.rangeStart, s.rangeEnd), std::to_string(Num(k + "start")) + " to " + std::to_string(Num(k + "end")));
    }
}

// A partition record that ends past the disk (a damaged table) is swept only
// as far as the disk goes.
TEST_F(BasicScanStartTest, APartitionEndingPastTheDiskEndsWithIt)
{
    // The three ends are one sector past the disk, 2^40, and the largest 64-bit value, which tests
    // the clamp at the edge of the type.
    for (const std::uint64_t end : {Num("disk.sectors") + 1, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        // The edit goes straight into the inventory's first partition record and stays for later
        // iterations. Select runs after it, so the resolver reads the damaged record.
        inv.PartitionTable.Entry(0)->Records[0].EndSector = end;
        BasicScanStart s = ResolveBasicScanStart(inv, Select(Partition(1)));
        ASSERT_EQ(s.outcome, ScanStartOutcome::Start) << s.message;
        EXPECT_EQ(s.partition.Descriptor.StartSector, Num("p1.start"));
        // With a disk of 131072 sectors, a record end of 131073 is cut to 131072, and EndByte
        // becomes 131072 * 512.
        EXPECT_EQ(s.partition.Descriptor.EndSector, Num("disk.sectors")) << end;
        EXPECT_EQ(s.partition.Descriptor.ItemEnd, Num("disk.sectors")) << end;
        EXPECT_EQ(s.partition.Descriptor.EndByte, Num("disk.sectors") * 512) << end;
        EXPECT_EQ(s.rangeEnd, Num("disk.sectors"));
    }
}

TEST_F(BasicScanStartTest, WholeDiskStartsAtItsFirstPartition)
{
    // Selecting the disk itself takes its start and type from partition 1 and its end from the
    // disk's size.
    BasicScanStart s = ResolveBasicScanStart(inv, Select(disk));
    ASSERT_EQ(s.outcome, ScanStartOutcome::Start) << s.message;
    EXPECT_EQ(s.partition.Descriptor.StartSector, Num("p1.start"));
    EXPECT_EQ(s.partition.Descriptor.EndSector, Num("disk.sectors"));
    EXPECT_EQ(s.partition.Descriptor.FsType, "FAT32");
}

TEST_F(BasicScanStartTest, RefusalsInTheirOrder)
{
    // The expected texts come from the shared program state, so these checks follow whatever texts
    // it holds.
    const SharedMessageTexts& texts = ProgramState::Instance().Messages;
    // A fixed node.
    BasicScanStart s = ResolveBasicScanStart(inv, Select(inv.PhysicalDrivesItem));
    EXPECT_EQ(s.outcome, ScanStartOutcome::Message);
    EXPECT_EQ(s.message, texts.SelectDriveText);
    // A scan has run: silent, even for a drive that could not be opened.
    BasicScanStartInput in = Select(Partition(1));
    in.basicScanCount = 1;
    // Although no device can be opened, a scan count of 1 refuses silently. This shows that the
    // scan-count check comes before the device check.
    in.canOpen = [](const std::string&) { return false; };
    s = ResolveBasicScanStart(inv, in);
    EXPECT_EQ(s.outcome, ScanStartOutcome::Refused);
    EXPECT_TRUE(s.message.empty());
    // The device is gone.
    in.basicScanCount = 0;
    s = ResolveBasicScanStart(inv, in);
    EXPECT_EQ(s.outcome, ScanStartOutcome::Message);
    EXPECT_EQ(s.message, texts.DriveUnavailableText);
    // A type the Basic Search cannot read.
    in = Select(Partition(1));
    in.source.Partition.FsName = "Linux";
    s = ResolveBasicScanStart(inv, in);
    EXPECT_EQ(s.outcome, ScanStartOutcome::NotPossible);
    EXPECT_EQ(s.message, kRecoveryNotPossibleBasicText);
    // An end sector of 0.
    in = Select(Partition(1));
    in.source.Partition.Record.EndSector = 0;
    s = ResolveBasicScanStart(inv, in);
    EXPECT_EQ(s.outcome, ScanStartOutcome::Message);
    EXPECT_EQ(s.message, texts.EndSectorOrderText);
}

TEST_F(BasicScanStartTest, LogicalDriveThroughItsDiskOrItsOwnPath)
{
    const std::uint64_t start = Num("p1.start"), end = Num("p1.end");
    const struct {
        const char* what;
        bool dynamic;
        int answer;           // what the logical-scan question answers (not asked on a basic disk)
        bool asked;
        ScanStartOutcome outcome;
        const char* device;
        std::uint64_t first, last;
        bool viaDisk;
    } cases[] = {
        {"basic disk: through the disk, no question", false, 0, false, ScanStartOutcome::Start,
         "\\\\.\\PhysicalDrive0", start, end, true},
        {"dynamic disk, Perform Physical Scan", true, 2, true, ScanStartOutcome::Start, "\\\\.\\PhysicalDrive0",
         start, end, true},
        {"dynamic disk, Perform Logical Scan", true, 1, true, ScanStartOutcome::Start, "\\\\.\\E:", 0, end - start,
         false},
        {"dynamic disk, question cancelled", true, 0, true, ScanStartOutcome::Refused, "", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilding the inventory for each case drops the volume the previous case listed.
        List();
        const TreeNodeId volume = ListVolume(c.dynamic);
        ASSERT_NE(volume, kNoTreeNode);
        BasicScanStartInput in = Select(volume);
        bool asked = false;
        // The callback records that it was asked. The question must come only on a dynamic disk:
        // answer 2 scans through the disk, 1 scans E: itself, and 0 refuses silently.
        in.askLogicalScan = [&] {
            asked = true;
            return c.answer;
        };
        // Both the disk and the volume's own path are openable, so the answer alone decides the
        // device.
        in.canOpen = [](const std::string& path) { return path == "\\\\.\\PhysicalDrive0" || path == "\\\\.\\E:"; };
        const BasicScanStart s = ResolveBasicScanStart(inv, in);
        EXPECT_EQ(asked, c.asked);
        ASSERT_EQ(s.outcome, c.outcome) << s.message;
        // Outcomes other than Start are checked only for an empty message; the loop then moves to
        // the next case.
        if (c.outcome != ScanStartOutcome::Start) {
            EXPECT_TRUE(s.message.empty());
            continue;
        }
        EXPECT_EQ(s.partition.DevicePath, c.device);
        EXPECT_EQ(s.partition.Descriptor.FsType, "FAT32");
        // A logical scan counts sectors from the volume's start, so its range is 0 to end minus
        // start. A scan through the disk keeps p1's disk sectors.
        EXPECT_EQ(s.partition.Descriptor.StartSector, c.first);
        EXPECT_EQ(s.partition.Descriptor.EndSector, c.last);
        EXPECT_EQ(s.partition.Descriptor.EndByte, c.last * 512);
        EXPECT_EQ(s.partition.Descriptor.DiskNumber, 0u);
        EXPECT_EQ(s.partition.SelectedSourceKind, "Logical");
        EXPECT_EQ(s.logicalVolumeViaDisk, c.viaDisk);
        // The description is the volume node's tree text word for word, unlike the partition
        // prefix check above.
        EXPECT_EQ(s.selectionDescription, inv.Tree.Text(volume));
        if (c.viaDisk) {
            // Only scans through the disk carry the volume's extent and the disk's sector count.
            EXPECT_EQ(s.partition.VolumeExtent.StartSector, start);
            EXPECT_EQ(s.partition.VolumeExtent.EndSector, end);
            EXPECT_EQ(s.partition.CurrentDiskSectorCount, Num("disk.sectors"));
        }
    }
}

// Both searches resolve the same selection with one piece missing: where
// they agree, and where the Deep Search's typed range and type choice make
// them differ.
TEST_F(BasicScanStartTest, BothSearchesOverTheSameSelectionWithOnePieceMissing)
{
    const SharedMessageTexts& texts = ProgramState::Instance().Messages;
    // The outcomes with no message expect an empty string.
    const std::string none;
    struct Inputs {
        BasicScanStartInput basic;
        DeepScanStartInput deep;
    };
    struct Expect {
        ScanStartOutcome outcome;
        std::string message;
    };
    // A shared Expect is used where both searches must answer alike; the literal ones mark where
    // they differ.
    const Expect start{ScanStartOutcome::Start, none};
    const Expect refused{ScanStartOutcome::Refused, none};
    const Expect selectDrive{ScanStartOutcome::Message, texts.SelectDriveText};
    const Expect unavailable{ScanStartOutcome::Message, texts.DriveUnavailableText};
    const struct {
        const char* what;
        std::function<void(Inputs&)> take;   // takes the piece away from both inputs
        Expect basic, deep;
    } cases[] = {
        {"nothing missing", [](Inputs&) {}, start, start},
        {"no selected item",
         [](Inputs& in) { in.basic.selectedItem = in.deep.selectedItem = kNoTreeNode; }, selectDrive, selectDrive},
        {"a selection that describes no drive",
         [](Inputs& in) { in.basic.source.Kind = in.deep.source.Kind = DriveNodeKind::None; }, start, selectDrive},
        {"no device",
         [](Inputs& in) { in.basic.canOpen = in.deep.canOpen = [](const std::string&) { return false; }; },
         unavailable, unavailable},
        {"no free scan (one has run)",
         [](Inputs& in) { in.basic.basicScanCount = in.deep.deepScanCount = 1; }, refused, refused},
        {"no end sector on the partition record",
         [](Inputs& in) { in.basic.source.Partition.Record.EndSector = in.deep.source.Partition.Record.EndSector = 0; },
         {ScanStartOutcome::Message, texts.EndSectorOrderText}, start},
        {"no file-system type the Basic Search reads",
         [](Inputs& in) { in.basic.source.Partition.FsName = in.deep.source.Partition.FsName = "Linux"; },
         {ScanStartOutcome::NotPossible, kRecoveryNotPossibleBasicText}, start},
        {"no range typed",
         [](Inputs& in) { in.deep.startText = in.deep.endText = ""; }, start,
         {ScanStartOutcome::Message, texts.EndSectorOrderText}},
        {"no file-system type chosen",
         [](Inputs& in) { in.deep.fileSystemChoice = kDeepFileSystemChoiceCount - 1; }, start,
         {ScanStartOutcome::Message, kSelectFileSystemText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from inputs built fresh from partition 1. The Deep input copies the
        // node, source and canOpen, then gets p1's range as typed text. take runs last, so these
        // defaults cannot undo the removed piece.
        Inputs in;
        in.basic = Select(Partition(1));
        in.deep.selectedItem = in.basic.selectedItem;
        in.deep.source = in.basic.source;
        in.deep.canOpen = in.basic.canOpen;
        in.deep.startText = std::to_string(Num("p1.start"));
        in.deep.endText = std::to_string(Num("p1.end"));
        in.deep.fileSystemChoice = 1;   // FAT32
        c.take(in);
        const BasicScanStart basic = ResolveBasicScanStart(inv, in.basic);
        const DeepScanStart deep = ResolveDeepScanStart(inv, in.deep);
        EXPECT_EQ(basic.outcome, c.basic.outcome) << basic.message;
        // Messages are compared exactly, so Start and Refused must leave the message empty.
        EXPECT_EQ(basic.message, c.basic.message);
        EXPECT_EQ(deep.outcome, c.deep.outcome) << deep.message;
        EXPECT_EQ(deep.message, c.deep.message);
        // The mode text and mode of each search are checked only when that search starts.
        if (basic.outcome == ScanStartOutcome::Start) {
            EXPECT_EQ(basic.partition.Descriptor.ModeText, "Basic Search");
            EXPECT_EQ(basic.partition.RecoveryMode, RecoveryMode::Basic);
        }
        if (deep.outcome == ScanStartOutcome::Start) {
            // The typed range is what the Deep Search sweeps, whatever the record says.
            EXPECT_EQ(deep.rangeStart, Num("p1.start"));
            EXPECT_EQ(deep.rangeEnd, Num("p1.end"));
            EXPECT_EQ(deep.partition.Descriptor.FsType, "FAT32");
            EXPECT_EQ(deep.partition.Descriptor.ModeText, "Deep Search");
            EXPECT_EQ(deep.partition.RecoveryMode, RecoveryMode::Deep);
            EXPECT_EQ(deep.partition.DevicePath, "\\\\.\\PhysicalDrive0");
        }
    }
}

}  // namespace
}  // namespace torvane
