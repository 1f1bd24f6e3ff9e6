/*
 * Builds and changes a search dialog's drive tree and per-disk partition table. CreateRoots sets
 * up the root items, and NewRecord hands out records that ClearRecords frees. ResetForRefresh
 * empties the table and lists but leaves the tree and records alone. Partitions reach a disk's
 * table entry two ways: ListDiskPartitions stores a table walk's results, and
 * AddLogicalVolumePartition adds a mounted volume that walk missed. Both insert tree items through
 * AddDriveTreeItem and store records while holding Lock(), taking the inventory lock before the
 * tree's.
 */
#include "disk/drive_inventory.h"

#include "base/program_state.h"
#include "base/text_routines.h"
#include "disk/drive_text.h"
#include "disk/volume_geometry.h"

#include <algorithm>

namespace torvane {

// Resets LogicalDrivesItem even when no such item is made, so no id from the cleared tree
// survives; the selection restarts at the root.
void DriveInventory::CreateRoots(bool withLogicalDrives) {
    Tree.Clear();
    TreeNodeInit init;
    init.text = "My Computer";
    init.image = kImageComputer;
    MyComputerItem = Tree.InsertChild(kNoTreeNode, init);
    init.text = "Physical Drives";
    init.image = kImageDriveGroup;
    PhysicalDrivesItem = Tree.InsertChild(MyComputerItem, init);
    LogicalDrivesItem = kNoTreeNode;
    if (withLogicalDrives) {
        init.text = "Logical Drives";
        LogicalDrivesItem = Tree.InsertChild(MyComputerItem, init);
    }
    Tree.RequestExpand(MyComputerItem);
    SelectedItem = MyComputerItem;
}

// Records sit behind unique_ptr in a deque, so a returned pointer stays valid as more records are
// added, until ClearRecords.
DriveDetails* DriveInventory::NewRecord() {
    auto lock = Lock();
    records_.push_back(std::make_unique<DriveDetails>());
    return records_.back().get();
}

void DriveInventory::ClearRecords() {
    auto lock = Lock();
    records_.clear();
}

std::string DriveInventory::ModeName() const { return RecoveryModeText(RecoveryMode, SignatureModeText); }

void DriveInventory::ResetForRefresh() {
    auto lock = Lock();
    PartitionTable.Reset();
    DiskMediaList.clear();
    DiskIdentityList.clear();
    VolumeSizeList.clear();
    SmpParamList.clear();
    AccessDeniedDisks.clear();
    DynamicDisks.clear();
    RecognisedVolumes.Clear();
    LogicalDrivesListed = false;
}

namespace {
bool InSearchMode(const DriveInventory& inv) { return IsSearchMode(inv.RecoveryMode); }
}  // namespace

TreeNodeId AddDriveTreeItem(DriveInventory& inv, const std::string& text, TreeNodeId parent) {
    // Outside the search modes nothing is inserted; callers still store the record, with no item.
    if (!InSearchMode(inv)) return kNoTreeNode;
    // The inventory's lock first, then the tree's: the order every reader takes.
    auto lock = inv.Lock();
    auto treeLock = inv.Tree.Lock();
    // Returning the parent itself, not a new item, keeps partitions from nesting under a
    // partition; AddLogicalVolumePartition checks for this return.
    if (parent != kNoTreeNode && inv.Tree.Text(parent).find("Partition") != std::string::npos) return parent;
    if (parent == kNoTreeNode) parent = inv.SelectedItem.load();
    if (parent == kNoTreeNode || !inv.Tree.IsValid(parent)) return kNoTreeNode;
    TreeNodeInit init;
    init.text = text;
    init.image = kImagePartition;
    TreeNodeId item = inv.Tree.InsertChild(parent, init);
    inv.Tree.RequestExpand(parent);
    return item;
}

TreeNodeId FindDiskTreeItem(const DriveInventory& inv, int disk, TreeNodeId parent) {
    // Substring match on the child's text, so the first child whose text contains the disk's tag
    // wins.
    const std::string tag = FormatDiskTag(disk);
    return inv.Tree.FindChildIf(parent, [&](TreeNodeId child) {
        return inv.Tree.Text(child).find(tag) != std::string::npos;
    });
}

std::string DiskIdentityText(const DriveDetails& d) {
    return TrimText(d.ModelText + "||" + d.DiskCapacityText + "||" +
                    std::to_string(ParseDecimalU64(d.TotalSectorsText)) + "||" + d.DiskNumberText);
}

PartitionWalk ListDiskPartitions(DriveInventory& inv, int diskIndex, Device& disk, std::uint64_t diskSectors,
                                 TreeNodeId parent) {
    PartitionWalk walk = WalkPartitionTable(disk, diskSectors);
    // Geometry of the FAT partitions is read before any lock is taken.
    std::vector<VolumeGeometry> geometry(walk.Partitions.size());
    std::vector<bool> haveGeometry(walk.Partitions.size(), false);
    for (std::size_t i = 0; i < walk.Partitions.size(); ++i)
        if (walk.Partitions[i].FsName.rfind("FAT", 0) == 0)
            haveGeometry[i] = ReadPartitionGeometry(disk, walk.Partitions[i], geometry[i]);

    auto lock = inv.Lock();
    DiskPartitionEntry* entry = inv.PartitionTable.Entry(diskIndex);
    // With no entry for this disk nothing is stored, not even the dynamic flag.
    if (!entry) return walk;
    if (walk.Dynamic) inv.DynamicDisks.push_back(diskIndex);
    for (std::size_t i = 0; i < walk.Partitions.size(); ++i) {
        const FoundPartition& part = walk.Partitions[i];
        const int pos = static_cast<int>(i);
        TreeNodeId item = kNoTreeNode;
        if (parent != kNoTreeNode) item = AddDriveTreeItem(inv, PartitionItemText(pos + 1, part.FsName), parent);
        // When Put refuses a position the loop stops, so later partitions get no record;
        // Records[i] matches pos only because each earlier Put succeeded.
        if (!entry->Put(pos, part.FsName, part.StartSector, part.EndSector, item)) break;
        entry->Records[i].TableEndSector = part.TableEndSector;
        if (haveGeometry[i]) entry->Records[i].Geometry = geometry[i];
    }
    return walk;
}

namespace {

// Whether a listed partition already stands for the mounted volume's extent.
bool VolumeListed(const DiskPartitionEntry& entry, const VolumeDiskExtent& ext) {
    // Clamped so a bad RecordCount never indexes past the record array.
    std::uint32_t n = std::min<std::uint32_t>(entry.RecordCount, kMaxPartitionsPerDisk);
    for (std::uint32_t i = 0; i < n; ++i) {
        const PartitionRecord& r = entry.Records[i];
        if (r.StartSector == ext.StartSector && r.EndSector == ext.EndSector) return true;
        if (r.EndSector == ext.EndSector) continue;  // same end, another start: a different partition
        bool startInside = r.StartSector >= ext.StartSector && r.StartSector < ext.EndSector;
        // Example: extent 2048..1026048 and record 2048..1026000 give startInside true and 1026000
        // + 63 >= 1026048, so the volume counts as listed.
        bool endNear = r.EndSector + 63 >= ext.EndSector && r.EndSector <= ext.EndSector + 63;
        if (startInside && endNear) return true;
    }
    return false;
}

}  // namespace

void AddLogicalVolumePartition(DriveInventory& inv, const std::string& fsName, const VolumeDiskExtent& extent) {
    if (!extent.Known) return;
    // Volumes reporting plain "FAT" are listed under the walk's name "FAT16".
    std::string name = fsName == "FAT" ? "FAT16" : fsName;
    auto lock = inv.Lock();
    DiskPartitionEntry* entry = inv.PartitionTable.Entry(static_cast<int>(extent.DiskNumber));
    if (!entry) return;
    if (VolumeListed(*entry, extent)) return;
    TreeNodeId diskItem = FindDiskTreeItem(inv, static_cast<int>(extent.DiskNumber), inv.PhysicalDrivesItem);
    if (diskItem == kNoTreeNode || inv.PhysicalDrivesItem == kNoTreeNode) return;
    // The partition's number follows the disk item's children; its record
    // never overwrites one in use.
    int pos = std::max(inv.Tree.CountChildItems(diskItem), static_cast<int>(entry->RecordCount));
    if (pos >= kMaxPartitionsPerDisk) return;
    TreeNodeId item = AddDriveTreeItem(inv, PartitionItemText(pos + 1, name), diskItem);
    // A disk item whose text contains "Partition" returns itself; the record then gets no item
    // rather than the disk's.
    if (item == diskItem) item = kNoTreeNode;
    entry->Put(pos, name, extent.StartSector, extent.EndSector, item);
}

}  // namespace torvane
