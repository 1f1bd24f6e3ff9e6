// The Basic Search over a FAT16/FAT32 volume.
//
// Every sub-directory's first cluster begins with the "." entry, whose first
// cluster names the directory's own cluster, followed by the ".." entry,
// which names its parent (0 for the root). The sweep reads the data area in
// 256 KB blocks and tests the first sector of every cluster for such a pair
// whose "." names exactly the cluster being read; each one found becomes a
// pending directory. Deleted directories keep their "." and ".." entries, so
// they are found as well as live ones.
#pragma once

#include "disk/volume_geometry.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/store/scan_results.h"
#include "fsrecovery/store/scan_sink.h"
#include "platform/device.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torvane {

inline constexpr std::uint32_t kSweepBlockSectors = 512;   // 256 KB per read

struct FatSweepControl {
    std::function<bool()> stop;                 // tested once per block
    ScanSink* sink = nullptr;
    // The interim tree: every `interimInterval` the rows whose parent is
    // already placed go into the tree, on the sweep's own thread between
    // blocks. Zero turns it off.
    std::chrono::milliseconds interimInterval{10000};
    // Called after each interim tree, on the sweep's thread with no lock
    // held: work the interim tree's new folders ask for that reads the
    // device (the live list's file counts).
    std::function<void()> afterInterim;
};

// Derives the FAT geometry of p.Descriptor (FsType, StartSector, EndSector)
// from the data when the boot sector does not give it: the first FAT from the
// F8 FF sector after the reserved area, sectors per cluster and the cluster-0
// sector from two directory clusters whose sector distance is a power-of-two
// multiple of their cluster distance. Writes p.Geometry. True on success, false when
// no pair fits, the type is not FAT, or the device cannot be read.
// The sink's layout counter (ParamsCounter) tells the block being read; the
// caller shows and hides the counter around the search.
bool RecalculateFatParameters(CurrentPartition& p, Device& device, const FatSweepControl& control = {});

// What the end of a Basic scan says of the `folders` it left out as folders
// of an earlier format of the volume with another cluster size (each of
// `otherSizes` sectors per cluster, the volume's own being
// `sectorsPerCluster`): their files are not read in the present layout, and
// the Deep Search finds them.
std::string FoldersOfAnotherLayoutText(std::uint64_t folders, std::uint32_t sectorsPerCluster,
                                       std::vector<std::uint32_t> otherSizes);

// Sweeps the data area of `volume` and queues every directory found in the
// results' pending-directory table, named from the root directory where it names them.
// A folder of an earlier format with another cluster size, which this layout
// places by chance (its parent, or at the root its sub-folders, lie where
// the other layout puts them), is left out, and the sink's Notice says so
// (FoldersOfAnotherLayoutText).
void SweepFatVolume(ScanResults& results, const FatVolume& volume, Device& device,
                    const FatSweepControl& control = {});

// Step 1's transfer of the root names that met no directory cluster into the
// pending rows, with no parent (they end under "KZU_Miscellaneous").
void DrainRootDirectoryNames(ScanResults& results);

// Steps 1 to 3 and the arrangement (steps 3 to 5). `rootFolderId`: see
// ArrangeBasicFatDirectories (0 on FAT16 and FAT32).
void RunBasicFatSteps(ScanResults& results, std::uint64_t rootFolderId, ScanSink* sink = nullptr);


}  // namespace torvane
