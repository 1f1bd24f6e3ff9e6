// "Scan Now" of the Basic Search: the range is the selection's own extent
// and its listed type must be one the search reads (scan_start.h holds the
// resolver both searches share).
#pragma once

#include "base/program_state.h"
#include "fsrecovery/scan_start.h"

namespace torvane {

inline constexpr char kRecoveryNotPossibleBasicText[] =
    "Recovery is not possible in Basic Search Mode, use other search modes to recover your data.";

// What the handler knows when "Scan Now" is pressed.
struct BasicScanStartInput {
    TreeNodeId selectedItem = kNoTreeNode;     // the drive tree's selected item
    ScanSource source;                         // what the last selection described
    std::uint32_t basicScanCount = 0;          // BasicScanCount: not 0 -> refused
    // The logical-drive prompt for a volume on a dynamic disk: 1 "Perform
    // Logical Scan", 2 "Perform Physical Scan", anything else cancelled.
    std::function<int()> askLogicalScan;
    // Whether a device path can be opened (defaults to CanOpenCurrentDevice).
    std::function<bool(const std::string& devicePath)> canOpen;
};

using BasicScanStart = ScanStart;

// How the Basic Search resolves its selection.
inline constexpr ScanStartMode kBasicScanStartMode = {
    .modeText = "Basic Search",
    .recoveryMode = RecoveryMode::Basic,
    .noSourceIsNoDrive = false,
    .unlistedVolumeReadsItself = true,
    .typedRange = false,
    .diskType = ScanStartMode::DiskType::FromTree,
    .volumeCountsItsOwnSectors = false,
    .describeChosenType = false,
    .marksDiskWithoutPartitions = true,
};

// Resolves the Basic Search's Scan Now against the drive inventory.
BasicScanStart ResolveBasicScanStart(const DriveInventory& inv, const BasicScanStartInput& input);

}  // namespace torvane
