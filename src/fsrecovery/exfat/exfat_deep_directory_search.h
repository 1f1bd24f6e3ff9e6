// The Deep Search's search for lost exFAT folders: the same walk from the
// root when the volume still knows one, then a sweep of every sector for
// directory clusters nobody references any more (a deleted parent, a damaged
// directory, a zeroed boot sector). When the boot sector is gone the
// geometry is derived from the directory contents: from the root's
// allocation-bitmap and up-case entries, else from the first file.
#pragma once

#include "disk/volume_geometry.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/store/scan_results.h"
#include "platform/device.h"

namespace torvane {

// The Deep Search's lost-directory search over [Descriptor.StartSector,
// Descriptor.EndSector). Leaves the geometry it used (boot sector or derived)
// in partition.Geometry / partition.Exfat.
ExfatScanReport SearchExfatDirectories(ScanResults& results, CurrentPartition& partition, Device& device,
                                       ExfatFileIndex* index = nullptr, const ExfatScanControl& control = {});

}  // namespace torvane
