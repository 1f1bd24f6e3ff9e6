#include "fsrecovery/scan_start.h"

#include "base/program_state.h"
#include "disk/drive_selection.h"
#include "disk/drive_text.h"
#include "disk/drive_tree_rules.h"
#include "disk/partition_table.h"
#include "fsrecovery/basic_scan.h"
#include "fsrecovery/basic_scan_start.h"
#include "fsrecovery/deep_scan_start.h"
#include "fsrecovery/store/name_rules.h"
#include "fsrecovery/store/scan_results.h"
#include "platform/device_registry.h"

#include <algorithm>

namespace torvane {

namespace {

ScanStart Tell(ScanStart out, const std::string& text, ScanStart::RangeBox box = ScanStart::RangeBox::None)
{
    out.outcome = ScanStartOutcome::Message;
    out.message = text;
    out.messageBox = box;
    return out;
}

// The end of the selection, in the sectors the range group counts: its Max
// when it shows one, else the selected drive's own size (0: not known).
std::uint64_t SelectionEnd(const ScanStartInput& in)
{
    if (in.rangeMax != 0)
        return in.rangeMax;
    const ScanSource& src = in.source;
    switch (src.Kind) {
    case DriveNodeKind::Recognised:
        return in.recognised ? in.recognised->DriveSectors : 0;
    case DriveNodeKind::Volume:
        return src.Volume.SectorCount;
    case DriveNodeKind::Disk:
    case DriveNodeKind::Partition:
        return src.Disk.SectorCount;
    default:
        return 0;
    }
}

bool CanOpen(const ScanStartInput& in, const std::string& path)
{
    if (path.empty())
        return false;
    if (in.canOpen)
        return in.canOpen(path);
    CurrentPartition probe;
    probe.DevicePath = path;
    return CanOpenCurrentDevice(probe);
}

// The range as the sector edits hold it. On a refusal `out` carries the
// message and the box it is about.
bool ReadTypedRange(const ScanStartInput& in, ScanStart& out, std::uint64_t& start, std::uint64_t& end)
{
    const SharedMessageTexts& texts = ProgramState::Instance().Messages;
    using Box = ScanStart::RangeBox;
    const std::string startText = TrimWhite(in.startText), endText = TrimWhite(in.endText);
    if (startText.empty() || endText.empty()) {
        out = Tell(out, texts.EndSectorOrderText, startText.empty() ? Box::Start : Box::End);
        return false;
    }
    const std::optional<std::uint64_t> first = ParseSectorNumber(startText);
    const std::optional<std::uint64_t> last = ParseSectorNumber(endText);
    if (!first || !last) {
        out = Tell(out, kEnterPositiveIntegerText, !first ? Box::Start : Box::End);
        return false;
    }
    if (*first >= *last) {
        out = Tell(out, texts.EndSectorOrderText, Box::End);
        return false;
    }
    start = *first;
    end = *last;
    // An end past the drive's end is the drive's end: what is swept, what
    // the scan shows and what the box holds say the same.
    if (const std::uint64_t limit = SelectionEnd(in); limit != 0 && end > limit) {
        end = limit;
        out.endSectorShown = limit;
        if (start >= end) {
            out = Tell(out, texts.EndSectorOrderText, Box::Start);
            return false;
        }
    }
    return true;
}

// A file system found inside a logical drive: its row gives the geometry,
// the combo the type, and the drive is read through its own device.
ScanStart ResolveRecognisedStart(ScanStart out, const ScanStartInput& in, std::uint64_t start, std::uint64_t end)
{
    const SharedMessageTexts& texts = ProgramState::Instance().Messages;
    if (!in.recognised || !in.recognised->Row)
        return Tell(out, texts.SelectDriveText);
    if (in.fileSystemChoice < 0 || in.fileSystemChoice >= kDeepFileSystemChoiceCount - 1)
        return Tell(out, kSelectFileSystemText);
    // Never past the drive's end.
    if (in.recognised->DriveSectors != 0 && end > in.recognised->DriveSectors)
        end = in.recognised->DriveSectors;
    if (start >= end)
        return Tell(out, texts.EndSectorOrderText);
    const std::string type = kDeepFileSystemChoices[in.fileSystemChoice];
    out.partition = PrepareRecognisedDeepScan(*in.recognised, start, end, type, &out.selectionDescription);
    if (out.partition.DevicePath.empty() ||
        !(in.canOpen ? in.canOpen(out.partition.DevicePath) : CanOpenCurrentDevice(out.partition)))
        return Tell(out, texts.DriveUnavailableText);
    out.currentDiskIndex = 0;
    out.rangeStart = start;
    out.rangeEnd = end;
    out.outcome = ScanStartOutcome::Start;
    return out;
}

// A whole disk's listed type and first sector.
struct DiskListing {
    std::string type;
    std::uint64_t start = 0;
};

// From the tree: its only partition's item names the type; with several,
// the type they share (else the one the records tell), and the sweep starts
// at the first record, or at the second when the first covers under 5 % of
// the disk.
DiskListing DiskListingFromTree(const DriveInventory& inv, TreeNodeId item, int diskIndex, std::uint64_t diskSectors)
{
    DiskListing out;
    if (diskSectors == 0)
        return out;
    const TreeModel& tree = inv.Tree;
    auto lock = inv.Lock();
    const DiskPartitionEntry* entry = inv.PartitionTable.Entry(diskIndex);
    const PartitionRecord* r0 = entry ? &entry->Records[0] : nullptr;
    const PartitionRecord* r1 = entry ? &entry->Records[1] : nullptr;
    const std::uint64_t share = r0 ? (r0->EndSector * 100) / diskSectors : 0;
    if (tree.ChildCount(item) == 1) {
        out.type = NormalizeFsName(GetTextInParentheses(tree.Text(tree.FirstChild(item))));
        out.start = r0 ? r0->StartSector : 0;
    } else {
        out.type = GetCommonChildFileSystem(tree, item);
        if (out.type.empty())
            out.type = GetPartitionTypeName(inv.PartitionTable, diskIndex, 63, diskSectors, 0);
        if (share >= 5) {
            out.start = r0 ? r0->StartSector : 0;
        } else {
            out.start = r1 ? r1->StartSector : 0;
            out.type = GetPartitionTypeName(inv.PartitionTable, diskIndex, out.start, diskSectors, 1);
        }
    }
    return out;
}

// From the first partition record.
DiskListing DiskListingFromFirstRecord(const DriveInventory& inv, int diskIndex)
{
    DiskListing out;
    auto lock = inv.Lock();
    const DiskPartitionEntry* entry = inv.PartitionTable.Entry(diskIndex);
    if (entry && entry->RecordCount > 0) {
        out.type = entry->FsNames[0];
        out.start = entry->Records[0].StartSector;
    }
    return out;
}

}  // namespace

std::string ScanRangeText(std::uint64_t start, std::uint64_t end)
{
    return std::to_string(start) + " to " + std::to_string(end);
}

ScanStart ResolveScanStart(const DriveInventory& inv, const ScanStartInput& in, const ScanStartMode& mode)
{
    ScanStart out;
    const SharedMessageTexts& texts = ProgramState::Instance().Messages;
    const TreeModel& tree = inv.Tree;
    const TreeNodeId item = in.selectedItem;
    const ScanSource& src = in.source;
    const bool isDisk = src.Kind == DriveNodeKind::Disk;
    const bool isVolume = src.Kind == DriveNodeKind::Volume;
    std::string itemText, parentText;
    {
        auto lock = inv.Lock();
        itemText = tree.Text(item);
        const TreeNodeId parent = item == kNoTreeNode ? kNoTreeNode : tree.Parent(item);
        parentText = tree.Text(parent);
    }

    // A fixed node of the tree is no drive.
    if (item == kNoTreeNode || IsFixedDriveNodeText(itemText) ||
        (mode.noSourceIsNoDrive && src.Kind == DriveNodeKind::None))
        return Tell(out, texts.SelectDriveText);
    // A logical drive: on a dynamic disk the prompt decides how to scan it;
    // otherwise it is scanned through its physical disk.
    int answer = 0;
    if (parentText == "Logical Drives") {
        if (mode.unlistedVolumeReadsItself && !src.Volume.Record.OnListedDisk) {
            answer = 1;   // an image listed as a volume lies on no disk: read it itself
        } else if (src.Volume.Extent.Dynamic != 0) {
            answer = in.askLogicalScan ? in.askLogicalScan() : 0;
            if (answer != 1 && answer != 2)
                return out;   // cancelled
        } else {
            answer = 2;
        }
    }
    CurrentPartition& p = out.partition;
    ResetPartitionDescriptor(p.Descriptor);
    ResetVolumeGeometry(p);
    if (in.scanCount != 0)
        return out;   // a scan ran or a log is loaded: silent

    std::uint64_t start = 0, end = 0;
    if (mode.typedRange) {
        if (!ReadTypedRange(in, out, start, end))
            return out;
        if (src.Kind == DriveNodeKind::Recognised)
            return ResolveRecognisedStart(std::move(out), in, start, end);
    }

    // The type listed for the selection, and its extent.
    PartitionDescriptor& d = p.Descriptor;
    out.currentDiskIndex = std::max(src.DiskNumber, 0);
    std::uint64_t itemStart = 0, itemEnd = 0;
    std::string listed;
    if (isVolume) {
        listed = src.Volume.FsName;
        itemEnd = src.Volume.SectorCount;
    } else if (isDisk) {
        itemEnd = src.Disk.SectorCount;
        const DiskListing disk = mode.diskType == ScanStartMode::DiskType::FromTree
                                     ? DiskListingFromTree(inv, item, out.currentDiskIndex, itemEnd)
                                     : DiskListingFromFirstRecord(inv, out.currentDiskIndex);
        listed = disk.type;
        itemStart = disk.start;
    } else {
        listed = src.Partition.FsName;
        itemStart = src.Partition.Record.StartSector;
        itemEnd = src.Partition.Record.EndSector;
        // A partition the search found without its boot sector is read
        // with what the search learnt of it.
        if (src.Partition.Record.GeometryFromSearch)
            p.SearchGeometry = src.Partition.Record.Geometry;
    }
    d.FsType = NormalizeFsName(listed);
    p.ScanStartFsName = d.FsType;

    if (mode.typedRange) {
        // The combo overrides; its last entry asks for a type.
        if (in.fileSystemChoice >= kDeepFileSystemChoiceCount - 1)
            return Tell(out, kSelectFileSystemText);
        if (in.fileSystemChoice >= 0)
            d.FsType = kDeepFileSystemChoices[in.fileSystemChoice];
    } else {
        start = itemStart;
        end = itemEnd;
        if (end == 0)
            return Tell(out, texts.EndSectorOrderText);
        if (FsKindFromText(d.FsType) == FsKind::Unknown) {
            // A logical drive whose boot sector cannot be read names no file
            // system: that is the reason to give, with the way on.
            // (The listing, on its worker, found that sector unreadable; it is
            // counted on the device the scan would read: the volume, or its disk.)
            if (isVolume && parentText == "Logical Drives" && src.Volume.Record.BootSectorUnreadable)
                return Tell(out, BootSectorUnreadableText(answer == 2 ? src.Volume.Extent.StartSector : 0, false));
            out.outcome = ScanStartOutcome::NotPossible;
            out.message = kRecoveryNotPossibleBasicText;
            return out;
        }
    }

    // The description of the selection.
    out.selectionDescription = src.Description;
    if (mode.describeChosenType) {
        if (isDisk) {
            out.selectionDescription += " as " + d.FsType;
        } else if (isVolume) {
            if (NormalizeFsName(src.Volume.FsName) != d.FsType)
                out.selectionDescription += " as " + d.FsType;
        } else {
            out.selectionDescription = "Disk " + std::to_string(out.currentDiskIndex) + " ( Partition " +
                                       std::to_string(src.Partition.Position + 1) + " / " + d.FsType + " / " +
                                       src.Partition.SizeText + " )";
        }
    }

    // The device. The disk the scan is measured against: the selected disk,
    // or the disk of the selected partition (a volume has none until it is
    // scanned through its disk).
    std::uint64_t diskSectors = src.Disk.SectorCount;
    std::uint64_t diskSizeMiB = src.SizeMiB;
    const bool viaDisk = parentText == "Logical Drives" && isVolume && answer == 2;
    if (!viaDisk) {
        if (isVolume) {
            p.DevicePath = src.Volume.Path;
            if (mode.volumeCountsItsOwnSectors)
                diskSectors = src.Volume.SectorCount;
        } else {
            if (mode.typedRange && src.DiskNumber < 0)
                return Tell(out, texts.DriveUnavailableText);
            p.DevicePath = PhysicalDrivePath(out.currentDiskIndex);
        }
    } else {
        // A logical drive scanned through its disk: the same sectors of the
        // volume, counted on its disk.
        p.VolumeExtent = src.Volume.Extent;
        const SelectedVolumeExtent& ext = p.VolumeExtent;
        const DiskContext disk = DescribeDisk(inv, static_cast<int>(ext.DiskNumber));
        if (disk.Found()) {
            diskSectors = disk.SectorCount;
            diskSizeMiB = disk.SizeMiB;
        }
        if (mode.typedRange) {
            // The typed range keeps its distances from the range group's Min
            // and Max as distances from the volume's first and last sector.
            const std::uint64_t min = std::min(in.rangeMin, start);
            const std::uint64_t max = std::max(in.rangeMax, end);
            start = ext.StartSector + (start - min);
            const std::uint64_t beforeMax = max - end;
            end = ext.EndSector > beforeMax ? ext.EndSector - beforeMax : 0;
            if (diskSectors != 0)
                end = std::min(end, diskSectors);
            if (end <= start)
                return Tell(out, texts.EndSectorOrderText);
            itemStart = ext.StartSector;
            itemEnd = diskSectors;
        } else {
            start = ext.StartSector;
            end = ext.EndSector;
            if (diskSectors != 0 && diskSectors < end)
                end = diskSectors;
            itemStart = start;
            itemEnd = end;
        }
        out.currentDiskIndex = static_cast<int>(ext.DiskNumber);
        out.logicalVolumeViaDisk = true;
        p.DevicePath = PhysicalDrivePath(out.currentDiskIndex);
    }
    if (!CanOpen(in, p.DevicePath))
        return Tell(out, texts.DriveUnavailableText);

    if (!mode.typedRange) {
        // Never past the disk: a partition record whose end lies beyond it (a
        // damaged table) is swept only as far as the disk goes.
        if (end > start && diskSizeMiB != 0 && diskSectors != 0 && end - start > diskSectors)
            end = diskSectors;
        if (!isVolume && diskSectors != 0) {
            end = std::min(end, std::max(start, diskSectors));
            itemEnd = std::min(itemEnd, std::max(itemStart, diskSectors));
        }
    }
    d.StartSector = start;
    d.EndSector = end;
    d.ItemStart = itemStart;
    d.ItemEnd = itemEnd;
    if (isVolume || src.Kind == DriveNodeKind::Recognised)
        d.EndByte = itemEnd * kSectorSize;
    else
        d.EndByte = std::max(diskSectors, itemEnd) * kSectorSize;
    d.ModeText = mode.modeText;
    d.DiskNumber = static_cast<std::uint16_t>(out.currentDiskIndex);
    // A partition is measured against the disk its parent item names.
    if (!isVolume && !isDisk) {
        out.contextDisk = ParseDiskNumber(parentText);
        const DiskContext disk = DescribeDisk(inv, out.contextDisk);
        if (disk.Found())
            diskSectors = disk.SectorCount;
    }

    // A disk that lists nothing: the scan looks at what it holds first.
    if (mode.marksDiskWithoutPartitions && isDisk && parentText == "Physical Drives") {
        auto lock = inv.Lock();
        p.DiskListsNoPartition = tree.ChildCount(item) == 0;
    }
    p.SelectedSourceKind = src.KindText;
    p.CurrentDiskSectorCount = diskSectors;
    p.RecoveryMode = mode.recoveryMode;
    out.rangeStart = start;
    out.rangeEnd = end;
    out.outcome = ScanStartOutcome::Start;
    return out;
}

}  // namespace torvane
