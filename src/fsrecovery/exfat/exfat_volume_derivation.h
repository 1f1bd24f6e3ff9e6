// Where an exFAT volume lies when its boot sector cannot say, or says it
// only in part: the volume from a sound boot sector (or its backup), else
// derived from the directory contents: from a root's allocation-bitmap and
// up-case entries, else from the first clusters folders name and the
// sectors where directories begin. The geometry found is left in the
// partition for the reader and the saver.
//
// Safety: the bitmap and up-case lengths read from entries are bounded
// before any arithmetic, the FAT is looked for over a bounded window before
// the heap (exfat_fat_search.h), and the cluster count stays within the
// format's most.
#pragma once

#include "base/byte_view.h"
#include "disk/boot_record.h"
#include "disk/volume_geometry.h"
#include "fsrecovery/exfat/exfat_fat_search.h"
#include "fsrecovery/exfat/exfat_volume.h"
#include "platform/device.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

namespace torvane {

// Bytes to read per step of a sweep over [from, end): 256 KB, or less for a
// smaller range (whole sectors, at least one).
std::size_t ExfatSweepChunkBytes(std::uint64_t from, std::uint64_t end);

// The end of the partition's bytes on the device: the device's size, cut by
// the partition's end when it names one.
std::uint64_t ExfatDeviceEnd(const CurrentPartition& p, Device& device);

// Bytes of an allocation bitmap read at most to judge clusters by it (the
// first 524,288 clusters: formatters put the bitmap, the up-case table and
// the root among the first few).
inline constexpr std::uint64_t kExfatBitmapBytesJudged = 64 * 1024;

// Whether the allocation bitmap at device byte `bitmapByte` (`bitmapLength`
// bytes) marks every one of `clusters` in use. False when one of them is no
// cluster of the heap (below 2), lies past the bitmap's length or past the
// part of it judged (kExfatBitmapBytesJudged), or when the bitmap cannot be
// read (a sector that cannot be read marks nothing).
bool ExfatBitmapMarksInUse(Device& device, std::uint64_t bitmapByte, std::uint64_t bitmapLength,
                           const std::vector<std::uint64_t>& clusters);

// The allocation-bitmap and up-case entries a root folder's first sector
// begins with (the first of each), as the Deep Search and the partition
// search both read them.
struct ExfatRootEntries {
    std::uint32_t bitmapFirst = 0, upcaseFirst = 0, upcaseSum = 0;
    std::uint64_t bitmapLength = 0, upcaseLength = 0;
};

// The root entries of `sector` (at most its first 512 bytes): only whole
// entries inside the view are read, and an end-of-directory entry ends
// them. None unless both entries are there, both name a heap cluster (2 or
// more) and their lengths are possible: a bitmap of at most 2^32 clusters
// (2^29 bytes), an up-case table of at most 1 MiB (128 KiB is the most a
// formatter writes); larger lengths are damage and would overflow the
// arithmetic that places the volume.
std::optional<ExfatRootEntries> ExfatRootEntriesOf(ByteView sector);

// Whether the up-case table of `length` bytes at device byte `byte` has the
// checksum `expected` (its entry's TableChecksum). False for a length of 0
// or more than 1 MiB, and unless every byte of the table was read: a table
// cut short by the end of the device or holding a sector that cannot be
// read is no match (the zeros read in their place are not the table's).
bool ExfatUpcaseChecksumMatches(Device& device, std::uint64_t byte, std::uint64_t length, std::uint32_t expected);

// The volume from the boot sector at `sector`, when it is a sound one.
bool ExfatVolumeFromBootSector(Device& device, std::uint64_t sector, std::uint64_t volumeByte, std::uint64_t end,
                               ExfatVolume& out, ExfatBootRecord* params = nullptr);

// Derives the volume from a root directory found at device byte `rootByte`
// whose first sector (`rootSector`, as far as it was read) holds the
// allocation-bitmap and up-case entries (ExfatRootEntriesOf).
bool DeriveExfatVolumeFromRoot(Device& device, std::uint64_t volumeByte, std::uint64_t end, std::uint64_t rootByte,
                               ByteView rootSector, ExfatVolume& out);

// What a volume without its root is derived from (DeriveExfatVolumeFromFolders),
// gathered sector by sector in disk order: the sectors where directories
// begin (at most kMaxStarts), the first clusters the folder sets in them
// name (the first kMaxFolders folders met), and of those the live ones
// whose clusters the FAT chains (no NoFatChain flag), which confirm the FAT.
struct ExfatFolderEvidence {
    static constexpr std::size_t kMaxStarts = 20000, kMaxFolders = 64;
    std::vector<std::uint64_t> startSectors;
    std::vector<std::uint32_t> folders;
    std::vector<ExfatChainedRun> chainedFolders;
    std::unordered_set<std::uint32_t> folderSet;

    // Takes the 512 bytes of disk sector `sector`.
    void Take(const std::uint8_t* bytes, std::uint64_t sector);
    bool FoldersFull() const { return folders.size() >= kMaxFolders; }
};

// The folders whose chains confirm the FAT of a volume derived from its
// folders, gathered again as the Deep scan gathered them from
// [volumeByte, end) (a loaded scan log keeps the volume's layout, not
// them): the reads stop once kMaxFolders folders are met, since no later
// one is taken. `stop` may end it early (what was gathered is returned).
std::vector<ExfatChainedRun> CollectExfatChainedFolders(Device& device, std::uint64_t volumeByte, std::uint64_t end,
                                                        const std::function<bool()>& stop = {});

// Derives the volume from the directories alone: the sectors where
// directories begin (`startSectors`) and the first clusters folder sets name
// (`folders`, at least two). The FAT is the one that chains most of
// `chainedFolders` (live folders without the NoFatChain flag), if any does.
bool DeriveExfatVolumeFromFolders(Device& device, std::uint64_t volumeByte, std::uint64_t end,
                                  const std::vector<std::uint64_t>& startSectors,
                                  const std::vector<std::uint32_t>& folders,
                                  const std::vector<ExfatChainedRun>& chainedFolders, ExfatVolume& out);

// Leaves a derived volume's geometry in partition.Geometry / partition.Exfat
// (and the descriptor), marked as the fallback geometry.
void StoreExfatGeometry(CurrentPartition& p, const ExfatVolume& v);

// A volume whose boot regions are both gone (a partition found by its
// folders): when neither the sector at Descriptor.StartSector nor its backup
// twelve sectors on holds a usable boot record, the geometry is derived from
// the root folder met first in the partition's first 512 MiB (its
// allocation-bitmap and up-case entries), as the Deep Search derives it, and
// left in partition.Geometry / partition.Exfat for the reader and the saver.
// True when it was derived.
bool DeriveExfatGeometryFromRoot(CurrentPartition& partition, Device& device);

}  // namespace torvane
