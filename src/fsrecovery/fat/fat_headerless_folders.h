// Folders whose first cluster damage zeroed: the "." and ".." entries are
// gone, so no sweep finds them by their first cluster, while the clusters
// their FAT chain gives after it still hold their entries, and their own
// entries in their parents still name them.
//
// Both searches note, while they sweep, the clusters that begin like a
// folder's later cluster (and that the FAT gives out). One pass over the FAT
// finds the cluster in front of each; one that is neither a folder's first
// cluster nor such a later cluster itself and whose first sector reads as
// zeros is the first cluster of a folder that lost its header. Where damage
// zeroed more than the first cluster, the cluster in front reads as zeros
// too: the head goes back over such clusters while exactly one FAT cell
// names it (the parent's entry names the chain's first cluster). The live
// entries of the folders found that name it give its name and its parent.
//
// Bounds: one read of the FAT (cells up to the volume's last cluster), and
// one more per cluster gone back over, at most kMaxZeroedFolderClusters; one
// sector read per candidate; the folders read are the ones found and the
// ones placed so, each once, at most kMaxHeaderlessFolderReads.
#pragma once

#include "fsrecovery/fat/fat_volume.h"
#include "platform/device.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace torvane {

// The most later-cluster rows a sweep keeps (2,097,152: 8 to 32 MB), far
// more than a disk's folders have later clusters: the bound is for a disk
// whose data merely looks like folder entries.
inline constexpr std::size_t kMaxFatContinuationRows = 1u << 21;
inline constexpr std::size_t kMaxHeaderlessFolderReads = 1u << 20;
// Zeroed clusters in front of a folder's later cluster walked back over, at most.
inline constexpr std::uint32_t kMaxZeroedFolderClusters = 16;

// The first clusters of folders that lost their header, from the clusters
// `continuations` that begin like a folder's later cluster. `isKnownFolder`
// tells a folder found already (its first cluster).
std::unordered_set<std::uint32_t> FindHeaderlessFolders(Device& device, const FatVolume& volume,
                                                        const std::vector<std::uint32_t>& continuations,
                                                        const std::function<bool(std::uint32_t)>& isKnownFolder,
                                                        const std::function<bool()>& stop = {});

// One directory entry that names a cluster of the set sought.
struct HeaderlessFolderEntry {
    std::uint32_t parent = 0;   // the first cluster of the folder holding the entry
    std::uint32_t self = 0;
    std::string name;
    std::uint64_t sector = 0;   // the sector holding the entry
    std::uint16_t date = 0, time = 0;
    bool deleted = false;
};

// Which entries name a folder sought, and when the walk gives up.
struct FolderNamingRules {
    // Deleted entries name folders too (a folder whose first sector cannot
    // be read may be a deleted one); otherwise only live entries do (the
    // FAT still gives out a zeroed folder's clusters: it was live).
    bool deletedEntries = false;
    std::function<bool()> stop;
};

// Reads the folders `folders` (first clusters), and each folder placed by
// it in turn, for directory entries that name a cluster of `heads`; each
// one found is handed to `place` and taken out of `heads`. Stops when
// `heads` is empty. The Basic Search places so the folders whose first
// sector could not be read, both searches those whose first cluster damage
// zeroed.
void NameFoldersFromEntries(Device& device, const FatVolume& volume, std::vector<std::uint32_t> folders,
                            std::unordered_set<std::uint32_t>& heads,
                            const std::function<void(const HeaderlessFolderEntry&)>& place,
                            const FolderNamingRules& rules = {});

}  // namespace torvane
