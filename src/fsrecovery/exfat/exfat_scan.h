// The exFAT reader of the Basic scan.
//
// ReadExfatVolume walks the directory tree breadth-first from the root,
// deleted entry sets included: every folder becomes a pending directory (its
// own id is its first cluster, the root's children have the root's cluster as
// their parent: ExfatRootFolderId) and every
// file a FoundEntry (own id: the device sector of its first cluster; size:
// its DataLength; text1 the date and time texts, text2 and text3 the FAT
// date and time words). The lost-directory arrangement then builds the tree.
// On damaged media: a 0x00 entry whose zeros reach the end of a read block
// ends a folder only when the folder's next block does not begin with
// entries; a set whose file entry was wiped is a file (a folder, when its
// first cluster begins with entries); a folder read without its FAT chain
// takes a guessed cluster only when it begins with entries. A folder past
// the end of a source cut short, and (Basic only: the Deep Search's sweep
// looks for it) the part of a folder without its chain that could not be
// found, are told to ExfatScanControl::unreadableFolder.
//
// The walk itself is ExfatWalker (exfat_directory_walk.h); the Deep
// Search's lost-directory search is in exfat_deep_directory_search.h, the
// geometry of a volume without its boot sector in exfat_volume_derivation.h.
//
// Safety: every directory is walked once (a folder that names itself or an
// ancestor does not loop), chains end at a cluster met before, directory
// lengths are bounded by the format's 256 MiB, and the boot sector's shifts
// and offsets are checked before use.
#pragma once

#include "disk/volume_geometry.h"
#include "fsrecovery/exfat/exfat_volume.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/found_entry.h"
#include "fsrecovery/store/scan_results.h"
#include "platform/device.h"

#include <cstdint>
#include <functional>
#include <string>

namespace torvane {

class ExfatFileIndex;

// The name a file entry set without a name is listed and saved under:
// "FILE_" and the number of its file entry on the device (its byte / 32).
std::string ExfatUnnamedFileName(std::uint64_t entryByte);

// A directory holds at most 256 MiB of entries.
inline constexpr std::uint64_t kExfatMaxDirectoryBytes = 256ull << 20;

struct ExfatScanControl {
    std::function<bool()> stop;   // tested per directory cluster and per sweep chunk
    // Told, at the end of a folder's walk, how many of its sectors could not
    // be read (their entries are lost; the walk went on behind them).
    std::function<void(const UnreadableFolderSectors&)> unreadableFolder;
    // The device sector the walk reads (after each read), and the name of
    // each file it finds; both for what the dialog shows while it runs.
    std::function<void(std::uint64_t)> progress;
    std::function<void(const std::string&)> liveFile;
    // Called on the scan's thread between two folders of the walk and
    // between two chunks of the sweep, with nothing of the results held:
    // the Deep Search places the folders found so far there, so that its
    // tree grows while the volume is read.
    std::function<void()> between;
    // Told the root's cluster when the walk of the root begins: the folder
    // id of the root's own files and folders (ExfatRootFolderId), which the
    // lost-directory arrangement takes as root-level.
    std::function<void(std::uint32_t)> rootFound;
};

struct ExfatScanReport {
    std::uint32_t rootCluster = 0;    // the root the walk started from (0: none)
    bool bootSectorUsed = false;      // the geometry came from a sound boot sector
    bool geometryDerived = false;     // the lost-directory search derived it from entries
    std::uint64_t directoriesWalked = 0;
    std::uint64_t sectorsSwept = 0;
    std::uint64_t lostDirectories = 0; // directory clusters found only by the sweep
    std::uint64_t checksumMismatches = 0;
    std::uint64_t unreadableFolderSectors = 0;  // directory sectors that could not be read
    bool rootChainLost = false;       // the root was read without its FAT chain
    // The root's walk reached its end mark (always, with its chain). False:
    // the root lost its chain, the walk stopped at a cluster where it did
    // not go on, and its rest was not found: files of the root may be missing.
    bool rootEndFound = true;
    std::uint64_t rootClustersFoundApart = 0;   // runs of the root's clusters found by the bitmap
    std::uint64_t setsJoinedApart = 0;          // sets cut by a cluster's end joined with their rest found elsewhere
    std::uint64_t sweptSectorsUnreadable =
        0;  // Deep Search: sectors of the heap outside the folders walked that could not be read
    bool stopped = false;
    // Memory ran out: the walk ended early and kept what it had found.
    bool outOfMemory = false;
};

// Reads the exFAT volume of `partition` (its Descriptor.StartSector holds the
// boot sector) into `results`. `index` may be null.
ExfatScanReport ReadExfatVolume(ScanResults& results, const CurrentPartition& partition, Device& device,
                                ExfatFileIndex* index = nullptr, const ExfatScanControl& control = {});

// The same on an already known volume (tests, fuzzing).
ExfatScanReport ReadExfatVolumeAt(ScanResults& results, const ExfatVolume& volume, ExfatFileIndex* index,
                                  const ExfatScanControl& control);

}  // namespace torvane
