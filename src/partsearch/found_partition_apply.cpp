/*
 * Records partitions a search found in a disk's partition table and, unless the find is automatic,
 * in the drive tree. KeepFoundPartitions copies the searched finds out, grouped by each disk's
 * device path. RestoreFoundPartitions takes that list and adds them back through
 * ApplyFoundPartition, matching disks by device path rather than by disk number. KeyOfDriveItem
 * and FindDriveItem do the same for a single tree item: one builds a key of texts and device path,
 * the other finds the item the key describes.
 */
#include "partsearch/found_partition_apply.h"

#include "disk/drive_selection.h"
#include "disk/drive_tree_rules.h"
#include "partsearch/partition_search_tree.h"

namespace torvane {

TreeNodeId ApplyFoundPartition(DriveInventory& inventory, int disk, TreeNodeId diskItem,
                               const FoundPartitionEvent& found)
{
    DiskPartitionEntry* entry = inventory.PartitionTable.Entry(disk);
    // A missing entry or a refused Put leaves the record unset, and no tree item is made.
    if (!entry || !entry->Put(found.index, found.fsName, found.start, found.end, kNoTreeItem))
        return kNoTreeNode;
    PartitionRecord& record = entry->Records[static_cast<std::size_t>(found.index)];
    if (found.hasGeometry) {
        record.Geometry = found.geometry;
        record.GeometryFromSearch = true;
    }
    record.FoundBySearch = true;
    // An automatic find stays in the table with the kNoTreeItem it was put with, so
    // KeepFoundPartitions never copies it out.
    if (found.automatic)
        return kNoTreeNode;
    const TreeNodeId item = AddDriveTreeItem(inventory, found.itemText, diskItem);
    record.TreeItem = item;
    HighlightFoundPartition(inventory, disk, found.index, found.itemText);
    return item;
}

void HighlightFoundPartition(DriveInventory& inventory, int disk, int recordIndex, const std::string& /*text*/)
{
    const DiskPartitionEntry* entry = inventory.PartitionTable.Entry(disk);
    // The index is checked here because callers other than ApplyFoundPartition may pass any record
    // number.
    if (!entry || recordIndex < 0 || recordIndex >= kMaxPartitionsPerDisk)
        return;
    const TreeItemId item = entry->Records[static_cast<std::size_t>(recordIndex)].TreeItem;
    if (item != kNoTreeItem)
        inventory.Tree.SetHighlight(item);
    const TreeNodeId root = inventory.Tree.RootItem();
    if (root != kNoTreeNode)
        inventory.Tree.RequestExpand(root);
}

namespace {

// The device behind the disk of `inventory` numbered `disk`, as its record
// names it ("" when no such disk is listed).
std::string DeviceOfDisk(const DriveInventory& inventory, int disk)
{
    if (disk < 0)
        return {};
    const DiskContext context = DescribeDisk(inventory, disk);
    return context.Found() ? context.Record.DevicePath : std::string();
}

}  // namespace

std::vector<KeptDiskFinds> KeepFoundPartitions(const DriveInventory& inventory)
{
    std::vector<KeptDiskFinds> kept;
    const TreeNodeId drives = inventory.PhysicalDrivesItem;
    if (drives == kNoTreeNode)
        return kept;
    for (TreeNodeId item : inventory.Tree.Children(drives)) {
        const PartitionSearchTarget target = PartitionSearchTargetOf(inventory, item);
        KeptDiskFinds disk;
        disk.device = DeviceOfDisk(inventory, target.disk);
        // The device path is looked up before the lock is taken; only the table read below is done
        // under it.
        auto lock = inventory.Lock();
        const DiskPartitionEntry* entry = inventory.PartitionTable.Entry(target.disk);
        if (!entry || disk.device.empty())
            continue;
        for (std::uint32_t j = 0; j < entry->RecordCount && j < kMaxPartitionsPerDisk; ++j) {
            const PartitionRecord& r = entry->Records[j];
            // Only finds that got a tree item are kept, so automatic ones are left out.
            if (!r.FoundBySearch || r.TreeItem == kNoTreeItem)
                continue;
            disk.partitions.push_back(
                {entry->FsNames[j], r.StartSector, r.EndSector, r.Geometry, r.GeometryFromSearch});
        }
        if (!disk.partitions.empty())
            kept.push_back(std::move(disk));
    }
    return kept;
}

int RestoreFoundPartitions(DriveInventory& inventory, const std::vector<KeptDiskFinds>& kept)
{
    int restored = 0;
    const TreeNodeId drives = inventory.PhysicalDrivesItem;
    // An empty list returns 0 without walking the tree.
    if (drives == kNoTreeNode || kept.empty())
        return 0;
    for (TreeNodeId item : inventory.Tree.Children(drives)) {
        const PartitionSearchTarget target = PartitionSearchTargetOf(inventory, item);
        const std::string device = DeviceOfDisk(inventory, target.disk);
        if (device.empty())
            continue;
        for (const KeptDiskFinds& disk : kept) {
            if (disk.device != device)
                continue;
            for (const KeptFoundPartition& p : disk.partitions) {
                FoundPartitionEvent found;
                {
                    auto lock = inventory.Lock();
                    const DiskPartitionEntry* entry = inventory.PartitionTable.Entry(target.disk);
                    // A full table ends this disk's list, not just the current find; later finds
                    // for the disk are dropped.
                    if (!entry || entry->Full())
                        break;
                    bool listed = false;
                    for (std::uint32_t j = 0; j < entry->RecordCount; ++j)
                        listed = listed || (entry->FsNames[j] == p.fsName && entry->Records[j].StartSector == p.start);
                    if (listed)
                        continue;
                    // The find is appended after the last record, and its item text numbers it
                    // from 1, so index 3 becomes item 4.
                    found.index = static_cast<int>(entry->RecordCount);
                }
                found.fsName = p.fsName;
                found.start = p.start;
                found.end = p.end;
                found.hasGeometry = p.geometryFromSearch;
                found.geometry = p.geometry;
                found.itemText = PartitionItemText(found.index + 1, p.fsName);
                // Only finds that got a tree node are counted as restored.
                if (ApplyFoundPartition(inventory, target.disk, item, found) != kNoTreeNode)
                    ++restored;
            }
        }
    }
    return restored;
}

DriveItemKey KeyOfDriveItem(const DriveInventory& inventory, TreeNodeId item)
{
    DriveItemKey key;
    if (item == kNoTreeNode)
        return key;
    key.text = inventory.Tree.Text(item);
    const DriveNodeKind kind = ClassifyDriveNode(inventory, item);
    // Only disks and partitions get a device path. Any other node is keyed by its text alone.
    if (kind == DriveNodeKind::Disk || kind == DriveNodeKind::Partition) {
        const PartitionSearchTarget target = PartitionSearchTargetOf(inventory, item);
        key.device = DeviceOfDisk(inventory, target.disk);
        // diskText is what marks a key as a partition. FindDriveItem returns the disk itself when
        // it is empty.
        if (kind == DriveNodeKind::Partition && target.diskItem != kNoTreeNode)
            key.diskText = inventory.Tree.Text(target.diskItem);
    }
    return key;
}

TreeNodeId FindDriveItem(const DriveInventory& inventory, const DriveItemKey& key)
{
    if (key.text.empty())
        return kNoTreeNode;
    if (!key.device.empty() && inventory.PhysicalDrivesItem != kNoTreeNode) {
        // The disk by its device, then the partition by its text below it.
        for (TreeNodeId disk : inventory.Tree.Children(inventory.PhysicalDrivesItem)) {
            // The first disk with the key's device decides the result. If the partition text is
            // not below it, no other disk is tried.
            if (DeviceOfDisk(inventory, PartitionSearchTargetOf(inventory, disk).disk) != key.device)
                continue;
            if (key.diskText.empty())
                return disk;
            for (TreeNodeId child : inventory.Tree.Children(disk))
                if (inventory.Tree.Text(child) == key.text)
                    return child;
            return kNoTreeNode;
        }
        return kNoTreeNode;
    }
    // Without a device path the whole tree is searched by text alone. The result is kNoTreeNode
    // when no item carries that text.
    TreeNodeId same = kNoTreeNode;
    inventory.Tree.ForEachPreOrder(kNoTreeNode, [&](TreeNodeId id) {
        if (inventory.Tree.Text(id) != key.text)
            return true;
        same = id;
        return false;
    });
    return same;
}

}  // namespace torvane
