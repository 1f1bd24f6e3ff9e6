// Traces that a file system leaves when its boot sector is gone, as the
// Advanced sweep recognises them sector by sector:
//   - the FILE record of $MFTMirr (MFT record 1), which places an NTFS volume;
//   - the first sector of a FAT subfolder (its "." and ".." entries) and the
//     first sector of a FAT32 table, from which FAT geometry is rebuilt;
//   - a sector that begins with a plausible exFAT directory entry set.
// Pure tests and arithmetic on sector bytes; the evidence engine keeps the
// state that links them across sectors (partsearch/evidence_engine.h).
#pragma once

#include "base/byte_view.h"
#include "disk/fs_kind.h"
#include "platform/device.h"

#include <cstdint>
#include <optional>
#include <string>

namespace torvane {

// b0 + b1 * 256 + b2 * 65536 + b3 * 16777216.
constexpr std::uint32_t MakeDwordFromBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    return static_cast<std::uint32_t>(b0) | (static_cast<std::uint32_t>(b1) << 8) |
           (static_cast<std::uint32_t>(b2) << 16) | (static_cast<std::uint32_t>(b3) << 24);
}

// "FILE" at 0 and the low bytes of the UTF-16 name at 0xF2 reading "$MFTM":
// the record of the $MFTMirr file (its $FILE_NAME where mkntfs and Windows put it).
bool IsMftMirrRecordSector(ByteView sector);

// "." and " " at 0 and 1, "..", " " at 32..34: the first sector of a FAT subfolder.
bool IsFatDirectoryStartSector(ByteView sector);

// F8 FF FF at 0, a byte 3 that is not FF, FF FF FF FF at 4..7 and a byte 11
// that is not FF: the first sector of a FAT32 table as Windows writes it
// (media cell, end-of-chain cell, the root folder's chain).
bool IsFat32TableStartSector(ByteView sector);

// The first cluster of the "." entry of a folder's first sector (the u16 at
// 26 low, the u16 at 20 high).
std::uint32_t DirectoryStartCluster(ByteView sector);

// The exFAT entry-set test. NotApplicable when the first entry is not a file,
// volume-label, stream-extension or file-name entry (in use or deleted);
// otherwise Passes or Fails (a failing sector is not examined further).
// `kind` gets "C0_40" for a set met at its stream entry, "C1_41" at a name
// entry, "" otherwise.
enum class ExfatEvidence { NotApplicable, Fails, Passes };
ExfatEvidence TestExfatEntrySet(ByteView sector, std::string* kind = nullptr);

// FAT geometry rebuilt from evidence (sector numbers on the disk).
struct FatRebuild {
    FsKind type = FsKind::Fat16;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint64_t cluster0 = 0;       // where cluster 0 would lie
    std::uint64_t fat1 = 0, fat2 = 0; // starts of the two FATs
    std::uint64_t rootStart = 0;      // the root folder's sector (FAT16 layout), or its cluster
};

// Two folder starts: the earlier one at `prevSector` whose "." names
// `prevCluster`, the current one at `sector` naming `cluster`. The cluster
// size is the sector distance over the cluster distance; the volume is taken
// to start at `rangeStart` + `reserved` with two FATs and 32 root sectors.
// Empty when the pair does not add up: a cluster below 2 or all ones, equal
// clusters, a distance that is no exact multiple, a cluster not below both
// sectors, a cluster size that is not a power of two up to 128, or arithmetic
// that would leave the disk. The type is FAT32 when sectors per FAT * 128
// exceeds 65536, else `type` (the type so far; FAT16 when Unknown).
std::optional<FatRebuild> RebuildFromFolderPair(std::uint64_t prevSector, std::uint32_t prevCluster,
                                                std::uint64_t sector, std::uint32_t cluster,
                                                std::uint64_t rangeStart, std::uint32_t reserved, FsKind type);

// Two FAT-table starts F1 < F2 and byte 16 of the current sector; `diskSectors`
// gives the cluster size (the disk over the FAT's cells, when that is a power
// of two up to 128). The root start is then the root's cluster 2 (or 0).
// Empty when F2 is not after F1.
std::optional<FatRebuild> RebuildFromTablePair(std::uint64_t f1, std::uint64_t f2, std::uint8_t byte16,
                                               std::uint64_t diskSectors);

// The start of a FAT32 volume whose first FAT begins at `fat1`: one sector
// before its FSInfo sector ("RRaA" at 0, "rrAa" at 484, the signature), the
// lowest one among the reserved sectors in front of the FAT. Empty when no
// FSInfo sector is there.
std::optional<std::uint64_t> FindFat32VolumeStart(Device& device, std::uint64_t fat1);

// The two FATs of a FAT32 volume that starts at `volumeStart` and whose data
// area begins at `dataStart`: the first sector after the volume's start that
// begins with the media cell (F8 FF FF), when the rest of the way to the data
// splits into two FATs whose second one begins the same way. Empty otherwise.
struct Fat32Tables {
    std::uint64_t fat1 = 0;
    std::uint32_t sectorsPerFat = 0;
};
std::optional<Fat32Tables> FindFat32Tables(Device& device, std::uint64_t volumeStart, std::uint64_t dataStart);

// The two FATs of a FAT32 volume whose data area (cluster 2) begins at
// `dataStart`, found in front of it when nothing else of the volume's
// reserved sectors is left: two sectors that begin with FAT32's media and
// end-of-chain cells (F8 FF FF x F, FF FF FF x F: mkfs.fat writes
// F8 FF FF 0F FF FF FF 0F) and read the same, the second one FAT size after
// the first and the data area one FAT size after the second. None of them
// lies before `lowest`; FATs of up to kMostFat32TableSectorsBefore sectors
// are looked for. The lowest pair that fits; empty when none does.
inline constexpr std::uint64_t kMostFat32TableSectorsBefore = 1u << 16;
std::optional<Fat32Tables> FindFat32TablesBefore(Device& device, std::uint64_t dataStart, std::uint64_t lowest);
// Whether `sector` begins as the first sector of a FAT32 table does (above).
bool BeginsLikeFat32Table(ByteView sector);
// Where a FAT32 volume whose first FAT begins at `fat1` starts when its
// reserved sectors are all gone: the last sector where partitions are made
// to start in front of the FAT (within the 16-bit reserved count, not before
// `lowest`), else 32 sectors in front of it (the reserved count formatters
// write), else `fat1` - 1.
std::uint64_t Fat32StartBeforeTables(std::uint64_t fat1, std::uint64_t lowest);

// The cluster size of a FAT32 volume whose data area (cluster 2, the root
// folder) begins at `dataStart`: the size at which the first subfolder the
// root lists begins with its "." entry naming its own cluster. Empty when the
// root lists none that fits.
std::optional<std::uint32_t> FindFat32ClusterSize(Device& device, std::uint64_t dataStart);

// Where an NTFS volume starts, from the $MFTMirr record found at `sector` (MFT
// record 1, so record 0, the $MFT's own record, lies 2 sectors before it).
// The run lists of the two records give the $MFT and $MFTMirr clusters; the
// cluster size is the first of `preferred` (when not 0), 1, 2, ..., 128 for
// which both copies of the MFT hold FILE records where the volume would have
// them. Empty when no cluster size fits.
struct NtfsPlacement {
    std::uint64_t start = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t mftStart = 0, mftMirrStart = 0;
    std::uint32_t fileRecordSectors = 2;
};
std::optional<NtfsPlacement> PlaceNtfsFromMftMirrRecord(Device& device, std::uint64_t sector,
                                                        std::uint32_t preferred);

// Where the NTFS volume placed at `placement` ends, its boot sector gone: its
// $Bitmap (MFT record 6) holds a bit per cluster, in whole 8-byte words, so
// the volume has at most 8 x its size clusters and more than 64 fewer. The
// backup boot sector in that last stretch, declaring the size that puts it
// there, ends the partition one sector past it; without one the volume ends
// where its bitmap's last cluster does. Empty when the $Bitmap cannot be read.
std::optional<std::uint64_t> NtfsVolumeEnd(Device& device, const NtfsPlacement& placement);

// A sector where partitions are made to start: a 1 MiB boundary, or a
// cylinder's first sector or its head 1 (255 heads x 63 sectors).
bool IsLikelyPartitionStart(std::uint64_t sector);

// The first sector of a volume whose boot sector is gone, when its first
// structure shows that it starts between `lowest` and `highest`: the last
// sector of that stretch where partitions are made to start, else `highest`.
std::uint64_t LikelyVolumeStart(std::uint64_t lowest, std::uint64_t highest);

// Where a volume whose boot sector is gone ends, when its FAT tells that it
// ends between `fewest` and `most` (a FAT is sized for the clusters with up
// to a sector's cells to spare): partitions end where the next one is made
// to start, on the grid the volume's own start lies on (1 MiB, or
// cylinders); the first such sector from `fewest` on, `most` when there is
// none up to it.
std::uint64_t LikelyVolumeEnd(std::uint64_t start, std::uint64_t fewest, std::uint64_t most);

// The two FATs and the root folder of a FAT12/FAT16 volume whose data area
// (cluster 2) begins at `dataStart`, found in front of it: two sectors that
// begin with the media cell (F0 or F8 to FF, then FF FF) and read the same,
// one FAT size apart (at most 256 sectors), the root folder after the second
// one (1 to 2048 sectors) reaching to the data area. None of them lies
// before `lowest`. Empty when no such pair is there.
struct Fat16Tables {
    std::uint64_t fat1 = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint64_t rootStart = 0;
    std::uint32_t rootSectors = 0;
};
std::optional<Fat16Tables> FindFat16TablesBefore(Device& device, std::uint64_t dataStart, std::uint64_t lowest);

// A sector that holds an exFAT root folder's allocation-bitmap and up-case
// entries, read as the Deep Search reads them (ExfatRootEntriesOf).
bool IsExfatRootSector(ByteView sector);

// An exFAT volume whose boot regions are gone, placed from its root folder
// found at sector `rootSector` (bytes `root`): the root's bitmap and up-case
// entries name their clusters and lengths; the cluster size is the one for
// which the up-case table lies where its cluster puts it (its checksum
// agrees) and the bitmap marks the bitmap, up-case and root clusters used,
// the root taken to follow the bitmap and the up-case table as formatters
// place it. The FAT is the one the Deep Search takes (FindExfatFat): searched
// back from the cluster heap, a sector that begins with the media and end
// cells only when its cells chain the root, the bitmap and the up-case
// table (a FAT16 table in front begins with the same bytes); the volume starts
// as far in front of the FAT as the FAT lies in front of the heap where that
// is a formatter's alignment unit (a power of two at least twice as long as the FAT,
// with the bitmap's clusters fitting the disk behind the heap), wherever that start lies,
// else where partitions are made to start, at least 24 sectors (the two boot
// regions) before the FAT; it ends where the bitmap's clusters end (never
// past `diskEnd`). Nothing lies before `lowest`. Empty when the entries do
// not add up.
struct ExfatPlacement {
    std::uint64_t start = 0;          // the volume's first sector
    std::uint64_t end = 0;            // one past its last
    std::uint64_t fat = 0;            // the first FAT's sector
    std::uint64_t heap = 0;           // cluster 2's sector
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t rootCluster = 0;
};
std::optional<ExfatPlacement> PlaceExfatFromRoot(Device& device, std::uint64_t rootSector, ByteView root,
                                                 std::uint64_t lowest, std::uint64_t diskEnd);

// The cluster size the $MFTMirr data size gives: size / 512 from 4096 bytes
// up (a value of 244 is read as 4096), size / 512 below.
std::uint32_t SectorsPerClusterFromMirrorSize(std::uint64_t size);

}  // namespace torvane
