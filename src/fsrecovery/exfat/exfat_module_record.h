// The exFAT record of the file-system table: how the session scans, sweeps,
// logs and lists an exFAT volume.
#pragma once

#include "fsrecovery/module/fs_module.h"

#include <cstdint>

namespace torvane {

const FsModule& ExfatFsModule();

// The high half of the time cell of a deleted file's row in the scan log.
inline constexpr std::uint64_t kScanLogExfatDeletedMark = 0x10000;

}  // namespace torvane
