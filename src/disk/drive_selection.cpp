/*
 * Turns a node of the drive tree into the values a scan and the search dialog need, reading the
 * shared DriveInventory under its lock and changing nothing in it. DescribeDriveNode classifies
 * the node and gathers its source: disks and volumes from the DriveDetails payload of their own
 * item, partitions from the parent disk's record plus that disk's partition-table entry.
 * PrepareDriveSelection classifies first and returns early for an unclassified node or a
 * reselected volume. Otherwise it calls DescribeDriveNode and adds, per kind, the table, panel,
 * sector range and file-system choice, then drops the range and choice outside search modes.
 * CopyDiskContext copies a described disk into a CurrentPartition.
 */
#include "disk/drive_selection.h"

#include "base/program_state.h"
#include "base/text_routines.h"
#include "disk/drive_text.h"
#include "platform/device_registry.h"

#include <algorithm>

namespace torvane {
namespace {

// Deep and the carving searches scan a sector range.
bool ScansRange(RecoveryMode mode) { return mode >= RecoveryMode::Deep && mode <= RecoveryMode::Signature; }

// The disk number of a disk record: its own number, else its device id, else
// the tag in the item's text.
int DiskNumberOf(const DriveDetails& d, const std::string& itemText) {
    // A stated number is used only when it is below kMaxDisks; a number of kMaxDisks or more falls
    // through to the device id instead of being returned.
    if (!d.DiskNumberText.empty()) {
        const std::uint64_t n = ParseDecimalU64(d.DiskNumberText);
        if (n < static_cast<std::uint64_t>(kMaxDisks)) return static_cast<int>(n);
    }
    // A negative result means the device id gave no number, so the item text's tag decides; a text
    // without a tag yields disk 0, because ParseDiskNumber returns 0 on a missing tag.
    const int fromId = ParsePhysicalDriveNumber(d.DeviceId);
    if (fromId >= 0) return fromId;
    return ParseDiskNumber(TrimText(itemText));
}

// The partition record behind a partition item: the record that names this
// item, else (records made before their item existed) the first whose item
// has the same text.
int FindPartitionRecord(const DriveInventory& inv, int disk, TreeNodeId node) {
    // A disk with no partition-table entry has no records at all, so no partition item can be
    // matched.
    const DiskPartitionEntry* entry = inv.PartitionTable.Entry(disk);
    if (entry == nullptr) return -1;
    // The count is clamped so that a RecordCount above kMaxPartitionsPerDisk never indexes past
    // the Records array.
    const std::uint32_t n = std::min<std::uint32_t>(entry->RecordCount, kMaxPartitionsPerDisk);
    // The exact item match runs as a full pass before any text match, so a record naming this node
    // wins over an earlier record whose item merely shares its text.
    for (std::uint32_t i = 0; i < n; ++i)
        if (entry->Records[i].TreeItem == node) return static_cast<int>(i);
    const std::string text = inv.Tree.Text(node);
    // Records with no item are skipped; when several items carry the same text, the lowest record
    // index is returned.
    for (std::uint32_t i = 0; i < n; ++i) {
        const TreeNodeId item = entry->Records[i].TreeItem;
        if (item != kNoTreeNode && inv.Tree.Text(item) == text) return static_cast<int>(i);
    }
    return -1;
}

// What a scan needs of the disk whose record is `d`.
DiskContext DiskContextOf(const DriveDetails& d, int number, TreeNodeId item) {
    // The number comes from the caller rather than the record, so a disk found by its text tag
    // still gets that number.
    DiskContext c;
    c.Number = number;
    c.Item = item;
    c.SectorCount = ParseDecimalU64(d.TotalSectorsText);
    c.SizeMiB = d.SizeMiB;
    c.ModelText = d.ModelText;
    c.IdentityText = DiskIdentityText(d);
    c.Record = d;
    return c;
}

// "Disk 0 ( Partition 2 / NTFS / 16.00 MB )": the first, second, third and
// seventh value of the partition's property rows.
std::string PartitionDescription(int disk, const PartitionSource& p) {
    // Position is 0-based and shown 1-based: the record at index 1 is described as "Partition 2".
    return "Disk " + std::to_string(disk) + " ( Partition " + std::to_string(p.Position + 1) + " / " + p.FsName +
           " / " + p.SizeText + " )";
}

// The disk size a group node leaves for the main window: that of the last
// record listed under it (a volume record knows none: 0).
std::uint64_t LastRecordSizeMiB(const DriveInventory& inv, TreeNodeId group, bool volumes) {
    // A missing group and a group with no payload-bearing child both give 0. Each child with a
    // record overwrites the size, so children of 500 and 1000 MiB, in that order, leave 1000.
    std::uint64_t size = 0;
    if (group == kNoTreeNode) return size;
    for (TreeNodeId child : inv.Tree.Children(group))
        if (const auto* d = inv.Tree.PayloadAs<const DriveDetails>(child))
            size = volumes ? d->VolumeDiskSizeMiB : d->SizeMiB;
    return size;
}

}  // namespace

DiskContext DescribeDisk(const DriveInventory& inv, int disk) {
    auto lock = inv.Lock();
    // Without a "Physical Drives" group the default context is returned; its Number of -1 makes
    // Found() false.
    if (inv.PhysicalDrivesItem == kNoTreeNode) return {};
    const TreeNodeId item = FindDiskTreeItem(inv, disk, inv.PhysicalDrivesItem);
    if (item == kNoTreeNode) return {};
    const auto* d = inv.Tree.PayloadAs<const DriveDetails>(item);
    // An item without a record is also treated as unlisted, so only items with a DriveDetails
    // payload count as found disks.
    if (d == nullptr) return {};
    return DiskContextOf(*d, disk, item);
}

ScanSource DescribeDriveNode(const DriveInventory& inv, TreeNodeId node) {
    ScanSource s;
    auto lock = inv.Lock();
    s.Kind = ClassifyDriveNode(inv, node);
    // An unclassified node returns with only Kind set; Node, texts and DiskNumber keep their
    // defaults.
    if (s.Kind == DriveNodeKind::None) return s;
    s.Node = node;
    s.KindText = SelectedNodeKindText(s.Kind);
    s.ItemText = inv.Tree.Text(node);

    switch (s.Kind) {
    case DriveNodeKind::Disk: {
        const auto* d = inv.Tree.PayloadAs<const DriveDetails>(node);
        // A disk item without a record gets only a number from its text tag and its text as
        // description; Disk stays unfound and SizeMiB stays 0.
        if (d == nullptr) {
            s.DiskNumber = ParseDiskNumber(TrimText(s.ItemText));
            s.Description = s.ItemText;
            break;
        }
        s.DiskNumber = DiskNumberOf(*d, s.ItemText);
        s.Disk = DiskContextOf(*d, s.DiskNumber, node);
        s.SizeMiB = d->SizeMiB;
        s.Description = d->ItemText;
        break;
    }

    case DriveNodeKind::Volume: {
        const auto* d = inv.Tree.PayloadAs<const DriveDetails>(node);
        VolumeSource& v = s.Volume;
        if (d == nullptr) {
            // The first character of the item text is taken as the drive letter: an item "E: Data"
            // gives the path \\.\E:. An empty text gives an empty substr, not an exception.
            v.Path = "\\\\.\\" + s.ItemText.substr(0, 1) + ":";
            s.Description = s.ItemText;
            break;
        }
        // The record's device id is preferred; the letter taken from the text is used only when
        // that id is empty.
        v.Path = !d->DeviceId.empty() ? d->DeviceId : "\\\\.\\" + s.ItemText.substr(0, 1) + ":";
        v.FsName = d->FsName;
        v.SectorCount = ParseDecimalU64(d->VolumeSectorCountText);
        v.Extent.DiskNumber = d->ExtentDiskNumber;
        v.Extent.Dynamic = d->Dynamic;
        v.Extent.StartSector = d->ExtentStart;
        v.Extent.EndSector = d->ExtentEnd;
        v.Record = *d;
        // A volume's disk is the disk holding its extent, and its size is the record's
        // VolumeDiskSizeMiB rather than the volume's own size.
        s.DiskNumber = static_cast<int>(d->ExtentDiskNumber);
        s.SizeMiB = d->VolumeDiskSizeMiB;
        s.Description = d->ItemText;
        break;
    }

    case DriveNodeKind::Partition: {
        // The disk is the parent item's: its record's number, else its text's tag.
        const TreeNodeId parent = inv.Tree.Parent(node);
        const std::string parentText = inv.Tree.Text(parent);
        const auto* diskRecord = inv.Tree.PayloadAs<const DriveDetails>(parent);
        const int disk = diskRecord != nullptr ? DiskNumberOf(*diskRecord, parentText)
                                               : ParseDiskNumber(TrimText(parentText));
        s.DiskNumber = disk;
        // Disk is filled even when the number matches no listed disk; callers test Disk.Found().
        s.Disk = DescribeDisk(inv, disk);
        const int pos = FindPartitionRecord(inv, disk, node);
        // No matching record leaves Partition.Position at -1 and Description empty, which
        // PrepareDriveSelection treats as "nothing shown".
        if (pos < 0) break;
        // The entry is non-null here: FindPartitionRecord returns a non-negative position only
        // after finding the entry, and that position is below the clamped count, so both indexings
        // stay in range.
        const DiskPartitionEntry* entry = inv.PartitionTable.Entry(disk);
        PartitionSource& p = s.Partition;
        p.Position = pos;
        p.FsName = entry->FsNames[static_cast<std::size_t>(pos)];
        p.Record = entry->Records[static_cast<std::size_t>(pos)];
        p.SizeText = PartitionSizeText(p.Record);
        s.Description = PartitionDescription(disk, p);
        break;
    }

    // Group nodes and the root carry only their kind, kind text, node and item text.
    case DriveNodeKind::Computer:
    case DriveNodeKind::PhysicalDrives:
    case DriveNodeKind::LogicalDrives:
    case DriveNodeKind::Recognised:
    case DriveNodeKind::None: break;
    }
    return s;
}

void CopyDiskContext(const DiskContext& disk, CurrentPartition& p) {
    p.CurrentDiskSectorCount = disk.SectorCount;
    // The first sector is always reset to 0; the model text is written to both descriptor fields.
    p.DiskFirstSector = 0;
    p.Descriptor.DiskModelText = disk.ModelText;
    p.Descriptor.DiskModelTextCopy = disk.ModelText;
    p.Descriptor.DiskIdentity = disk.IdentityText;
}

DriveSelection PrepareDriveSelection(const DriveInventory& inv, TreeNodeId node, const DriveSelectionContext& ctx) {
    DriveSelection s;
    // Starting from the context's ShownItem means kinds that do not set it hand the previous item
    // back unchanged.
    s.ShownItem = ctx.ShownItem;
    auto lock = inv.Lock();
    s.Kind = ClassifyDriveNode(inv, node);
    if (s.Kind == DriveNodeKind::None) return s;
    const RecoveryMode mode = ctx.RecoveryMode;
    const std::string text = inv.Tree.Text(node);
    // Only a volume is skipped when reselected; a disk or partition that is already shown is
    // rebuilt. An Unchanged result carries no Source.
    if (s.Kind == DriveNodeKind::Volume && text == ctx.ShownItem) {
        s.Unchanged = true;
        return s;
    }
    s.Source = DescribeDriveNode(inv, node);
    const ScanSource& src = s.Source;

    switch (s.Kind) {
    case DriveNodeKind::Computer:
        s.NodeKindText = SelectedNodeKindText(s.Kind);
        s.ShowTable = false;
        s.ShowProgressStatics = true;
        // Range-scanning modes hide the range group here; other modes leave ShowRange unset.
        if (ScansRange(mode)) s.ShowRange = false;
        break;

    case DriveNodeKind::PhysicalDrives:
    case DriveNodeKind::LogicalDrives: {
        const bool volumes = s.Kind == DriveNodeKind::LogicalDrives;
        s.NodeKindText = SelectedNodeKindText(s.Kind);
        if (ScansRange(mode)) s.ShowRange = false;
        s.Table = volumes ? LogicalDrivesTable(inv) : PhysicalDrivesTable(inv);
        s.ShowTable = true;
        // The size left for a group is the last listed record's, e.g. the last disk under
        // "Physical Drives".
        s.DriveSizeMiB = LastRecordSizeMiB(inv, node, volumes);
        break;
    }

    case DriveNodeKind::Disk: {
        const auto* d = inv.Tree.PayloadAs<const DriveDetails>(node);
        s.NodeKindText = SelectedNodeKindText(s.Kind);
        s.ShownItem = text;
        // A disk item without a record shows no table: ShowTable stays false and only the kind
        // text and ShownItem change.
        if (d == nullptr) break;
        const int disk = src.DiskNumber;
        s.DiskIndex = disk;
        s.DeviceId = d->DeviceId;
        s.DriveSizeMiB = src.SizeMiB;
        s.Table = NameValueTable(DiskPropertyRows(*d));
        s.ShowTable = true;

        const std::uint64_t sectors = src.Disk.SectorCount;
        std::uint64_t first = 0;
        // The range starts at the first partition record's start sector, else 0. A disk of 1000000
        // sectors whose first record starts at 2048 gets the range 2048..1000000 within
        // 0..1000000.
        if (const DiskPartitionEntry* entry = inv.PartitionTable.Entry(disk); entry && entry->RecordCount > 0)
            first = entry->Records[0].StartSector;
        s.MediaDiskSectors = sectors;
        // Deep Search preselects the file system named inside the parentheses of the disk's first
        // child item. Names are tried in the order FAT16, FAT32, NTFS, exFAT, and the first found
        // wins; no child or no match gives "".
        if (mode == RecoveryMode::Deep) {
            const TreeNodeId firstChild = inv.Tree.FirstChild(node);
            std::string fs;
            if (firstChild != kNoTreeNode) {
                const std::string inner = GetTextInParentheses(inv.Tree.Text(firstChild));
                for (const char* name : {"FAT16", "FAT32", "NTFS", "exFAT"})
                    if (inner.find(name) != std::string::npos) {
                        fs = name;
                        break;
                    }
            }
            s.FsComboName = fs;  // "" selects the fifth ("other") entry
        }
        if (ScansRange(mode)) {
            s.ShowRange = true;
            s.SetRange = true;
            s.RangeStart = first;
            s.RangeEnd = sectors;
            s.RangeMin = 0;
            s.RangeMax = sectors;
        }
        break;
    }

    case DriveNodeKind::Volume: {
        const auto* d = inv.Tree.PayloadAs<const DriveDetails>(node);
        s.NodeKindText = SelectedNodeKindText(s.Kind);
        s.ShownItem = text;
        // Selecting a volume hides the "Select drive to start recovery..." panel.
        s.ShowProgressStatics = false;
        if (d == nullptr) break;
        s.DriveSizeMiB = src.SizeMiB;
        s.DeviceId = d->DeviceId;
        s.VolumePath = src.Volume.Path;
        // With scan results held, Basic and Deep withhold the volume's data: an empty table, a
        // range end of 0 and no file-system preselection.
        const bool withheld = (mode == RecoveryMode::Basic || mode == RecoveryMode::Deep) && ctx.HoldsResults;
        s.Table = NameValueTable(withheld ? std::vector<PropertyRow>{} : VolumePropertyRows(*d));
        s.ShowTable = true;
        const std::uint64_t end = withheld ? 0 : src.Volume.SectorCount;
        if (mode == RecoveryMode::Deep && !withheld)
            s.FsComboName = d->FsName;
        if (ScansRange(mode)) {
            s.ShowRange = true;
            s.SetRange = true;
            s.RangeStart = 0;
            s.RangeEnd = end;
            s.RangeMin = 0;
            s.RangeMax = end;
        }
        break;
    }

    case DriveNodeKind::Partition: {
        // The size is zeroed before the record check, so even an unmatched partition leaves 0 for
        // the main window.
        s.DriveSizeMiB = 0;
        const PartitionSource& part = src.Partition;
        // Without a record, NodeKindText, ShownItem and the table keep their previous values from
        // the context.
        if (part.Position < 0) break;  // nothing shown
        const int disk = src.DiskNumber;
        s.DiskIndex = disk;
        s.PartitionPosition = part.Position;
        s.NodeKindText = SelectedNodeKindText(s.Kind);
        s.ShownItem = text;
        // A partition takes the device id of its parent disk's record, since its own item has
        // none.
        if (const auto* diskRecord = inv.Tree.PayloadAs<const DriveDetails>(inv.Tree.Parent(node)))
            s.DeviceId = diskRecord->DeviceId;
        s.Table = NameValueTable(PartitionPropertyRows(inv, part.Position, part.FsName, disk));
        s.ShowTable = true;
        s.MediaDiskSectors = src.Disk.SectorCount;
        if (mode == RecoveryMode::Deep)
            s.FsComboName = part.FsName;
        if (ScansRange(mode)) {
            // While Deep's removable-media scan runs, the range values are still set but ShowRange
            // stays unset, so the group's visibility is left as it is.
            if (!(mode == RecoveryMode::Deep && ctx.RemovableScanRunning))
                s.ShowRange = true;
            s.SetRange = true;
            // The range is the partition's own extent, but it may be moved anywhere on the whole
            // disk: 0 up to the disk's sector count.
            s.RangeStart = part.Record.StartSector;
            s.RangeEnd = part.Record.EndSector;
            s.RangeMin = 0;
            s.RangeMax = src.Disk.SectorCount;
        }
        break;
    }

    case DriveNodeKind::Recognised: {
        // A file system the Deep Search's sweep found inside a logical drive:
        // the drive's rows in the "Found File System" list, the type in the
        // combo, the row's extent in the range group.
        s.NodeKindText = SelectedNodeKindText(s.Kind);
        // Clearing ShownItem means the next volume selection cannot compare equal to it and is
        // always rebuilt.
        s.ShownItem = std::string();
        s.ShowTable = false;
        s.ShowProgressStatics = false;
        s.Recognised = DescribeRecognisedNode(inv, node);
        // Outside Deep Search, or when the node cannot be described, the found-file-system list
        // stays hidden and no range is set.
        if (!s.Recognised || mode != RecoveryMode::Deep)
            break;
        s.ShowFoundFsList = true;
        s.VolumePath = s.Recognised->VolumePath;
        // DeviceId is given the volume path, so a scan opens the drive that holds the found file
        // system.
        s.DeviceId = s.Recognised->VolumePath;
        s.FsComboName = s.Recognised->FsName;
        const RecognisedRange range = RecognisedSelectionRange(*s.Recognised);
        s.ShowRange = true;
        s.SetRange = true;
        s.RangeStart = range.Start;
        s.RangeEnd = range.End;
        s.RangeMin = range.Min;
        s.RangeMax = range.Max;
        break;
    }

    case DriveNodeKind::None: break;
    }
    // Outside search modes every kind drops its range and file-system choices: ShowRange goes back
    // to "leave it", which also undoes the hiding done for group nodes.
    if (!IsSearchMode(mode)) {
        s.ShowRange.reset();
        s.SetRange = false;
        s.FsComboName.reset();
    }
    return s;
}

}  // namespace torvane
