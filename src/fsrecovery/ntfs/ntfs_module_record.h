// The NTFS record of the file-system table: how the session scans, sweeps,
// logs and lists an NTFS volume.
#pragma once

#include "fsrecovery/module/fs_module.h"

namespace torvane {

const FsModule& NtfsFsModule();

}  // namespace torvane
