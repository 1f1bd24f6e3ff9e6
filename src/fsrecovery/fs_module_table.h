// The table of file-system kinds the program reads: one record per FsKind,
// each filled by its module in its own folder. The session finds a kind's
// scans, logs and list layout here; a new file system adds its row.
#pragma once

#include "base/recovery_mode.h"
#include "disk/fs_kind.h"
#include "fsrecovery/module/fs_module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torvane {

// Every record, in the order of FsKind.
const std::vector<const FsModule*>& FsModules();
// The record of `kind`; null for a kind the program does not read.
const FsModule* FindFsModule(FsKind kind);

// How the record of `kind` files its folders; the default filing for a kind
// without one.
FolderFiling FolderFilingOf(FsKind kind);
// Tells `results` the kind of file system scanned or loaded, and its filing.
void SetResultsKind(ScanResults& results, FsKind kind);

// Whether the scans of `kind` in `mode` count the miscellaneous folder
// among the folders they found; a kind the program does not read counts it
// as the FAT scans do.
bool ScanCountsMiscFolder(FsKind kind, RecoveryMode mode);
// The folders of `results` as the end of a scan and a loaded log of it show
// them ("Folder Entries"): every folder of the tree, the miscellaneous
// folder where ScanCountsMiscFolder says so. Takes the results' lock.
std::uint64_t CountShownFolders(ScanResults& results, FsKind kind, RecoveryMode mode);

}  // namespace torvane
