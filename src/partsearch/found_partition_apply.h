// What the GUI thread does with each partition a search reports, on the
// drive inventory it owns: the record goes into the disk's partition table,
// an item "Partition - N ( TYPE )" goes under the disk's item, and the item
// is marked and its tree expanded (HighlightFoundPartition; the view draws
// the mark dark green). A partition the automatic way made current gets a
// record but no item.
#pragma once

#include "disk/drive_inventory.h"
#include "partsearch/partition_search.h"

#include <string>
#include <vector>

namespace torvane {

// Applies `found` to disk `disk` of `inventory`. Returns the new item, or
// kNoTreeNode (the automatic way, a disk out of range, a full table).
TreeNodeId ApplyFoundPartition(DriveInventory& inventory, int disk, TreeNodeId diskItem,
                               const FoundPartitionEvent& found);

// Marks the item of record `recordIndex` of disk `disk` and expands the tree's
// root item. `text` is the item's text, which nothing else uses.
void HighlightFoundPartition(DriveInventory& inventory, int disk, int recordIndex, const std::string& text = {});

// ---- a drive list rebuilt because a device came or went -------------------------------

// The partitions the searches found on one disk, by the disk's device (its
// backing path: /dev/sdb, an image file), in the order found.
struct KeptFoundPartition {
    std::string fsName;
    std::uint64_t start = 0, end = 0;
    VolumeGeometry geometry;
    bool geometryFromSearch = false;
};
struct KeptDiskFinds {
    std::string device;
    std::vector<KeptFoundPartition> partitions;
};
// An item of the drive tree as it can be found again in a rebuilt list: its
// text, and for a disk's or a partition's item the disk's device.
struct DriveItemKey {
    std::string device;    // empty: not on a disk
    std::string text;      // the item's own text
    std::string diskText;  // for a partition item: its disk item's text
};

// What the searches found on the disks of `inventory` (records with an item).
std::vector<KeptDiskFinds> KeepFoundPartitions(const DriveInventory& inventory);
// Puts what was kept back on the disks of `inventory` whose devices are still
// there (as the searches put them: a record, an item, the mark); disks that
// are gone take theirs with them. A partition the listing shows itself (the
// same type and start) is not added twice. Returns how many were put back.
int RestoreFoundPartitions(DriveInventory& inventory, const std::vector<KeptDiskFinds>& kept);
DriveItemKey KeyOfDriveItem(const DriveInventory& inventory, TreeNodeId item);
// The item `key` names in `inventory`, kNoTreeNode when it is gone.
TreeNodeId FindDriveItem(const DriveInventory& inventory, const DriveItemKey& key);

}  // namespace torvane
