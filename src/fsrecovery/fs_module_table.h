// The table of file-system kinds the program reads: one record per FsKind,
// each filled by its module in its own folder. The session finds a kind's
// scans, logs and list layout here; a new file system adds its row.
#pragma once

#include "disk/fs_kind.h"
#include "fsrecovery/module/fs_module.h"

#include <vector>

namespace torvane {

// Every record, in the order of FsKind.
const std::vector<const FsModule*>& FsModules();
// The record of `kind`; null for a kind the program does not read.
const FsModule* FindFsModule(FsKind kind);

}  // namespace torvane
