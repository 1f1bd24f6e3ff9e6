// The directory clusters of a FAT folder, as both searches list, count and
// save it: its cluster chain, and where the FAT no longer gives one (both FATs wiped, or a deleted
// folder whose cells were freed) the clusters that continue it.
//
// Where the first FAT ends the chain with an end mark and the second FAT
// leads on to a cluster that begins with directory entries (the first FAT's
// cells overwritten, as erased flash reads them), the second FAT's clusters
// are taken on, each of them so.
//
// A folder grows by one cluster when an entry no longer fits; the cluster it
// gets is the first free one after the last one given out. So when a
// folder's last cluster is full (no end entry) and no FAT cell leads on, its
// next cluster is looked for where the allocation went on (B: the cluster
// after the folder's last cluster, or after the data of the last entry in it
// when that lies further on):
//  - at B itself: the entry was made before its data were written (how
//    Windows, cameras and Linux write a file); a folder of entries without
//    data continues in the very next cluster;
//  - after the data of the first entry of the continuation, which begin at
//    B: the data were written before the entry (mtools). The clusters after
//    B are searched for one whose first entry's data begin at B, at most
//    kMaxContinuationLookAheadBytes of clusters on.
// A candidate must be free in both FATs (or the FATs unreadable), no folder's
// first cluster, and begin with a sector of well-formed directory entries
// that does not open with "." and "..": a folder's continuation, never a
// folder of its own.
//
// Bounds: at most kMaxFolderContinuations continuation clusters per folder,
// each taken once; the look-ahead reads one sector per cluster; the entries
// are read from 512-byte sectors through ByteView.
#pragma once

#include "base/byte_view.h"
#include "fsrecovery/fat/fat_volume.h"
#include "platform/device.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace torvane {

inline constexpr std::uint32_t kMaxFolderContinuations = 4096;
inline constexpr std::uint64_t kMaxContinuationLookAheadBytes = 16ull << 20;

// True when the 512 bytes of `sector` are directory entries as a folder's
// later cluster holds them: the first entry in use, every entry a
// well-formed short entry, long-name slot, deleted entry or end entry (only
// end entries after an end entry), and not the "." and ".." entries of a
// folder's first cluster.
bool IsFatContinuationSector(ByteView sector);

struct FatFolderClusters {
    std::vector<std::uint32_t> clusters;   // in directory order
    std::size_t fromFat = 0;               // the first clusters, as the FAT chains them
    // A FAT copy gives the last cluster a cell (an end mark, or a next
    // cluster the walk did not take): the FAT ends the folder there and no
    // continuation was looked for. Also true on volumes the search does not
    // read on (no FAT16/FAT32 geometry).
    bool fatEnds = false;
};

struct FatFolderClusterOptions {
    // A folder already known (its first cluster): never taken as a continuation.
    std::function<bool(std::uint32_t)> isIndexedFolder;
    std::function<bool()> stop;
};

// The directory clusters of the folder whose first cluster is `start`: the
// chain (BuildVolumeClusterChain, led on by the second FAT as above), then
// its continuations as above.
FatFolderClusters BuildFatFolderClusters(Device& device, const FatVolume& volume, std::uint32_t start,
                                         const FatFolderClusterOptions& options = {});

}  // namespace torvane
