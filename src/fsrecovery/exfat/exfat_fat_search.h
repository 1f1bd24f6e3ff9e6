// Where the FAT of an exFAT volume lies when its boot sector cannot say (the
// Deep Search's derived geometry, from a scan or from a loaded scan log).
//
// The FAT of C clusters takes (C + 2) * 4 bytes and lies, with an alignment
// gap after it, between the volume's start and its cluster heap. Its first
// sector begins with the media cell F8 FF FF FF and the end cell
// FF FF FF FF, but so does a FAT16 table (cells 0 and 1, then cells 2 and 3
// often FF FF FF FF), and the range searched may begin far before the
// volume. So the search runs back from the heap over a bounded window, and
// a candidate counts only when its cells chain what the volume's own
// entries say is allocated: the root's clusters, the allocation bitmap's and
// the up-case table's (an end mark, or a next cluster inside the volume,
// as many clusters as their lengths take), or, when no root is known, the
// live folders whose clusters the FAT chains.
//
// Cost: at most kExfatFatWindowBytes / 512 sectors are read for the
// signature (in chunks, nearest the heap first, up to the first candidate
// that confirms), and at most kExfatFatCandidates candidates are checked,
// each by at most 1 + 16 sectors of cells per run.
#pragma once

#include "platform/device.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace torvane {

// How far before the heap the FAT's first sector is looked for, beyond the
// smallest FAT the volume's clusters need: the alignment gap formatters
// leave between the FAT and the heap stays well within it.
inline constexpr std::uint64_t kExfatFatWindowBytes = 64ull << 20;
// Candidates (sectors with the FAT signature) checked by their cells.
inline constexpr std::size_t kExfatFatCandidates = 64;

// Clusters the FAT must chain: from `firstCluster`, `length` bytes (0: not
// known, the first cell alone is checked).
struct ExfatChainedRun {
    std::uint32_t firstCluster = 0;
    std::uint64_t length = 0;
};

struct ExfatFatSearch {
    std::uint64_t volumeByte = 0;  // nothing before it is searched (the range's start)
    std::uint64_t heapByte = 0;    // the first byte of cluster 2
    std::uint64_t endByte = 0;     // the end of the range
    std::uint32_t clusterBytes = 0;
    // The root's cluster (0: not known). Its first sector names the
    // allocation bitmap and the up-case table; the root, the bitmap and the
    // up-case table must all be chained.
    std::uint32_t rootCluster = 0;
    // When no root is known: folders whose clusters the FAT chains (live
    // sets without the NoFatChain flag); most of them must be chained.
    std::vector<ExfatChainedRun> folders;
    // A FAT start found before (a loaded scan log's): tried first, and taken
    // when its cells confirm as any candidate's do. A first sector that still
    // reads as a FAT proves nothing (an older search may have taken a FAT16
    // table): with no root and no folders to check it by, none is taken.
    std::uint64_t knownFatByte = 0;
};

struct ExfatFatPlace {
    std::uint64_t fatByte = 0;   // the FAT's first byte
    std::uint32_t fatCells = 0;  // cells from there to the heap
};

// The FAT, or nullopt when no candidate confirms (the volume is then read
// without one: files as consecutive clusters).
std::optional<ExfatFatPlace> FindExfatFat(Device& device, const ExfatFatSearch& search);

}  // namespace torvane
