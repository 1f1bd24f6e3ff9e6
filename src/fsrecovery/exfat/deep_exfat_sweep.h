// The Deep Search over exFAT: the lost-directory search of the range
// (SearchExfatDirectories: the root walk when the volume still names a root,
// then a sweep of every sector for directory clusters), then the Deep
// lost-directory steps: the found folders go into the tree, files whose
// folder was not found get a placeholder folder each, and what is left goes
// under "KZU_Miscellaneous".
#pragma once

#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/module/deep_sweeper.h"

#include <memory>
#include <optional>

namespace torvane {

std::unique_ptr<DeepSweeper> MakeDeepExfatSweeper();

// The exFAT file system a Deep scan of `partition` read, as the "Found File
// System" list shows it: where a sound boot sector at the range's start (or
// its backup, twelve sectors on) puts it, from there to the end its volume
// length gives, as the search took it; else, when the search derived the
// geometry from the folders (left in partition.Geometry), a file system whose
// first sector and end are not known (0); none when neither. The same for
// the partition of a loaded scan log.
std::optional<DeepFoundFileSystem> DeepExfatFoundFileSystem(const CurrentPartition& partition, Device& device,
                                                            std::uint64_t fsKey);

}  // namespace torvane
