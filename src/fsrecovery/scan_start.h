// "Scan Now" of the Basic and the Deep Search: from the drive-tree selection
// (and, in the Deep Search, the sector range typed and the file-system
// choice), work out what to scan: the file-system type, the device, the
// sector range and the description of the selection.
//
// Both searches run the same resolver; what differs between them is held in
// a ScanStartMode, one constant per search (basic_scan_start.h,
// deep_scan_start.h).
//
// What the selected node stands for comes from its ScanSource (described from
// the records behind the drive tree, disk/drive_selection.h):
//   partition: its disk, its listed file-system name, start and end sector,
//              and the description "Disk N ( Partition P / FS / size )"
//   volume:    its path, file-system name and sector count; its disk, dynamic
//              flag and extent there for a scan through the disk
//   disk:      its number, sector count and size; the type and the first
//              sector come from its partition records and items
// The selected item's own text and its parent's decide the fixed-node and the
// logical-drive checks, as the user sees the tree.
//
// The checks run in a fixed order and the first that fails decides what the
// user sees; nothing here touches a window, and nothing in the inventory is
// written. The logical-scan question is asked without holding the
// inventory's lock.
#pragma once

#include "disk/drive_inventory.h"
#include "disk/drive_selection.h"
#include "disk/recognised_volumes.h"
#include "disk/volume_geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace torvane {

enum class ScanStartOutcome {
    Start,            // everything is resolved: start the scan
    Refused,          // leave silently (a prompt was cancelled, a scan count is set)
    Message,          // show `message` (caption "Message", information icon) and leave
    NotPossible,      // the end-of-search box, not finished ("Recovery is not possible ...")
};

// What the handler knows when "Scan Now" is pressed.
struct ScanStartInput {
    TreeNodeId selectedItem = kNoTreeNode;     // the drive tree's selected item
    ScanSource source;                         // what the last selection described
    std::uint32_t scanCount = 0;               // the search's scan count: not 0 -> refused
    // The logical-drive prompt for a volume on a dynamic disk: 1 "Perform
    // Logical Scan", 2 "Perform Physical Scan", anything else cancelled.
    std::function<int()> askLogicalScan;
    // Whether a device path can be opened (defaults to CanOpenCurrentDevice).
    std::function<bool(const std::string& devicePath)> canOpen;

    // Only where the range is typed (ScanStartMode::typedRange):
    std::string startText, endText;            // the "Start Sector" and "End Sector" edits
    std::uint64_t rangeMin = 0, rangeMax = 0;  // the range group's Min and Max
    int fileSystemChoice = -1;                 // the file-system combo's entry (-1: none chosen)
    // A "Recognised" selection: the file system found inside a logical drive
    // (what the selection described). The range and the combo's type are
    // those of the edits and the combo; the geometry is the row's, and the
    // drive is read through its own device.
    std::optional<RecognisedSource> recognised;
};

struct ScanStart {
    ScanStartOutcome outcome = ScanStartOutcome::Refused;
    std::string message;
    CurrentPartition partition;                // Descriptor, DevicePath, SelectedSourceKind, ScanStartFsName...
    int currentDiskIndex = 0;
    std::string selectionDescription;          // static 1333 and the scan log
    bool logicalVolumeViaDisk = false;
    std::uint64_t rangeStart = 0, rangeEnd = 0; // static 1078: start + " to " + end
    // For a partition: the disk named by the parent item, whose sector count
    // the scan records; -1 for the other kinds.
    int contextDisk = -1;
    // The Deep Search's sector boxes. The box a message is about (the view
    // puts the focus there), and the End Sector when the one typed lay past
    // the end of the drive and was brought back to it (the box shows it).
    enum class RangeBox { None, Start, End };
    RangeBox messageBox = RangeBox::None;
    std::optional<std::uint64_t> endSectorShown;
};

// What a search decides for itself when Scan Now resolves its selection.
struct ScanStartMode {
    const char* modeText;          // the descriptor's mode text ("Basic Search")
    RecoveryMode recoveryMode;     // the recovery mode the scan runs in
    // A selection that describes no drive at all asks for one.
    bool noSourceIsNoDrive;
    // A logical drive listed on no disk (an image listed as a volume) is
    // read through its own path, without the logical-scan question.
    bool unlistedVolumeReadsItself;
    // The swept range is the one typed in the sector edits and the type the
    // file-system combo's (its last entry asks for one); a "Recognised"
    // selection is read with its row's geometry; a logical drive read
    // through its disk keeps the typed distances from the volume's ends.
    // Otherwise the range is the selection's own extent (never past its
    // disk), and its listed type must be one the search reads.
    bool typedRange;
    // How a whole disk's type and first sector are chosen.
    enum class DiskType {
        FromTree,      // its only partition's item, or the type its items share, and the
                       // first record (the second when the first covers under 5 % of the disk)
        FirstRecord,   // its first partition record
    } diskType;
    // A logical drive read through its own path is measured by its own size
    // (else by the disk's count its selection carries).
    bool volumeCountsItsOwnSectors;
    // The description names the type scanned for where it is not the listed one.
    bool describeChosenType;
    // A disk under "Physical Drives" that lists no partition is marked so,
    // for the scan to look at what it holds first.
    bool marksDiskWithoutPartitions;
};

// Resolves Scan Now against the drive inventory: the tree's texts and
// structure, the disk's partition records, and the disk that holds a logical
// drive scanned through its disk.
ScanStart ResolveScanStart(const DriveInventory& inv, const ScanStartInput& input, const ScanStartMode& mode);

// "%s to %s" of the range.
std::string ScanRangeText(std::uint64_t start, std::uint64_t end);

}  // namespace torvane
