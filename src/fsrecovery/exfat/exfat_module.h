// exFAT as the scans, the results views and the save pipeline meet it: the
// Basic scan walks the directory tree into pending folders and found
// entries, a folder's files are listed from the found-entry store (no device
// read), and files are written from the allocation the scan recorded.
#pragma once

#include "disk/volume_geometry.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/module/file_system_volume.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/scan_control.h"
#include "fsrecovery/store/scan_results.h"

#include <cstdint>
#include <memory>
#include <string>

namespace torvane {

// The exFAT volume of a scanned partition; `index` holds the scan's file
// records. The root's files are those filed under the partition's root
// cluster (Geometry.RootStart; ExfatRootFolderId).
std::shared_ptr<FileSystemVolume> MakeExfatFileSystemVolume(const CurrentPartition& partition,
                                                            std::shared_ptr<const ExfatFileIndex> index,
                                                            std::uint64_t fsKey = 0);

// The status line of an exFAT scan, Basic and Deep: "Reading exFAT drive ..."
// while the volume is opened, then the end sector of what is read.
inline constexpr char kReadingExfatDriveText[] = "Reading exFAT drive ...";
// "sector scanned of total %llu"
std::string ExfatScanStatusText(std::uint64_t endSector);

// The end-of-scan notice of a Basic scan whose root (first cluster
// `rootCluster`) lost its FAT chain and whose rest was not found.
std::string ExfatRootIncompleteText(std::uint32_t rootCluster);

// The Basic scan of an exFAT volume whose geometry was read: its folders and
// files go into `results`; returns the volume for listing and saving (null
// without a device). `rootFolderId` is set to the folder id of the root's
// own folders (ExfatRootFolderId of the root walked, as soon as the walk
// begins), for the arrangement after the scan.
std::shared_ptr<FileSystemVolume> ScanBasicExfat(ScanControl& control, CurrentPartition& partition,
                                                 ScanResults& results, std::uint64_t& rootFolderId);

}  // namespace torvane
