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

namespace {

// One resolution of a scan's start (ResolveScanStart): what its steps share.
// A step that returns false has put the answer in `out`.
struct ScanStartSteps {
    ScanStartSteps(const DriveInventory& i, const ScanStartInput& input, const ScanStartMode& m)
        : inv(i),
          in(input),
          mode(m),
          texts(ProgramState::Instance().Messages),
          tree(i.Tree),
          item(input.selectedItem),
          src(input.source),
          isDisk(src.Kind == DriveNodeKind::Disk),
          isVolume(src.Kind == DriveNodeKind::Volume)
    {
    }

    const DriveInventory& inv;
    const ScanStartInput& in;
    const ScanStartMode& mode;
    const SharedMessageTexts& texts;
    const TreeModel& tree;
    const TreeNodeId item;
    const ScanSource& src;
    const bool isDisk;
    const bool isVolume;
    std::string itemText, parentText;
    ScanStart out;
    // How a logical drive is scanned: 1 itself, 2 through its disk (0: not one).
    int answer = 0;
    std::uint64_t start = 0, end = 0;
    std::uint64_t itemStart = 0, itemEnd = 0;
    std::uint64_t diskSectors = 0, diskSizeMiB = 0;
};

void ReadSelectionTexts(ScanStartSteps& st)
{
    auto lock = st.inv.Lock();
    st.itemText = st.tree.Text(st.item);
    const TreeNodeId parent = st.item == kNoTreeNode ? kNoTreeNode : st.tree.Parent(st.item);
    st.parentText = st.tree.Text(parent);
}

// A logical drive: on a dynamic disk the prompt decides how to scan it;
// otherwise it is scanned through its physical disk. False when cancelled.
bool ChooseLogicalDriveScan(ScanStartSteps& st)
{
    if (st.parentText != "Logical Drives")
        return true;
    const ScanSource& src = st.src;
    if (st.mode.unlistedVolumeReadsItself && !src.Volume.Record.OnListedDisk) {
        st.answer = 1;  // an image listed as a volume lies on no disk: read it itself
    } else if (src.Volume.Extent.Dynamic != 0) {
        st.answer = st.in.askLogicalScan ? st.in.askLogicalScan() : 0;
        if (st.answer != 1 && st.answer != 2)
            return false;  // cancelled
    } else {
        st.answer = 2;
    }
    return true;
}

// The type listed for the selection, and its extent.
void TakeListedTypeAndExtent(ScanStartSteps& st)
{
    const ScanSource& src = st.src;
    CurrentPartition& p = st.out.partition;
    PartitionDescriptor& d = p.Descriptor;
    st.out.currentDiskIndex = std::max(src.DiskNumber, 0);
    std::string listed;
    if (st.isVolume) {
        listed = src.Volume.FsName;
        st.itemEnd = src.Volume.SectorCount;
    } else if (st.isDisk) {
        st.itemEnd = src.Disk.SectorCount;
        const DiskListing disk = st.mode.diskType == ScanStartMode::DiskType::FromTree
                                     ? DiskListingFromTree(st.inv, st.item, st.out.currentDiskIndex, st.itemEnd)
                                     : DiskListingFromFirstRecord(st.inv, st.out.currentDiskIndex);
        listed = disk.type;
        st.itemStart = disk.start;
    } else {
        listed = src.Partition.FsName;
        st.itemStart = src.Partition.Record.StartSector;
        st.itemEnd = src.Partition.Record.EndSector;
        // A partition the search found without its boot sector is read
        // with what the search learnt of it.
        if (src.Partition.Record.GeometryFromSearch)
            p.SearchGeometry = src.Partition.Record.Geometry;
    }
    d.FsType = NormalizeFsName(listed);
    p.ScanStartFsName = d.FsType;
}

// The type scanned for and the range: the typed ones, or the selection's.
bool ChooseTypeAndRange(ScanStartSteps& st)
{
    PartitionDescriptor& d = st.out.partition.Descriptor;
    if (st.mode.typedRange) {
        // The combo overrides; its last entry asks for a type.
        if (st.in.fileSystemChoice >= kDeepFileSystemChoiceCount - 1) {
            st.out = Tell(st.out, kSelectFileSystemText);
            return false;
        }
        if (st.in.fileSystemChoice >= 0)
            d.FsType = kDeepFileSystemChoices[st.in.fileSystemChoice];
        return true;
    }
    st.start = st.itemStart;
    st.end = st.itemEnd;
    if (st.end == 0) {
        st.out = Tell(st.out, st.texts.EndSectorOrderText);
        return false;
    }
    if (d.ListedKind() == FsKind::Unknown) {
        // A logical drive whose boot sector cannot be read names no file
        // system: that is the reason to give, with the way on.
        // (The listing, on its worker, found that sector unreadable; it is
        // counted on the device the scan would read: the volume, or its disk.)
        const ScanSource& src = st.src;
        if (st.isVolume && st.parentText == "Logical Drives" && src.Volume.Record.BootSectorUnreadable) {
            st.out = Tell(st.out, BootSectorUnreadableText(st.answer == 2 ? src.Volume.Extent.StartSector : 0, false));
            return false;
        }
        st.out.outcome = ScanStartOutcome::NotPossible;
        st.out.message = kRecoveryNotPossibleBasicText;
        return false;
    }
    return true;
}

// The description of the selection.
void DescribeSelection(ScanStartSteps& st)
{
    const ScanSource& src = st.src;
    const PartitionDescriptor& d = st.out.partition.Descriptor;
    st.out.selectionDescription = src.Description;
    if (!st.mode.describeChosenType)
        return;
    if (st.isDisk) {
        st.out.selectionDescription += " as " + d.FsType;
    } else if (st.isVolume) {
        if (FsKindFromText(NormalizeFsName(src.Volume.FsName)) != d.ListedKind())
            st.out.selectionDescription += " as " + d.FsType;
    } else {
        st.out.selectionDescription = "Disk " + std::to_string(st.out.currentDiskIndex) + " ( Partition " +
                                      std::to_string(src.Partition.Position + 1) + " / " + d.FsType + " / " +
                                      src.Partition.SizeText + " )";
    }
}

// A logical drive scanned through its disk: the same sectors of the
// volume, counted on its disk. False when the range is empty there.
bool RangeOnDiskOfVolume(ScanStartSteps& st)
{
    CurrentPartition& p = st.out.partition;
    p.VolumeExtent = st.src.Volume.Extent;
    const SelectedVolumeExtent& ext = p.VolumeExtent;
    const DiskContext disk = DescribeDisk(st.inv, static_cast<int>(ext.DiskNumber));
    if (disk.Found()) {
        st.diskSectors = disk.SectorCount;
        st.diskSizeMiB = disk.SizeMiB;
    }
    if (st.mode.typedRange) {
        // The typed range keeps its distances from the range group's Min
        // and Max as distances from the volume's first and last sector.
        const std::uint64_t min = std::min(st.in.rangeMin, st.start);
        const std::uint64_t max = std::max(st.in.rangeMax, st.end);
        st.start = ext.StartSector + (st.start - min);
        const std::uint64_t beforeMax = max - st.end;
        st.end = ext.EndSector > beforeMax ? ext.EndSector - beforeMax : 0;
        if (st.diskSectors != 0)
            st.end = std::min(st.end, st.diskSectors);
        if (st.end <= st.start) {
            st.out = Tell(st.out, st.texts.EndSectorOrderText);
            return false;
        }
        st.itemStart = ext.StartSector;
        st.itemEnd = st.diskSectors;
    } else {
        st.start = ext.StartSector;
        st.end = ext.EndSector;
        if (st.diskSectors != 0 && st.diskSectors < st.end)
            st.end = st.diskSectors;
        st.itemStart = st.start;
        st.itemEnd = st.end;
    }
    st.out.currentDiskIndex = static_cast<int>(ext.DiskNumber);
    st.out.logicalVolumeViaDisk = true;
    p.DevicePath = PhysicalDrivePath(st.out.currentDiskIndex);
    return true;
}

// The device. The disk the scan is measured against: the selected disk,
// or the disk of the selected partition (a volume has none until it is
// scanned through its disk).
bool ChooseDevice(ScanStartSteps& st)
{
    const ScanSource& src = st.src;
    CurrentPartition& p = st.out.partition;
    st.diskSectors = src.Disk.SectorCount;
    st.diskSizeMiB = src.SizeMiB;
    const bool viaDisk = st.parentText == "Logical Drives" && st.isVolume && st.answer == 2;
    if (viaDisk) {
        if (!RangeOnDiskOfVolume(st))
            return false;
    } else if (st.isVolume) {
        p.DevicePath = src.Volume.Path;
        if (st.mode.volumeCountsItsOwnSectors)
            st.diskSectors = src.Volume.SectorCount;
    } else {
        if (st.mode.typedRange && src.DiskNumber < 0) {
            st.out = Tell(st.out, st.texts.DriveUnavailableText);
            return false;
        }
        p.DevicePath = PhysicalDrivePath(st.out.currentDiskIndex);
    }
    if (!CanOpen(st.in, p.DevicePath)) {
        st.out = Tell(st.out, st.texts.DriveUnavailableText);
        return false;
    }
    return true;
}

// The range into the descriptor, never past the disk, and what the scan
// is measured against.
void FillDescriptor(ScanStartSteps& st)
{
    CurrentPartition& p = st.out.partition;
    PartitionDescriptor& d = p.Descriptor;
    if (!st.mode.typedRange) {
        // Never past the disk: a partition record whose end lies beyond it (a
        // damaged table) is swept only as far as the disk goes.
        if (st.end > st.start && st.diskSizeMiB != 0 && st.diskSectors != 0 && st.end - st.start > st.diskSectors)
            st.end = st.diskSectors;
        if (!st.isVolume && st.diskSectors != 0) {
            st.end = std::min(st.end, std::max(st.start, st.diskSectors));
            st.itemEnd = std::min(st.itemEnd, std::max(st.itemStart, st.diskSectors));
        }
    }
    d.StartSector = st.start;
    d.EndSector = st.end;
    d.ItemStart = st.itemStart;
    d.ItemEnd = st.itemEnd;
    if (st.isVolume || st.src.Kind == DriveNodeKind::Recognised)
        d.EndByte = st.itemEnd * kSectorSize;
    else
        d.EndByte = std::max(st.diskSectors, st.itemEnd) * kSectorSize;
    d.ModeText = st.mode.modeText;
    d.DiskNumber = static_cast<std::uint16_t>(st.out.currentDiskIndex);
    // A partition is measured against the disk its parent item names.
    if (!st.isVolume && !st.isDisk) {
        st.out.contextDisk = ParseDiskNumber(st.parentText);
        const DiskContext disk = DescribeDisk(st.inv, st.out.contextDisk);
        if (disk.Found())
            st.diskSectors = disk.SectorCount;
    }
    // A disk that lists nothing: the scan looks at what it holds first.
    if (st.mode.marksDiskWithoutPartitions && st.isDisk && st.parentText == "Physical Drives") {
        auto lock = st.inv.Lock();
        p.DiskListsNoPartition = st.tree.ChildCount(st.item) == 0;
    }
    p.SelectedSourceKind = st.src.KindText;
    p.CurrentDiskSectorCount = st.diskSectors;
    p.RecoveryMode = st.mode.recoveryMode;
    st.out.rangeStart = st.start;
    st.out.rangeEnd = st.end;
    st.out.outcome = ScanStartOutcome::Start;
}

}  // namespace

ScanStart ResolveScanStart(const DriveInventory& inv, const ScanStartInput& in, const ScanStartMode& mode)
{
    ScanStartSteps st(inv, in, mode);
    ReadSelectionTexts(st);
    // A fixed node of the tree is no drive.
    if (st.item == kNoTreeNode || IsFixedDriveNodeText(st.itemText) ||
        (mode.noSourceIsNoDrive && st.src.Kind == DriveNodeKind::None))
        return Tell(st.out, st.texts.SelectDriveText);
    if (!ChooseLogicalDriveScan(st))
        return st.out;
    ResetPartitionDescriptor(st.out.partition.Descriptor);
    ResetVolumeGeometry(st.out.partition);
    if (in.scanCount != 0)
        return st.out;  // a scan ran or a log is loaded: silent
    if (mode.typedRange) {
        if (!ReadTypedRange(in, st.out, st.start, st.end))
            return st.out;
        if (st.src.Kind == DriveNodeKind::Recognised)
            return ResolveRecognisedStart(std::move(st.out), in, st.start, st.end);
    }
    TakeListedTypeAndExtent(st);
    if (!ChooseTypeAndRange(st))
        return st.out;
    DescribeSelection(st);
    if (!ChooseDevice(st))
        return st.out;
    FillDescriptor(st);
    return st.out;
}

}  // namespace torvane
