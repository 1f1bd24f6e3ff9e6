// The steps the records of the FAT family (FAT16, FAT32, exFAT) share: what
// a Basic scan of such a volume takes of the partition before it reads, and
// the lost-directory steps that place the folders it found after it.
#pragma once

#include "fsrecovery/module/fs_module.h"

namespace torvane {

// The geometry's FAT values copied into the descriptor (the NTFS values stay).
void CopyFatFamilyGeometry(PartitionDescriptor& descriptor, const VolumeGeometry& geometry);
// Before the scan, whether or not it can read: the descriptor's byte end
// where none was given, and the sectors the progress is counted against.
void PrepareFatFamilyScan(BasicScanRun& run);
// After the scan (a stopped or failed one too): the shared lost-directory
// steps on whatever was found, then what the scan left for after them
// (run.afterSteps).
void RunFatFamilyAfterScanSteps(BasicScanRun& run);
// A record's entries for the steps above.
void FillFatFamilyEntries(FsModule& record);

}  // namespace torvane
