// The FAT16 and FAT32 records of the file-system table: how the session
// scans, sweeps, logs and lists a FAT volume.
#pragma once

#include "fsrecovery/module/fs_module.h"

namespace torvane {

const FsModule& Fat16FsModule();
const FsModule& Fat32FsModule();

}  // namespace torvane
