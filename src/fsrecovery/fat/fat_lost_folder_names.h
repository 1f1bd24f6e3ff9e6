// Names for the lost sub-folders of a FAT folder.
//
// A folder found by the sweep but not named by its parent's entries enters
// the tree as "DIR_<n>". When the user first opens (lists, expands or saves)
// a folder, its own directory entries are read and every sub-folder that an
// entry points at gets that entry's name (and its deleted mark). The pass
// runs once per folder, only on FAT16/FAT32, and only when the folder's first
// child still carries a "DIR" name.
//
// The device is read with no lock held; the results are locked only to apply
// the names found.
#pragma once

#include "base/tree_model.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/store/scan_results.h"
#include "platform/device.h"

#include <cstdint>
#include <functional>

namespace torvane {

// Names the sub-folders of `parentItem` (folder id parentSelfId) after the
// directory entries of one sector. False when the sector cannot be read or
// ends the directory, true otherwise. `previousInDirectory` finds the sector in front
// for long names that cross a sector start (default: the sector in front on
// the device). `clusterLastSector` (0: none) is the last sector of the
// sector's cluster: an end entry with entries behind it up to there is a
// hole that damage zeroed, and the sector's entries after it are read.
bool NameLostFoldersFromDirSector(ScanResults& results, Device& device, const FatVolume& volume, std::uint64_t sector,
                                  std::uint32_t parentSelfId, TreeNodeId parentItem,
                                  const SectorFetch* previousInDirectory = nullptr,
                                  std::uint64_t clusterLastSector = 0);

// The naming pass of one folder (see above). Returns true when it read the
// folder. The folder's clusters are read on where the FAT gives no next one
// (BuildFatFolderClusters). `stop` is asked before each sector: a pass it
// ends leaves the folder to be named again, whole, by the next pass (the
// sub-folders it named keep their names).
bool NameLostSubfolders(ScanResults& results, Device& device, const FatVolume& volume, TreeNodeId item,
                        const std::function<bool()>& stop = {});

}  // namespace torvane
